// The Lua host through script snippets: conversions both ways, classes and
// properties, object identity and finalisers, namespaces, the trimmed standard
// library, native errors, print and load.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <lua.hpp>

using namespace Corvel3D;

namespace {

class LuaHost : public ::testing::Test {
protected:
  LuaHost() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {}

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }

  // Runs a snippet that must succeed; its asserts report through the log.
  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  CLuaScripting* Host() { return static_cast<CLuaScripting*>(h.m_pVM); }

  CScriptTestHarness h;
};

TEST_F(LuaHost, LuaValuesArriveAsArguments) {
  Ok(R"lua(
    local function d(...) return test.describe(...) end
    assert(d(nil) == "nil")
    assert(d(true, false) == "boolean:true; boolean:false")
    assert(d(2147483646) == "integer:2147483646", d(2147483646))
    assert(d(2147483647) == "long:2147483647")
    assert(d(-2147483648) == "integer:-2147483648")
    assert(d(-2147483649) == "long:-2147483649")
    assert(d(math.maxinteger) == "long:9223372036854775807")
    assert(d(2.5) == "double:2.5")
    assert(d(3.0) == "double:3")
    assert(d("a\0b") == "string:a\\0b")
    assert(d({1, 2, x = 3}) == "array[integer:1, integer:2]")
    assert(d({x = 1}) == "map{x=integer:1}")
    assert(d({}) == "map{}")
    assert(d({[1.5] = true, [7] = "s"}) == "map{1.5=boolean:true, 7=string:s}", d({[1.5] = true, [7] = "s"}))
    assert(d({[{}] = 1, y = 2}) == "map{y=integer:2}")
    assert(d({{1}, {a = {}}}) == "array[array[integer:1], map{a=map{}}]")
    assert(d(function() end) == "function")
    assert(d(Vec3(1, 2, 3)) == "vector3:1,2,3")
    assert(d(Vec2(1, 2)) == "vector2:1,2")
    assert(d(Matrix4x4()) == "matrix:1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1")
    assert(d(TestObject(5)) == "object:TestObject")
    assert(d(coroutine.create(function() end)) == "ARGUMENT_LUAREF")
    assert(d(io.stdout) == "ARGUMENT_LUAREF")
  )lua");
}

TEST_F(LuaHost, SelfReferencingTableIsCutOff) {
  Ok(R"lua(
    local t = {}
    t[1] = t
    local text = test.describe(t)
    assert(text:find("undefined", 1, true), text)
  )lua");
}

TEST_F(LuaHost, LightUserdataBecomesUndefined) {
  lua_State* L = Host()->GetMainState();
  lua_pushlightuserdata(L, this);
  CArgument* pValue = Host()->CreateArgument(L, -1);
  lua_pop(L, 1);
  EXPECT_EQ(pValue->m_Type, ARGUMENT_UNDEFINED);
  pValue->Release();
}

TEST_F(LuaHost, ArgumentsArriveAsLuaValues) {
  Ok(R"lua(
    local v = test.make("long")
    assert(math.type(v) == "integer" and v == 1 << 40)
    assert(test.make("int") == -7)
    v = test.make("float")
    assert(math.type(v) == "float" and v == 1.5)
    assert(test.make("double") == 0.25)
    assert(test.make("true") == true)
    assert(test.make("string0") == "a\0b")
    assert(test.make("bytes") == "x\0y")
    local a = test.make("array")
    assert(#a == 3 and a[1] == 1 and a[2] == "two" and a[3][1] == false)
    local m = test.make("map")
    assert(m.a == 1 and m.b == "x")
    local v2 = test.make("vec2")
    assert(v2:is_a(Vec2) and v2.x == 1.5 and v2.y == -2)
    local v3 = test.make("vec3")
    assert(v3:is_a(Vec3) and v3.z == 3)
    assert(test.make("matrix"):getElement(5) == 1)
    assert(test.make("nil") == nil)
    assert(test.make("undefined") == nil)
    assert(select("#", test.make("nothing")) == 0)
    assert(select("#", test.make("nil")) == 1)
    assert(test.make("object").value == 42)
    local f = test.make("function")
    assert(type(f) == "function" and f(1, 2, 3) == 3 and f() == 0)
    assert(test.make("nullfunction") == nil)
    local co = coroutine.create(function() end)
    assert(rawequal(test.echo(co), co))
  )lua");
}

TEST_F(LuaHost, ClassConstructionAndProperties) {
  Ok(R"lua(
    local v = Vec3(1, 2, 3)
    assert(getmetatable(v) == Vec3 and v.x == 1 and v.y == 2 and v.z == 3)
    v.x = 10
    assert(v.x == 10)
    local ok, err = pcall(function() v.w = 1 end)
    assert(not ok and err == "property 'w' not found", err)
    ok, err = pcall(function() v.length = 1 end)
    assert(not ok and err == "property 'length' readonly", err)
    ok, err = pcall(function() v.x = "a" end)
    assert(not ok and err == "Expected number for argument 1", err)
    assert(v.nothing == nil)

    local o = TestObject(3)
    assert(o.value == 3 and o.name == "TestObject" and o:add(4) == 7)
    o.value = 9
    assert(o.value == 9 and tostring(o) == "TestObject(9)")
    assert(o:baseName() == "base")
    assert(o:is_a(TestObject) and o:is_a(TestBase) and not o:is_a(Vec3))
    assert(TestObject._base == TestBase)
    ok, err = pcall(function() o.name = "x" end)
    assert(not ok and err == "property 'name' readonly", err)
  )lua");
}

TEST_F(LuaHost, PushedObjectsKeepTheirIdentity) {
  Ok(R"lua(
    local a, b = test.object(), test.object()
    assert(rawequal(a, b) and a.value == 7)
    assert(rawequal(test.echo(a), a))
  )lua");
  EXPECT_EQ(h.m_pObject->GetRefCount(), 2);  // harness + one wrapper
  h.m_Scripting.CollectGarbage();
  EXPECT_EQ(h.m_pObject->GetRefCount(), 1);
  Ok("assert(test.object().value == 7)");
}

TEST_F(LuaHost, FinaliserReleasesObjects) {
  const int before = CScriptTestHarness::s_iLiveObjects;
  Ok(R"lua(
    local t = {}
    for i = 1, 50 do t[i] = TestObject(i) end
    assert(test.liveObjects >= 50)
    t = nil
    collectgarbage()
    collectgarbage()
  )lua");
  EXPECT_EQ(CScriptTestHarness::s_iLiveObjects, before);
  Ok(R"lua(
    local ok, err = pcall(Vec3.__gc, {})
    assert(not ok and err:find("Vec3 expected, got table", 1, true), err)
  )lua");
}

TEST_F(LuaHost, ObjectDestroyedUnderItsWrapper) {
  auto* pObject = new CTestObject(5);
  pObject->SetReflectedClass(h.m_pTestObjectClass);
  lua_State* L = Host()->GetMainState();
  Host()->PushObject(L, pObject);
  lua_setglobal(L, "held");
  pObject->Obliterate();  // forced end of life while Lua still holds the userdata
  lua_getglobal(L, "held");
  CArgument* pValue = Host()->CreateArgument(L, -1);
  EXPECT_EQ(pValue->m_Type, ARGUMENT_NIL);
  pValue->Release();
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setglobal(L, "held");
  h.m_Scripting.CollectGarbage();
}

TEST_F(LuaHost, NamespacesAndProperties) {
  Ok(R"lua(
    test.counter = 5
    assert(test.counter == 5)
    local ok, err = pcall(function() test.liveObjects = 1 end)
    assert(not ok and err == "property 'liveObjects' readonly", err)
    ok, err = pcall(function() test.unknown = 1 end)
    assert(not ok and err == "property 'unknown' not found", err)
    assert(test.inner.hello() == "hello")
    test.inner.value = 12
    assert(test.inner.value == 12)
    myGlobal = 3
    assert(myGlobal == 3 and _G.myGlobal == 3 and rawget(_G, "myGlobal") == 3)
    assert(test.resourceName() == "testresource")
  )lua");
  EXPECT_EQ(h.m_iCounter, 5);
  EXPECT_EQ(h.m_iInnerValue, 12);
}

TEST_F(LuaHost, EnvironmentsKeepTheirOwnGlobals) {
  Ok("shared = 1");
  CScriptEnvironment* pOther = h.CreateEnvironment("other");
  ASSERT_NE(pOther, nullptr);
  const char* code = "assert(shared == nil) shared = 2 assert(Vec3 and test.inner)";
  CMemoryStream stream(code, strlen(code));
  EXPECT_TRUE(pOther->DoFile(&stream, "other.lua")) << h.GetLog();
  Ok("assert(shared == 1)");
}

TEST_F(LuaHost, StandardLibraryIsTrimmed) {
  Ok(R"lua(
    assert(os.execute == nil and os.getenv == nil and os.remove == nil and os.rename == nil and os.tmpname == nil)
    assert(io.open == nil and io.popen == nil and io.lines == nil and io.tmpfile == nil)
    assert(dofile == nil and loadfile == nil and require == nil and package == nil)
    assert(type(os.exit) == "function" and type(os.time) == "function" and type(io.write) == "function")
    assert(string.format("%d", 3) == "3" and table.concat({1, 2}, ",") == "1,2" and math.pi > 3)
    assert(utf8.char(65) == "A" and coroutine.running and debug.traceback)
    assert(("x"):rep(3) == "xxx")
    assert(_G == _ENV and _VERSION == "Lua 5.3")
  )lua");
}

TEST_F(LuaHost, NativeErrorsAreCatchable) {
  Ok(R"lua(
    local function e(f, ...) local ok, err = pcall(f, ...) assert(not ok) return err end
    assert(e(test.fail, "boom") == "boom")
    assert(e(test.needObject, 1) == "Expected TestObject for argument 1")
    assert(e(test.needObject, Vec3()) == "Expected TestObject for argument 1")
    assert(test.needObject(TestObject(4)) == 4)
    assert(test.maybeObject(1, nil) == false and test.maybeObject(1) == false)
    assert(test.maybeObject(1, TestObject()) == true)
    assert(e(test.maybeObject, 1, 5) == "Expected TestObject for argument 2")
    assert(e(test.getThis) == "'this' is null")
    assert(e(Vec3.normalise, TestObject()) == "Vec3 expected for 'this'")
    assert(e(Vec3.normalise) == "'this' is null")
    assert(e(Vec3().distance, Vec3(), "x") == "Expected Vector3D for argument 1")
    assert(e(test.failSilently) == "")
    assert(e(test.store, 1) == "Expected Function for argument 1")
  )lua");
}

TEST_F(LuaHost, PrintJoinsWithTabs) {
  Ok("print(1, nil, true) print() print(Vec3(1, 2, 3))");
  const auto lines = h.GetMessages(LOGTYPE_INFO);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1\tnil\ttrue");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "X: 1.000 Y: 2.000 Z: 3.000");
  Ok(R"lua(
    local saved = tostring
    tostring = function() return 1 end
    local ok, err = pcall(print, "x")
    tostring = saved
    assert(not ok and err:find("'tostring' must return a string to 'print'", 1, true), err)
  )lua");
}

TEST_F(LuaHost, LoadIsTextOnlyAndUsesTheResourceEnvironment) {
  Ok(R"lua(
    secret = 41
    local f = assert(load("return secret + 1", "chunk", "b"))
    assert(f() == 42)
    local g, err = load(string.dump(function() return 1 end))
    assert(g == nil and err:find("binary", 1, true), err)
    local env = {secret = 1}
    assert(load("return secret", "x", "t", env)() == 1)
    local parts = {"return ", "5"}
    local i = 0
    assert(load(function() i = i + 1 return parts[i] end)() == 5)
    assert(load("syntax error here") == nil)
  )lua");
}

TEST_F(LuaHost, ScriptErrorsAreLogged) {
  EXPECT_FALSE(h.Run("local x = = 1", "broken.lua"));
  auto errors = h.GetMessages(LOGTYPE_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("SCRIPT ERROR: broken.lua:1:", 0), 0u) << errors[0];
  h.ClearLog();
  EXPECT_FALSE(h.Run("error('bad thing')", "run.lua"));
  errors = h.GetMessages(LOGTYPE_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "SCRIPT ERROR: run.lua:1: bad thing");
  h.ClearLog();
  EXPECT_FALSE(h.Run("error(setmetatable({}, {__tostring = function() error('x') end}))"));
  ASSERT_EQ(h.GetMessages(LOGTYPE_ERROR).size(), 1u);
  EXPECT_EQ(h.GetMessages(LOGTYPE_ERROR)[0], "SCRIPT ERROR: (error object is a table value)");
}

TEST_F(LuaHost, FunctionsCrossIntoNativeCodeAndBack) {
  Ok(R"lua(
    local base = 10
    test.store(function(a, b) return base + a * b, "ignored" end)
    assert(test.callStored(2, 3) == 16)
  )lua");
  ASSERT_TRUE(h.m_pStored);
  CArgumentArray args;
  args.AddNumber(static_cast<int32_t>(4));
  args.AddNumber(static_cast<int32_t>(5));
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(args, &result));
  ASSERT_NE(result.GetReturnValue(), nullptr);
  EXPECT_EQ(CScriptTestHarness::Describe(result.GetReturnValue()), "integer:30");
  EXPECT_TRUE(h.m_pStored->Call(args, nullptr));
  EXPECT_EQ(h.m_pStored->GetReflectedClass(), h.m_Scripting.m_pFunctionClass);

  // A function value handed back to Lua becomes a closure calling the stored function.
  Ok(R"lua(
    test.store(function(x) return x * 2 end)
    local f = test.echo(function(x) return x + 1 end)
    assert(f(1) == 2)
    test.store(test.make("function"))
    assert(test.callStored(1, 2) == 2)
  )lua");

  // A failing Lua function reports false to its native caller and logs the error.
  Ok("test.store(function() error('inner') end)");
  h.ClearLog();
  EXPECT_FALSE(h.m_pStored->Call(args, &result));
  ASSERT_EQ(h.GetMessages(LOGTYPE_ERROR).size(), 1u);
  EXPECT_NE(h.GetMessages(LOGTYPE_ERROR)[0].find("inner"), std::string::npos);
}

TEST_F(LuaHost, FunctionsOutliveTheEngineSafely) {
  Ok("test.store(function() return 1 end)");
  Strong<CFunction> pKept = h.m_pStored;
  delete h.m_Scripting.m_rgVMs[0].m_pVM;  // the engine goes first
  h.m_Scripting.m_rgVMs[0] = {};
  h.m_Scripting.m_VMCount = 0;
  h.m_pVM = nullptr;
  h.m_pEnvironment->Destroy();  // its table reference was emptied by the engine
  h.m_pEnvironment = nullptr;
  CArgumentArray args;
  CReturnValue result;
  EXPECT_FALSE(pKept->Call(args, &result));
}

TEST_F(LuaHost, ReflectionFunctions) {
  Ok(R"lua(
    local function e(f, ...) local ok, err = pcall(f, ...) assert(not ok) return err end
    local a = TestObject(3)
    local c = reflection.clone(a)
    assert(c.value == 3 and not rawequal(a, c))
    c.value = 4
    assert(a.value == 3)
    local b = TestObject(0)
    assert(reflection.move(a, b) == true and b.value == 3 and a.value == 0)
    assert(e(reflection.move, a, a) == "Cannot move to same place")
    assert(e(reflection.move, 1, a) == "Expected Object for argument 1")
    assert(e(reflection.move, a, 1) == "Expected Object for argument 2")
    assert(e(reflection.clone) == "Expected Object for argument 1")
    assert(e(reflection.tostring) == "Expected Object for argument 1")
    assert(reflection.tostring(b) == "TestObject(3)")
    assert(e(reflection.clone, test.make("function") and reflection.createFunction(function() end)) == "Class is not cloneable")
    local fo = reflection.createFunction(function(x, y) return x .. y end)
    assert(fo:is_a(reflection.Function))
    assert(reflection.call(fo, "a", "b") == "ab")
    assert(e(reflection.createFunction, 1) == "Expected Function for argument 1")
    assert(e(reflection.call, 1) == "Expected Function for argument 1")
    assert(e(tostring, Vec3(1e37, 1e37, 1e37)) == "Unable to generate the string")
  )lua");
}

TEST_F(LuaHost, ConstantsAreGlobals) {
  CScriptConstantList constants;
  constants.Define("SIGNED_ONE", -1);
  constants.Define("UNSIGNED_BIG", 0xFFFFFFFFu);
  h.m_Scripting.m_pConstants = &constants;
  CScriptEnvironment* pEnvironment = h.CreateEnvironment("constants");
  h.m_Scripting.m_pConstants = nullptr;
  const char* code = "assert(SIGNED_ONE == -1 and UNSIGNED_BIG == 4294967295)";
  CMemoryStream stream(code, strlen(code));
  EXPECT_TRUE(pEnvironment->DoFile(&stream, "c.lua")) << h.GetLog();
}

TEST_F(LuaHost, EngineNamesAreCaseSensitive) {
  EXPECT_EQ(h.m_Scripting.GetVM("Lua"), h.m_pVM);
  EXPECT_EQ(h.m_Scripting.GetVM("lua"), nullptr);
}

TEST_F(LuaHost, CoroutinesCallNatives) {
  Ok(R"lua(
    local co = coroutine.wrap(function(a)
      local v = Vec3(a, 0, 0)
      local b = coroutine.yield(v.x)
      return test.describe(b, v)
    end)
    assert(co(4) == 4)
    assert(co(2) == "integer:2; vector3:4,0,0")
  )lua");
}

}  // namespace
