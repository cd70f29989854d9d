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

// Bytes the server put on the wire for 30 frames of crowd sync that all arrived.
uint32_t WireBytesFor(eCompression compression, bool multithreaded) {
  CRecordingServer server;
  server.GetNetSystem()->SetCompression(compression);
  const uint16_t port = server.Listen(multithreaded);
  EXPECT_NE(port, 0);
  RavlinProtocol::Client client;
  EXPECT_TRUE(client.StartConnect("127.0.0.1", port));
  EXPECT_TRUE(PumpUntil(server, {&client}, [&] { return client.IsConnected() && !server.m_Connected.empty(); }));
  if (server.m_Connected.empty())
    return 0;
  void* peer = server.m_Connected.front();
  Bytes last;
  for (int frame = 0; frame < 30; ++frame) {
    last = SyncMessage(20, frame);
    server.GetNetSystem()->SendData(peer, last.data(), last.size(), PACKET_FLAG_RELIABLE, 1);
    server.UpdateNetwork();
  }
  size_t got = 0;
  bool lastIntact = false;
  EXPECT_TRUE(PumpUntil(server, {&client},
                        [&] {
                          while (auto message = client.Pop()) {
                            got += message->id == 4;
                            lastIntact = got == 30 && Bytes(last.begin() + 8, last.end()) == message->body;
                          }
                          return got == 30;
                        }))
      << "got " << got;
  EXPECT_TRUE(lastIntact);
  CAutoLock lock(server.GetNetSystem()->GetHostLock());
  return server.GetNetSystem()->GetHost()->totalSentData;
}

}  // namespace

TEST(Compression, EverySettingReachesARangeCoderClient) {
  for (bool multithreaded : {false, true}) {
    const uint32_t compressed = WireBytesFor(eCompression::RANGE_CODER, multithreaded);
    const uint32_t plain = WireBytesFor(eCompression::OFF, multithreaded);
    EXPECT_LT(uint64_t{compressed} * 10, uint64_t{plain} * 9) << compressed << " compressed, " << plain << " plain";
  }
}

TEST(Compression, ParsesTheSetting) {
  eCompression value = eCompression::OFF;
  EXPECT_TRUE(ParseCompression("rangecoder", value));
  EXPECT_EQ(value, eCompression::RANGE_CODER);
  EXPECT_TRUE(ParseCompression("OFF", value));
  EXPECT_EQ(value, eCompression::OFF);
  EXPECT_FALSE(ParseCompression("zip", value));
  EXPECT_FALSE(ParseCompression(nullptr, value));
}
