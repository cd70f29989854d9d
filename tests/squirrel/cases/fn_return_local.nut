// Returning a local variable, in each kind of frame: plain calls, branches of ?: and if,
// inside try, with the local captured by a closure, from generators, constructors, methods
// returning this, and a loop whose jump lands on the return; and what constructors yield.
local out = [];

function plain(a) { local b = a * 2; return b; }
function pick(c, x, y) { return c ? x : y; }
function branch(n) { if (n > 0) { local p = "pos"; return p; } local q = "non-pos"; return q; }
function guarded(v) { try { local r = v + 1; return r; } catch (e) { return e; } }
function captured() {
  local v = 1;
  local bump = function() { v += 10; };
  bump();
  return v;
}
function keepsalive() {
  local v = [1];
  local get = @() v;
  return [v, get];
}
function gen() { local g = "from generator"; yield g; return g; }
class Box {
  value = null;
  constructor(v) { local tmp = v; value = tmp; return tmp; }
  function self() { return this; }
}
function loopreturn(n) {
  local found = null;
  foreach (i, v in n) {
    if (v > 2) { found = i; break; }
  }
  return found;
}
function tablereturn() { local t = { k = "v" }; return t; }

out.append(plain(21));
out.append(pick(true, "x", "y") + pick(false, "x", "y") + pick(null, 1, 2));
out.append(branch(1) + " " + branch(0));
out.append(guarded(1) + " " + guarded(null));
out.append(captured());
local kv = keepsalive();
out.append((kv[0] == kv[1]()) + " " + kv[0].len());
local g = gen();
out.append(resume g);
out.append(resume g);
local b = Box(5);
out.append(b.value + " " + (b.self() == b));
out.append(loopreturn([1, 2, 3, 4]) + " " + loopreturn([]));
out.append(tablereturn().k);
// a returned table is the only reference left: it survives the frame
local big = tablereturn();
collectgarbage();
out.append(big.k);

// constructors yield the new instance whatever they return, from every kind of frame
class Named { v = null; constructor(x) { v = x; return "ignored"; } }
class Derived extends Named { w = null; constructor(x) { base.constructor(x); w = x * 2; } }
class ReturnsThis { constructor() { local t = this; return t; } }
class Trapped { n = 0; constructor() { try { n = 1; return 5; } catch (e) {} } }
class Captures { f = null; constructor() { local k = 3; f = @() k; } }
local d = Derived(2);
out.append(Named(1).v + " " + d.v + " " + d.w + " " + (ReturnsThis() instanceof ReturnsThis) + " " + Trapped().n +
           " " + Captures().f());

foreach (line in out) print(line + "\n");
