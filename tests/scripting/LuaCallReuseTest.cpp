// The reuse of argument, return and receiver storage across native calls: a
// value someone kept must never change under them, natives that edit their own
// argument array must not confuse the next call, and a receiver that dies
// during the call reads null.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

using namespace Corvel3D;

namespace {

struct tKept {
  std::vector<Strong<CArgument>> m_Values;
};

bool Keep(CNativeState* pState, int argc, void* pUserData) {
  for (int i = 0; i < argc; ++i)
    static_cast<tKept*>(pUserData)->m_Values.emplace_back(pState->GetArgument(i));
  return true;
}

bool Sum(CNativeState* pState, int argc, void*) {
  double sum = 0;
  for (int i = 0; i < argc; ++i) {
    double value = 0;
    if (!pState->CheckNumber(i, value))
      return false;
    sum += value;
  }
  pState->m_RVal.AddNumber(sum);
  return true;
}

// Replaces the first argument, drops the second and appends one.
bool Rewrite(CNativeState* pState, int, void*) {
  CArgumentArray* pArguments = pState->m_pArguments;
  if (pArguments->GetCount() >= 1)
    pArguments->m_Elements[0] = Strong<CArgument>::Adopt(new CArgumentString("x"));
  if (pArguments->GetCount() >= 2)
    pArguments->Remove(1);
  pArguments->AddNumber(7.5);
  return true;
}

bool Truncate(CNativeState* pState, int, void*) {
  pState->m_pArguments->Clear();
  return true;
}

// Ends the receiver's life, then asks for it again.
bool Vanish(CNativeState* pState, int, void*) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(nullptr, &pThis))
    return false;
  pThis->Obliterate();
  return pState->GetThis(nullptr, &pThis);
}

class LuaCallReuse : public ::testing::Test {
protected:
  LuaCallReuse() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {
    ReflectedNamespace* pNamespace = h.m_Scripting.m_Global.AddNamespace("reuse");
    pNamespace->RegisterFunction("keep", "*", Keep, &kept);
    pNamespace->RegisterFunction("sum", "*", Sum);
    pNamespace->RegisterFunction("rewrite", "*", Rewrite);
    pNamespace->RegisterFunction("truncate", "*", Truncate);
    pProbeClass = pNamespace->NewClass("Probe");
    pProbeClass->RegisterFunction("vanish", "t", Vanish);
    h.m_Scripting.DefineClasses();
    // A fresh environment sees what was added after the first one was made.
    h.m_pEnvironment->Destroy();
    h.m_pEnvironment = h.m_pVM->CreateEnvironment("reuse");
  }

  void SetUp() override { ASSERT_TRUE(h.m_pEnvironment) << h.GetLog(); }
  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  tKept kept;
  ReflectedClass* pProbeClass = nullptr;
  CScriptTestHarness h;
};

TEST_F(LuaCallReuse, KeptArgumentsKeepTheirValues) {
  Ok(R"lua(
    for i = 1, 4 do
      reuse.keep(i + 0.5, i, Vec3(i, i, i), "s" .. i)
      assert(reuse.sum(10.5, 20, 30) == 60.5)
    end
  )lua");
  ASSERT_EQ(kept.m_Values.size(), 16u);
  for (size_t i = 0; i < 4; ++i) {
    const double n = static_cast<double>(i + 1);
    EXPECT_EQ(CScriptTestHarness::Describe(kept.m_Values[4 * i].Get()), "double:" + std::to_string(i + 1) + ".5");
    EXPECT_EQ(CScriptTestHarness::Describe(kept.m_Values[4 * i + 1].Get()), "integer:" + std::to_string(i + 1));
    CVector3D v;
    ASSERT_TRUE(kept.m_Values[4 * i + 2]->ToVector3D(v));
    EXPECT_EQ(v.x, n);
    EXPECT_EQ(kept.m_Values[4 * i + 3]->ToStringView(), "s" + std::to_string(i + 1));
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(kept.m_Values[4 * i].Get(), kept.m_Values[4 * j].Get());
  }
}

TEST_F(LuaCallReuse, NativesEditingTheirArgumentsDoNotDisturbLaterCalls) {
  Ok(R"lua(
    for i = 1, 20 do
      reuse.rewrite(1.5, i, 3.5)
      assert(reuse.sum(1.5, i, 0.25) == 1.75 + i)
      reuse.truncate(2.5, i)
      assert(reuse.sum(i, 0.5) == i + 0.5)
      reuse.keep(i * 1.5)
      assert(reuse.sum(0.5, 1.5) == 2)
    end
    local ok, err = pcall(reuse.sum, 1.5, "no")
    assert(not ok and err == "Expected number for argument 2", err)
    assert(reuse.sum(1.5, 2.5) == 4)
  )lua");
  ASSERT_EQ(kept.m_Values.size(), 20u);
  EXPECT_EQ(CScriptTestHarness::Describe(kept.m_Values[19].Get()), "double:30");
}

TEST_F(LuaCallReuse, ReturnValuesSomeoneKeptStayIntact) {
  CArgumentArray arguments;
  CNativeState State = h.m_Scripting.MakeState(&arguments);
  State.m_RVal.AddNumber(1.5);
  Strong<CArgument> pKept = State.m_RVal.GetReturnValue();
  State.Reset(nullptr, &arguments);
  State.m_RVal.AddNumber(2.5);
  EXPECT_NE(State.m_RVal.GetReturnValue(), pKept.Get());
  EXPECT_EQ(CScriptTestHarness::Describe(pKept.Get()), "double:1.5");
  EXPECT_EQ(CScriptTestHarness::Describe(State.m_RVal.GetReturnValue()), "double:2.5");

  // Unshared results are reused and look exactly like new ones.
  const CArgument* pFirst = State.m_RVal.GetReturnValue();
  State.Reset(nullptr, &arguments);
  State.m_RVal.AddNumber(static_cast<int32_t>(4));
  State.m_RVal.AddNumber(3.5);
  EXPECT_EQ(State.m_RVal.m_Elements[1].Get(), pFirst);
  EXPECT_EQ(CScriptTestHarness::Describe(State.m_RVal.m_Elements[0].Get()), "integer:4");
  EXPECT_EQ(CScriptTestHarness::Describe(State.m_RVal.m_Elements[1].Get()), "double:3.5");
  State.m_RVal.AddString("text");
  State.m_RVal.AddBoolean(true);
  State.m_RVal.AddNull();
  State.Reset(nullptr, &arguments);
  State.m_RVal.AddString("other", 3);
  State.m_RVal.AddBoolean(false);
  EXPECT_EQ(CScriptTestHarness::Describe(State.m_RVal.m_Elements[0].Get()), "string:oth");
  EXPECT_EQ(CScriptTestHarness::Describe(State.m_RVal.m_Elements[1].Get()), "boolean:false");
}

TEST_F(LuaCallReuse, ReceiverReadsNullOnceItDies) {
  auto* pObject = new CBaseObject();
  pObject->SetReflectedClass(pProbeClass);
  auto* pHost = static_cast<CLuaScripting*>(h.m_pVM);
  lua_State* L = pHost->GetMainState();
  pHost->PushObject(L, pObject);
  lua_setglobal(L, "probe");
  pObject->Release();  // the wrapper holds the only reference
  lua_getglobal(L, "probe");
  ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
  lua_getfield(L, -1, "vanish");
  lua_insert(L, -2);
  ASSERT_NE(lua_pcall(L, 1, 1, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(L, -1), "'this' is null");
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setglobal(L, "probe");
  h.m_Scripting.CollectGarbage();
}

TEST(NativeReceiver, BorrowedSlotAndWeakReference) {
  CNativeReceiver receiver;
  Strong<CBaseObject> pObject = MakeStrong<CBaseObject>();
  CBaseObject* pSlot = pObject.Get();
  receiver.Borrow(&pSlot);
  EXPECT_EQ(receiver.Get(), pObject.Get());
  pSlot = nullptr;
  EXPECT_FALSE(receiver);
  receiver = pObject.Get();
  pSlot = pObject.Get();
  EXPECT_EQ(receiver.Get(), pObject.Get());
  EXPECT_EQ(pObject->GetWeakReferenceCount(), 1u);
  receiver.Borrow(&pSlot);
  EXPECT_EQ(pObject->GetWeakReferenceCount(), 0u);
  receiver = pObject.Get();
  pObject = nullptr;  // the weak form reads null once the object dies
  EXPECT_EQ(receiver.Get(), nullptr);
  receiver.Clear();
  EXPECT_EQ(receiver.Get(), nullptr);
}

}  // namespace
