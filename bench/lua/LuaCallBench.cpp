// Cost of a reflected native call from Lua against a plain lua_CFunction doing
// the same work: no arguments, three numbers, and a Vec3 (also with a result).
// The reflected natives of plain numbers are declared by their C++ types, as the
// API's own are, so they take the direct entry; the Generic cases run the same
// work through the generic entry (CNativeState) that every other native takes.
// Each benchmark iteration runs a Lua loop of CALLS_PER_ITERATION calls.

#include "Engine/CorvelMathScript.h"
#include "Engine/CorvelTypedNative.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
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
  float a, b, c;
  if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
    return false;
  pState->m_RVal.AddNumber(static_cast<double>(a + b + c));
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
float TypedThreeSum(float a, float b, float c) { return a + b + c; }

int PlainNone(lua_State*) { return 0; }

int PlainThree(lua_State* L) {
  const auto a = static_cast<float>(luaL_checknumber(L, 1));
  const auto b = static_cast<float>(luaL_checknumber(L, 2));
  const auto c = static_cast<float>(luaL_checknumber(L, 3));
  g_Sum += a + b + c;
  return 0;
}

int PlainThreeSum(lua_State* L) {
  const auto a = static_cast<float>(luaL_checknumber(L, 1));
  const auto b = static_cast<float>(luaL_checknumber(L, 2));
  const auto c = static_cast<float>(luaL_checknumber(L, 3));
  lua_pushnumber(L, a + b + c);
  return 1;
}

int PlainVector(lua_State* L) {
  CBaseObject* pObject = CLuaScripting::FromState(L)->ToObject(L, 1);
  if (!pObject)
    return luaL_argerror(L, 1, "Vec3 expected");
  const CVector3D& v = static_cast<CVector3DObject*>(pObject)->m_Value;
  g_Sum += v.x + v.y + v.z;
  return 0;
}

struct tBench {
  tBench() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {
    ReflectedNamespace* pBench = h.m_Scripting.m_Global.AddNamespace("bench");
    tTypedFunction<&TypedNone>::Register(pBench, "none");
    tTypedFunction<&TypedThree>::Register(pBench, "three");
    tTypedFunction<&TypedThreeSum>::Register(pBench, "threeSum");
    pBench->RegisterFunction("genericNone", "", FunctionBenchNone);
    pBench->RegisterFunction("genericThree", "fff", FunctionBenchThree);
    pBench->RegisterFunction("genericThreeSum", "fff", FunctionBenchThreeSum);
    pBench->RegisterFunction("vector", "v", FunctionBenchVector);
    // A fresh environment sees the namespace added after the first one was made.
    h.m_pEnvironment->Destroy();
    h.m_pEnvironment = nullptr;
    h.m_pEnvironment = h.m_pVM->CreateEnvironment("bench");
    auto* pHost = static_cast<CLuaScripting*>(h.m_pVM);
    lua_State* L = pHost->GetMainState();
    static_cast<CLuaScriptEnvironment*>(h.m_pEnvironment)->m_Table.Push(L);
    const std::pair<const char*, lua_CFunction> plain[] = {{"plainNone", PlainNone},
                                                           {"plainThree", PlainThree},
                                                           {"plainThreeSum", PlainThreeSum},
                                                           {"plainVector", PlainVector}};
    for (const auto& [name, fn] : plain) {
      lua_pushcfunction(L, fn);
      lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
  }

  // A CFunction running `body` n times inside a Lua loop.
  Strong<CFunction> Loop(const char* setup, const char* body) {
    const std::string code = std::string("test.store(function(n) ") + setup + " for i = 1, n do " + body + " end end)";
    if (!h.Run(code.c_str()))
      return nullptr;
    return h.m_pStored;
  }

  CScriptTestHarness h;
};

tBench& Bench() {
  static auto* s_pBench = new tBench();
  return *s_pBench;
}

void RunLoop(benchmark::State& state, const char* setup, const char* body) {
  Strong<CFunction> pLoop = Bench().Loop(setup, body);
  if (!pLoop) {
    state.SkipWithError(Bench().h.GetLog().c_str());
    return;
  }
  CArgumentArray args;
  args.AddNumber(static_cast<int32_t>(CALLS_PER_ITERATION));
  for (auto _ : state) {
    pLoop->Call(args, nullptr);
    benchmark::DoNotOptimize(g_Sum);
  }
  state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
}

void BM_EmptyLoop(benchmark::State& s) { RunLoop(s, "", ""); }
void BM_PlainNoArguments(benchmark::State& s) { RunLoop(s, "local f = plainNone", "f()"); }
void BM_ReflectedNoArguments(benchmark::State& s) { RunLoop(s, "local f = bench.none", "f()"); }
void BM_GenericNoArguments(benchmark::State& s) { RunLoop(s, "local f = bench.genericNone", "f()"); }
void BM_PlainThreeNumbers(benchmark::State& s) { RunLoop(s, "local f = plainThree", "f(1.5, 2.5, i)"); }
void BM_ReflectedThreeNumbers(benchmark::State& s) { RunLoop(s, "local f = bench.three", "f(1.5, 2.5, i)"); }
void BM_GenericThreeNumbers(benchmark::State& s) { RunLoop(s, "local f = bench.genericThree", "f(1.5, 2.5, i)"); }
void BM_PlainThreeNumbersResult(benchmark::State& s) {
  RunLoop(s, "local f, x = plainThreeSum, 0", "x = f(1.5, 2.5, i)");
}
void BM_ReflectedThreeNumbersResult(benchmark::State& s) {
  RunLoop(s, "local f, x = bench.threeSum, 0", "x = f(1.5, 2.5, i)");
}
void BM_GenericThreeNumbersResult(benchmark::State& s) {
  RunLoop(s, "local f, x = bench.genericThreeSum, 0", "x = f(1.5, 2.5, i)");
}
void BM_PlainVec3(benchmark::State& s) { RunLoop(s, "local f, v = plainVector, Vec3(1, 2, 3)", "f(v)"); }
void BM_ReflectedVec3(benchmark::State& s) { RunLoop(s, "local f, v = bench.vector, Vec3(1, 2, 3)", "f(v)"); }
void BM_ReflectedMethodOnVec3(benchmark::State& s) {
  RunLoop(s, "local v, w, d = Vec3(1, 2, 3), Vec3(3, 2, 1), 0", "d = v:dotProduct(w)");
}
void BM_ReflectedPropertyRead(benchmark::State& s) { RunLoop(s, "local v, x = Vec3(1, 2, 3), 0", "x = v.x"); }

BENCHMARK(BM_EmptyLoop);
BENCHMARK(BM_PlainNoArguments);
BENCHMARK(BM_ReflectedNoArguments);
BENCHMARK(BM_GenericNoArguments);
BENCHMARK(BM_PlainThreeNumbers);
BENCHMARK(BM_ReflectedThreeNumbers);
BENCHMARK(BM_GenericThreeNumbers);
BENCHMARK(BM_PlainThreeNumbersResult);
BENCHMARK(BM_ReflectedThreeNumbersResult);
BENCHMARK(BM_GenericThreeNumbersResult);
BENCHMARK(BM_PlainVec3);
BENCHMARK(BM_ReflectedVec3);
BENCHMARK(BM_ReflectedMethodOnVec3);
BENCHMARK(BM_ReflectedPropertyRead);

}  // namespace
