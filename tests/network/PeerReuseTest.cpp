// A peer slot that ENet hands to a new client while the main thread still has the old
// client's events queued, or still means the old client when it sends or disconnects.

#include <gtest/gtest.h>

#include <enet/enet.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Engine/CorvelStream.h"
#include "Network/CNetCompatibilityShim.h"
#include "Network/Packet.h"
#include "RavlinProtocol/Client.h"

using namespace Corvel3D;
using namespace std::chrono_literals;
using RavlinProtocol::Client;

namespace {

// Every event the sink sees, in order, with the connection the transport names.
struct tLogEntry {
  char kind;  // 'c' connect, 'm' message, 'd' disconnect
  void* peer;
  uint32_t connection;
  uint32_t value;  // message id or disconnect reason
  std::string text;

  bool operator==(const tLogEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const tLogEntry& e) {
  return out << e.kind << " peer=" << e.peer << " conn=" << e.connection << " value=" << e.value << " '" << e.text
             << "'";
}

class CLoggingServer : public CNetCompatibilityShim {
public:
  ~CLoggingServer() override { ShutdownNetwork(); }

  bool OnPlayerConnect(void* peer) override {
    m_Log.push_back({'c', peer, GetNetSystem()->GetConnectionId(peer), 0, {}});
    return true;
  }
  void OnPlayerDisconnect(void* peer, uint32_t reason) override {
    m_Log.push_back({'d', peer, GetNetSystem()->GetConnectionId(peer), reason, {}});
  }
  void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody) override {
    auto rest = GetRemainingBytes(pBody);
    m_Log.push_back({'m', peer.m_pPeer, peer.m_uiConnection, id, std::string(rest.begin(), rest.end())});
    EXPECT_EQ(peer.m_ullData, 0u);
  }

  size_t Count(char kind) const {
    size_t n = 0;
    for (const tLogEntry& e : m_Log)
      n += e.kind == kind;
    return n;
  }

  std::vector<tLogEntry> m_Log;
};

bool WaitUntil(const std::function<void()>& step, const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    step();
  }
  return true;
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

void SendText(CNetCompatibilityShim& server, void* peer, uint32_t id, const std::string& text) {
  Packet packet(id);
  packet.Write(text.data(), text.size());
  EXPECT_TRUE(server.SendPacket(peer, &packet, PACKET_FLAG_RELIABLE, 0));
}

// Everything the client sent has been acknowledged by the server's host.
bool AllAcknowledged(Client& client) {
  ENetPeer* pPeer = client.GetPeer();
  return pPeer != nullptr && enet_list_empty(&pPeer->outgoingCommands) && enet_list_empty(&pPeer->sentReliableCommands);
}

ENetEvent MakeEvent(ENetEventType type, ENetPeer* pPeer, uint32_t data = 0, const std::string& body = {}) {
  ENetEvent event{};
  event.type = type;
  event.peer = pPeer;
  event.data = data;
  if (type == ENET_EVENT_TYPE_RECEIVE) {
    std::vector<uint8_t> bytes = {0x02, 0x34, 0x52, 0x54, 6, 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    event.packet = enet_packet_create(bytes.data(), bytes.size(), 0);
  }
  return event;
}

}  // namespace

TEST(PeerReuse, EventsOfAnEndedConnectionNeverReachItsSlotsNextOwner) {
  CLoggingServer server;
  ASSERT_TRUE(server.InitAsServer(0, "127.0.0.1", false));
  CENetSystem& net = *server.GetNetSystem();
  ENetPeer* pSlot = &net.GetHost()->peers[3];

  ENetEvent connectOld = MakeEvent(ENET_EVENT_TYPE_CONNECT, pSlot);
  net.ProcessEvent(connectOld, 6);
  ENetEvent disconnectOld = MakeEvent(ENET_EVENT_TYPE_DISCONNECT, pSlot, 5);
  net.ProcessEvent(disconnectOld, 6);
  EXPECT_EQ(net.GetConnectionId(pSlot), 0u);

  ENetEvent connectNew = MakeEvent(ENET_EVENT_TYPE_CONNECT, pSlot);
  net.ProcessEvent(connectNew, 7);
  EXPECT_EQ(net.GetConnectionId(pSlot), 7u);

  // Late traffic of the first connection: dropped, and its packets freed.
  ENetEvent lateMessage = MakeEvent(ENET_EVENT_TYPE_RECEIVE, pSlot, 0, "old");
  net.ProcessEvent(lateMessage, 6);
  ENetEvent lateDisconnect = MakeEvent(ENET_EVENT_TYPE_DISCONNECT, pSlot, 9);
  net.ProcessEvent(lateDisconnect, 6);

  ENetEvent message = MakeEvent(ENET_EVENT_TYPE_RECEIVE, pSlot, 0, "new");
  net.ProcessEvent(message, 7);
  ENetEvent disconnect = MakeEvent(ENET_EVENT_TYPE_DISCONNECT, pSlot, 4);
  net.ProcessEvent(disconnect, 7);
  ENetEvent afterEnd = MakeEvent(ENET_EVENT_TYPE_RECEIVE, pSlot, 0, "gone");
  net.ProcessEvent(afterEnd, 7);

  const std::vector<tLogEntry> expected = {
      {'c', pSlot, 6, 0, {}},    {'d', pSlot, 6, 5, {}}, {'c', pSlot, 7, 0, {}},
      {'m', pSlot, 7, 6, "new"}, {'d', pSlot, 7, 4, {}},
  };
  EXPECT_EQ(server.m_Log, expected);
  EXPECT_EQ(net.GetConnectionId(pSlot), 0u);
  EXPECT_EQ(net.GetConnectionId(nullptr), 0u);
}

TEST(PeerReuse, MainThreadBehindTheNetworkThreadKeepsConnectionsApart) {
  CLoggingServer server;
  ASSERT_TRUE(server.InitAsServer(0, "127.0.0.1", true));
  ASSERT_TRUE(server.GetNetSystem()->IsMultithreaded());
  const uint16_t port = server.GetNetSystem()->GetPort();

  Client first, second;
  ASSERT_TRUE(first.StartConnect("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil(
      [&] {
        server.UpdateNetwork();
        first.Service(1);
      },
      [&] { return first.IsConnected() && server.Count('c') == 1; }));
  void* peer = server.m_Log[0].peer;
  const uint32_t firstConnection = server.m_Log[0].connection;
  ASSERT_NE(firstConnection, 0u);

  // From here the main thread sleeps through a whole client change on the slot:
  // the first client says something and leaves, the second takes its slot and talks.
  ASSERT_TRUE(first.Send(6, Text("first")));
  first.StartDisconnect(5);
  ASSERT_TRUE(WaitUntil([&] { first.Service(1); }, [&] { return first.IsDisconnected(); }));
  ASSERT_TRUE(second.StartConnect("127.0.0.1", port));
  ASSERT_TRUE(WaitUntil([&] { second.Service(1); }, [&] { return second.IsConnected(); }));
  ASSERT_TRUE(second.Send(6, Text("second")));
  ASSERT_TRUE(WaitUntil([&] { second.Service(1); }, [&] { return AllAcknowledged(second); }));

  // Still meaning the first client: none of this may reach the second one.
  SendText(server, peer, 6, "for the first");
  CIPAddress address;
  EXPECT_FALSE(server.GetPeerIP(peer, address));
  EXPECT_EQ(server.GetLastPing(peer), 0xFFFFFFFFu);
  server.DisconnectPeer(peer, 1);

  // Now the main thread catches up, in order and with each event's own connection.
  ASSERT_TRUE(WaitUntil(
      [&] {
        server.UpdateNetwork();
        second.Service(1);
      },
      [&] { return server.Count('m') == 2; }));
  ASSERT_EQ(server.m_Log.size(), 5u);
  const uint32_t secondConnection = server.m_Log[3].connection;
  EXPECT_NE(secondConnection, 0u);
  EXPECT_NE(secondConnection, firstConnection);
  const std::vector<tLogEntry> expected = {
      {'c', peer, firstConnection, 0, {}},        {'m', peer, firstConnection, 6, "first"},
      {'d', peer, firstConnection, 5, {}},        {'c', peer, secondConnection, 0, {}},  // the same slot, reused
      {'m', peer, secondConnection, 6, "second"},
  };
  EXPECT_EQ(server.m_Log, expected);
  EXPECT_TRUE(server.GetPeerIP(peer, address));

  // The second client got nothing meant for the first and is still connected: a
  // message sent now arrives first on the channel, and the server can still answer.
  SendText(server, peer, 29, "for the second");
  auto received = second.WaitFor(29);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(second.Inbox().empty());
  ASSERT_TRUE(second.Send(6, Text("still here")));
  ASSERT_TRUE(WaitUntil(
      [&] {
        server.UpdateNetwork();
        second.Service(1);
      },
      [&] { return server.Count('m') == 3; }));
  SendText(server, peer, 17, "answer");
  EXPECT_TRUE(second.WaitFor(17).has_value());
  EXPECT_FALSE(second.IsDisconnected());
}
