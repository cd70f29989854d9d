// Cost of calling native functions from JavaScript, next to the same calls
// from Lua: a namespace function, a method on an engine object and a property
// read on a boxed vector, each 1000 times inside a script loop.

#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace Corvel3D;

namespace {

constexpr int32_t CALLS = 1000;

CScriptingVM* StartJavaScript(CScripting* pScripting) { return CJSScripting::Start(pScripting); }
CScriptingVM* StartLua(CScripting* pScripting) { return CLuaScripting::Start(pScripting); }

// The loop body for each kind of call, in both languages.
struct tCase {
  const char* m_szJavaScript;
  const char* m_szLua;
};
const tCase g_Cases[] = {
    {"test.echo(i);", "test.echo(i)"},
    {"o.add(i);", "o:add(i)"},
    {"s += v.x;", "s = s + v.x"},
};

void Measure(benchmark::State& state, bool bJavaScript) {
  const tCase& c = g_Cases[state.range(0)];
  CScriptTestHarness h(bJavaScript ? StartJavaScript : StartLua);
  if (!h.IsReady()) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::string code;
  if (bJavaScript)
    code = std::string("const o = new TestObject(1), v = new Vec3(1, 2, 3); let s = 0;\n"
                       "test.store(function (n) { for (let i = 0; i < n; ++i) { ") +
           c.m_szJavaScript + " } });";
  else
    code = std::string("local o, v, s = TestObject(1), Vec3(1, 2, 3), 0\n"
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
  }
  state.SetItemsProcessed(state.iterations() * CALLS);
}

void BM_JavaScript(benchmark::State& state) { Measure(state, true); }
void BM_Lua(benchmark::State& state) { Measure(state, false); }

// 0: namespace function, 1: method of an engine object, 2: property of a vector.
BENCHMARK(BM_JavaScript)->DenseRange(0, 2)->ArgName("case");
BENCHMARK(BM_Lua)->DenseRange(0, 2)->ArgName("case");

}  // namespace
