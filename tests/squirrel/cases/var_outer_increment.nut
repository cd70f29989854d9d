// ++ and -- on a variable captured by a closure: prefix and postfix values, integers
// wrapping at the ends of their range, floats, strings, and values that cannot be incremented.
local out = [];

function counter(start) {
  local c = start;
  return {
    pre = @() ++c, post = @() c++, predec = @() --c, postdec = @() c--, get = @() c
  };
}

local k = counter(5);
out.append(k.pre() + " " + k.post() + " " + k.get() + " " + k.predec() + " " + k.postdec() + " " + k.get());

local big = counter(9223372036854775807);
out.append(big.pre() + " " + big.predec());

local f = counter(1.5);
out.append(f.post() + " " + f.pre() + " " + typeof f.get());

local s = counter("text");
try { out.append(s.pre()); } catch (e) { out.append(e); }
local n = counter(null);
try { n.post(); } catch (e) { out.append(e); }

// the closure and its creator see the same variable
function shared() {
  local v = 0;
  local inc = function() { return ++v; };
  inc(); inc();
  v += 10;
  return inc() + ":" + v;
}
out.append(shared());

foreach (line in out) print(line + "\n");
