// A concatenation is built in place: its result must be the same string as the same text
// made any other way (equality, table keys, the string library), at every length.
local out = [];

function repeat(s, n) { local r = ""; for (local i = 0; i < n; i++) r = r + s; return r; }

foreach (n in [0, 1, 7, 64, 65, 255, 256, 257, 4000]) {
  local left = repeat("ab", n / 2) + (n % 2 ? "c" : "");
  local whole = left + "|tail";
  local made = format("%s|tail", left);
  local t = {};
  t[made] <- n;
  out.append(n + ":" + (whole == made) + ":" + (whole in t) + ":" + t[whole] + ":" + whole.len());
}

// empty operands on either side, numbers and embedded zero bytes
out.append(("" + "x") == "x" && ("x" + "") == "x");
out.append(("n" + 12 + 3.5) == "n123.5");
local z = "a\x00b";
out.append((z + z).len() + ":" + ((z + z) == "a\x00ba\x00b") + ":" + ((z + "") == z));

// keys built by concatenation find the slots of literal keys
local keys = { alpha = 1, beta = 2 };
out.append(keys["al" + "pha"] + keys["be" + "ta"]);

foreach (line in out) print(line + "\n");
