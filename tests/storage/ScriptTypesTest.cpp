// Every storable type goes in as a bound parameter and comes back as the script's own type,
// from each of the three languages, against SQLite and PostgreSQL.

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace storage_test;

namespace {
struct tLanguage {
  const char* m_pszName;
  const char* m_pszFile;
  const char* m_pszScript;
  // How the language sees the blob column.
  const char* m_pszBlob;
};

// Each stores (7, 2^40 + 1, 2.5, a text with quotes, null, true, the bytes 00 01 ff) and
// prints what the row holds, one "type:value" per column.
const tLanguage g_Languages[] = {
    {"Lua", "types.lua", R"script(
local c = db.open("@URI@")
local function hex(s) return (s:gsub(".", function(ch) return string.format("%02x", ch:byte()) end)) end
local function show(v)
	local t = type(v)
	if t == "number" then
		if math.type(v) == "integer" then return string.format("integer:%d", v) end
		return string.format("float:%.3f", v)
	elseif t == "string" then return "string:" .. hex(v)
	elseif t == "boolean" or t == "nil" then return t .. ":" .. tostring(v) end
	return t
end
local function check(e) if e then print("TYPES error " .. e) end return e == nil end
c:exec("CREATE TABLE types_lua (k integer, big bigint, f double precision, s text, n text, b boolean, bl bytea)", function(_, e)
	if not check(e) then return end
	c:exec("INSERT INTO types_lua VALUES (?, ?, ?, ?, ?, ?, ?)", 7, 1099511627777, 2.5, "it's \"q\"", nil, true, db.blob("\0\1\255"), function(_, e)
		if not check(e) then return end
		c:query("SELECT k, big, f, s, n, b, bl FROM types_lua", function(rows, e)
			if not check(e) then return end
			local r = rows[1]
			print("TYPES " .. table.concat({show(r.k), show(r.big), show(r.f), show(r.s), show(r.n), show(r.b), show(r.bl)}, " "))
		end)
	end)
end)
)script",
     "string:0001ff"},
    {"JavaScript", "types.js", R"script(
var c = db.open("@URI@");
function hex(codes) { var out = ""; for (var i = 0; i < codes.length; ++i) out += (codes[i] < 16 ? "0" : "") + codes[i].toString(16); return out; }
function show(v) {
	if (v === null) return "nil:nil";
	if (typeof v === "number") return Number.isInteger(v) ? "integer:" + v : "float:" + v.toFixed(3);
	if (typeof v === "string") return "string:" + hex(Array.from(v, function(ch) { return ch.charCodeAt(0); }));
	if (typeof v === "boolean") return "boolean:" + v;
	if (v instanceof ArrayBuffer) return "bytes:" + hex(Array.from(new Uint8Array(v)));
	return typeof v;
}
function check(e) { if (e !== null) console.log("TYPES error " + e); return e === null; }
c.exec("CREATE TABLE types_js (k integer, big bigint, f double precision, s text, n text, b boolean, bl bytea)", function(_, e) {
	if (!check(e)) return;
	c.exec("INSERT INTO types_js VALUES (?, ?, ?, ?, ?, ?, ?)", 7, 1099511627777, 2.5, "it's \"q\"", null, true, new Uint8Array([0, 1, 255]).buffer, function(_, e) {
		if (!check(e)) return;
		c.query("SELECT k, big, f, s, n, b, bl FROM types_js", function(rows, e) {
			if (!check(e)) return;
			var r = rows[0];
			console.log("TYPES " + [show(r.k), show(r.big), show(r.f), show(r.s), show(r.n), show(r.b), show(r.bl)].join(" "));
		});
	});
});
)script",
     "bytes:0001ff"},
    {"Squirrel", "types.nut", R"script(
local c = db.open("@URI@");
function hex(s) { local out = ""; foreach (ch in s) out += format("%02x", ch & 0xff); return out; }
function show(v) {
	switch (typeof v) {
	case "null": return "nil:nil";
	case "integer": return "integer:" + v;
	case "float": return "float:" + format("%.3f", v);
	case "string": return "string:" + hex(v);
	case "bool": return "boolean:" + v;
	case "blob": { local out = ""; for (local i = 0; i < v.len(); ++i) out += format("%02x", v[i] & 0xff); return "bytes:" + out; }
	}
	return typeof v;
}
function check(e) { if (e != null) print("TYPES error " + e); return e == null; }
local bytes = blob(0);
bytes.writen(0, 'b'); bytes.writen(1, 'b'); bytes.writen(255, 'b');
c.exec("CREATE TABLE types_nut (k integer, big bigint, f double precision, s text, n text, b boolean, bl bytea)", function(_, e) {
	if (!check(e)) return;
	c.exec("INSERT INTO types_nut VALUES (?, ?, ?, ?, ?, ?, ?)", 7, 1099511627777, 2.5, "it's \"q\"", null, true, bytes, function(_, e) {
		if (!check(e)) return;
		c.query("SELECT k, big, f, s, n, b, bl FROM types_nut", function(rows, e) {
			if (!check(e)) return;
			local r = rows[0];
			print("TYPES " + show(r.k) + " " + show(r.big) + " " + show(r.f) + " " + show(r.s) + " " + show(r.n) + " " + show(r.b) + " " + show(r.bl));
		});
	});
});
)script",
     "bytes:0001ff"},
};

void PrintTo(const tLanguage& language, std::ostream* pOut) { *pOut << language.m_pszName; }

class ScriptTypes : public testing::TestWithParam<std::tuple<tLanguage, tBackend>> {};
}  // namespace

TEST_P(ScriptTypes, EveryTypeGoesInBoundAndComesBackAsTheScriptsOwn) {
  const auto& [language, backend] = GetParam();
  CTestDatabase database;
  STORAGE_START_DATABASE(database, backend);
  CStorageServer server({{"types", language.m_pszFile, Fill(language.m_pszScript, {{"URI", database.GetURI()}})}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("TYPES ")) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("\n", 1s));

  // The text is "it's \"q\"" in hexadecimal; SQLite keeps a boolean as the integer 1.
  const std::string expected =
      std::string("integer:7 integer:1099511627777 float:2.500 string:6974277320227122 nil:nil ") +
      (backend.m_bPostgres ? "boolean:true " : "integer:1 ") + language.m_pszBlob;
  EXPECT_EQ(server.Field("TYPES").value_or(""), expected) << server.GetOutput();
}

INSTANTIATE_TEST_SUITE_P(Storage, ScriptTypes,
                         testing::Combine(testing::ValuesIn(g_Languages),
                                          testing::Values(SQLITE_BACKEND, POSTGRES_BACKEND)),
                         [](const testing::TestParamInfo<std::tuple<tLanguage, tBackend>>& info) {
                           return std::string(std::get<0>(info.param).m_pszName) + std::get<1>(info.param).m_pszName;
                         });
