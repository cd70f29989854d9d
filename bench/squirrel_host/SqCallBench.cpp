// Cost of a reflected native call from Squirrel against the same call from
// Lua: no arguments, three numbers, three numbers with a result, a Vec3, a
// property read and a method. The Plain cases are plain Squirrel native
// functions doing the same work: what a call costs the engine itself. The
// Typed cases call natives declared by their C++ types, as the API's own are,
// so they take the direct entry; the others run through the generic entry
// (CNativeState) that every other native takes. Each benchmark iteration runs
// a script loop of CALLS_PER_ITERATION calls (the loop itself is measured too).

#include "Engine/CorvelTypedNative.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "SquirrelScripting/CSqScripting.h"

#include "Engine/CorvelStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

using namespace Corvel3D;

namespace {

constexpr int CALLS_PER_ITERATION = 1000;
double g_Sum = 0;  // keeps the work observable

bool FunctionBenchNone(CNativeState*, int, void*) { return true; }

bool FunctionBenchThree(CNativeState* pState, int, void*) {
  float a, b, c;
  if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
    return false;
  g_Sum += a + b + c;
  return true;
}

bool FunctionBenchThreeSum(CNativeState* pState, int, void*) {
  int32_t a, b, c;
  if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
    return false;
  pState->m_RVal.AddNumber(a + b + c);
  return true;
}

bool FunctionBenchVector(CNativeState* pState, int, void*) {
  CVector3D v;
  if (!pState->CheckVector3D(0, v))
    return false;
  g_Sum += v.x + v.y + v.z;
  return true;
}

void TypedNone() {}
void TypedThree(float a, float b, float c) { g_Sum += a + b + c; }
int32_t TypedThreeSum(int32_t a, int32_t b, int32_t c) { return a + b + c; }

// TestObject's value and add() again, declared with direct entries.
CTestObject* DirectTestObject(const tDirectCall& call, void* pUserData) {
  CBaseObject* pThis = call.m_pThis;
  return pThis && pThis->IsInstanceOf(static_cast<ReflectedClass*>(pUserData)) ? static_cast<CTestObject*>(pThis)
                                                                               : nullptr;
}

bool GenericTypedValue(CNativeState* pState, int, void* pUserData) {
  CTestObject* pThis = pState->GetThisValue<CTestObject>(static_cast<ReflectedClass*>(pUserData));
  if (!pThis)
    return false;
  pState->m_RVal.AddNumber(pThis->m_iValue);
  return true;
}

bool DirectTypedValue(tDirectCall& call, void* pUserData) {
  CTestObject* pThis = DirectTestObject(call, pUserData);
  if (!pThis)
    return false;
  call.Return(pThis->m_iValue);
  return true;
}

bool GenericTypedAdd(CNativeState* pState, int, void* pUserData) {
  CTestObject* pThis = pState->GetThisValue<CTestObject>(static_cast<ReflectedClass*>(pUserData));
  int32_t value = 0;
  if (!pThis || !pState->CheckNumber(0, value))
    return false;
  pState->m_RVal.AddNumber(pThis->m_iValue + value);
  return true;
}

bool DirectTypedAdd(tDirectCall& call, void* pUserData) {
  CTestObject* pThis = DirectTestObject(call, pUserData);
  if (!pThis)
    return false;
  call.Return(pThis->m_iValue + call.m_rgArguments[0].m_iInteger);
  return true;
}

void RegisterTypedNatives(ReflectedNamespace* pGlobal, ReflectedNamespace* pBench) {
  tTypedFunction<&TypedNone>::Register(pBench, "typedNone");
  tTypedFunction<&TypedThree>::Register(pBench, "typedThree");
  tTypedFunction<&TypedThreeSum>::Register(pBench, "typedThreeSum");
  for (auto& pClass : pGlobal->m_Classes)
    if (std::string_view(pClass->GetName()) == "TestObject") {
      pClass->AddProperty(pClass.get(), "typedValue", ARGUMENT_INTEGER,
                          tNative(&GenericTypedValue, &DirectTypedValue, &DIRECT_PLAN<>), nullptr);
      pClass->RegisterFunction("typedAdd", "ti", tNative(&GenericTypedAdd, &DirectTypedAdd, &DIRECT_PLAN<int32_t>),
                               pClass.get());
    }
}

// The same work as plain Squirrel native functions: what a call costs the engine itself.
SQInteger PlainNone(HSQUIRRELVM) { return 0; }

SQInteger PlainThree(HSQUIRRELVM v) {
  SQFloat a, b, c;
  if (SQ_FAILED(sq_getfloat(v, 2, &a)) || SQ_FAILED(sq_getfloat(v, 3, &b)) || SQ_FAILED(sq_getfloat(v, 4, &c)))
    return sq_throwerror(v, "expected numbers");
  g_Sum += a + b + c;
  return 0;
}

SQInteger PlainThreeSum(HSQUIRRELVM v) {
  SQInteger a, b, c;
  if (SQ_FAILED(sq_getinteger(v, 2, &a)) || SQ_FAILED(sq_getinteger(v, 3, &b)) || SQ_FAILED(sq_getinteger(v, 4, &c)))
    return sq_throwerror(v, "expected integers");
  sq_pushinteger(v, a + b + c);
  return 1;
}

// The plain functions as the table "plain" of the environment's root table.
void RegisterPlainFunctions(CScriptEnvironment* pEnvironment) {
  auto* pSquirrel = static_cast<CSqScriptEnvironment*>(pEnvironment);
  HSQUIRRELVM v = pSquirrel->m_pHost->GetVM();
  const SQInteger top = sq_gettop(v);
  pSquirrel->m_RootTable.Push(v);
  sq_pushstring(v, "plain", -1);
  sq_newtable(v);
  for (auto [name, function] : {std::pair{"none", &PlainNone}, {"three", &PlainThree}, {"threeSum", &PlainThreeSum}}) {
    sq_pushstring(v, name, -1);
    sq_newclosure(v, function, 0);
    sq_newslot(v, -3, SQFalse);
  }
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
}

// Both engines in one scripting layer, each with one environment that has
// stored its benchmark loop as test.store(...).
struct tBenchHost {
  tBenchHost()
      : h([](CScripting* pScripting) -> CScriptingVM* {
          ReflectedNamespace* pBench = pScripting->GetGlobal()->AddNamespace("bench");
          pBench->RegisterFunction("none", "", FunctionBenchNone);
          pBench->RegisterFunction("three", "fff", FunctionBenchThree);
          pBench->RegisterFunction("threeSum", "iii", FunctionBenchThreeSum);
          pBench->RegisterFunction("vector", "v", FunctionBenchVector);
          RegisterTypedNatives(pScripting->GetGlobal(), pBench);
          CLuaScripting::Start(pScripting);
          return CSqScripting::Start(pScripting);
        }) {
    RegisterPlainFunctions(h.m_pEnvironment);
    m_pLua = h.m_Scripting.GetVM("Lua")->CreateEnvironment("lua");
    m_pLua->m_pResource = h.m_pResource;
  }
  ~tBenchHost() { m_pLua->Destroy(); }

  // Stores the loop of one engine; false when the script fails.
  bool Prepare(bool bSquirrel, const std::string& body) {
    char code[512];
    if (bSquirrel)
      snprintf(code, sizeof(code),
               "local v = Vec3(1, 2, 3); local o = TestObject(1);"
               "test.store(function() { for (local i = 0; i < %d; ++i) { %s; } });",
               CALLS_PER_ITERATION, body.c_str());
    else
      snprintf(code, sizeof(code),
               "local v = Vec3(1, 2, 3); local o = TestObject(1);"
               "test.store(function() for i = 1, %d do %s end end)",
               CALLS_PER_ITERATION, body.c_str());
    if (bSquirrel)
      return h.Run(code);
    CMemoryStream stream(code, strlen(code));
    return m_pLua->DoFile(&stream, "bench");
  }

  CScriptTestHarness h;
  CScriptEnvironment* m_pLua = nullptr;
};

void RunLoop(benchmark::State& state, bool bSquirrel, const char* body) {
  tBenchHost host;
  if (!host.Prepare(bSquirrel, body) || !host.h.m_pStored) {
    state.SkipWithError(host.h.GetLog().c_str());
    return;
  }
  CArgumentArray none;
  for (auto _ : state)
    if (!host.h.m_pStored->Call(none, nullptr)) {
      state.SkipWithError(host.h.GetLog().c_str());
      break;
    }
  state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
  benchmark::DoNotOptimize(g_Sum);
}

void BM_SquirrelNone(benchmark::State& state) { RunLoop(state, true, "bench.none()"); }
void BM_LuaNone(benchmark::State& state) { RunLoop(state, false, "bench.none()"); }
void BM_SquirrelThree(benchmark::State& state) { RunLoop(state, true, "bench.three(1.5, 2.5, 3.5)"); }
void BM_LuaThree(benchmark::State& state) { RunLoop(state, false, "bench.three(1.5, 2.5, 3.5)"); }
void BM_SquirrelThreeSum(benchmark::State& state) { RunLoop(state, true, "local s = bench.threeSum(i, 2, 3)"); }
void BM_LuaThreeSum(benchmark::State& state) { RunLoop(state, false, "local s = bench.threeSum(i, 2, 3)"); }
void BM_SquirrelPlainNone(benchmark::State& state) { RunLoop(state, true, "plain.none()"); }
void BM_SquirrelPlainThree(benchmark::State& state) { RunLoop(state, true, "plain.three(1.5, 2.5, 3.5)"); }
void BM_SquirrelPlainThreeSum(benchmark::State& state) { RunLoop(state, true, "local s = plain.threeSum(i, 2, 3)"); }
void BM_SquirrelTypedNone(benchmark::State& state) { RunLoop(state, true, "bench.typedNone()"); }
void BM_LuaTypedNone(benchmark::State& state) { RunLoop(state, false, "bench.typedNone()"); }
void BM_SquirrelTypedThree(benchmark::State& state) { RunLoop(state, true, "bench.typedThree(1.5, 2.5, 3.5)"); }
void BM_LuaTypedThree(benchmark::State& state) { RunLoop(state, false, "bench.typedThree(1.5, 2.5, 3.5)"); }
void BM_SquirrelTypedThreeSum(benchmark::State& state) {
  RunLoop(state, true, "local s = bench.typedThreeSum(i, 2, 3)");
}
void BM_LuaTypedThreeSum(benchmark::State& state) { RunLoop(state, false, "local s = bench.typedThreeSum(i, 2, 3)"); }
void BM_SquirrelVector(benchmark::State& state) { RunLoop(state, true, "bench.vector(v)"); }
void BM_LuaVector(benchmark::State& state) { RunLoop(state, false, "bench.vector(v)"); }
void BM_SquirrelProperty(benchmark::State& state) { RunLoop(state, true, "local x = o.value"); }
void BM_LuaProperty(benchmark::State& state) { RunLoop(state, false, "local x = o.value"); }
void BM_SquirrelMethod(benchmark::State& state) { RunLoop(state, true, "local x = o.add(2)"); }
void BM_LuaMethod(benchmark::State& state) { RunLoop(state, false, "local x = o:add(2)"); }
void BM_SquirrelTypedProperty(benchmark::State& state) { RunLoop(state, true, "local x = o.typedValue"); }
void BM_LuaTypedProperty(benchmark::State& state) { RunLoop(state, false, "local x = o.typedValue"); }
void BM_SquirrelTypedMethod(benchmark::State& state) { RunLoop(state, true, "local x = o.typedAdd(2)"); }
void BM_LuaTypedMethod(benchmark::State& state) { RunLoop(state, false, "local x = o:typedAdd(2)"); }

}  // namespace

BENCHMARK(BM_SquirrelNone);
BENCHMARK(BM_LuaNone);
BENCHMARK(BM_SquirrelThree);
BENCHMARK(BM_LuaThree);
BENCHMARK(BM_SquirrelThreeSum);
BENCHMARK(BM_LuaThreeSum);
BENCHMARK(BM_SquirrelPlainNone);
BENCHMARK(BM_SquirrelPlainThree);
BENCHMARK(BM_SquirrelPlainThreeSum);
BENCHMARK(BM_SquirrelTypedNone);
BENCHMARK(BM_LuaTypedNone);
BENCHMARK(BM_SquirrelTypedThree);
BENCHMARK(BM_LuaTypedThree);
BENCHMARK(BM_SquirrelTypedThreeSum);
BENCHMARK(BM_LuaTypedThreeSum);
BENCHMARK(BM_SquirrelVector);
BENCHMARK(BM_LuaVector);
BENCHMARK(BM_SquirrelProperty);
BENCHMARK(BM_LuaProperty);
BENCHMARK(BM_SquirrelMethod);
BENCHMARK(BM_LuaMethod);
BENCHMARK(BM_SquirrelTypedProperty);
BENCHMARK(BM_LuaTypedProperty);
BENCHMARK(BM_SquirrelTypedMethod);
BENCHMARK(BM_LuaTypedMethod);

BENCHMARK_MAIN();
