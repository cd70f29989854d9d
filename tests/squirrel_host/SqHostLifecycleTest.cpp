// The Squirrel host across environments and engines: functions crossing to
// Lua and back, constants per environment, environments ending (also while
// their own script runs), and a resource with a Squirrel server script.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "SquirrelScripting/CSqScripting.h"

#include "Engine/CorvelStream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace Corvel3D;

namespace {

// A slot scripts of any engine can put one value into and take it back from.
Strong<CArgument> g_pBridgeValue;
CScriptEnvironment* g_pSelfDestroying = nullptr;

bool FunctionBridgePut(CNativeState* pState, int argc, void*) {
  g_pBridgeValue = nullptr;
  if (argc > 0)
    g_pBridgeValue = Strong<CArgument>::Adopt(pState->GetArgument(0)->Clone());
  return true;
}

bool FunctionBridgeGet(CNativeState* pState, int, void*) {
  if (g_pBridgeValue)
    pState->m_RVal.Add(g_pBridgeValue);
  return true;
}

bool FunctionBridgeDestroySelf(CNativeState*, int, void*) {
  if (CScriptEnvironment* pEnvironment = std::exchange(g_pSelfDestroying, nullptr))
    pEnvironment->Destroy();
  return true;
}

bool RunIn(CScriptEnvironment* pEnvironment, std::string_view code, const char* name = "test") {
  CMemoryStream stream(code.data(), code.size());
  return pEnvironment->DoFile(&stream, name);
}

class SqLifecycle : public ::testing::Test {
protected:
  SqLifecycle()
      : h([](CScripting* pScripting) -> CScriptingVM* {
          ReflectedNamespace* pBridge = pScripting->GetGlobal()->AddNamespace("bridge");
          pBridge->RegisterFunction("put", ".", FunctionBridgePut);
          pBridge->RegisterFunction("get", "", FunctionBridgeGet);
          pBridge->RegisterFunction("destroySelf", "", FunctionBridgeDestroySelf);
          s_Constants.Define("NAMED_CONSTANT", static_cast<int32_t>(-5));
          s_Constants.Define("UNSIGNED_CONSTANT", 0xFF00FF00u);
          pScripting->m_pConstants = &s_Constants;
          CLuaScripting::Start(pScripting);
          return CSqScripting::Start(pScripting);
        }) {}

  void SetUp() override {
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    m_pLua = h.m_Scripting.GetVM("Lua");
    ASSERT_NE(m_pLua, nullptr);
  }
  void TearDown() override {
    g_pBridgeValue = nullptr;
    if (m_pLuaEnvironment)
      m_pLuaEnvironment->Destroy();
  }

  // A fresh Squirrel environment the test ends itself.
  CScriptEnvironment* NewSquirrel(const char* name) {
    CScriptEnvironment* pEnvironment = h.m_pVM->CreateEnvironment(name);
    if (pEnvironment)
      pEnvironment->m_pResource = h.m_pResource;
    return pEnvironment;
  }
  CScriptEnvironment* Lua() {
    if (!m_pLuaEnvironment) {
      m_pLuaEnvironment = m_pLua->CreateEnvironment("lua");
      m_pLuaEnvironment->m_pResource = h.m_pResource;
    }
    return m_pLuaEnvironment;
  }
  CSqScripting* Host() { return static_cast<CSqScripting*>(h.m_pVM); }

  static CScriptConstantList s_Constants;
  CScriptTestHarness h;
  CScriptingVM* m_pLua = nullptr;
  CScriptEnvironment* m_pLuaEnvironment = nullptr;
};

CScriptConstantList SqLifecycle::s_Constants;

TEST_F(SqLifecycle, FunctionsCrossBetweenLuaAndSquirrel) {
  ASSERT_TRUE(RunIn(Lua(), "bridge.put(function(a, b) return a * b end)")) << h.GetLog();
  ASSERT_TRUE(h.Run(R"sq(
    local f = bridge.get();
    assert(typeof f == "function");
    assert(f(6, 7) == 42);
    bridge.put(function(x) { bridge.put(x + 1); return x + 1; });
    local g = bridge.get();
    assert(g(1) == 2);
    bridge.put(g);
  )sq"))
      << h.GetLog();
  // Called from Lua the Squirrel function runs, but gives its caller no value.
  ASSERT_TRUE(RunIn(Lua(), R"lua(
    local g = bridge.get()
    assert(type(g) == "function")
    assert(select("#", g(41)) == 0)
    assert(bridge.get() == 42)
  )lua"))
      << h.GetLog();
  // A native function handed to Squirrel is callable too.
  EXPECT_TRUE(h.Run(R"sq(
    local counted = test.make("function");
    assert(counted(1, 2, 3) == 3);
  )sq"))
      << h.GetLog();
}

TEST_F(SqLifecycle, StoredSquirrelFunctionsRunButGiveNativeCallersNoValueAndOwnValuesComeBack) {
  ASSERT_TRUE(h.Run(R"sq(
    local sum = 0;
    local f = function(a, b) { sum = a + b; return sum; };
    test.store(f);
    assert(test.callStored(2, 3) == null);
    assert(sum == 5);
    local t = {key = "v"};
    bridge.put(t);
    assert(bridge.get() == t);
    bridge.put(f);
    assert(bridge.get() == f);
  )sq"))
      << h.GetLog();
  CArgumentArray arguments;
  arguments.AddNumber(static_cast<int32_t>(4));
  arguments.AddNumber(static_cast<int32_t>(5));
  CReturnValue result;
  ASSERT_TRUE(h.m_pStored->Call(arguments, &result)) << h.GetLog();
  EXPECT_EQ(result.GetCount(), 0u);
  EXPECT_TRUE(h.m_pStored->Call(arguments, nullptr));
}

TEST_F(SqLifecycle, ConstantsAreCompileTimeAndPerEnvironment) {
  CScriptEnvironment* pFirst = NewSquirrel("first");
  CScriptEnvironment* pSecond = NewSquirrel("second");
  ASSERT_TRUE(pFirst && pSecond);
  EXPECT_TRUE(RunIn(pFirst, R"sq(
    assert(NAMED_CONSTANT == -5);
    assert(UNSIGNED_CONSTANT == 0xFF00FF00);
    assert("NAMED_CONSTANT" in getconsttable());
    assert(!("NAMED_CONSTANT" in getroottable()));
    const LOCAL_ONE = 3;
  )sq"))
      << h.GetLog();
  EXPECT_TRUE(RunIn(pFirst, "assert(LOCAL_ONE == 3);")) << h.GetLog();
  EXPECT_TRUE(RunIn(pSecond, R"sq(
    assert(!("LOCAL_ONE" in getconsttable()));
    assert(NAMED_CONSTANT == -5);
  )sq"))
      << h.GetLog();
  // Replaced while compiling: the name is not looked up when the code runs.
  EXPECT_TRUE(RunIn(pSecond, R"sq(
    local f = function() { return NAMED_CONSTANT; };
    delete getconsttable().NAMED_CONSTANT;
    assert(f() == -5);
  )sq"))
      << h.GetLog();
  pFirst->Destroy();
  pSecond->Destroy();
}

TEST_F(SqLifecycle, EndingEnvironmentsReleaseEverything) {
  const int before = CScriptTestHarness::s_iLiveObjects;
  const size_t environments = Host()->GetEnvironmentCount();
  for (int i = 0; i < 100; ++i) {
    CScriptEnvironment* pEnvironment = NewSquirrel("cycle");
    ASSERT_NE(pEnvironment, nullptr);
    ASSERT_TRUE(RunIn(pEnvironment, R"sq(
      ::kept <- [TestObject(1), Vec3(1, 2, 3), test.object()];
      local t = {};
      t.self <- t;
      t.o <- TestObject(2);
      ::cycle <- t;
      class Local { o = null; constructor() { o = TestObject(3); } }
      ::instance <- Local();
      test.store(function() { return ::kept.len(); });
    )sq"))
        << h.GetLog();
    EXPECT_GT(CScriptTestHarness::s_iLiveObjects, before);
    pEnvironment->Destroy();
    // The stored function outlived its environment: it fails without running.
    ASSERT_TRUE(h.m_pStored);
    CArgumentArray none;
    EXPECT_FALSE(h.m_pStored->Call(none, nullptr));
    h.m_pStored = nullptr;
    ASSERT_EQ(CScriptTestHarness::s_iLiveObjects, before) << "cycle " << i;
  }
  EXPECT_EQ(Host()->GetEnvironmentCount(), environments);
}

TEST_F(SqLifecycle, EnvironmentDestroyedByItsOwnScript) {
  CScriptEnvironment* pEnvironment = NewSquirrel("self");
  ASSERT_NE(pEnvironment, nullptr);
  g_pSelfDestroying = pEnvironment;
  EXPECT_TRUE(RunIn(pEnvironment, R"sq(
    local o = TestObject(1);
    test.store(function() { return 1; });
    bridge.destroySelf();
    assert(o.value == 1);
    print("still running");
  )sq"))
      << h.GetLog();
  CArgumentArray none;
  EXPECT_FALSE(h.m_pStored->Call(none, nullptr));
  h.m_pStored = nullptr;
}

TEST_F(SqLifecycle, EngineShutdownWithLiveValues) {
  // Values that outlive the engine must not reach into it.
  ASSERT_TRUE(h.Run(R"sq(
    bridge.put({a = TestObject(1)});
    test.store(function() {});
  )sq"))
      << h.GetLog();
  Strong<CArgument> pTable = g_pBridgeValue;
  Strong<CFunction> pFunction = h.m_pStored;
  {
    CScriptTestHarness other([](CScripting* pScripting) -> CScriptingVM* { return CSqScripting::Start(pScripting); });
    ASSERT_TRUE(other.IsReady());
    ASSERT_TRUE(other.Run("bridge <- null; ::f <- function() {}; test.store(::f);")) << other.GetLog();
    pFunction = other.m_pStored;
    other.m_pStored = nullptr;
  }
  CArgumentArray none;
  EXPECT_FALSE(pFunction->Call(none, nullptr));
  pFunction = nullptr;
  Strong<CArgument> pCopy = Strong<CArgument>::Adopt(pTable->Clone());
  EXPECT_EQ(pCopy->m_Type, ARGUMENT_SQREF);
}

}  // namespace
