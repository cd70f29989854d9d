// Network events over the real transport: two game clients on loopback, one
// sends an event, a Lua handler answers it to that client alone and to
// everyone.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/NetworkEventRouter.h"
#include "Multiplayer/NetworkEvents.h"
#include "Multiplayer/NetworkHandlers.h"
#include "NetEventTestSupport.h"
#include "Network/CNetCompatibilityShim.h"
#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Wire.h"

using namespace Corvel3D;
using namespace NetEventTest;

namespace {

// The smallest server that admits every peer as a client and hands network
// events to the router.
class CEventServer : public CNetCompatibilityShim {
public:
  CEventServer() {
    m_Manager.SetServer(true);
    m_Manager.SetTransport(GetNetSystem());
    m_Handlers.SetResolver(&m_Manager);
  }
  ~CEventServer() override {
    m_Handlers.Clear();
    ShutdownNetwork();
  }

  bool OnPlayerConnect(void* peer) override {
    auto pClient = Strong<CNetMachine>::Adopt(new CNetMachine(&m_Manager));
    pClient->m_pPeer = peer;
    pClient->m_iIndex = static_cast<int32_t>(m_Clients.size());
    m_Clients[peer] = pClient;
    return true;
  }
  void OnPlayerDisconnect(void* peer, uint32_t) override { m_Clients.erase(peer); }
  void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody) override {
    const auto it = m_Clients.find(peer.m_pPeer);
    if (id == NETMSG_NETWORK_EVENT && it != m_Clients.end())
      m_Handlers.ProcessNetworkEvent({it->second, peer, pBody});
  }

  CNetObjectMgr m_Manager;
  CNetworkHandlers m_Handlers;
  CNetworkEventRouter m_Router{&m_Manager, &m_Handlers};
  std::map<void*, Strong<CNetMachine>> m_Clients;
};

std::vector<uint8_t> EventBody(const std::string& name, const std::string& text) {
  RavlinProtocol::BodyWriter body;
  body.String(name).U8(1).U8(ARGUMENT_STRING).String(text);
  return body.Take();
}

// Name and the one string value of a received event body.
std::pair<std::string, std::string> ReadEvent(const RavlinProtocol::Message& message) {
  RavlinProtocol::BodyReader reader(message.body);
  std::string name, text;
  uint8_t count = 0, type = 0;
  reader.String(name);
  reader.U8(count);
  if (count == 1 && reader.U8(type) && type == ARGUMENT_STRING)
    reader.String(text);
  return {name, text};
}

TEST(NetworkEventLoopback, ClientEventIsAnsweredToTheSenderAndToEveryone) {
  CCapturedContext context;
  RavlinProtocol::InitialiseENet();
  CEventServer server;
  CScriptTestHarness h(LuaWith([&](ReflectedNamespace* pGlobal) {
    server.m_Manager.m_pClientClass = pGlobal->NewClass("Client");
    RegisterNetworkEventFunctions(pGlobal, &server.m_Router);
  }));
  // The handlers let go of their functions while the engine still runs.
  struct tClearOnExit {
    CNetworkHandlers& m_Handlers;
    ~tClearOnExit() { m_Handlers.Clear(); }
  } clearOnExit{server.m_Handlers};
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  ASSERT_TRUE(h.Run(R"lua(
    addNetworkHandler("Hello", function(client, text)
      triggerNetworkEvent("reply", client, "hi " .. text)
      triggerNetworkEvent("news", nil, text .. " joined")
    end)
  )lua"))
      << h.GetLog();

  ASSERT_TRUE(server.InitAsServer(0, "127.0.0.1", false));
  const uint16_t port = server.GetNetSystem()->GetPort();
  RavlinProtocol::Client alice, bob;
  ASSERT_TRUE(alice.StartConnect("127.0.0.1", port));
  ASSERT_TRUE(bob.StartConnect("127.0.0.1", port));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!alice.IsConnected() || !bob.IsConnected() || server.m_Clients.size() < 2) &&
         std::chrono::steady_clock::now() < deadline) {
    server.UpdateNetwork();
    alice.Service(1);
    bob.Service(1);
  }
  ASSERT_EQ(server.m_Clients.size(), 2u);

  ASSERT_TRUE(alice.Send(NETMSG_NETWORK_EVENT, EventBody("hello", "alice"), NETWORK_EVENT_CHANNEL));
  alice.Flush();
  std::optional<RavlinProtocol::Message> reply, aliceNews, bobNews;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!reply || !aliceNews || !bobNews) && std::chrono::steady_clock::now() < until) {
    server.UpdateNetwork();
    alice.Service(1);
    bob.Service(1);
    while (auto message = alice.Pop())
      (ReadEvent(*message).first == "reply" ? reply : aliceNews) = message;
    while (auto message = bob.Pop())
      bobNews = message;
  }
  ASSERT_TRUE(reply && aliceNews && bobNews) << h.GetLog() << context.GetLog();
  EXPECT_EQ(reply->id, NETMSG_NETWORK_EVENT);
  EXPECT_EQ(reply->channel, NETWORK_EVENT_CHANNEL);
  EXPECT_EQ(reply->flags & RavlinProtocol::kReliable, RavlinProtocol::kReliable);
  EXPECT_EQ(ReadEvent(*reply), std::make_pair(std::string("reply"), std::string("hi alice")));
  EXPECT_EQ(ReadEvent(*aliceNews), std::make_pair(std::string("news"), std::string("alice joined")));
  EXPECT_EQ(ReadEvent(*bobNews), std::make_pair(std::string("news"), std::string("alice joined")));
  EXPECT_TRUE(h.GetMessages(LOGTYPE_ERROR).empty()) << h.GetLog();
}

}  // namespace
