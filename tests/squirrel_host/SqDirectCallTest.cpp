// Natives of plain numbers and booleans called directly from Squirrel: for every
// value a script may pass, a direct native and the same native without its
// direct entry give the same result or the same error (functions, methods,
// properties of instances and of namespaces), the direct entry runs exactly for
// the values it reads as they are, and a receiver or slot table at its limits
// still reaches the native.

#include "Engine/CorvelTypedNative.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "Scripting/Testing/DirectCallNatives.h"
#include "SquirrelScripting/CSqScripting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace Corvel3D;
using namespace Corvel3D::DirectCallNatives;

namespace {

// The object behind Probe: answer() gives 42, and it has an integer property "level".
struct CProbe : CBaseObject {
  int32_t m_iLevel = 3;
};

CProbe* DirectProbe(const tDirectCall& call, void* pUserData) {
  CBaseObject* pThis = call.m_pThis;
  return pThis && pThis->IsInstanceOf(static_cast<ReflectedClass*>(pUserData)) ? static_cast<CProbe*>(pThis) : nullptr;
}

bool AnswerGeneric(CNativeState* pState, int, void* pUserData) {
  if (!pState->GetThisValue<CProbe>(static_cast<ReflectedClass*>(pUserData)))
    return false;
  pState->m_RVal.AddNumber(static_cast<int32_t>(42));
  return true;
}

bool AnswerDirect(tDirectCall& call, void* pUserData) {
  if (!DirectProbe(call, pUserData))
    return false;
  call.Return(static_cast<int32_t>(42));
  return true;
}

bool GetLevelGeneric(CNativeState* pState, int, void* pUserData) {
  CProbe* pThis = pState->GetThisValue<CProbe>(static_cast<ReflectedClass*>(pUserData));
  if (!pThis)
    return false;
  pState->m_RVal.AddNumber(pThis->m_iLevel);
  return true;
}

bool GetLevelDirect(tDirectCall& call, void* pUserData) {
  CProbe* pThis = DirectProbe(call, pUserData);
  if (!pThis)
    return false;
  call.Return(pThis->m_iLevel);
  return true;
}

bool SetLevelGeneric(CNativeState* pState, int, void* pUserData) {
  CProbe* pThis = pState->GetThisValue<CProbe>(static_cast<ReflectedClass*>(pUserData));
  int32_t value = 0;
  if (!pThis || !pState->CheckNumber(0, value))
    return false;
  pThis->m_iLevel = value;
  return true;
}

bool SetLevelDirect(tDirectCall& call, void* pUserData) {
  CProbe* pThis = DirectProbe(call, pUserData);
  if (!pThis)
    return false;
  pThis->m_iLevel = call.m_rgArguments[0].m_iInteger;
  return true;
}

// The namespace's own number "scale" (the user data).
bool GetScaleGeneric(CNativeState* pState, int, void* pUserData) {
  pState->m_RVal.AddNumber(*static_cast<float*>(pUserData));
  return true;
}

bool GetScaleDirect(tDirectCall& call, void* pUserData) {
  call.Return(*static_cast<float*>(pUserData));
  return true;
}

bool SetScaleGeneric(CNativeState* pState, int, void* pUserData) {
  return pState->CheckNumber(0, *static_cast<float*>(pUserData));
}

bool SetScaleDirect(tDirectCall& call, void* pUserData) {
  *static_cast<float*>(pUserData) = static_cast<float>(call.m_rgArguments[0].m_dNumber);
  return true;
}

// newProbe(): a new instance of the class (the user data).
bool NewProbe(CNativeState* pState, int, void* pUserData) {
  auto* pObject = new CProbe();
  pObject->SetReflectedClass(static_cast<ReflectedClass*>(pUserData));
  pState->ReturnNewObject(pObject);
  return true;
}

class SqDirectCall : public ::testing::Test {
protected:
  SqDirectCall() : h([](CScripting* s) -> CScriptingVM* { return CSqScripting::Start(s); }) {
    ReflectedNamespace* pDirect = h.m_Scripting.m_Global.AddNamespace("direct");
    ReflectedNamespace* pGeneric = h.m_Scripting.m_Global.AddNamespace("generic");
    RegisterSamples(pDirect, pGeneric);
    RegisterCount<double>(pDirect, "count", &routes);
    RegisterCount<int32_t>(pDirect, "countWhole", &wholeRoutes);
    RegisterCount<bool>(pDirect, "countFlag", &flagRoutes);
    pDirect->AddProperty(&directScale, "scale", ARGUMENT_FLOAT,
                         tNative(&GetScaleGeneric, &GetScaleDirect, &DIRECT_PLAN<>),
                         tNative(&SetScaleGeneric, &SetScaleDirect, &DIRECT_PLAN<float>));
    pGeneric->AddProperty(&genericScale, "scale", ARGUMENT_FLOAT, &GetScaleGeneric, &SetScaleGeneric);
    // More natives than the host has slots: the rest are called through closures.
    ReflectedNamespace* pMany = h.m_Scripting.m_Global.AddNamespace("many");
    for (size_t i = 0; i < CSqScripting::DIRECT_SLOTS + 8; ++i)
      tTypedFunction<&Whole>::Register(pMany, ("f" + std::to_string(i)).c_str());
    for (ReflectedNamespace* pNamespace : {pDirect, pGeneric}) {
      const bool bDirect = pNamespace == pDirect;
      ReflectedClass* pClass = pNamespace->NewClass("Probe");
      pClass->RegisterFunction(
          "answer", "t", bDirect ? tNative(&AnswerGeneric, &AnswerDirect, &DIRECT_PLAN<>) : tNative(&AnswerGeneric),
          pClass);
      pClass->AddProperty(
          pClass, "level", ARGUMENT_INTEGER,
          bDirect ? tNative(&GetLevelGeneric, &GetLevelDirect, &DIRECT_PLAN<>) : tNative(&GetLevelGeneric),
          bDirect ? tNative(&SetLevelGeneric, &SetLevelDirect, &DIRECT_PLAN<int32_t>) : tNative(&SetLevelGeneric));
      pNamespace->RegisterFunction("newProbe", "", &NewProbe, pClass);
    }
    ReflectedClass* pOther = pDirect->NewClass("Other");
    pDirect->RegisterFunction("newOther", "", &NewProbe, pOther);
    h.m_Scripting.DefineClasses();
    // A fresh environment sees what was added after the first one was made.
    h.m_pEnvironment->Destroy();
    h.m_pEnvironment = h.m_pVM->CreateEnvironment("direct");
  }

  void SetUp() override { ASSERT_TRUE(h.m_pEnvironment) << h.GetLog(); }
  void Ok(const std::string& code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }

  tRoutes routes;
  tRoutes wholeRoutes;
  tRoutes flagRoutes;
  float directScale = 1.5f;
  float genericScale = 1.5f;
  CScriptTestHarness h;
};

// What a call gave, as text that tells every type and value apart (the bits of a
// float too, as "%g" would round them), and the check that both calls gave the same.
constexpr const char* DESCRIBE = R"sq(
  local function describe(call) {
    local result = null;
    try {
      result = call();
    } catch (e) {
      return "error:" + e;
    }
    local text = typeof result + ":" + result;
    if (typeof result == "float") {
      local bits = blob(4);
      bits.writen(result, 'f');
      bits.seek(0);
      text += ":" + bits.readn('i');
    }
    return text;
  }
  local function shown(args) {
    local text = "";
    foreach (i, a in args)
      text += (i ? ", " : "") + typeof a + " " + a;
    return text;
  }
  local function compare(name, args) {
    local a = describe(@() direct[name].acall([this].extend(args)));
    local b = describe(@() generic[name].acall([this].extend(args)));
    if (a != b)
      throw name + "(" + shown(args) + "): direct " + a + " / generic " + b;
  }
  local inf = 1e30 * 1e30;
  local values = [1.5, 2, -3, 0, -0.0, 2.0, 3.75, 2147483646, 2147483647, -2147483648, -2147483649,
    2147483648, 9007199254740992, 9007199254740993, 9007199254740991, -9007199254740992, -9007199254740991,
    18014399583223809, 0x7FFFFFFFFFFFFFFF, -0x7FFFFFFFFFFFFFFF - 1, 1e30, 3.4e38, -1e-30, 1e-45, inf, -inf, inf - inf,
    16777217, 16777217.0, 70000, -70000, 2147483520.0, 2147483648.0, -2147483904.0, "1.5", "2", "x",
    true, false, null, {}, [1], Vec3(1, 2, 3), print, function() {}, TestObject(1), blob(1),
    direct.Probe, direct.newProbe(), newthread(function() {})];
)sq";

TEST_F(SqDirectCall, EveryValueGivesWhatTheGenericCallGives) {
  Ok(std::string(DESCRIBE) + R"sq(
    foreach (name in ["identity", "narrow", "whole", "flag", "small", "nothing"]) {
      compare(name, []);
      foreach (v in values) {
        compare(name, [v]);
        compare(name, [v, 7]);  // arguments after the native's are ignored
      }
    }
    for (local i = 0; i < values.len(); i += 3)
      for (local j = 0; j < values.len(); j += 4) {
        compare("mix", [values[i], values[j], true]);
        compare("mix", [1.5, values[i], values[j]]);
        compare("mix", [values[i], 2]);
      }
  )sq");
  EXPECT_GT(g_iNothingRuns, 0);
}

TEST_F(SqDirectCall, PropertiesTakeEveryValueAsTheGenericOnesDo) {
  Ok(std::string(DESCRIBE) + R"sq(
    local sides = {direct = [direct.newProbe(), direct], generic = [generic.newProbe(), generic]};
    // Sets the probe's level and the namespace's scale, and reads both back.
    local function property(side, value) {
      local probe = sides[side][0], space = sides[side][1];
      return describe(function() { probe.level = value; }) + " " + describe(@() probe.level) + " " +
             describe(function() { space.scale = value; }) + " " + describe(@() space.scale);
    }
    assert(property("direct", 5) == "null:null integer:5 null:null float:5:1084227584");
    foreach (v in values) {
      local a = property("direct", v), b = property("generic", v);
      if (a != b)
        throw "level and scale = " + typeof v + " " + v + ": direct " + a + " / generic " + b;
    }
    // An instance made without its constructor carries no object.
    local unbound = describe(@() direct.Probe.instance().level);
    assert(unbound == describe(@() generic.Probe.instance().level) && unbound.find("error:") == 0);
  )sq");
}

TEST_F(SqDirectCall, TheDirectEntryRunsExactlyForTheValuesItReads) {
  Ok(R"sq(
    assert(direct.count(1.5) == 1.5 && direct.count(2) == 2 && direct.count(-7, "ignored") == -7);
    // From 2^53 on the generic call converts.
    assert(direct.count(9007199254740992) == 9007199254740992.0);
    assert(direct.count(-9007199254740992) == -9007199254740992.0);
    foreach (wrong in ["3", {}, true, null]) {
      local caught = null;
      try { direct.count(wrong); } catch (e) { caught = e; }
      assert(caught == "Expected number for argument 1");
    }
    local caught = null;
    try { direct.count(); } catch (e) { caught = e; }
    assert(caught == "Expected number for argument 1");
  )sq");
  EXPECT_EQ(routes.m_iDirect, 3);
  EXPECT_EQ(routes.m_iGeneric, 2);
}

// The engine's stack above a call's arguments may still hold values of earlier
// expressions: a missing argument must never be read from there.
TEST_F(SqDirectCall, MissingArgumentsAreMissingWhateverTheStackHolds) {
  Ok(R"sq(
    local function stale(f) {
      local a = 1, b = 2;
      local c = a + (b + (a + (b + (a + (b + 3)))));
      local d = true && (false || (true && (false || true)));
      local caught = null;
      try { f(); } catch (e) { caught = e; }
      return caught;
    }
    assert(stale(direct.whole) == "Expected integer for argument 1");
    assert(stale(direct.flag) == "Expected boolean for argument 1");
    assert(stale(direct.identity) == "Expected number for argument 1");
    local caught = null;
    local x = 1 + (2 + (3 + (4 + 5)));
    try { direct.mix(1.5, x); } catch (e) { caught = e; }
    assert(caught == "Expected boolean for argument 3");
  )sq");
}

TEST_F(SqDirectCall, IntegersAndBooleansAreReadDirectlyOnlyAsTheyAre) {
  Ok(R"sq(
    assert(direct.countWhole(2147483646) == 2147483646 && direct.countWhole(-2147483648) == -2147483648);
    // A long integer or a float is converted by the generic call.
    assert(direct.countWhole(2147483647) == 2147483647 && direct.countWhole(-2147483649) == 2147483647);
    assert(direct.countWhole(2.75) == 2 && typeof direct.countWhole(2.0) == "integer");
    assert(direct.countFlag(false) == false && direct.countFlag(true) == true);
    foreach (wrong in [1, 0, null, "true"]) {
      local caught = null;
      try { direct.countFlag(wrong); } catch (e) { caught = e; }
      assert(caught == "Expected boolean for argument 1");
    }
  )sq");
  EXPECT_EQ(wholeRoutes.m_iDirect, 2);
  EXPECT_EQ(wholeRoutes.m_iGeneric, 4);
  EXPECT_EQ(flagRoutes.m_iDirect, 2);
  EXPECT_EQ(flagRoutes.m_iGeneric, 0);
}

TEST_F(SqDirectCall, ReceiversAreCheckedAsTheGenericCallChecksThem) {
  Ok(std::string(DESCRIBE) + R"sq(
    local probe = direct.newProbe(), genericProbe = generic.newProbe();
    assert(probe.answer() == 42 && typeof probe.answer() == "integer");
    assert(genericProbe.answer() == 42);
    local function same(a, b) {
      local x = describe(@() direct.Probe.answer.call(a));
      local y = describe(@() generic.Probe.answer.call(b));
      if (x != y)
        throw x + " / " + y;
    }
    same(null, null);
    same(5, 5);
    same("x", "x");
    same({}, {});
    local other = direct.newOther();
    same(other, other);
    same(genericProbe, probe);
    same(TestObject(1), TestObject(1));
    // An instance made without its constructor carries no object.
    same(direct.Probe.instance(), generic.Probe.instance());
    assert(describe(@() direct.Probe.answer.call(other)) == "error:Probe expected for 'this'");
    assert(describe(@() direct.Probe.answer.call(7)) == "error:the object is not a class instance");
  )sq");
}

TEST_F(SqDirectCall, NativesBeyondTheSlotsStillWork) {
  const std::string last = std::to_string(CSqScripting::DIRECT_SLOTS + 7);
  Ok("local last = " + last + R"sq(;
    for (local i = 0; i <= last; ++i) {
      local f = many["f" + i];
      assert(f(i) == i);
      local caught = null;
      try { f("x"); } catch (e) { caught = e; }
      assert(caught == "Expected integer for argument 1");
    }
  )sq");
}

}  // namespace
