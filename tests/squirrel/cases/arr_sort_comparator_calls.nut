// The comparator is called in a fixed sequence (equal elements keep a fixed order), its
// arguments never leak onto the caller's stack, and an error inside it leaves the caller intact.
local calls = [];
local a = [3, 1, 2, 3, 1, 2, 5, 4];
a.sort(function(x, y) { calls.append(x + ":" + y); return x <=> y; });
print(calls.len() + " " + calls.reduce(@(p, c) p + " " + c) + "\n");

local tagged = [{ k = 1, t = "a" }, { k = 0, t = "b" }, { k = 1, t = "c" }, { k = 0, t = "d" }, { k = 1, t = "e" }];
tagged.sort(@(p, q) p.k <=> q.k);
print(tagged.map(@(v) v.t).reduce(@(p, c) p + c) + "\n");

local before = "kept", sum = 0;
for (local r = 0; r < 500; r++) {
  local n = 0;
  try {
    [4, 3, 2, 1, 0].sort(function(x, y) { if (++n == 3) throw "stop " + r; return x <=> y; });
  } catch (e) {
    if (r == 499) print(e + "\n");
    sum += n;
  }
}
print(before + " " + sum + "\n");

local bad = 0;
for (local r = 0; r < 200; r++) {
  try { [2, 1].sort(@(x, y) "no"); } catch (e) { bad++; }
}
print(bad + "\n");

function depth(n) { return n == 0 ? 0 : 1 + depth(n - 1); }
print(depth(5000) + "\n");
