// Natives of plain numbers and booleans called directly from JavaScript: for every
// value a script may pass, a direct native and the same native without its direct
// entry give the same result or the same error, the direct entry runs exactly for
// the values it reads as they are, and receivers are refused as the generic call
// refuses them.

#include "Engine/CorvelTypedNative.h"
#include "JSScripting/CJSScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "Scripting/Testing/DirectCallNatives.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvel3D;
using namespace Corvel3D::DirectCallNatives;

namespace {

// A namespace property of a number, with both entries.
double g_dLevel = 0;
bool GetLevelGeneric(CNativeState* pState, int, void*) {
  pState->m_RVal.AddNumber(g_dLevel);
  return true;
}
bool GetLevelDirect(tDirectCall& call, void*) {
  call.Return(g_dLevel);
  return true;
}
bool SetLevelGeneric(CNativeState* pState, int, void*) { return pState->CheckNumber(0, g_dLevel); }
bool SetLevelDirect(tDirectCall& call, void*) {
  g_dLevel = call.m_rgArguments[0].m_dNumber;
  return true;
}

// An engine object with a method that answers 42 and a number property; the class
// is the user data.
class CProbe : public CBaseObject {
public:
  double m_dLevel = 0.5;
};

CProbe* ProbeOf(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CProbe>(static_cast<ReflectedClass*>(pUserData));
}
CProbe* ProbeOf(const tDirectCall& call, void* pUserData) {
  CBaseObject* pThis = call.m_pThis;
  return pThis && pThis->IsInstanceOf(static_cast<ReflectedClass*>(pUserData)) ? static_cast<CProbe*>(pThis) : nullptr;
}

bool AnswerGeneric(CNativeState* pState, int, void* pUserData) {
  if (!ProbeOf(pState, pUserData))
    return false;
  pState->m_RVal.AddNumber(static_cast<int32_t>(42));
  return true;
}
bool AnswerDirect(tDirectCall& call, void* pUserData) {
  if (!ProbeOf(call, pUserData))
    return false;
  call.Return(static_cast<int32_t>(42));
  return true;
}
bool GetProbeLevelGeneric(CNativeState* pState, int, void* pUserData) {
  CProbe* pProbe = ProbeOf(pState, pUserData);
  if (!pProbe)
    return false;
  pState->m_RVal.AddNumber(pProbe->m_dLevel);
  return true;
}
bool GetProbeLevelDirect(tDirectCall& call, void* pUserData) {
  CProbe* pProbe = ProbeOf(call, pUserData);
  if (!pProbe)
    return false;
  call.Return(pProbe->m_dLevel);
  return true;
}
bool SetProbeLevelGeneric(CNativeState* pState, int, void* pUserData) {
  CProbe* pProbe = ProbeOf(pState, pUserData);
  return pProbe && pState->CheckNumber(0, pProbe->m_dLevel);
}
bool SetProbeLevelDirect(tDirectCall& call, void* pUserData) {
  CProbe* pProbe = ProbeOf(call, pUserData);
  if (!pProbe)
    return false;
  pProbe->m_dLevel = call.m_rgArguments[0].m_dNumber;
  return true;
}

class JSDirectCall : public ::testing::Test {
protected:
  JSDirectCall()
      : h([this](CScripting* pScripting) -> CScriptingVM* {
          Register(pScripting);
          return CJSScripting::Start(pScripting);
        }) {
    if (h.IsReady())
      h.Run("function check(condition, message) { if (!condition) throw new Error('check failed: ' + message); }",
            "prelude");
  }

  void Register(CScripting* pScripting) {
    ReflectedNamespace* pDirect = pScripting->m_Global.AddNamespace("direct");
    ReflectedNamespace* pGeneric = pScripting->m_Global.AddNamespace("generic");
    RegisterSamples(pDirect, pGeneric);
    RegisterCount<double>(pDirect, "count", &routes);
    RegisterCount<int32_t>(pDirect, "countWhole", &routes);
    pDirect->AddProperty(nullptr, "level", ARGUMENT_DOUBLE, tNative(&GetLevelGeneric, &GetLevelDirect, &DIRECT_PLAN<>),
                         tNative(&SetLevelGeneric, &SetLevelDirect, &DIRECT_PLAN<double>));
    pGeneric->AddProperty(nullptr, "level", ARGUMENT_DOUBLE, GetLevelGeneric, SetLevelGeneric);
    for (ReflectedNamespace* pNamespace : {pDirect, pGeneric}) {
      const bool bDirect = pNamespace == pDirect;
      ReflectedClass* pClass = pNamespace->NewClass("Probe");
      pClass->RegisterFunction(
          "answer", "t", bDirect ? tNative(&AnswerGeneric, &AnswerDirect, &DIRECT_PLAN<>) : tNative(&AnswerGeneric),
          pClass);
      pClass->AddProperty(pClass, "level", ARGUMENT_DOUBLE,
                          bDirect ? tNative(&GetProbeLevelGeneric, &GetProbeLevelDirect, &DIRECT_PLAN<>)
                                  : tNative(&GetProbeLevelGeneric),
                          bDirect ? tNative(&SetProbeLevelGeneric, &SetProbeLevelDirect, &DIRECT_PLAN<double>)
                                  : tNative(&SetProbeLevelGeneric));
      (bDirect ? m_pDirectProbe : m_pGenericProbe) = pClass;
    }
    m_pOtherClass = pDirect->NewClass("Other");
    // Objects of the classes, held by their wrappers only: direct.make(0) a direct probe,
    // (1) a generic one, (2) another class, (3) a direct probe killed by Kill().
    pDirect->RegisterFunction("make", "i", MakeObject, this);
  }

  static bool MakeObject(CNativeState* pState, int, void* pUserData) {
    auto* pTest = static_cast<JSDirectCall*>(pUserData);
    int32_t kind = 0;
    if (!pState->CheckNumber(0, kind))
      return false;
    auto* pObject = new CProbe();
    pObject->SetReflectedClass(kind == 1   ? pTest->m_pGenericProbe
                               : kind == 2 ? pTest->m_pOtherClass
                                           : pTest->m_pDirectProbe);
    if (kind == 3)
      pTest->m_pDoomed = pObject;
    pState->m_RVal.AddObject(pObject);
    pObject->Release();
    return true;
  }

  // Ends the life of direct.make(3)'s object while its wrapper stays.
  void Kill() {
    ASSERT_NE(m_pDoomed, nullptr);
    m_pDoomed->Obliterate();
    m_pDoomed = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }
  // Runs the code in a block of its own, so that its constants end with it.
  void Ok(const std::string& code) { EXPECT_TRUE(h.Run("{\n" + code + "\n}")) << code << "\n" << h.GetLog(); }

  tRoutes routes;
  ReflectedClass* m_pDirectProbe = nullptr;
  ReflectedClass* m_pGenericProbe = nullptr;
  ReflectedClass* m_pOtherClass = nullptr;
  CBaseObject* m_pDoomed = nullptr;
  CScriptTestHarness h;
};

// What a call gave, as text that tells every value apart (-0 and NaN included), and a
// comparison of the direct and the generic call.
constexpr const char* DESCRIBE = R"js(
  function show(v) {
    if (typeof v === "number")
      return "number:" + (Object.is(v, -0) ? "-0" : String(v));
    if (typeof v === "symbol")
      return "symbol";
    return typeof v + ":" + String(v);
  }
  function outcome(call) {
    try { return "ok " + show(call()); }
    catch (e) { return "error " + (e instanceof Error) + " " + e.message; }
  }
  function same(what, a, b) {
    if (a !== b)
      throw new Error(what + ": direct " + a + " / generic " + b);
  }
  function compare(name, args) {
    same(name + "(" + args.map(show).join(", ") + ")", outcome(() => direct[name](...args)),
         outcome(() => generic[name](...args)));
  }
)js";

TEST_F(JSDirectCall, EveryValueGivesWhatTheGenericCallGives) {
  Ok(std::string(DESCRIBE) + R"js(
    // Whole numbers held as doubles as well as 32-bit ones.
    const half = 0.5;
    const values = [1.5, 2, -3, 0, -0, 3.75, 2147483646, 2147483647, -2147483648, -2147483649, 2 ** 31, -(2 ** 31),
      2 ** 32, 2 ** 53, 2 ** 53 + 1, 2 ** 53 - 1, -(2 ** 53), 1e300, -1e-300, Infinity, -Infinity, NaN, 16777217,
      70000, -70000, 4.5 - half, Math.sqrt(16), -half * 0, 1.5 * 2, "1.5", "2", "x", "", true, false, null, undefined,
      {}, [], [1, 2, 3], new Vec3(1, 2, 3), function () {}, Symbol("s"), 10n, new Number(5), new ArrayBuffer(4)];
    for (let round = 0; round < 3; ++round) {  // once interpreted, then compiled
      for (const name of ["identity", "narrow", "whole", "flag", "small", "nothing"]) {
        compare(name, []);
        for (const v of values) {
          compare(name, [v]);
          compare(name, [v, 7]);  // arguments after the native's are ignored
        }
      }
      for (let i = 0; i < values.length; i += 3)
        for (let j = 0; j < values.length; j += 4) {
          compare("mix", [values[i], values[j], true]);
          compare("mix", [1.5, values[i], values[j]]);
          compare("mix", [values[i], 2]);
        }
      for (const v of values)
        same("level = " + show(v), outcome(() => { direct.level = v; return direct.level; }),
             outcome(() => { generic.level = v; return generic.level; }));
    }
  )js");
  EXPECT_GT(g_iNothingRuns, 0);
}

TEST_F(JSDirectCall, TheDirectEntryRunsExactlyForTheValuesItReads) {
  Ok(R"js(
    const half = 0.5;
    check(direct.count(1.5) === 1.5 && direct.count(2) === 2 && direct.count(-7, "ignored") === -7, "numbers");
    check(Object.is(direct.count(-0), -0) && Number.isNaN(direct.count(NaN)) && direct.count(2 ** 60) === 2 ** 60,
          "every number");
    for (const wrong of ["3", {}, true, null, undefined]) {
      try { direct.count(wrong); check(false, "no error"); }
      catch (e) { check(e.message === "Expected number for argument 1", e.message); }
    }
    try { direct.count(); check(false, "no error"); }
    catch (e) { check(e.message === "Expected number for argument 1", e.message); }
  )js");
  // Every number is read directly; the generic entry sees only what it refuses.
  EXPECT_EQ(routes.m_iDirect, 6);
  EXPECT_EQ(routes.m_iGeneric, 0);
  routes = {};
  // An integer parameter takes integer values as they are; the generic call converts the rest.
  Ok(R"js(
    const half = 0.5;
    check(direct.countWhole(5) === 5 && direct.countWhole(4.5 - half) === 4 && direct.countWhole(-2147483648) === -2147483648,
          "integers");
    check(direct.countWhole(1.5) === 1 && direct.countWhole(-0) === 0 && direct.countWhole(2 ** 31) === 2147483647 &&
          direct.countWhole(NaN) === 0, "converted");
  )js");
  EXPECT_EQ(routes.m_iDirect, 3);
  EXPECT_EQ(routes.m_iGeneric, 4);
}

TEST_F(JSDirectCall, ReceiversAreCheckedAsTheGenericCallChecksThem) {
  Ok(std::string(DESCRIBE) + R"js(
    var probe = direct.make(0), genericProbe = direct.make(1), other = direct.make(2), doomed = direct.make(3);
    check(probe.answer() === 42 && genericProbe.answer() === 42 && probe.level === 0.5, "own receivers");
    probe.level = 2.25;
    check(probe.level === 2.25, "property set");
  )js");
  Kill();
  Ok(std::string(DESCRIBE) + R"js(
    const members = [
      [direct.Probe.prototype.answer, generic.Probe.prototype.answer],
      [Object.getOwnPropertyDescriptor(direct.Probe.prototype, "level").get,
       Object.getOwnPropertyDescriptor(generic.Probe.prototype, "level").get],
      [Object.getOwnPropertyDescriptor(direct.Probe.prototype, "level").set,
       Object.getOwnPropertyDescriptor(generic.Probe.prototype, "level").set]];
    const foreign = {};
    // Each receiver for the direct member, and its counterpart for the generic one.
    const receivers = [[undefined, undefined], [null, null], [5, 5], ["s", "s"], [foreign, foreign],
      [other, other], [genericProbe, probe], [doomed, doomed], [direct.Probe.prototype, generic.Probe.prototype],
      [Object.create(direct.Probe.prototype), Object.create(generic.Probe.prototype)], [new Vec3(1, 2, 3), new Vec3()]];
    for (let round = 0; round < 3; ++round)
      for (const [d, g] of members)
        for (const [a, b] of receivers)
          same(d.name + " on " + show(a), outcome(() => d.call(a, 1.5)), outcome(() => g.call(b, 1.5)));
    try { probe.answer.call(other); check(false, "no error"); }
    catch (e) { check(e.message === "Probe expected for 'this'", e.message); }
    try { probe.answer.call(doomed); check(false, "no error"); }
    catch (e) { check(e.message.includes("does not implement interface"), e.message); }
    check(probe.level === 2.25 && genericProbe.level === 0.5, "no receiver was changed by a refused call");
  )js");
}

}  // namespace
