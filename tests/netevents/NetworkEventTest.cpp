// Network events from Lua: sending to one client or all, the body on the
// wire, the receive path with the sender first, handler order and removal
// during dispatch, the 255-value limit, and hostile bodies.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/NetworkEventRouter.h"
#include "Multiplayer/NetworkEvents.h"
#include "Multiplayer/NetworkHandlers.h"
#include "NetEventTestSupport.h"

using namespace Corvel3D;
using namespace NetEventTest;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values)
    out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

class NetworkEvents : public ::testing::Test {
protected:
  // Clients 0 to 2 have peers; 3 is the console record; 4 has no connection.
  static constexpr int CONSOLE = 3;
  static constexpr int OFFLINE = 4;

  NetworkEvents() : h(LuaWith([this](ReflectedNamespace* pGlobal) { Register(pGlobal); })) {}
  ~NetworkEvents() override { handlers.Clear(); }

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }

  // Runs a snippet that must succeed without any script error (handlers included).
  void Ok(const char* code) {
    EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog();
    EXPECT_TRUE(h.GetMessages(LOGTYPE_ERROR).empty()) << code << "\n" << h.GetLog();
    h.ClearLog();
  }

  void Register(ReflectedNamespace* pGlobal) {
    manager.SetServer(true);
    manager.SetTransport(&transport);
    handlers.SetResolver(&manager);
    manager.m_pClientClass = pGlobal->NewClass("Client");
    for (int i = 0; i < 5; ++i) {
      auto pClient = Strong<CNetMachine>::Adopt(new CNetMachine(&manager));
      pClient->m_iIndex = i;
      pClient->m_Name = "client" + std::to_string(i);
      pClient->m_pPeer = i == OFFLINE ? nullptr : Peer(i);
      pClient->m_bConsole = i == CONSOLE;
      clients.push_back(pClient);
    }
    RegisterNetworkEventFunctions(pGlobal, &router);
    ReflectedNamespace* pNet = pGlobal->AddNamespace("net");
    pNet->RegisterFunction("client", "i", FunctionClient, this);
    pNet->RegisterFunction("receive", "is*", FunctionReceive, this);
    pNet->RegisterFunction("handlers", "s", FunctionHandlers, this);
  }

  void* Peer(int i) { return &peers[i]; }

  // net.client(i): the client record of slot i.
  static bool FunctionClient(CNativeState* pState, int, void* pUserData) {
    auto* self = static_cast<NetworkEvents*>(pUserData);
    int32_t index = 0;
    if (!pState->CheckNumber(0, index))
      return false;
    if (index < 0 || index >= static_cast<int32_t>(self->clients.size()))
      return pState->Error("no client %d", index);
    pState->m_RVal.AddObject(self->clients[static_cast<size_t>(index)]);
    return true;
  }

  // net.receive(i, name, ...): the event as client i (none for -1) would send
  // it, through the receive path. Returns how many handlers ran.
  static bool FunctionReceive(CNativeState* pState, int argc, void* pUserData) {
    auto* self = static_cast<NetworkEvents*>(pUserData);
    int32_t index = 0;
    size_t length = 0;
    const char* name = pState->CheckString(1, &length);
    if (!pState->CheckNumber(0, index) || !name)
      return false;
    CArgumentArray args;
    for (int i = 2; i < argc; ++i)
      args.Add(pState->GetArgument(i));
    CUnlimitedStream body;
    if (WriteNetworkEvent(&body, std::string_view(name, length), args) != NETWORK_EVENT_WRITTEN)
      return pState->Error("cannot encode");
    body.Rewind();
    CNetMachine* pSender = index >= 0 ? self->clients.at(static_cast<size_t>(index)).Get() : nullptr;
    pState->m_RVal.AddNumber(static_cast<int32_t>(self->handlers.ProcessNetworkEvent({pSender, {}, &body})));
    return true;
  }

  static bool FunctionHandlers(CNativeState* pState, int, void* pUserData) {
    const char* name = pState->CheckString(0);
    if (!name)
      return false;
    pState->m_RVal.AddNumber(
        static_cast<int32_t>(static_cast<NetworkEvents*>(pUserData)->handlers.GetHandlerCount(name)));
    return true;
  }

  size_t Receive(CNetMachine* pSender, const std::vector<uint8_t>& body) {
    CMemoryStream stream(body.data(), body.size());
    return handlers.ProcessNetworkEvent({pSender, {}, &stream});
  }

  CCapturedContext context;
  CRecordingTransport transport;
  CNetObjectMgr manager;
  CNetworkHandlers handlers;
  CNetworkEventRouter router{&manager, &handlers};
  int peers[5] = {};
  std::vector<Strong<CNetMachine>> clients;
  CScriptTestHarness h;
};

TEST_F(NetworkEvents, TriggerSendsOneReliableMessageToAllOrToOneClient) {
  Ok(R"lua(
    assert(select('#', triggerNetworkEvent("Ping", nil, 1, "two")) == 0)
    triggerNetworkEvent("Ping", net.client(1), true)
    triggerNetworkEvent("Ping", net.client(3))   -- console: nothing
    triggerNetworkEvent("Ping", net.client(4))   -- no connection: nothing
    triggerNetworkEvent("Ping")                  -- no client given: everyone
  )lua");
  ASSERT_EQ(transport.m_Sent.size(), 3u);
  const std::vector<void*> targets = {nullptr, Peer(1), nullptr};
  for (size_t i = 0; i < transport.m_Sent.size(); ++i) {
    const tSent& sent = transport.m_Sent[i];
    EXPECT_EQ(sent.m_pPeer, targets[i]) << i;
    EXPECT_EQ(sent.m_uiId, NETMSG_NETWORK_EVENT);
    EXPECT_EQ(sent.m_ucChannel, 5);
    EXPECT_EQ(sent.m_iFlags, PACKET_FLAG_RELIABLE);
  }
  EXPECT_EQ(transport.m_Sent[0].m_Body,
            Concat({Bytes({4}), Bytes("Ping"), Bytes({2, 4, 1, 0, 0, 0, 2, 3}), Bytes("two")}));
  EXPECT_EQ(transport.m_Sent[1].m_Body, Concat({Bytes({4}), Bytes("Ping"), Bytes({1, 1, 1})}));
  EXPECT_EQ(transport.m_Sent[2].m_Body, Concat({Bytes({4}), Bytes("Ping"), Bytes({0})}));
}

TEST_F(NetworkEvents, ArgumentErrorsUseTheCheckTexts) {
  Ok(R"lua(
    local function e(f, ...) local ok, err = pcall(f, ...); assert(not ok); return err end
    assert(e(triggerNetworkEvent) == "triggerNetworkEvent: expected string for argument 1 (name)")
    assert(e(triggerNetworkEvent, 5, nil) == "triggerNetworkEvent: expected string for argument 1 (name)")
    assert(e(triggerNetworkEvent, "x", 5) == "triggerNetworkEvent: expected Client for argument 2 (client)")
    assert(e(triggerNetworkEvent, "x", TestObject(1)) == "triggerNetworkEvent: expected Client for argument 2 (client)")
    assert(e(addNetworkHandler, 1, function() end) == "addNetworkHandler: expected string for argument 1 (name)")
    assert(e(addNetworkHandler, "x", "f") == "addNetworkHandler: expected Function for argument 2 (handler)")
    assert(e(addNetworkHandler, "x") == "addNetworkHandler: expected Function for argument 2 (handler)")
    assert(e(removeNetworkHandler) == "Expected string for argument 1")
    assert(addNetworkHandler("x", function() end) == true)
    assert(removeNetworkHandler("x") == true)
    assert(removeNetworkHandler("x") == false)
  )lua");
  EXPECT_TRUE(transport.m_Sent.empty());
}

TEST_F(NetworkEvents, ReceivedEventReachesHandlersWithTheSenderFirst) {
  Ok(R"lua(
    calls = {}
    addNetworkHandler("MyEvent", function(client, a, b, t)
      calls[#calls + 1] = {client = client, a = a, b = b, first = t[1]}
      t[1] = "changed"   -- each handler has its own copy
    end)
    addNetworkHandler("myevent", function(client, a, b, t)
      calls[#calls + 1] = {client = client, a = a, b = b, first = t[1]}
    end)
    assert(net.receive(2, "MYEVENT", 7, "x", {"orig"}) == 2)
    assert(#calls == 2)
    for i = 1, 2 do
      assert(calls[i].client == net.client(2), i)
      assert(calls[i].a == 7 and calls[i].b == "x" and calls[i].first == "orig", i)
    end
    -- no sender: a null value stands first
    local got = "unset"
    addNetworkHandler("anon", function(client, v) got = {client, v} end)
    assert(net.receive(-1, "anon", 3) == 1)
    assert(got[1] == nil and got[2] == 3)
  )lua");
  EXPECT_EQ(context.Count("not bound serverside"), 0u);
}

TEST_F(NetworkEvents, EveryEncodableValueSurvivesTheRoundTrip) {
  // What a client would send, built directly (floats and bytes have no Lua literal).
  CArgumentArray args;
  args.AddNull();
  args.AddUndefined();
  args.AddBoolean(true);
  args.AddNumber(static_cast<int32_t>(-5));
  args.AddNumber(static_cast<int64_t>(1) << 40);
  args.AddNumber(1.5f);
  args.AddNumber(0.25);
  args.AddString("a\0b", 3);
  const uint8_t raw[] = {0, 255, 7};
  args.AddBytes(raw, sizeof(raw));
  args.AddVector2D({1, 2});
  args.AddVector3D({1, 2, 3});
  args.AddMatrix4x4(CMatrix4x4::Identity());
  auto* pInner = new CArgumentArray();
  pInner->AddNumber(static_cast<int32_t>(1));
  pInner->AddString("s");
  args.Append(pInner);
  auto* pMap = new CArgumentMap();
  pMap->Set("k", new CArgumentInteger(9));
  args.Append(pMap);
  args.AddFunction(nullptr);

  class CRecorder : public CNetworkHandler {
  public:
    void Execute(CBaseObject* pSender, const char* name, const CArgumentArray& received) override {
      m_pSender = pSender;
      m_Name = name;
      for (const auto& value : received)
        m_Seen.push_back(CScriptTestHarness::Describe(value.Get()));
    }
    CBaseObject* m_pSender = nullptr;
    std::string m_Name;
    std::vector<std::string> m_Seen;
  };
  auto* pRecorder = static_cast<CRecorder*>(handlers.AddHandler("all", std::make_unique<CRecorder>(), nullptr));

  CUnlimitedStream body;
  ASSERT_EQ(WriteNetworkEvent(&body, "ALL", args), NETWORK_EVENT_WRITTEN);
  body.Rewind();
  EXPECT_EQ(handlers.ProcessNetworkEvent({clients[0], {}, &body}), 1u);
  EXPECT_EQ(pRecorder->m_pSender, clients[0].Get());
  EXPECT_EQ(pRecorder->m_Name, "ALL");
  std::vector<std::string> expected;
  for (const auto& value : args)
    expected.push_back(CScriptTestHarness::Describe(value.Get()));
  expected.back() = "function:null";
  EXPECT_EQ(pRecorder->m_Seen, expected);

  // From Lua, every Lua-made value arrives in another script's handler unchanged.
  Ok(R"lua(
    local seen
    addNetworkHandler("lua", function(client, ...) seen = table.pack(...) end)
    local m = Matrix4x4()
    assert(net.receive(0, "lua", nil, false, 42, 2^40, 0.5, "z\0z", {1, {2}}, {k = "v"},
                       Vec2(1, 2), Vec3(4, 5, 6), m) == 1)
    assert(seen.n == 11, seen.n)
    assert(seen[1] == nil and seen[2] == false and seen[3] == 42 and seen[4] == 2^40 and seen[5] == 0.5)
    assert(seen[6] == "z\0z" and seen[7][1] == 1 and seen[7][2][1] == 2 and seen[8].k == "v")
    assert(seen[9].x == 1 and seen[9].y == 2 and seen[10].z == 6)
    assert(test.describe(seen[11]) == test.describe(m))
  )lua");
}

TEST_F(NetworkEvents, At255ValuesTheEventIsWholeAndBeyondItIsRefused) {
  Ok(R"lua(
    local t = {}
    for i = 1, 255 do t[i] = i end
    local count
    addNetworkHandler("big", function(client, ...) count = select('#', ...) end)
    triggerNetworkEvent("big", nil, table.unpack(t))
    assert(net.receive(1, "big", table.unpack(t)) == 1)
    assert(count == 255, count)

    t[256] = 256
    local ok, err = pcall(triggerNetworkEvent, "big", nil, table.unpack(t))
    assert(not ok and err == "Too many arguments for network event big (256 given, at most 255)", err)
    -- an array inside the event has the same one-byte count
    ok, err = pcall(triggerNetworkEvent, "big", nil, "first", t)
    assert(not ok and err == "Argument 4 (array) of network event big cannot be sent", err)
    -- values that have no wire form
    ok, err = pcall(triggerNetworkEvent, "big", nil, TestObject(1))
    assert(not ok and err == "Argument 3 (instance) of network event big cannot be sent", err)
  )lua");
  ASSERT_EQ(transport.m_Sent.size(), 1u);
  const std::vector<uint8_t>& body = transport.m_Sent[0].m_Body;
  ASSERT_GT(body.size(), 5u);
  EXPECT_EQ(body[4], 255);  // 03 'b' 'i' 'g', then the count
}

TEST_F(NetworkEvents, RemovalDuringDispatchSkipsLaterHandlersAndDeletesThemAfterwards) {
  Ok(R"lua(
    order = {}
    addNetworkHandler("ev", function()
      order[#order + 1] = "first"
      assert(removeNetworkHandler("ev") == true)
      assert(net.handlers("ev") == 0)
    end)
    addNetworkHandler("ev", function() order[#order + 1] = "second" end)
    assert(net.receive(0, "ev") == 1)
    assert(#order == 1 and order[1] == "first")
    assert(net.receive(0, "ev") == 0)
  )lua");
  EXPECT_EQ(handlers.GetTotalCount(), 0u);
  EXPECT_EQ(handlers.GetIterating(), 0);
  EXPECT_EQ(context.Count("Network event ev not bound serverside"), 1u);
}

TEST_F(NetworkEvents, NestedDispatchAndHandlersAddedDuringDispatch) {
  Ok(R"lua(
    log = {}
    local first = true
    addNetworkHandler("outer", function()
      log[#log + 1] = "outer"
      if not first then return end
      first = false
      -- an event received while another is being handled
      assert(net.receive(1, "inner") == 1)
      -- added now: runs from the next event on
      addNetworkHandler("outer", function() log[#log + 1] = "late" end)
    end)
    addNetworkHandler("inner", function()
      log[#log + 1] = "inner"
      removeNetworkHandler("inner")
    end)
    assert(net.receive(0, "outer") == 1)
    assert(table.concat(log, ",") == "outer,inner", table.concat(log, ","))
    assert(net.handlers("inner") == 0)
    log = {}
    removeNetworkHandler("nothing")
    assert(net.receive(0, "outer") == 2)
    assert(log[1] == "outer" and log[2] == "late", table.concat(log, ","))
  )lua");
  EXPECT_EQ(handlers.GetIterating(), 0);
}

TEST_F(NetworkEvents, ScriptErrorInOneHandlerDoesNotStopTheNext) {
  EXPECT_TRUE(h.Run(R"lua(
    reached = false
    addNetworkHandler("e", function() error("boom") end)
    addNetworkHandler("e", function() reached = true end)
    assert(net.receive(0, "e") == 2)
    assert(reached)
  )lua"))
      << h.GetLog();
  EXPECT_NE(h.GetLog().find("boom"), std::string::npos);
}

// Handlers of different resources under one name.
class CCounting : public CNetworkHandler {
public:
  explicit CCounting(int* pCount) : m_pCount(pCount) {}
  void Execute(CBaseObject*, const char*, const CArgumentArray&) override { ++*m_pCount; }
  int* m_pCount;
};

TEST(NetworkHandlerTable, RemovalIsLimitedToTheCallersResource) {
  CCapturedContext context;
  CNetworkHandlers table;
  CBaseObject resourceA, resourceB;
  int a = 0, b = 0;
  table.AddHandler("Shared", std::make_unique<CCounting>(&a), &resourceA);
  table.AddHandler("shared", std::make_unique<CCounting>(&b), &resourceB);
  EXPECT_FALSE(table.RemoveHandlers("other", &resourceA));
  EXPECT_TRUE(table.RemoveHandlers("SHARED", &resourceA));
  EXPECT_FALSE(table.RemoveHandlers("shared", &resourceA));
  EXPECT_EQ(table.Dispatch(nullptr, "shared", CArgumentArray()), 1u);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  // A caller without a resource removes every handler of the name.
  table.AddHandler("shared", std::make_unique<CCounting>(&a), &resourceA);
  EXPECT_TRUE(table.RemoveHandlers("shared", nullptr));
  EXPECT_EQ(table.GetTotalCount(), 0u);
}

TEST(NetworkHandlerTable, ResourceStopDuringDispatchMarksAndLaterDeletes) {
  CCapturedContext context;
  CNetworkHandlers table;
  CBaseObject resource;
  int later = 0;
  class CStopper : public CNetworkHandler {
  public:
    void Execute(CBaseObject*, const char*, const CArgumentArray&) override {
      m_pOwner->RemoveResourceHandlers(m_pResource);
      EXPECT_EQ(m_pOwner->GetHandlerCount("e"), 1u);  // the other resource's handler
      EXPECT_EQ(m_pOwner->GetTotalCount(), 3u);       // nothing deleted yet
    }
  };
  CBaseObject other;
  int others = 0;
  table.AddHandler("e", std::make_unique<CStopper>(), &resource);
  table.AddHandler("e", std::make_unique<CCounting>(&later), &resource);
  table.AddHandler("e", std::make_unique<CCounting>(&others), &other);
  EXPECT_EQ(table.Dispatch(nullptr, "e", CArgumentArray()), 2u);
  EXPECT_EQ(later, 0);
  EXPECT_EQ(others, 1);
  EXPECT_EQ(table.GetTotalCount(), 1u);
}

TEST_F(NetworkEvents, HostileBodiesNeverRunHandlersWithGarbage) {
  Ok(R"lua(
    hits = 0
    addNetworkHandler("n", function(client, ...) hits = hits + 1 end)
  )lua");
  struct tCase {
    const char* m_pszWhat;
    std::vector<uint8_t> m_Body;
    bool m_bArgumentWarning;
  };
  std::vector<uint8_t> deep;
  for (int i = 0; i < 200; ++i)
    deep.insert(deep.end(), {1, 17});  // count 1, element: an array
  const std::vector<tCase> cases = {
      {"empty body", {}, false},
      {"truncated name", Bytes({5, 'n'}), false},
      {"length prefix runs out", Bytes({0x80}), false},
      {"six length bytes", Bytes({0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 'n'}), false},
      {"huge name length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'n'}), false},
      {"count beyond the elements", Bytes({1, 'n', 3, 4, 1, 0, 0, 0}), true},
      {"truncated integer", Bytes({1, 'n', 1, 4, 1, 0}), true},
      {"truncated string", Bytes({1, 'n', 1, 2, 10, 'a'}), true},
      {"huge string length", Bytes({1, 'n', 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true},
      {"table code", Bytes({1, 'n', 1, 3}), true},
      {"element reference", Bytes({1, 'n', 1, 6, 1, 0, 0, 0}), true},
      {"instance code", Bytes({1, 'n', 1, 7}), true},
      {"reserved vector code", Bytes({1, 'n', 1, 10}), true},
      {"script reference codes", Bytes({1, 'n', 2, 13, 14}), true},
      {"squirrel reference code", Bytes({1, 'n', 1, 20}), true},
      {"unknown code", Bytes({1, 'n', 1, 200}), true},
      {"map with a huge count", Bytes({1, 'n', 1, 18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true},
      {"nesting far too deep", Concat({Bytes({1, 'n'}), deep}), true},
  };
  for (const tCase& c : cases) {
    const size_t before = context.Count("Failed to read network arguments for network event n.");
    EXPECT_EQ(Receive(clients[0], c.m_Body), 0u) << c.m_pszWhat;
    EXPECT_EQ(context.Count("Failed to read network arguments for network event n."),
              before + (c.m_bArgumentWarning ? 1 : 0))
        << c.m_pszWhat;
  }
  EXPECT_NE(context.GetLog().find("CArgument::Create(ARGUMENT_NETOBJECT) - Failed. (Argument 1 of 1)"),
            std::string::npos);
  Ok("assert(hits == 0, hits)");

  // A name alone (the count byte missing) is an event without values.
  EXPECT_EQ(Receive(clients[0], Bytes({1, 'n'})), 1u);
  // Bytes after the array are ignored.
  EXPECT_EQ(Receive(clients[0], Bytes({1, 'n', 0, 99, 98})), 1u);
  Ok("assert(hits == 2, hits)");

  // Random bodies, some starting with a valid name: never a crash.
  std::mt19937 random(12345);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> body(random() % 64);
    for (auto& byte : body)
      byte = static_cast<uint8_t>(random());
    if (i % 2 && body.size() >= 2) {
      body[0] = 1;
      body[1] = 'n';
    }
    Receive(clients[1], body);
  }
  EXPECT_EQ(handlers.GetIterating(), 0);
}

TEST_F(NetworkEvents, UnboundEventIsReportedWithControlBytesMasked) {
  EXPECT_EQ(Receive(clients[0], Concat({Bytes({5}), Bytes("Ghost"), Bytes({0})})), 0u);
  EXPECT_EQ(context.Count("Network event Ghost not bound serverside"), 1u);
  EXPECT_EQ(Receive(clients[0], Concat({Bytes({6}), Bytes("a\nb\x1b[c"), Bytes({0})})), 0u);
  EXPECT_EQ(context.Count("Network event a?b?[c not bound serverside"), 1u);
}

}  // namespace
