// Natives of plain numbers and booleans called directly from Lua: for every value a
// script may pass, a direct native and the same native without its direct entry
// give the same result or the same error, the direct entry runs exactly for the
// values it reads as they are, and a receiver or slot table at its limits still
// reaches the native.

#include "Engine/CorvelTypedNative.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "Scripting/Testing/DirectCallNatives.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

using namespace Corvel3D;
using namespace Corvel3D::DirectCallNatives;

namespace {

// A method that answers 42 for an instance of its class (the user data), with both entries.
bool AnswerGeneric(CNativeState* pState, int, void* pUserData) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
    return false;
  pState->m_RVal.AddNumber(static_cast<int32_t>(42));
  return true;
}

bool AnswerDirect(tDirectCall& call, void* pUserData) {
  if (!call.m_pThis || !call.m_pThis->IsInstanceOf(static_cast<ReflectedClass*>(pUserData)))
    return false;
  call.Return(static_cast<int32_t>(42));
  return true;
}

class LuaDirectCall : public ::testing::Test {
protected:
  LuaDirectCall() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {
    ReflectedNamespace* pDirect = h.m_Scripting.m_Global.AddNamespace("direct");
    ReflectedNamespace* pGeneric = h.m_Scripting.m_Global.AddNamespace("generic");
    RegisterSamples(pDirect, pGeneric);
    RegisterCount<double>(pDirect, "count", &routes);
    // More natives than the host has slots: the rest are called through closures.
    ReflectedNamespace* pMany = h.m_Scripting.m_Global.AddNamespace("many");
    for (size_t i = 0; i < CLuaScripting::DIRECT_SLOTS + 8; ++i)
      tTypedFunction<&Whole>::Register(pMany, ("f" + std::to_string(i)).c_str());
    for (ReflectedNamespace* pNamespace : {pDirect, pGeneric}) {
      ReflectedClass* pClass = pNamespace->NewClass("Probe");
      pClass->RegisterFunction("answer", "t", tNative(&AnswerGeneric, &AnswerDirect, &DIRECT_PLAN<>), pClass);
      (pNamespace == pDirect ? pDirectProbe : pGenericProbe) = pClass;
    }
    pOtherClass = pDirect->NewClass("Other");
    h.m_Scripting.DefineClasses();
    // A fresh environment sees what was added after the first one was made.
    h.m_pEnvironment->Destroy();
    h.m_pEnvironment = h.m_pVM->CreateEnvironment("direct");
  }

  void SetUp() override { ASSERT_TRUE(h.m_pEnvironment) << h.GetLog(); }
  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  // Sets a global to a new instance of the class (held by its wrapper only).
  void SetObject(const char* name, ReflectedClass* pClass) {
    auto* pObject = new CBaseObject();
    pObject->SetReflectedClass(pClass);
    auto* pHost = static_cast<CLuaScripting*>(h.m_pVM);
    lua_State* L = pHost->GetMainState();
    static_cast<CLuaScriptEnvironment*>(h.m_pEnvironment)->m_Table.Push(L);
    pHost->PushObject(L, pObject);
    pObject->Release();
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
  }

  tRoutes routes;
  ReflectedClass* pDirectProbe = nullptr;
  ReflectedClass* pGenericProbe = nullptr;
  ReflectedClass* pOtherClass = nullptr;
  CScriptTestHarness h;
};

// What a protected call gave, as text that tells every type and value apart.
constexpr const char* DESCRIBE = R"lua(
  local function describe(ok, ...)
    local n = select("#", ...)
    local parts = {tostring(ok), tostring(n)}
    for i = 1, n do
      local v = select(i, ...)
      parts[#parts + 1] = type(v) .. ":" .. tostring(math.type(v)) .. ":" .. tostring(v)
    end
    return table.concat(parts, " ")
  end
  local function compare(name, n, ...)
    local a = describe(pcall(direct[name], ...))
    local b = describe(pcall(generic[name], ...))
    if a ~= b then
      local shown = {}
      for i = 1, n do shown[i] = tostring((select(i, ...))) end
      error(name .. "(" .. table.concat(shown, ", ") .. "): direct " .. a .. " / generic " .. b, 0)
    end
  end
)lua";

TEST_F(LuaDirectCall, EveryValueGivesWhatTheGenericCallGives) {
  const std::string code = std::string(DESCRIBE) + R"lua(
    local values = {1.5, 2, -3, 0, -0.0, 2.0, 3.75, 2147483646, 2147483647, -2147483648, -2147483649,
      2^31, 2^53, 9007199254740993, 9007199254740991, -2^53, 1e300, -1e-300, 1/0, -1/0, 0/0,
      math.maxinteger, math.mininteger, 16777217, 70000, -70000, "1.5", "2", "x", true, false, nil, {},
      Vec3(1, 2, 3), print}
    local count = 35
    for _, name in ipairs({"identity", "narrow", "whole", "flag", "small", "nothing"}) do
      compare(name, 0)
      for i = 1, count do
        compare(name, 1, values[i])
        compare(name, 2, values[i], 7)  -- arguments after the native's are ignored
      end
    end
    for i = 1, count, 3 do
      for j = 1, count, 4 do
        compare("mix", 3, values[i], values[j], true)
        compare("mix", 3, 1.5, values[i], values[j])
        compare("mix", 2, values[i], 2)
      end
    end
  )lua";
  Ok(code.c_str());
  EXPECT_GT(g_iNothingRuns, 0);
}

TEST_F(LuaDirectCall, TheDirectEntryRunsExactlyForTheValuesItReads) {
  Ok(R"lua(
    assert(direct.count(1.5) == 1.5 and direct.count(2) == 2 and direct.count(-7, "ignored") == -7)
    -- Past 2^53 the generic call converts, float or integer.
    assert(direct.count(2^60) == 2^60 and direct.count(1 << 60) == 2^60)
    for _, wrong in ipairs({"3", {}, true}) do
      local ok, err = pcall(direct.count, wrong)
      assert(not ok and err == "Expected number for argument 1", err)
    end
    local ok, err = pcall(direct.count)
    assert(not ok and err == "Expected number for argument 1", err)
  )lua");
  EXPECT_EQ(routes.m_iDirect, 3);
  EXPECT_EQ(routes.m_iGeneric, 2);
}

TEST_F(LuaDirectCall, ReceiversAreCheckedAsTheGenericCallChecksThem) {
  SetObject("probe", pDirectProbe);
  SetObject("genericProbe", pGenericProbe);
  SetObject("other", pOtherClass);
  const std::string code = std::string(DESCRIBE) + R"lua(
    assert(probe:answer() == 42 and math.type(probe:answer()) == "integer")
    assert(genericProbe:answer() == 42)
    local function same(a, b)
      local x, y = describe(pcall(direct.Probe.answer, a)), describe(pcall(generic.Probe.answer, b))
      assert(x == y, x .. " / " .. y)
    end
    same(nil, nil)
    same(5, 5)
    same(other, other)
    same(genericProbe, probe)
    local ok, err = pcall(direct.Probe.answer, other)
    assert(not ok and err == "Probe expected for 'this'", err)
  )lua";
  Ok(code.c_str());
}

TEST_F(LuaDirectCall, NativesBeyondTheSlotsStillWork) {
  const std::string last = std::to_string(CLuaScripting::DIRECT_SLOTS + 7);
  const std::string code = "local last = " + last + R"lua(
    for i = 0, last do
      assert(many["f" .. i](i) == i, i)
      local ok, err = pcall(many["f" .. i], "x")
      assert(not ok and err == "Expected integer for argument 1", err)
    end
  )lua";
  Ok(code.c_str());
}

}  // namespace
