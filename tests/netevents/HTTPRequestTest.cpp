// Outgoing HTTP requests against a loopback server: httpGet from Lua with its
// data and completion callbacks, redirects, errors, aborts, POST bodies, the
// slot table, the multi handle's lifetime and shutdown with requests pending.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "LoopbackHTTPServer.h"
#include "Multiplayer/CHTTPMgr.h"
#include "NetEventTestSupport.h"

using namespace Corvel3D;
using namespace NetEventTest;

namespace {

constexpr const char* USER_AGENT = "RavlinTest/1.0";

// Runs frames (Process and a short sleep) until done() holds; false after 10 s.
bool Pump(CHTTPMgr& manager, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    manager.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class HTTPRequests : public ::testing::Test {
protected:
  HTTPRequests()
      : manager(std::make_unique<CHTTPMgr>()),
        h(LuaWith([this](ReflectedNamespace* pGlobal) { RegisterHTTPFunctions(pGlobal, manager.get()); })) {
    CHTTPMgr::GlobalInitialise();
    context.Get().AddUserAgent(USER_AGENT);
  }
  // Requests drop their script functions while the engine still runs.
  ~HTTPRequests() override { manager.reset(); }

  void SetUp() override {
    ASSERT_TRUE(h.IsReady()) << h.GetLog();
    ASSERT_NE(server.GetPort(), 0);
    const std::string setup = "base = '" + server.GetBase() + "'\nrefused = 'http://127.0.0.1:" +
                              std::to_string(CLoopbackHTTPServer::GetRefusedPort()) + "/'\n" + R"lua(
      -- Starts a request that collects its pieces; test.counter counts completions.
      function fetch(url, post, onData)
        local r = {pieces = {}, done = false}
        r.started = httpGet(url, post or "", function(piece)
          r.pieces[#r.pieces + 1] = piece
          if onData then return onData(piece, r) end
        end, function(result, status)
          r.result, r.status, r.done = result, status, true
          r.body = table.concat(r.pieces)
          test.counter = test.counter + 1
        end)
        return r
      end
    )lua";
    ASSERT_TRUE(h.Run(setup)) << h.GetLog();
  }

  // Runs a snippet that must succeed without any script error (callbacks included).
  void Ok(const std::string& code) {
    EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog();
    EXPECT_TRUE(h.GetMessages(LOGTYPE_ERROR).empty()) << code << "\n" << h.GetLog();
    h.ClearLog();
  }

  // Pumps until n completions in all have been reported to the scripts.
  void WaitForCompletions(int n) {
    EXPECT_TRUE(Pump(*manager, [&] { return h.m_iCounter >= n; })) << h.GetLog();
  }

  CCapturedContext context;
  CLoopbackHTTPServer server;
  std::unique_ptr<CHTTPMgr> manager;
  CScriptTestHarness h;
};

TEST_F(HTTPRequests, BodyArrivesInPiecesWithTheStatus) {
  Ok("big = fetch(base .. '/big'); assert(big.started == true)");
  WaitForCompletions(1);
  Ok(R"lua(
    assert(big.result == 0 and big.status == 200, tostring(big.result) .. " " .. tostring(big.status))
    assert(#big.pieces > 1, #big.pieces)
    assert(#big.body == 300000, #big.body)
    for _, i in ipairs({0, 1, 250, 251, 299999}) do
      assert(big.body:byte(i + 1) == i % 251, i)
    end
  )lua");
  const auto requests = server.GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].m_Method, "GET");
  EXPECT_EQ(requests[0].m_UserAgent, USER_AGENT);
}

TEST_F(HTTPRequests, RedirectIsFollowedAndErrorsArriveAsResultAndStatus) {
  Ok(R"lua(
    redirected = fetch(base .. '/redirect')
    missing = fetch(base .. '/missing')
    unreachable = fetch(refused)
  )lua");
  WaitForCompletions(3);
  Ok(R"lua(
    assert(redirected.result == 0 and redirected.status == 200 and redirected.body == "final")
    assert(missing.result == 0 and missing.status == 404 and missing.body == "nope")
    assert(unreachable.result == 7 and unreachable.status == 0, unreachable.result) -- could not connect
    assert(#unreachable.pieces == 0)
  )lua");
  EXPECT_EQ(server.CountRequests("/final"), 1u);
}

TEST_F(HTTPRequests, EndlessRedirectsEndWithAnError) {
  Ok("looping = fetch(base .. '/loop')");
  WaitForCompletions(1);
  Ok("assert(looping.result == 47 and looping.status == 302, looping.result)");  // too many redirects
  EXPECT_EQ(server.CountRequests("/loop"), static_cast<size_t>(CHTTPMgr::MAX_REDIRECTS) + 1);
}

TEST_F(HTTPRequests, DataCallbackDecidesWhatIsAccepted) {
  Ok(R"lua(
    zero = fetch(base .. '/big', "", function() return 0 end)
    short = fetch(base .. '/big', "", function(piece) return #piece - 1 end)
    whole = fetch(base .. '/big', "", function(piece) return #piece end)
    nothing = fetch(base .. '/final', "", function() end)
    text = fetch(base .. '/final', "", function() return "0" end)
    flag = fetch(base .. '/final', "", function() return false end)
    failing = fetch(base .. '/final', "", function() error("data callback failed") end)
  )lua");
  WaitForCompletions(7);
  EXPECT_NE(h.GetLog().find("data callback failed"), std::string::npos);
  h.ClearLog();
  Ok(R"lua(
    assert(zero.result == 23 and #zero.pieces == 1, zero.result)   -- write error
    assert(short.result == 23 and #short.pieces == 1, short.result)
    assert(whole.result == 0 and #whole.body == 300000)
    for _, r in ipairs({nothing, text, flag, failing}) do
      assert(r.result == 0 and r.status == 200 and r.body == "final", r.result)
    end
  )lua");
}

TEST_F(HTTPRequests, PostDataMakesAPostWithExactlyThatBody) {
  Ok(R"lua(
    get = fetch(base .. '/echo', "")
    post = fetch(base .. '/echo', "a=1\0&b=2")
  )lua");
  WaitForCompletions(2);
  Ok(R"lua(
    assert(get.body == "GET||RavlinTest/1.0", get.body)
    assert(post.body == "POST|a=1\0&b=2|RavlinTest/1.0", post.body)
  )lua");
}

TEST_F(HTTPRequests, ArgumentsAreChecked) {
  Ok(R"lua(
    local f = function() end
    local function e(...) local ok, err = pcall(httpGet, ...); assert(not ok); return err end
    assert(e() == "Expected string for argument 1")
    assert(e(base, 5, f, f) == "Expected string for argument 2")
    assert(e(base, "", "f", f) == "Expected Function for argument 3")
    assert(e(base, "", f) == "Expected Function for argument 4")
  )lua");
  EXPECT_EQ(manager->GetRequestCount(), 0u);
  EXPECT_FALSE(manager->HasMultiHandle());
}

TEST_F(HTTPRequests, CallbacksOutliveTheScriptsReferencesAndMayStartRequests) {
  Ok(R"lua(
    chained = nil
    httpGet(base .. '/final', "", function(piece)
      -- started from inside a transfer
      chained = fetch(base .. '/redirect')
    end, function(result, status) test.counter = test.counter + 1 end)
    test.collect()
  )lua");
  WaitForCompletions(2);
  Ok("assert(chained and chained.done and chained.body == 'final', chained and chained.result)");
}

TEST_F(HTTPRequests, PendingRequestsAreAbandonedAtShutdown) {
  Ok("held = fetch(base .. '/hold')");
  // Wait until the body has started to arrive, then shut down.
  ASSERT_TRUE(Pump(*manager, [&] { return h.Run("assert(#held.pieces > 0)"); }));
  h.ClearLog();
  manager.reset();
  EXPECT_EQ(h.m_iCounter, 0);
  Ok("assert(not held.done)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.GetHeldClosed() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.GetHeldClosed(), 1);
}

// A request that records what happened to it.
struct tProbeLog {
  int m_iCompleted = 0;
  int m_iDestroyed = 0;
  std::set<unsigned> m_CompletedSlots;
  CURLcode m_LastResult = CURLE_OK;
};

class CProbe : public CHTTPRequest {
public:
  explicit CProbe(tProbeLog* pLog) : m_pLog(pLog) {}
  ~CProbe() override { ++m_pLog->m_iDestroyed; }
  unsigned long Write(void*, unsigned long size) override { return size; }
  void OnCompleted(CURLcode result, long) override {
    ++m_pLog->m_iCompleted;
    m_pLog->m_LastResult = result;
    m_pLog->m_CompletedSlots.insert(m_uiSlot);
  }
  tProbeLog* m_pLog;
};

TEST(HTTPManager, SlotsAreLimitedReusedLowestFirstAndTheMultiHandleComesAndGoes) {
  CCapturedContext context;
  CHTTPMgr::GlobalInitialise();
  CLoopbackHTTPServer server;
  CHTTPMgr manager;
  tProbeLog log;
  EXPECT_FALSE(manager.HasMultiHandle());
  manager.Process();  // nothing to do

  // Slot 0 stays busy on a held connection; the others fail at once.
  ASSERT_TRUE(manager.Start(new CProbe(&log), (server.GetBase() + "/hold").c_str(), ""));
  for (size_t i = 1; i < CHTTPMgr::MAX_REQUESTS; ++i)
    ASSERT_TRUE(manager.Start(new CProbe(&log), "nosuch://example", "")) << i;
  EXPECT_TRUE(manager.HasMultiHandle());
  EXPECT_EQ(manager.GetRequestCount(), CHTTPMgr::MAX_REQUESTS);
  EXPECT_FALSE(manager.Start(new CProbe(&log), "nosuch://example", ""));
  EXPECT_EQ(log.m_iDestroyed, 1);  // the refused request is not kept

  ASSERT_TRUE(Pump(manager, [&] { return manager.GetRequestCount() == 1; }));
  EXPECT_EQ(log.m_iCompleted, static_cast<int>(CHTTPMgr::MAX_REQUESTS) - 1);
  EXPECT_EQ(log.m_LastResult, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(log.m_CompletedSlots.count(0), 0u);

  // The lowest free slot is 1 while slot 0 is held.
  auto* pNext = new CProbe(&log);
  ASSERT_TRUE(manager.Start(pNext, "nosuch://example", ""));
  EXPECT_EQ(pNext->m_uiSlot, 1u);
  ASSERT_TRUE(Pump(manager, [&] { return manager.GetRequestCount() == 1; }));

  // Abandoned when the manager goes, without completion.
  const int completedBefore = log.m_iCompleted;
  const int destroyedBefore = log.m_iDestroyed;
  {
    CHTTPMgr other;
    ASSERT_TRUE(other.Start(new CProbe(&log), (server.GetBase() + "/hold").c_str(), ""));
    other.Process();
  }
  EXPECT_EQ(log.m_iCompleted, completedBefore);
  EXPECT_EQ(log.m_iDestroyed, destroyedBefore + 1);
}

TEST(HTTPManager, MultiHandleIsReleasedTheFrameAfterTheLastCompletion) {
  CCapturedContext context;
  CHTTPMgr::GlobalInitialise();
  CLoopbackHTTPServer server;
  CHTTPMgr manager;
  tProbeLog log;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(manager.Start(new CProbe(&log), (server.GetBase() + "/final").c_str(), ""));
    EXPECT_TRUE(manager.HasMultiHandle());
    ASSERT_TRUE(Pump(manager, [&] { return manager.GetRequestCount() == 0; }));
    EXPECT_TRUE(manager.HasMultiHandle());  // still there in the frame that completed
    manager.Process();
    EXPECT_FALSE(manager.HasMultiHandle());
  }
  EXPECT_EQ(log.m_iCompleted, 2);
  EXPECT_EQ(log.m_LastResult, CURLE_OK);
}

}  // namespace
