// The line a frame reports is that of the instruction it is running, whichever kind of
// instruction calls out: errors from operators and lookups, metamethods asking for their
// caller, natives, backward jumps, and a debug hook.
local out = [];
function callerline() { return getstackinfos(3).line; }

class Probe {
  function _get(k) { return k + "@" + ::callerline(); }
  function _add(o) { return "add@" + ::callerline(); }
  function _cmp(o) { out.append("cmp@" + ::callerline()); return 0; }
}
local p = Probe();
local n = 1;
out.append(p.field);
out.append(p + n);
local c = p < n;
out.append(p.field +
  "|" + p.other);

local x = "s", y = null, i = 3;
try { local r = x - i; } catch (e) { out.append(e); }
try { local r = i & y; } catch (e) { out.append(e); }
try { local r = i < x; } catch (e) { out.append(e); }
try { local r = y.member; } catch (e) { out.append(e); }

// the error handler sees the line of each frame
function inner(v) {
  local w = v * 2;
  return w + null;
}
function outer() {
  local s = 0;
  for (local k = 0; k < 2; k++) s += k;
  return inner(s);
}
seterrorhandler(function(e) {
  local lines = [];
  for (local l = 2; getstackinfos(l) != null; l++) lines.append(getstackinfos(l).func + ":" + getstackinfos(l).line);
  out.append(e + " " + lines.reduce(@(a, b) a + " " + b));
});
try { outer.pcall(this); } catch (e) { out.append("pcall: " + e); }
try { outer.call(this); } catch (e) { out.append("call: " + e); }
seterrorhandler(null);

// a debug hook sees every line once as it is entered
local seen = [];
function traced() {
  local a = 1;
  local b = a + 2;
  for (local j = 0; j < 2; j++)
    b += j;
  return b;
}
setdebughook(function(type, src, line, name) { if (type == 'l' && name == "traced") seen.append(line); });
traced();
setdebughook(null);
out.append(seen.reduce(@(a, b) a + "," + b));

foreach (line in out) print(line + "\n");
