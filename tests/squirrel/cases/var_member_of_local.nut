// Reading a member of a local variable, and calling a method on one, takes every lookup path
// the same way whatever holds the object: tables, delegates, instances, classes, _get,
// default methods, weak references, missing keys, and objects chosen by a jump.
local out = [];

class Point {
  x = 1; y = 2;
  function sum() { return x + y; }
  function _get(k) { if (k == "virtual") return "got " + k; throw null; }
}
class Shape { static sides = 4; function name() { return "shape"; } }

local t = { a = 10, f = function() { return this.a; } };
local d = { inherited = "from delegate" };
local c = {}.setdelegate(d);
local p = Point();
local arr = [3, 1, 2];
local s = "text";
local w = { ref = t.weakref() };
local cls = Shape;

out.append(t.a + ":" + t.f() + ":" + c.inherited);
out.append(p.x + ":" + p.sum() + ":" + p.virtual);
out.append(cls.sides + ":" + cls.name() + ":" + Shape().name());
out.append(arr.len() + ":" + arr.top() + ":" + s.len() + ":" + s.toupper());
out.append(typeof w.ref + ":" + (w.ref == t));

// the same site first sees one kind of object, then others
function sizeOf(o) { return o.len(); }
foreach (o in [arr, s, t, [], "", {x = 1, y = 2}]) out.append(sizeOf(o));
function field(o) { return o.x; }
foreach (o in [p, {x = "table"}, Point(), {x = null}]) out.append(field(o));

// missing members and calls on values that have none
try { local e = t.missing; } catch (e) { out.append(e); }
try { local n = null; n.x; } catch (e) { out.append(e); }
try { p.nothing(); } catch (e) { out.append(typeof e); }
try { local i = 5; i.foo(); } catch (e) { out.append(e); }

// the object is picked by a jump that lands on the load of the local
local q = { x = "q" }, r = { x = "r" };
for (local i = 0; i < 2; i++) out.append((i ? q : r).x + (i ? r : q).x);
local k = 0;
while (k < 3) { local m = k % 2 ? q : r; out.append(m.x); k++; }

// a method replacing the local's value while it runs still gets the old object as `this`
local holder = null;
holder = { v = "old", swap = function() { holder = { v = "new" }; return this.v; } };
out.append(holder.swap() + ">" + holder.v);

foreach (line in out) print(line + "\n");
