// Message framing: the header a Packet starts with and the dispatch of received bytes.

#include <gtest/gtest.h>

#include <cstring>

#include "NetTestSupport.h"
#include "Network/Packet.h"

using namespace Corvel3D;
using NetTest::CRecordingServer;

TEST(Packet, StartsWithMagicAndIdInLittleEndian) {
  Packet packet(0x01020304);
  const uint8_t expected[] = {0x02, 0x34, 0x52, 0x54, 0x04, 0x03, 0x02, 0x01};
  ASSERT_EQ(packet.GetSize(), sizeof(expected));
  EXPECT_EQ(0, std::memcmp(packet.GetData(), expected, sizeof(expected)));

  CBinaryWriter writer(&packet);
  writer.WriteString("hi");
  EXPECT_EQ(packet.GetSize(), 11u);
  EXPECT_EQ(packet.GetData()[8], 2);
}

TEST(Packet, DefaultIsEmptyWithoutHeader) {
  Packet packet;
  EXPECT_EQ(packet.GetSize(), 0u);
}

struct DispatchCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool delivered;
  uint32_t id;
  size_t bodySize;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, ChecksMagicAndSplitsIdAndBody) {
  const DispatchCase& c = GetParam();
  CRecordingServer server;
  server.PacketEvent(reinterpret_cast<void*>(0x1234), c.bytes.size(), c.bytes.data());
  if (!c.delivered) {
    EXPECT_TRUE(server.m_Received.empty());
    return;
  }
  ASSERT_EQ(server.m_Received.size(), 1u);
  EXPECT_EQ(server.m_Received[0].peer, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(server.m_Received[0].id, c.id);
  EXPECT_EQ(server.m_Received[0].body.size(), c.bodySize);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Dispatch,
    ::testing::Values(
        DispatchCase{"HeaderOnlyHasEmptyBody", {0x02, 0x34, 0x52, 0x54, 7, 0, 0, 0}, true, 7, 0},
        DispatchCase{"SevenBytesDropped", {0x02, 0x34, 0x52, 0x54, 7, 0, 0}, false, 0, 0},
        DispatchCase{"EmptyDropped", {}, false, 0, 0},
        DispatchCase{"WrongMagicDropped", {0x02, 0x34, 0x52, 0x55, 7, 0, 0, 0, 1}, false, 0, 0},
        DispatchCase{"BigEndianMagicDropped", {0x54, 0x52, 0x34, 0x02, 7, 0, 0, 0}, false, 0, 0},
        DispatchCase{"BodyFollowsHeader", {0x02, 0x34, 0x52, 0x54, 0xB4, 0, 0, 0, 9, 8, 7}, true, 180, 3},
        DispatchCase{"UnknownIdStillDelivered", {0x02, 0x34, 0x52, 0x54, 0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFF, 0}),
    [](const auto& info) { return info.param.name; });

TEST(DispatchStream, BodyIsReadInPlacePositionedAfterHeader) {
  // Handlers read the received bytes through the stream without a copy.
  struct CProbe : CNetCompatibilityShim {
    void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody) override {
      m_Position = pBody->Tell();
      m_Length = pBody->GetLength();
      m_Data = static_cast<CMemoryStream*>(pBody)->GetData();
      m_Rest = GetRemainingBytes(pBody);
      m_Id = id;
      m_Word = peer.m_ullData;
    }
    long m_Position = -1;
    size_t m_Length = 0;
    const uint8_t* m_Data = nullptr;
    uint32_t m_Id = 0;
    uint64_t m_Word = 1;
    std::span<const uint8_t> m_Rest;
  } probe;
  const uint8_t bytes[] = {0x02, 0x34, 0x52, 0x54, 6, 0, 0, 0, 'a', 'b'};
  probe.PacketEvent(nullptr, sizeof(bytes), bytes);
  EXPECT_EQ(probe.m_Id, 6u);
  EXPECT_EQ(probe.m_Position, 8);
  EXPECT_EQ(probe.m_Length, sizeof(bytes));
  EXPECT_EQ(probe.m_Data, bytes);
  EXPECT_EQ(probe.m_Word, 0u);
  EXPECT_EQ(probe.m_Rest.data(), bytes + 8);
  EXPECT_EQ(probe.m_Rest.size(), 2u);

  const uint8_t header[] = {0x02, 0x34, 0x52, 0x54, 6, 0, 0, 0};
  probe.PacketEvent(nullptr, sizeof(header), header);
  EXPECT_TRUE(probe.m_Rest.empty());
  CUnlimitedStream other;
  EXPECT_TRUE(GetRemainingBytes(&other).empty());
}
