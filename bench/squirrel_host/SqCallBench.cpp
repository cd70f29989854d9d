// Cost of a reflected native call from Squirrel against the same call from
// Lua: no arguments, three numbers, three numbers with a result, a Vec3, and
// a property read. Each benchmark iteration runs a script loop of
// CALLS_PER_ITERATION calls (the loop itself is measured too).

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "SquirrelScripting/CSqScripting.h"

#include "Engine/CorvelStream.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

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
          CLuaScripting::Start(pScripting);
          return CSqScripting::Start(pScripting);
        }) {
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
void BM_SquirrelVector(benchmark::State& state) { RunLoop(state, true, "bench.vector(v)"); }
void BM_LuaVector(benchmark::State& state) { RunLoop(state, false, "bench.vector(v)"); }
void BM_SquirrelProperty(benchmark::State& state) { RunLoop(state, true, "local x = o.value"); }
void BM_LuaProperty(benchmark::State& state) { RunLoop(state, false, "local x = o.value"); }
void BM_SquirrelMethod(benchmark::State& state) { RunLoop(state, true, "local x = o.add(2)"); }
void BM_LuaMethod(benchmark::State& state) { RunLoop(state, false, "local x = o:add(2)"); }

}  // namespace

BENCHMARK(BM_SquirrelNone);
BENCHMARK(BM_LuaNone);
BENCHMARK(BM_SquirrelThree);
BENCHMARK(BM_LuaThree);
BENCHMARK(BM_SquirrelThreeSum);
BENCHMARK(BM_LuaThreeSum);
BENCHMARK(BM_SquirrelVector);
BENCHMARK(BM_LuaVector);
BENCHMARK(BM_SquirrelProperty);
BENCHMARK(BM_LuaProperty);
BENCHMARK(BM_SquirrelMethod);
BENCHMARK(BM_LuaMethod);

BENCHMARK_MAIN();
