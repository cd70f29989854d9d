// Cost of calling native functions from JavaScript, next to the same calls
// from Lua: a namespace function, a method on an engine object and a property
// read on a boxed vector, each 1000 times inside a script loop. The typed cases
// are natives declared by their C++ types, as the script API's scalar members
// are, so that they have a direct entry; their generic twins do the same work
// through the generic entry (CNativeState) that every other native takes.

#include "Engine/CorvelTypedNative.h"
#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Corvel3D;

namespace {

constexpr int32_t CALLS = 1000;
double g_Sum = 0;  // keeps the work observable

void TypedNone() {}
void TypedThree(float a, float b, float c) { g_Sum += a + b + c; }

bool GenericNone(CNativeState*, int, void*) { return true; }

bool GenericThree(CNativeState* pState, int, void*) {
  float a, b, c;
  if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
    return false;
  g_Sum += a + b + c;
  return true;
}

// An engine object with a number, a method scaling it and a property holding it.
class CGauge : public CBaseObject {
public:
  double m_dLevel = 1;
};

ReflectedClass* g_pGaugeClass = nullptr;

CGauge* GaugeOf(CNativeState* pState) { return pState->GetThisValue<CGauge>(g_pGaugeClass); }
CGauge* GaugeOf(const tDirectCall& call) {
  return call.m_pThis && call.m_pThis->IsInstanceOf(g_pGaugeClass) ? static_cast<CGauge*>(call.m_pThis) : nullptr;
}

bool GaugeScaled(CNativeState* pState, int, void*) {
  CGauge* pGauge = GaugeOf(pState);
  double factor = 0;
  if (!pGauge || !pState->CheckNumber(0, factor))
    return false;
  pState->m_RVal.AddNumber(pGauge->m_dLevel * factor);
  return true;
}
bool GaugeScaledDirect(tDirectCall& call, void*) {
  CGauge* pGauge = GaugeOf(call);
  if (!pGauge)
    return false;
  call.Return(pGauge->m_dLevel * call.m_rgArguments[0].m_dNumber);
  return true;
}
bool GaugeGetLevel(CNativeState* pState, int, void*) {
  CGauge* pGauge = GaugeOf(pState);
  if (!pGauge)
    return false;
  pState->m_RVal.AddNumber(pGauge->m_dLevel);
  return true;
}
bool GaugeGetLevelDirect(tDirectCall& call, void*) {
  CGauge* pGauge = GaugeOf(call);
  if (!pGauge)
    return false;
  call.Return(pGauge->m_dLevel);
  return true;
}
bool GaugeSetLevel(CNativeState* pState, int, void*) {
  CGauge* pGauge = GaugeOf(pState);
  double level = 0;
  if (!pGauge || !pState->CheckNumber(0, level))
    return false;
  pGauge->m_dLevel = level;
  return true;
}
bool GaugeSetLevelDirect(tDirectCall& call, void*) {
  CGauge* pGauge = GaugeOf(call);
  if (!pGauge)
    return false;
  pGauge->m_dLevel = call.m_rgArguments[0].m_dNumber;
  return true;
}

bool MakeGauge(CNativeState* pState, int, void*) {
  auto* pGauge = new CGauge();
  pGauge->SetReflectedClass(g_pGaugeClass);
  pState->m_RVal.AddObject(pGauge);
  pGauge->Release();
  return true;
}

// The typed natives with their direct entries, and their generic twins.
void RegisterTyped(CScripting* pScripting) {
  ReflectedNamespace* pTyped = pScripting->m_Global.AddNamespace("typed");
  tTypedFunction<&TypedNone>::Register(pTyped, "none");
  tTypedFunction<&TypedThree>::Register(pTyped, "three");
  pTyped->RegisterFunction("genericNone", "", GenericNone);
  pTyped->RegisterFunction("genericThree", "fff", GenericThree);
  pTyped->RegisterFunction("gauge", "", MakeGauge);
  g_pGaugeClass = pTyped->NewClass("Gauge");
  g_pGaugeClass->RegisterFunction("scaled", "tf", tNative(&GaugeScaled, &GaugeScaledDirect, &DIRECT_PLAN<double>));
  g_pGaugeClass->RegisterFunction("scaledGeneric", "tf", GaugeScaled);
  g_pGaugeClass->AddProperty(nullptr, "level", ARGUMENT_DOUBLE,
                             tNative(&GaugeGetLevel, &GaugeGetLevelDirect, &DIRECT_PLAN<>),
                             tNative(&GaugeSetLevel, &GaugeSetLevelDirect, &DIRECT_PLAN<double>));
  g_pGaugeClass->AddProperty(nullptr, "levelGeneric", ARGUMENT_DOUBLE, GaugeGetLevel, GaugeSetLevel);
}

CScriptingVM* StartJavaScript(CScripting* pScripting) {
  RegisterTyped(pScripting);
  return CJSScripting::Start(pScripting);
}
CScriptingVM* StartLua(CScripting* pScripting) {
  RegisterTyped(pScripting);
  return CLuaScripting::Start(pScripting);
}

// The loop body for each kind of call, in both languages.
struct tCase {
  const char* m_szJavaScript;
  const char* m_szLua;
};
const tCase g_Cases[] = {
    {"test.echo(i);", "test.echo(i)"},
    {"o.add(i);", "o:add(i)"},
    {"s += v.x;", "s = s + v.x"},
    {"typed.none();", "typed.none()"},
    {"typed.genericNone();", "typed.genericNone()"},
    {"typed.three(1.5, 2.5, i);", "typed.three(1.5, 2.5, i)"},
    {"typed.genericThree(1.5, 2.5, i);", "typed.genericThree(1.5, 2.5, i)"},
    {"s += g.scaled(i);", "s = s + g:scaled(i)"},
    {"s += g.scaledGeneric(i);", "s = s + g:scaledGeneric(i)"},
    {"s += g.level;", "s = s + g.level"},
    {"s += g.levelGeneric;", "s = s + g.levelGeneric"},
    {"g.level = i;", "g.level = i"},
    {"g.levelGeneric = i;", "g.levelGeneric = i"},
};
constexpr int CASE_COUNT = static_cast<int>(sizeof(g_Cases) / sizeof(g_Cases[0]));

void Measure(benchmark::State& state, bool bJavaScript) {
  const tCase& c = g_Cases[state.range(0)];
  CScriptTestHarness h(bJavaScript ? StartJavaScript : StartLua);
  if (!h.IsReady()) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::string code;
  if (bJavaScript)
    code = std::string("const o = new TestObject(1), v = new Vec3(1, 2, 3), g = typed.gauge(); let s = 0;\n"
                       "test.store(function (n) { for (let i = 0; i < n; ++i) { ") +
           c.m_szJavaScript + " } });";
  else
    code = std::string("local o, v, g, s = TestObject(1), Vec3(1, 2, 3), typed.gauge(), 0\n"
                       "test.store(function(n) for i = 1, n do ") +
           c.m_szLua + " end end)";
  if (!h.Run(code) || !h.m_pStored) {
    state.SkipWithError(h.GetLog().c_str());
    return;
  }
  CArgumentArray args;
  args.AddNumber(CALLS);
  for (auto _ : state) {
    if (!h.m_pStored->Call(args, nullptr)) {
      state.SkipWithError(h.GetLog().c_str());
      break;
    }
    benchmark::DoNotOptimize(g_Sum);
  }
  state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_JavaScript(benchmark::State& state) { Measure(state, true); }
void BM_Lua(benchmark::State& state) { Measure(state, false); }

// 0: namespace function, 1: method of an engine object, 2: property of a vector; from 3 on
// the typed natives and their generic twins: 3/4 no arguments, 5/6 three numbers, 7/8 a
// method of an engine object, 9/10 a property read, 11/12 a property write.
BENCHMARK(BM_JavaScript)->DenseRange(0, CASE_COUNT - 1)->ArgName("case");
BENCHMARK(BM_Lua)->DenseRange(0, CASE_COUNT - 1)->ArgName("case");

}  // namespace
