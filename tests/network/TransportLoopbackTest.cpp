// The transport over loopback with real ENet clients, in both threading modes.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include "NetTestSupport.h"
#include "Network/Packet.h"
#include "RavlinProtocol/Query.h"

using namespace Corvel3D;
using namespace NetTest;
using RavlinProtocol::Client;
using Bytes = std::vector<uint8_t>;

namespace {

// A plain UDP socket that talks to the server while the test keeps pumping it.
class CUdpProbe {
public:
  explicit CUdpProbe(uint16_t port) : m_Fd(socket(AF_INET, SOCK_DGRAM, 0)) {
    m_Target.sin_family = AF_INET;
    m_Target.sin_port = htons(port);
    m_Target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~CUdpProbe() { close(m_Fd); }
  void Send(const Bytes& datagram) {
    sendto(m_Fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&m_Target), sizeof(m_Target));
  }
  std::optional<Bytes> Receive(CRecordingServer& server, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      server.UpdateNetwork();
      pollfd p{m_Fd, POLLIN, 0};
      if (poll(&p, 1, 2) == 1) {
        Bytes buffer(65536);
        ssize_t n = recv(m_Fd, buffer.data(), buffer.size(), 0);
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
      }
    }
    return std::nullopt;
  }

private:
  int m_Fd;
  sockaddr_in m_Target{};
};

Bytes Body(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

}  // namespace

class Transport : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    m_Port = m_Server.Listen(GetParam());
    ASSERT_NE(m_Port, 0);
    ASSERT_EQ(m_Server.GetNetSystem()->IsMultithreaded(), GetParam());
    ASSERT_EQ(m_Server.GetNetSystem()->GetState(), CENetSystem::STATE_LISTENING);
  }

  void* ConnectedPeer(Client& client) {
    EXPECT_TRUE(ConnectClient(m_Server, client, m_Port));
    return m_Server.m_Connected.empty() ? nullptr : m_Server.m_Connected.back();
  }

  bool WaitReceived(size_t count) {
    return PumpUntil(m_Server, m_Clients, [&] { return m_Server.m_Received.size() >= count; });
  }

  CRecordingServer m_Server;
  uint16_t m_Port = 0;
  std::vector<Client*> m_Clients;
};

TEST_P(Transport, FramedMessagesBothWays) {
  Client client;
  m_Clients = {&client};
  void* peer = ConnectedPeer(client);
  ASSERT_NE(peer, nullptr);

  // To the server: an 8-byte message, a body, and frames that must be dropped.
  ASSERT_TRUE(client.Send(3));
  ASSERT_TRUE(client.SendRaw(Body({0x02, 0x34, 0x52, 0x54, 9, 0, 0})));     // 7 bytes
  ASSERT_TRUE(client.SendRaw(Body({0x02, 0x34, 0x52, 0x00, 9, 0, 0, 0})));  // wrong magic
  ASSERT_TRUE(client.Send(6, Body({4, 0, 0, 0, 'h', 'e', 'y', '!'}), 5));
  ASSERT_TRUE(WaitReceived(2));
  PumpFor(m_Server, m_Clients, 30ms);
  ASSERT_EQ(m_Server.m_Received.size(), 2u);
  EXPECT_EQ(m_Server.m_Received[0].id, 3u);
  EXPECT_TRUE(m_Server.m_Received[0].body.empty());
  EXPECT_EQ(m_Server.m_Received[0].peer, peer);
  EXPECT_EQ(m_Server.m_Received[1].id, 6u);
  EXPECT_EQ(m_Server.m_Received[1].body, Body({4, 0, 0, 0, 'h', 'e', 'y', '!'}));

  // To the client: reliable on channel 200 (large, fragmented), unsequenced on channel 3.
  Packet big(8);
  Bytes payload(100000);
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i * 7);
  CBinaryWriter(&big).Write(payload.data(), payload.size());
  ASSERT_TRUE(m_Server.SendPacket(peer, &big, PACKET_FLAG_RELIABLE, 200));
  Packet small(104);
  CBinaryWriter(&small).WriteUInt8(9);
  ASSERT_TRUE(m_Server.SendPacket(peer, &small, PACKET_FLAG_UNSEQUENCED, 3));

  std::optional<RavlinProtocol::Message> m;
  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] { return client.Inbox().size() >= 2; }));
  for (auto& message : client.Inbox()) {
    if (message.id == 8) {
      EXPECT_EQ(message.channel, 200);
      EXPECT_EQ(message.flags, RavlinProtocol::kReliable);
      EXPECT_EQ(message.body, payload);
    } else {
      EXPECT_EQ(message.id, 104u);
      EXPECT_EQ(message.channel, 3);
      EXPECT_EQ(message.flags, RavlinProtocol::kUnsequenced);
      EXPECT_EQ(message.body, Body({9}));
    }
  }
  EXPECT_EQ(client.GetUnframedCount(), 0u);
}

// A frame's sync for one client easily spans several datagrams: it must stay unreliable
// (no reliable window, no resends of stale state), arrive whole and keep its order.
TEST_P(Transport, UnreliableMessagesLongerThanADatagramStayUnreliable) {
  Client client;
  m_Clients = {&client};
  void* peer = ConnectedPeer(client);
  ASSERT_NE(peer, nullptr);

  constexpr size_t kMessages = 20;
  std::vector<Bytes> sent;
  for (size_t i = 0; i < kMessages; ++i) {
    Bytes payload(2000 + i * 700);
    for (size_t j = 0; j < payload.size(); ++j)
      payload[j] = static_cast<uint8_t>(i * 31 + j * 7);
    Packet p(51);
    CBinaryWriter(&p).Write(payload.data(), payload.size());
    ASSERT_TRUE(m_Server.SendPacket(peer, &p, PACKET_FLAG_NONE, 2));
    sent.push_back(std::move(payload));
  }

  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] { return client.Inbox().size() >= kMessages; }));
  ASSERT_EQ(client.Inbox().size(), kMessages);
  for (size_t i = 0; i < kMessages; ++i) {
    const auto& message = client.Inbox()[i];
    EXPECT_EQ(message.id, 51u);
    EXPECT_EQ(message.channel, 2);
    EXPECT_EQ(message.flags, 0u) << "message " << i << " arrived reliable";
    EXPECT_EQ(message.body, sent[i]) << "message " << i;
  }
}

TEST_P(Transport, SendsKeepCallOrderAndBroadcastReachesEveryPeer) {
  Client a, b;
  m_Clients = {&a, &b};
  void* peerA = ConnectedPeer(a);
  ASSERT_NE(ConnectedPeer(b), nullptr);

  for (uint32_t i = 0; i < 200; ++i) {
    Packet p(7);
    CBinaryWriter(&p).WriteUInt32(i);
    ASSERT_TRUE(m_Server.SendPacket(peerA, &p, PACKET_FLAG_RELIABLE, 1));
  }
  Packet everyone(29);
  CBinaryWriter(&everyone).WriteString("name");
  ASSERT_TRUE(m_Server.SendEveryonePacket(&everyone, PACKET_FLAG_RELIABLE, 7));

  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] { return a.Inbox().size() >= 201 && b.Inbox().size() >= 1; }));
  for (uint32_t i = 0; i < 200; ++i) {
    const auto& message = a.Inbox()[i];
    ASSERT_EQ(message.id, 7u);
    ASSERT_EQ(message.body, Body({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0}));
  }
  EXPECT_EQ(a.Inbox()[200].id, 29u);
  EXPECT_EQ(b.Inbox()[0].id, 29u);
  EXPECT_EQ(b.Inbox()[0].channel, 7);
}

TEST_P(Transport, DisconnectReasonsBothWaysAndMessagesBeforeAKickArrive) {
  Client kicked, leaving;
  m_Clients = {&kicked, &leaving};
  void* kickedPeer = ConnectedPeer(kicked);
  void* leavingPeer = ConnectedPeer(leaving);
  ASSERT_NE(kickedPeer, nullptr);
  ASSERT_NE(leavingPeer, nullptr);

  // A message sent right before the disconnect is delivered first.
  Packet notice(6);
  CBinaryWriter(&notice).WriteString("bye");
  m_Server.SendPacket(kickedPeer, &notice, PACKET_FLAG_RELIABLE, 0);
  m_Server.DisconnectPeer(kickedPeer, 7);
  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] { return kicked.IsDisconnected(); }));
  EXPECT_EQ(kicked.GetDisconnectReason(), 7u);
  ASSERT_EQ(kicked.Inbox().size(), 1u);
  EXPECT_EQ(kicked.Inbox()[0].id, 6u);

  leaving.Send(16, Body({6, 0, 0, 0}));
  leaving.StartDisconnect(77);
  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] {
    for (auto& [peer, reason] : m_Server.m_Disconnected)
      if (peer == leavingPeer && reason == 77)
        return true;
    return false;
  }));
  ASSERT_FALSE(m_Server.m_Received.empty());
  EXPECT_EQ(m_Server.m_Received.back().id, 16u);
}

TEST_P(Transport, RefusedConnectionIsDisconnected) {
  m_Server.m_bAccept = false;
  Client client;
  m_Clients = {&client};
  ASSERT_TRUE(client.StartConnect("127.0.0.1", m_Port));
  ASSERT_TRUE(PumpUntil(m_Server, m_Clients, [&] { return client.IsDisconnected(); }));
  EXPECT_EQ(m_Server.m_Connected.size(), 1u);
}

TEST_P(Transport, PeerAddressAndPing) {
  Client client;
  m_Clients = {&client};
  void* peer = ConnectedPeer(client);
  ASSERT_NE(peer, nullptr);
  CIPAddress address;
  ASSERT_TRUE(m_Server.GetPeerIP(peer, address));
  EXPECT_TRUE(address.IsLoopback());
  EXPECT_EQ(address.GetPort(), client.GetLocalPort());
  char text[32];
  ASSERT_TRUE(m_Server.GetPeerIP(peer, text, sizeof(text)));
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_LT(m_Server.GetLastPing(peer), 0xFFFFFFFFu);
  EXPECT_EQ(m_Server.GetLastPing(nullptr), 0xFFFFFFFFu);
}

TEST_P(Transport, BroadcastWithoutPeersSucceedsAndEmptyMessagesAreRefused) {
  Packet p(21);
  EXPECT_TRUE(m_Server.SendEveryonePacket(&p, PACKET_FLAG_RELIABLE, 8));
  m_Server.UpdateNetwork();

  Client client;
  m_Clients = {&client};
  void* peer = ConnectedPeer(client);
  ASSERT_NE(peer, nullptr);
  Packet empty;
  EXPECT_FALSE(m_Server.SendPacket(peer, &empty, PACKET_FLAG_RELIABLE, 0));
  EXPECT_FALSE(m_Server.SendEveryonePacket(&empty, PACKET_FLAG_RELIABLE, 0));
  ASSERT_TRUE(m_Server.SendPacket(peer, &p, PACKET_FLAG_RELIABLE, 0));
  ASSERT_TRUE(client.WaitFor(21, 0ms) || PumpUntil(m_Server, m_Clients, [&] { return !client.Inbox().empty(); }));
  EXPECT_EQ(client.Inbox().front().id, 21u);
}

TEST_P(Transport, QueriesAreAnsweredOnTheGamePort) {
  {
    CAutoLock lock(m_Server.m_Query.GetLock());
    tQuerySnapshot& s = *m_Server.m_Query.GetSnapshot();
    s.m_ucGame = 1;
    s.SetServerName("Loopback");
    s.AddClient(3, "Ann");
    s.AddRule("Version", "1.5.12");
  }
  // A client stays connected while queries come in on the same port.
  Client client;
  m_Clients = {&client};
  ASSERT_NE(ConnectedPeer(client), nullptr);

  CUdpProbe probe(m_Port);
  probe.Send(RavlinProtocol::BuildQuery({}));
  std::optional<Bytes> answer = probe.Receive(m_Server, 2000ms);
  ASSERT_TRUE(answer.has_value());
  RavlinProtocol::QueryReply reply;
  ASSERT_TRUE(RavlinProtocol::ParseQueryReply(*answer, reply));
  EXPECT_EQ(reply.game, 1);
  EXPECT_EQ(reply.serverName, "Loopback");
  ASSERT_EQ(reply.playerList.size(), 1u);
  EXPECT_EQ(reply.playerList[0].second, "Ann");
  ASSERT_EQ(reply.rules.size(), 1u);

  // Malformed: consumed, no answer, not passed to ENet.
  probe.Send({0xFF, 0xFF, 'T', 'G', 'P', 0});
  EXPECT_FALSE(probe.Receive(m_Server, 100ms).has_value());

  // A query sent from the client's own ENet socket is answered too, and the
  // connection carries on.
  ASSERT_TRUE(client.SendDatagram(RavlinProtocol::BuildQuery({.kind = 2})));
  ASSERT_TRUE(client.Send(3));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_TRUE(client.IsConnected());
}

// Queries and game traffic mixed on the port: the network thread answers queries as they
// come and leaves every game datagram to ENet, so both streams arrive whole and in order.
TEST_P(Transport, QueriesBetweenGameTrafficAreAllAnsweredAndNoMessageIsLost) {
  m_Server.m_Query.SetLimits({0, 0, 0});
  Client client;
  m_Clients = {&client};
  ASSERT_NE(ConnectedPeer(client), nullptr);
  CUdpProbe probe(m_Port);
  constexpr uint32_t kRounds = 40;
  size_t answers = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    probe.Send(RavlinProtocol::BuildQuery({}));
    ASSERT_TRUE(client.Send(6, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&i), sizeof(i)), 0,
                            RavlinProtocol::kReliable));
    client.Flush();
    probe.Send(RavlinProtocol::BuildQuery({}));
    answers += probe.Receive(m_Server, 1000ms).has_value();
  }
  while (answers < 2 * kRounds && probe.Receive(m_Server, 500ms).has_value())
    ++answers;
  EXPECT_EQ(answers, 2 * kRounds);
  ASSERT_TRUE(WaitReceived(kRounds));
  for (uint32_t i = 0; i < kRounds; ++i) {
    ASSERT_EQ(m_Server.m_Received[i].body.size(), sizeof(i));
    uint32_t value = 0;
    std::memcpy(&value, m_Server.m_Received[i].body.data(), sizeof(value));
    EXPECT_EQ(value, i);
  }
  EXPECT_TRUE(client.IsConnected());
}

// The snapshot keeps only the rules that fit a sane reply, so even a server with 256 long
// rules (130 KB, more than one datagram could carry) answers with one small datagram.
TEST_P(Transport, RepliesStayWithinOneSmallDatagram) {
  size_t kept = 0;
  {
    CAutoLock lock(m_Server.m_Query.GetLock());
    tQuerySnapshot& s = *m_Server.m_Query.GetSnapshot();
    for (int i = 0; i < 256; ++i)
      kept += s.AddRule(std::string(255, 'k'), std::string(255, 'v')) ? 1 : 0;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 256u);
  CUdpProbe probe(m_Port);
  probe.Send(RavlinProtocol::BuildQuery({}));
  const auto reply = probe.Receive(m_Server, 2000ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LE(reply->size(), 1024u + tQuerySnapshot::MAX_RULE_BYTES);
  RavlinProtocol::QueryReply parsed;
  ASSERT_TRUE(RavlinProtocol::ParseQueryReply(*reply, parsed));
  EXPECT_EQ(parsed.rules.size(), kept);
}

TEST_P(Transport, UnhandledMarkedDatagramsGoToENetAndAreRejected) {
  m_Server.m_bAnswerQueries = false;
  CUdpProbe probe(m_Port);
  probe.Send({0xFF, 0xFF, 'T', 'G', 'P', 0, 1, 1, 0});
  probe.Send(Bytes(5000, 0xAB));  // larger than ENet's receive buffer
  probe.Send({0xFF});
  PumpUntil(
      m_Server, {}, [&] { return m_Server.m_DatagramsOffered.load() >= 1; }, 1000ms);
  EXPECT_EQ(m_Server.m_DatagramsOffered.load(), 1);
  EXPECT_FALSE(probe.Receive(m_Server, 50ms).has_value());

  // The port keeps working.
  Client client;
  m_Clients = {&client};
  ASSERT_NE(ConnectedPeer(client), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, Transport, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Multithreaded" : "SingleThreaded"; });

TEST(TransportSetup, BindFailures) {
  CRecordingServer first;
  uint16_t port = first.Listen(false);
  ASSERT_NE(port, 0);
  CRecordingServer second;
  EXPECT_FALSE(second.InitAsServer(port, "127.0.0.1", false));
  CRecordingServer third;
  EXPECT_FALSE(third.InitAsServer(0, "no-such-host.invalid", false));
  EXPECT_EQ(third.GetNetSystem()->GetState(), CENetSystem::STATE_IDLE);
  Packet p(1);
  EXPECT_FALSE(third.SendPacket(nullptr, &p, PACKET_FLAG_RELIABLE, 0));
}

TEST(TransportSetup, ClientModeConnectsSendsAndLeaves) {
  CRecordingServer server;
  uint16_t port = server.Listen(true);
  ASSERT_NE(port, 0);

  struct CClientSink : CNetCompatibilityShim {
    void OnFinishConnecting() override { ++m_Finished; }
    bool OnPlayerConnect(void*) override {
      ++m_Connects;
      return true;
    }
    void ProcessPacket(const tPeerInfo&, uint32_t id, Stream*) override { m_Ids.push_back(id); }
    std::atomic<int> m_Finished{0}, m_Connects{0};
    std::vector<uint32_t> m_Ids;
  } sink;
  CENetSystem* system = sink.GetNetSystem();
  ASSERT_TRUE(system->Connect("127.0.0.1", port));
  EXPECT_EQ(system->GetState(), CENetSystem::STATE_CONNECTING);

  auto pump = [&](const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      server.UpdateNetwork();
      sink.UpdateNetwork();
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  };
  ASSERT_TRUE(pump([&] { return sink.m_Connects == 1 && !server.m_Connected.empty(); }));
  EXPECT_EQ(sink.m_Finished, 1);
  EXPECT_EQ(system->GetState(), CENetSystem::STATE_CONNECTED);

  Packet hello(3);
  ASSERT_TRUE(sink.SendEveryonePacket(&hello, PACKET_FLAG_RELIABLE, 0));
  ASSERT_TRUE(pump([&] { return !server.m_Received.empty(); }));
  EXPECT_EQ(server.m_Received[0].id, 3u);

  Packet welcome(14);
  server.SendPacket(server.m_Connected[0], &welcome, PACKET_FLAG_RELIABLE, 0);
  ASSERT_TRUE(pump([&] { return !sink.m_Ids.empty(); }));
  EXPECT_EQ(sink.m_Ids[0], 14u);

  // Leaving waits for the server's confirmation; keep the server running meanwhile.
  std::atomic<bool> stop{false};
  std::thread serverFrames([&] {
    while (!stop) {
      server.UpdateNetwork();
      std::this_thread::sleep_for(1ms);
    }
  });
  system->Disconnect(nullptr, 6);
  stop = true;
  serverFrames.join();
  EXPECT_EQ(system->GetState(), CENetSystem::STATE_DISCONNECTED);
  ASSERT_TRUE(pump([&] { return !server.m_Disconnected.empty(); }));
  EXPECT_EQ(server.m_Disconnected[0].second, 6u);
}
