// The `compression` setting on the real transport towards a client that uses ENet's
// range coder: every message arrives either way, and compression shrinks the wire.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NetTestSupport.h"
#include "Network/Compression.h"
#include "Network/Packet.h"
#include "RavlinProtocol/Game.h"
#include "RavlinProtocol/Sync.h"

using namespace Corvel3D;
using namespace NetTest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes SyncMessage(int players, int frame) {
  std::vector<RavlinProtocol::SyncEntry> entries;
  for (int i = 0; i < players; ++i) {
    RavlinProtocol::PlayerSync sync;
    sync.position = {100.0f + static_cast<float>(i) * 2.0f + 0.1f * static_cast<float>(frame),
                     -40.0f + std::sin(static_cast<float>(frame + i)), 12.5f};
    sync.heading = static_cast<float>(frame) * 0.05f;
    entries.push_back({1000 + i, RavlinProtocol::BuildPlayerSync(sync, 1)});
  }
  Packet packet(4);
  const Bytes body = RavlinProtocol::BuildElementSync(entries);
  packet.Write(body.data(), body.size());
  return Bytes(packet.GetData(), packet.GetData() + packet.GetSize());
}

// Bytes the server put on the wire for 30 frames of crowd sync that all arrived, every
// message intact. `budget` replaces the adaptive compressor's budget when given.
uint32_t WireBytesFor(eCompression compression, bool multithreaded,
                      const CCompressionBudget::tSettings* budget = nullptr) {
  CRecordingServer server;
  server.GetNetSystem()->SetCompression(compression);
  const uint16_t port = server.Listen(multithreaded);
  EXPECT_NE(port, 0);
  if (budget != nullptr) {
    CAutoLock lock(server.GetNetSystem()->GetHostLock());
    EXPECT_TRUE(InstallCompression(server.GetNetSystem()->GetHost(), compression, *budget));
  }
  RavlinProtocol::Client client;
  EXPECT_TRUE(client.StartConnect("127.0.0.1", port));
  EXPECT_TRUE(PumpUntil(server, {&client}, [&] { return client.IsConnected() && !server.m_Connected.empty(); }));
  if (server.m_Connected.empty())
    return 0;
  void* peer = server.m_Connected.front();
  for (int frame = 0; frame < 30; ++frame) {
    const Bytes sync = SyncMessage(20, frame);
    server.GetNetSystem()->SendData(peer, sync.data(), sync.size(), PACKET_FLAG_RELIABLE, 1);
    server.UpdateNetwork();
  }
  size_t got = 0;
  size_t intact = 0;
  EXPECT_TRUE(PumpUntil(server, {&client},
                        [&] {
                          while (auto message = client.Pop()) {
                            if (message->id != 4)
                              continue;
                            const Bytes sent = SyncMessage(20, static_cast<int>(got++));
                            intact += Bytes(sent.begin() + 8, sent.end()) == message->body;
                          }
                          return got == 30;
                        }))
      << "got " << got;
  EXPECT_EQ(intact, 30u);
  CAutoLock lock(server.GetNetSystem()->GetHostLock());
  return server.GetNetSystem()->GetHost()->totalSentData;
}

}  // namespace

TEST(Compression, EverySettingReachesARangeCoderClient) {
  for (bool multithreaded : {false, true}) {
    const uint32_t compressed = WireBytesFor(eCompression::RANGE_CODER, multithreaded);
    const uint32_t plain = WireBytesFor(eCompression::OFF, multithreaded);
    EXPECT_LT(uint64_t{compressed} * 10, uint64_t{plain} * 9) << compressed << " compressed, " << plain << " plain";
    // Adaptive, well within its budget, compresses as the range coder does.
    const uint32_t adaptive = WireBytesFor(eCompression::ADAPTIVE, multithreaded);
    EXPECT_LT(uint64_t{adaptive} * 10, uint64_t{plain} * 9) << adaptive << " adaptive, " << plain << " plain";
  }
}

// A budget of a microsecond per second is gone after the first datagram of the handshake:
// the compressor declines from then on, and the client reads the plain datagrams after
// the compressed one all the same.
TEST(Compression, AdaptiveMessagesArriveIntactWhateverTheBudgetDecided) {
  for (bool multithreaded : {false, true}) {
    CCompressionBudget::tSettings starved;
    starved.m_iBudgetNsPerSecond = 1000;
    const uint32_t mixed = WireBytesFor(eCompression::ADAPTIVE, multithreaded, &starved);
    const uint32_t compressed = WireBytesFor(eCompression::RANGE_CODER, multithreaded);
    EXPECT_GT(mixed, compressed) << "multithreaded " << multithreaded;
  }
}

TEST(Compression, ParsesTheSetting) {
  eCompression value = eCompression::OFF;
  EXPECT_TRUE(ParseCompression("rangecoder", value));
  EXPECT_EQ(value, eCompression::RANGE_CODER);
  EXPECT_TRUE(ParseCompression("OFF", value));
  EXPECT_EQ(value, eCompression::OFF);
  EXPECT_TRUE(ParseCompression("Adaptive", value));
  EXPECT_EQ(value, eCompression::ADAPTIVE);
  EXPECT_FALSE(ParseCompression("zip", value));
  EXPECT_FALSE(ParseCompression(nullptr, value));
}
