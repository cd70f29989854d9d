// One table of conversion rows run on every engine: each row is a script value
// written in each language and what a native receives, or a value a native
// returns and what it is when the script hands it back. Rows where the engines
// differ by design (JavaScript has no 64-bit integers, Squirrel numbers are
// single precision, Lua has no undefined) say so per engine, so any drift from
// the agreed table shows as a failing row.

#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "SquirrelScripting/CSqScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

using namespace Corvel3D;

namespace {

enum eEngine : size_t { LUA, JS, SQUIRREL, ENGINE_COUNT };

struct tEngine {
  const char* m_Name;
  eEngine m_Index;
  CScriptTestHarness::EngineStarter m_Start;
  const char* m_Check;  // %E: the expression, %X: the expected description
};

const tEngine g_Engines[] = {
    {"Lua", LUA, [](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); },
     "local r = test.describe(%E) if r ~= \"%X\" then error('got ' .. r) end"},
    {"JavaScript", JS, [](CScripting* s) -> CScriptingVM* { return CJSScripting::Start(s); },
     "{ const r = test.describe(%E); if (r !== \"%X\") throw new Error('got ' + r); }"},
    {"Squirrel", SQUIRREL, [](CScripting* s) -> CScriptingVM* { return CSqScripting::Start(s); },
     "{ local r = test.describe(%E); if (r != \"%X\") throw \"got \" + r; }"},
};

void PrintTo(const tEngine& engine, std::ostream* pStream) { *pStream << engine.m_Name; }

// A row: the value in each language (null: the row does not apply) and the
// description a native sees, with per-engine exceptions where they differ.
struct tRow {
  const char* m_Name;
  std::array<const char*, ENGINE_COUNT> m_Expressions;
  const char* m_Expected;
  std::array<const char*, ENGINE_COUNT> m_Exceptions = {};
};

// Script values passed to a native.
const tRow g_ToNative[] = {
    {"null", {"nil", "null", "null"}, "nil"},
    {"undefined", {nullptr, "undefined", nullptr}, "undefined"},
    {"boolean", {"true", "true", "true"}, "boolean:true"},
    {"small integer", {"5", "5", "5"}, "integer:5"},
    {"largest integer", {"2147483646", "2147483646", "2147483646"}, "integer:2147483646"},
    {"smallest integer", {"-2147483648", "-2147483648", "-2147483648"}, "integer:-2147483648"},
    // Lua and Squirrel keep 2^31 - 1 for long integers; JavaScript holds it as a 32-bit number.
    {"integer past the range",
     {"2147483647", "2147483647", "2147483647"},
     "long:2147483647",
     {nullptr, "integer:2147483647", nullptr}},
    // Past 2^53 a double no longer holds every whole number.
    {"integer past 2^53", {"9007199254740993", nullptr, "9007199254740993"}, "long:9007199254740993"},
    {"negative integer past 2^53", {"-9007199254740993", nullptr, "-9007199254740993"}, "long:-9007199254740993"},
    {"fraction", {"2.5", "2.5", "2.5"}, "double:2.5", {nullptr, nullptr, "float:2.5"}},
    {"whole number written as a fraction", {"3.0", "3.0", "3.0"}, "double:3", {nullptr, "integer:3", "float:3"}},
    {"text", {"'abc'", "'abc'", "\"abc\""}, "string:abc"},
    // JavaScript text ends at the first NUL, as the JavaScript host documents.
    {"text with NUL", {"'a\\0b'", "'a\\u0000b'", "\"a\\x00b\""}, "string:a\\\\0b", {nullptr, "string:a", nullptr}},
    {"nested array",
     {"{1, 'two', {false}}", "[1, 'two', [false]]", "[1, \"two\", [false]]"},
     "array[integer:1, string:two, array[boolean:false]]"},
    {"empty array", {nullptr, "[]", "[]"}, "array[]"},
    {"empty table", {"{}", nullptr, nullptr}, "map{}"},
    // Only a Lua table becomes a map; a JavaScript object or Squirrel table stays
    // a reference to the script's own value, as each host documents.
    {"keyed table",
     {"{x = 1, y = 'z'}", "({x: 1, y: 'z'})", "{x = 1, y = \"z\"}"},
     "map{x=integer:1, y=string:z}",
     {nullptr, "ARGUMENT_JSVALUE", "ARGUMENT_SQREF"}},
    {"function", {"function() end", "function() {}", "function() {}"}, "function"},
    {"Vec2", {"Vec2(1, 2)", "new Vec2(1, 2)", "Vec2(1, 2)"}, "vector2:1,2"},
    {"Vec3", {"Vec3(1, 2, 3)", "new Vec3(1, 2, 3)", "Vec3(1, 2, 3)"}, "vector3:1,2,3"},
    {"engine object", {"test.object()", "test.object()", "test.object()"}, "object:TestObject"},
    {"bytes", {nullptr, "new ArrayBuffer(3)", "blob(3)"}, "bytes:3"},
};

// Values a native returns, handed straight back to a native by the script.
const tRow g_RoundTrip[] = {
    {"null", {"nil"}, "nil"},
    {"undefined", {"undefined"}, "nil", {nullptr, "undefined", nullptr}},
    {"boolean", {"true"}, "boolean:true"},
    {"integer", {"int"}, "integer:-7"},
    {"long integer", {"long"}, "long:1099511627776", {nullptr, "double:1.09951163e+12", nullptr}},
    {"float", {"float"}, "double:1.5", {nullptr, nullptr, "float:1.5"}},
    {"double", {"double"}, "double:0.25", {nullptr, nullptr, "float:0.25"}},
    {"text with NUL", {"string0"}, "string:a\\\\0b", {nullptr, "string:a", nullptr}},
    // Lua has no byte type: bytes arrive as a string with the same bytes.
    {"bytes", {"bytes"}, "bytes:3", {"string:x\\\\0y", nullptr, nullptr}},
    {"array", {"array"}, "array[integer:1, string:two, array[boolean:false]]"},
    {"map", {"map"}, "map{a=integer:1, b=string:x}", {nullptr, "ARGUMENT_JSVALUE", "ARGUMENT_SQREF"}},
    {"Vec2", {"vec2"}, "vector2:1.5,-2"},
    {"Vec3", {"vec3"}, "vector3:1,2,3"},
    {"matrix", {"matrix"}, "matrix:1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"},
    {"engine object", {"object"}, "object:TestObject"},
    // A Squirrel script sees a native's function as a native closure, which stays a reference.
    {"function", {"function"}, "function", {nullptr, nullptr, "ARGUMENT_SQREF"}},
    {"null function", {"nullfunction"}, "nil"},
};

// How many nested arrays of test.make("deep") reach the script: every engine
// stops after the same depth, the innermost array left empty.
const std::array<const char*, ENGINE_COUNT> g_DeepLevels = {
    "(function() local d, n = test.make('deep'), 0 while type(d) == 'table' do d = d[1]; n = n + 1 end return n end)()",
    "(() => { let d = test.make('deep'), n = 0; while (Array.isArray(d)) { d = d[0]; ++n; } return n; })()",
    "(function() { local d = test.make(\"deep\"), n = 0; while (typeof d == \"array\") { d = d.len() ? d[0] : null; "
    "++n; } "
    "return n; })()",
};

// A script value nested 70 containers deep, as a native counts it: every engine
// keeps the same 64 levels, the container below them arriving as undefined.
const std::array<const char*, ENGINE_COUNT> g_DeepScriptValues = {
    "test.depth((function() local d = {1} for i = 1, 69 do d = {d} end return d end)())",
    "test.depth((() => { let d = [1]; for (let i = 0; i < 69; ++i) d = [d]; return d; })())",
    "test.depth((function() { local d = [1]; for (local i = 0; i < 69; ++i) d = [d]; return d; })())",
};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class ConversionTable : public ::testing::TestWithParam<tEngine> {
protected:
  ConversionTable() : h(GetParam().m_Start) {}

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }

  void Check(const tRow& row, const std::string& expression) {
    const eEngine engine = GetParam().m_Index;
    const char* expected = row.m_Exceptions[engine] ? row.m_Exceptions[engine] : row.m_Expected;
    const std::string code = Replace(Replace(GetParam().m_Check, "%E", expression), "%X", expected);
    h.ClearLog();
    EXPECT_TRUE(h.Run(code)) << row.m_Name << ": " << code << "\n" << h.GetLog();
  }

  CScriptTestHarness h;
};

TEST_P(ConversionTable, ScriptValuesReachNatives) {
  for (const tRow& row : g_ToNative)
    if (const char* expression = row.m_Expressions[GetParam().m_Index])
      Check(row, expression);
}

TEST_P(ConversionTable, NativeResultsPassBackThroughScripts) {
  for (const tRow& row : g_RoundTrip)
    Check(row, std::string("test.make(\"") + row.m_Expressions[0] + "\")");
}

TEST_P(ConversionTable, DeepNestingIsCutAtTheSameLevel) {
  Check({"deep nesting", {}, "integer:65"}, g_DeepLevels[GetParam().m_Index]);
}

TEST_P(ConversionTable, DeepScriptValuesAreCutAtTheSameLevel) {
  Check({"deep script value", {}, "integer:64"}, g_DeepScriptValues[GetParam().m_Index]);
  // Lua tables without elements are maps, cut at the same level.
  if (GetParam().m_Index == LUA)
    Check({"deep Lua map", {}, "integer:64"},
          "test.depth((function() local d = {x = 1} for i = 1, 69 do d = {x = d} end return d end)())");
}

INSTANTIATE_TEST_SUITE_P(Engines, ConversionTable, ::testing::ValuesIn(g_Engines),
                         [](const auto& info) { return std::string(info.param.m_Name); });

}  // namespace
