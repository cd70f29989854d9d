// Cost of calling a native module's function against a native of the engine
// doing the same work (three integer checks and an integer result), and of
// reading an argument through its IArgument wrapper. Calls go through
// ScriptFunction::Call, as every script host's do, without a script engine.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelModule.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"

#include <benchmark/benchmark.h>

using namespace Corvel3D;
using namespace Corvel3D::Interfaces;

namespace {

// A host without scripting layer: enough for calls that only use the call state.
class CBenchHost : public CModuleHost {
public:
  CScripting* GetScripting() override { return nullptr; }
  ReflectedNamespace* GetGlobalNamespace() override { return nullptr; }
  ReflectedNamespace* GetModuleNamespace() override { return nullptr; }
  CDefineHandlers* GetDefineHandlers() override { return nullptr; }
  ReflectedClass* GetFunctionClass() override { return nullptr; }
  void CollectGarbage() override {}
};

bool NativeSum(CNativeState* pState, int, void*) {
  int32_t a, b, c;
  if (!pState->CheckNumber(0, a) || !pState->CheckNumber(1, b) || !pState->CheckNumber(2, c))
    return false;
  pState->m_RVal.AddNumber(a + b + c);
  return true;
}

bool ModuleSum(INativeState* state, int, void*) {
  int32_t a, b, c;
  if (!state->CheckInt32(0, a) || !state->CheckInt32(1, b) || !state->CheckInt32(2, c))
    return false;
  return state->ReturnInt32(a + b + c) == RESULT_OK;
}

bool ModuleReadArgument(INativeState* state, int, void*) {
  IArgument* value = nullptr;
  if (state->GetArgument(0, &value) != RESULT_OK)
    return false;
  int32_t number = 0;
  value->ToInt32(number);
  value->Release();
  return state->ReturnInt32(number) == RESULT_OK;
}

void RunCalls(benchmark::State& run, const ScriptFunction& function) {
  CBenchHost host;
  CArgumentArray arguments;
  for (int32_t i = 1; i <= 3; ++i)
    arguments.AddNumber(i);
  CNativeState state(nullptr, nullptr, nullptr, &arguments);
  for (auto _ : run) {
    state.m_RVal.Recycle();
    benchmark::DoNotOptimize(function.Call(&state, 3, nullptr));
  }
}

void BM_NativeCall(benchmark::State& run) { RunCalls(run, ScriptFunction("sum", "iii", NativeSum)); }
void BM_ModuleCall(benchmark::State& run) { RunCalls(run, ScriptFunction("sum", "iii", nullptr, ModuleSum)); }
void BM_ModuleCallReadingAnArgument(benchmark::State& run) {
  RunCalls(run, ScriptFunction("read", ".", nullptr, ModuleReadArgument));
}

}  // namespace

BENCHMARK(BM_NativeCall);
BENCHMARK(BM_ModuleCall);
BENCHMARK(BM_ModuleCallReadingAnArgument);
