// What the transport holds in memory: ENet's heap blocks and every peer's queues, as the
// server's metrics report them.

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "Network/CENetSystemStats.h"
#include "Network/Packet.h"

using namespace Corvel3D;
using namespace NetTest;
using RavlinProtocol::Client;

namespace {

void SendReliable(CRecordingServer& server, void* peer, size_t count, size_t bytes) {
  for (size_t i = 0; i < count; ++i) {
    Packet packet(100);
    std::vector<uint8_t> body(bytes, static_cast<uint8_t>(i));
    CBinaryWriter(&packet).Write(body.data(), body.size());
    ASSERT_TRUE(server.SendPacket(peer, &packet, PACKET_FLAG_RELIABLE, 1));
  }
}

}  // namespace

// Every block ENet takes is counted, and every one comes back once the hosts are gone.
TEST(TransportMemory, ENetAllocationsAreCountedAndAllReturned) {
  InitialiseENetOnce();
  const tENetAllocationStats before = GetENetAllocationStats();
  {
    CRecordingServer server;
    const uint16_t port = server.Listen(false);
    ASSERT_NE(port, 0);
    Client client;
    ASSERT_TRUE(ConnectClient(server, client, port));
    SendReliable(server, server.m_Connected.back(), 20, 3000);
    ASSERT_TRUE(PumpUntil(server, {&client}, [&] { return client.Inbox().size() >= 20; }));

    const tENetAllocationStats during = GetENetAllocationStats();
    EXPECT_GT(during.m_ullLive, before.m_ullLive);
    // At least the channels of both ends of the connection (255 each).
    EXPECT_GT(during.m_ullLiveBytes, before.m_ullLiveBytes + 2 * 255 * sizeof(ENetChannel));
    EXPECT_GE(during.m_ullAllocations, before.m_ullAllocations + 40);  // a packet and its data per message
  }
  const tENetAllocationStats after = GetENetAllocationStats();
  EXPECT_EQ(after.m_ullLive, before.m_ullLive);
  EXPECT_EQ(after.m_ullLiveBytes, before.m_ullLiveBytes);
}

class TransportQueues : public ::testing::TestWithParam<bool> {};

// Reliable messages stay queued (waiting to be sent or acknowledged) while the client
// does not answer, and leave the queues once it does.
TEST_P(TransportQueues, CountWhatThePeerHasNotAcknowledged) {
  CRecordingServer server;
  const uint16_t port = server.Listen(GetParam());
  ASSERT_NE(port, 0);
  Client client;
  ASSERT_TRUE(ConnectClient(server, client, port));
  PumpFor(server, {&client}, 50ms);

  CENetSystem& transport = *server.GetNetSystem();
  const tENetQueueStats idle = transport.GetQueueStats();
  EXPECT_EQ(idle.m_Peers, 1u);
  EXPECT_EQ(idle.m_OutgoingReliable + idle.m_SentReliable, 0u);

  constexpr size_t kMessages = 50;
  SendReliable(server, server.m_Connected.back(), kMessages, 1000);
  // The server sends what ENet's window allows; the client reads nothing.
  ASSERT_TRUE(PumpUntil(server, {}, [&] {
    const tENetQueueStats stats = transport.GetQueueStats();
    return stats.m_SentReliable > 0 && stats.m_OutgoingReliable + stats.m_SentReliable >= kMessages;
  }));

  ASSERT_TRUE(PumpUntil(server, {&client}, [&] {
    const tENetQueueStats stats = transport.GetQueueStats();
    return client.Inbox().size() >= kMessages && stats.m_OutgoingReliable + stats.m_SentReliable == 0;
  }));
  EXPECT_EQ(transport.GetQueueStats().m_Incoming, 0u);
}

// A peer that stops acknowledging cannot make the server hold its messages without bound:
// past the bound it is disconnected and its queues are emptied at once, while a peer that
// keeps reading takes more than the bound over time and stays.
TEST_P(TransportQueues, APeerThatFallsBehindIsDisconnectedPastTheBound) {
  CRecordingServer server;
  const uint16_t port = server.Listen(GetParam());
  ASSERT_NE(port, 0);
  CENetSystem& transport = *server.GetNetSystem();
  constexpr size_t kBound = 64 * 1024;
  transport.SetPeerBacklogLimit(kBound);
  Client reader, stalled;
  ASSERT_TRUE(ConnectClient(server, reader, port));
  void* readerPeer = server.m_Connected.back();
  ASSERT_TRUE(ConnectClient(server, stalled, port));
  void* stalledPeer = server.m_Connected.back();
  PumpFor(server, {&reader, &stalled}, 50ms);

  // Four times the bound to each; only the reader is serviced.
  for (int round = 0; round < 32; ++round) {
    SendReliable(server, readerPeer, 8, 1000);
    SendReliable(server, stalledPeer, 8, 1000);
    PumpFor(server, {&reader}, 10ms);
  }
  ASSERT_TRUE(PumpUntil(server, {&reader}, [&] { return transport.GetPeersDroppedForBacklog() > 0; }));
  EXPECT_EQ(transport.GetPeersDroppedForBacklog(), 1u);
  // What stays queued is the disconnect command (and what the reader has not taken yet).
  EXPECT_LT(transport.GetQueueStats().m_OutgoingReliable + transport.GetQueueStats().m_SentReliable, 64u);

  ASSERT_TRUE(PumpUntil(server, {&reader, &stalled}, [&] {
    return stalled.IsDisconnected() && !server.m_Disconnected.empty() && reader.Inbox().size() >= 32 * 8;
  }));
  EXPECT_EQ(stalled.GetDisconnectReason(), 0u);
  ASSERT_EQ(server.m_Disconnected.size(), 1u);
  EXPECT_EQ(server.m_Disconnected[0].first, stalledPeer);
  EXPECT_TRUE(reader.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Threading, TransportQueues, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Multithreaded" : "SingleThreaded"; });
