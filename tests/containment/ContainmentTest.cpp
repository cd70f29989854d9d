// Runaway scripts in every engine: an endless loop (also inside the language's
// own error catching) is interrupted with an error naming the resource, an
// unbounded allocation fails with an out-of-memory error, and in both cases the
// resource is recorded for stopping while the engine stays usable.

#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "SquirrelScripting/CSqScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

using namespace Corvel3D;

namespace {

struct tEngineCase {
  const char* m_Name;
  CScriptTestHarness::EngineStarter m_Start;
  const char* m_EndlessLoop;
  const char* m_CaughtLoop;        // the loop inside the language's error catching, which retries
  const char* m_Allocation;        // grows without end
  const char* m_CaughtAllocation;  // the allocation inside the language's error catching
  const char* m_Harmless;
  size_t m_LimitMiB;         // small, but above what the engine needs itself
  const char* m_NativeLoop;  // hours of work inside one library function; null: none known
};

const tEngineCase g_Cases[] = {
    {"Lua", [](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }, "while true do end",
     "for i = 1, 1000000 do pcall(function() while true do end end) end",
     "local t = {} while true do t[#t + 1] = string.rep('x', 4096) .. #t end",
     "local t = {} pcall(function() while true do t[#t + 1] = string.rep('x', 4096) .. #t end end) t = nil",
     "local x = 1 + 1", 32, "pcall(string.find, string.rep('a', 200), string.rep('.-', 6) .. 'b')"},
    {"JavaScript", [](CScripting* s) -> CScriptingVM* { return CJSScripting::Start(s); }, "for (;;) {}",
     "for (let i = 0; i < 1000000; ++i) { try { for (;;) {} } catch (e) {} }",
     "let t = []; for (;;) t.push([t.length, t.length, t.length, t.length]);",
     "let t = []; try { for (;;) t.push([t.length, t.length, t.length, t.length]); } catch (e) {} t = null;",
     "let x = 1 + 1;", 8, "try { /(a+)+b/.test('a'.repeat(60)); } catch (e) {}"},
    {"Squirrel", [](CScripting* s) -> CScriptingVM* { return CSqScripting::Start(s); }, "while (true) {}",
     "for (local i = 0; i < 1000000; ++i) { try { while (true) {} } catch (e) {} }",
     "local t = []; while (true) t.append(\"x\" + t.len());",
     "local t = []; try { while (true) t.append(\"x\" + t.len()); } catch (e) {} t = null;", "local x = 1 + 1;", 32,
     nullptr},
};

void PrintTo(const tEngineCase& engine, std::ostream* pStream) { *pStream << engine.m_Name; }

class Containment : public ::testing::TestWithParam<tEngineCase> {
protected:
  Containment() : h(GetParam().m_Start, "runaway") {}

  void SetUp() override {
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    h.m_Scripting.GetWatchdog().SetTimeout(200);
  }

  bool Logged(const std::string& text) const { return h.GetLog().find(text) != std::string::npos; }

  // Runs the code and expects it to fail within a few timeouts.
  void ExpectInterrupted(const char* code) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(h.Run(code)) << h.GetLog();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("Script timed out after 200 ms in resource 'runaway'")) << h.GetLog();
    ExpectContained(CScriptWatchdog::eReason::TIMEOUT);
  }

  void ExpectContained(CScriptWatchdog::eReason reason) {
    std::vector<CScriptWatchdog::tContained> contained = h.m_Scripting.GetWatchdog().TakeContained();
    ASSERT_EQ(contained.size(), 1u) << h.GetLog();
    EXPECT_EQ(contained[0].m_pResource.Get(), h.m_pResource.Get());
    EXPECT_EQ(contained[0].m_Name, "runaway");
    EXPECT_EQ(contained[0].m_Reason, reason);
  }

  // The engine runs ordinary code again, and nothing more is held against the resource.
  void ExpectUsable() {
    h.ClearLog();
    EXPECT_TRUE(h.Run(GetParam().m_Harmless)) << h.GetLog();
    EXPECT_FALSE(h.m_Scripting.GetWatchdog().HasContained());
  }

  CScriptTestHarness h;
};

TEST_P(Containment, EndlessLoopIsInterrupted) {
  ExpectInterrupted(GetParam().m_EndlessLoop);
  ExpectUsable();
}

TEST_P(Containment, EndlessLoopInsideErrorCatchingIsInterrupted) {
  ExpectInterrupted(GetParam().m_CaughtLoop);
  ExpectUsable();
}

TEST_P(Containment, LongWorkInsideALibraryFunctionIsInterrupted) {
  if (!GetParam().m_NativeLoop)
    GTEST_SKIP() << "no library function of the engine is known to run that long";
  ExpectInterrupted(GetParam().m_NativeLoop);
  ExpectUsable();
}

TEST_P(Containment, DisabledTimeoutLetsLongCallsFinish) {
  h.m_Scripting.GetWatchdog().SetTimeout(0);
  EXPECT_TRUE(h.Run(GetParam().m_Harmless)) << h.GetLog();
  EXPECT_FALSE(h.m_Scripting.GetWatchdog().HasContained());
}

TEST_P(Containment, UnboundedAllocationFailsAtTheLimit) {
  h.m_Scripting.GetWatchdog().SetTimeout(0);  // however slow the machine
  h.m_Scripting.SetMemoryLimit(GetParam().m_LimitMiB << 20);
  EXPECT_FALSE(h.Run(GetParam().m_Allocation)) << h.GetLog();
  EXPECT_TRUE(Logged("memory")) << h.GetLog();
  ExpectContained(CScriptWatchdog::eReason::OUT_OF_MEMORY);
  h.m_pVM->CollectGarbage();
  ExpectUsable();
}

TEST_P(Containment, CaughtOutOfMemoryStillContainsTheResource) {
  h.m_Scripting.GetWatchdog().SetTimeout(0);
  h.m_Scripting.SetMemoryLimit(GetParam().m_LimitMiB << 20);
  h.Run(GetParam().m_CaughtAllocation);
  ExpectContained(CScriptWatchdog::eReason::OUT_OF_MEMORY);
  h.m_pVM->CollectGarbage();
  ExpectUsable();
}

INSTANTIATE_TEST_SUITE_P(Engines, Containment, ::testing::ValuesIn(g_Cases),
                         [](const ::testing::TestParamInfo<tEngineCase>& info) { return info.param.m_Name; });

}  // namespace
