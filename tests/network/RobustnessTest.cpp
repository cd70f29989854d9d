// Hostile input on every receive path: framing and bodies for every message id, query
// datagrams, and junk on the game port. Run under the sanitizer build as well.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "NetTestSupport.h"
#include "Network/CNetSocket.h"
#include "Network/Packet.h"
#include "RavlinProtocol/Hostile.h"
#include "RavlinProtocol/Query.h"

using namespace Corvel3D;
using namespace NetTest;
using Bytes = std::vector<uint8_t>;

namespace {

// Reads a body the way message handlers do: strings, 7-bit numbers, counts followed
// by entries, until the first failed read.
struct CGreedyReader : CNetCompatibilityShim {
  void ProcessPacket(const tPeerInfo&, uint32_t id, Stream* pBody) override {
    ++m_Messages;
    CBinaryReader reader(pBody);
    uint16_t count = 0;
    if (id % 2 == 0 && reader.ReadUInt16(count)) {
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t size = 0;
        int32_t value = 0;
        if (!reader.ReadUInt16(size) || !reader.ReadInt32(value))
          return;
        std::vector<uint8_t> skip;
        if (!reader.Read(size, skip))
          return;
      }
    }
    for (;;) {
      std::string text;
      int number = 0;
      uint32_t word = 0;
      if (!reader.ReadString(text) || !reader.Read7BitEncodedInt(number) || !reader.ReadUInt32(word))
        return;
    }
  }
  size_t m_Messages = 0;
};

class CFakeSocket : public CNetSocket {
public:
  explicit CFakeSocket(const Bytes& datagram) : m_Datagram(datagram) {}
  using CNetSocket::Send;
  const void* GetData(size_t& length) override {
    length = m_Datagram.size();
    return m_Datagram.data();
  }
  bool Send(const void* data, size_t length) override {
    m_Reply.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    ++m_Sends;
    return true;
  }
  uint32_t GetSenderAddress() const override { return 0x0100007F; }
  const Bytes& m_Datagram;
  Bytes m_Reply;
  int m_Sends = 0;
};

std::vector<uint32_t> AllIds() {
  std::vector<uint32_t> ids;
  for (const tNetMessage& message : g_NetMessages)
    ids.push_back(message.m_uiId);
  ids.insert(ids.end(), {0u, 32u, 35u, 100u, 181u, 0xFFFFFFFFu});
  return ids;
}

}  // namespace

TEST(Robustness, HostileBodiesForEveryIdThroughTheDispatcher) {
  CGreedyReader dispatcher;
  size_t expected = 0;
  for (uint32_t id : AllIds()) {
    for (const Bytes& body : RavlinProtocol::HostileBodies(id)) {
      Bytes frame = RavlinProtocol::Frame(id, body);
      dispatcher.PacketEvent(reinterpret_cast<void*>(uintptr_t{id}), frame.size(), frame.data());
      ++expected;
      // Every truncation of the frame, header included.
      for (size_t cut = 0; cut < frame.size() && cut < 24; ++cut) {
        dispatcher.PacketEvent(nullptr, cut, frame.data());
        expected += cut >= NET_MESSAGE_HEADER_SIZE;
      }
    }
  }
  for (const Bytes& frame : RavlinProtocol::HostileFrames())
    dispatcher.PacketEvent(nullptr, frame.size(), frame.data());
  EXPECT_EQ(dispatcher.m_Messages, expected);
}

TEST(Robustness, RandomQueryDatagramsAreAnsweredWellFormedOrNotAtAll) {
  CTundraGameProtocolHandler handler(nullptr);
  handler.SetLimits({0, 0, 0});  // every valid query answered: this is about the parser
  {
    tQuerySnapshot& s = *handler.GetSnapshot();
    s.SetServerName("S");
    for (int i = 0; i < 40; ++i)
      s.AddClient(static_cast<uint8_t>(i), std::string(static_cast<size_t>(i) * 7, 'x'));
    s.AddRule("a", "b");
  }
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(0, 16);
  const Bytes prefix = {0xFF, 0xFF, 'T', 'G', 'P', 0, 1};
  int answered = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes datagram;
    if (i % 2 == 0)
      datagram.assign(prefix.begin(), prefix.begin() + static_cast<long>((i / 2) % 8));
    else
      datagram = {0xFF, 0xFF};
    size_t n = length(rng);
    for (size_t k = 0; k < n; ++k)
      datagram.push_back(static_cast<uint8_t>(byte(rng)));
    CFakeSocket socket(datagram);
    bool consumed = handler.ReceiveDatagram(&socket);
    EXPECT_EQ(consumed, datagram.size() >= 2 && datagram[0] == 0xFF && datagram[1] == 0xFF);
    if (socket.m_Sends == 0)
      continue;
    ++answered;
    RavlinProtocol::QueryReply reply;
    ASSERT_TRUE(RavlinProtocol::ParseQueryReply(socket.m_Reply, reply)) << "reply to datagram " << i;
  }
  EXPECT_GT(answered, 1000);
}

TEST(Robustness, HostileTrafficOverENetLeavesTheServerServing) {
  for (bool multithreaded : {false, true}) {
    CRecordingServer server;
    uint16_t port = server.Listen(multithreaded);
    ASSERT_NE(port, 0);
    RavlinProtocol::Client client;
    ASSERT_TRUE(ConnectClient(server, client, port));

    std::mt19937 rng(99);
    size_t framed = 0;
    for (uint32_t id : AllIds()) {
      auto bodies = RavlinProtocol::HostileBodies(id, 4);
      for (size_t i = 0; i < bodies.size(); ++i) {
        if (bodies[i].size() > 5000 && id % 16 != 0)
          continue;  // a few oversized bodies are enough on the wire
        uint8_t channel = static_cast<uint8_t>(rng() % 255);
        ASSERT_TRUE(
            client.Send(id, bodies[i], channel, i % 3 == 0 ? RavlinProtocol::kUnsequenced : RavlinProtocol::kReliable));
        ++framed;
        if (framed % 64 == 0)
          PumpFor(server, {&client}, 2ms);
      }
    }
    for (const Bytes& frame : RavlinProtocol::HostileFrames())
      ASSERT_EQ(client.SendRaw(frame, 0, RavlinProtocol::kReliable), !frame.empty());
    // Junk datagrams from a plain socket at the game port.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 300; ++i) {
      Bytes junk(static_cast<size_t>(rng() % 1500) + 1);
      for (uint8_t& b : junk)
        b = static_cast<uint8_t>(rng());
      if (i % 50 == 0)
        junk.resize(6000);
      sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    }
    close(fd);

    ASSERT_TRUE(client.Send(3));
    ASSERT_TRUE(PumpUntil(
        server, {&client},
        [&] {
          return !server.m_Received.empty() && server.m_Received.back().id == 3 &&
                 server.m_Received.back().body.empty();
        },
        10s))
        << "multithreaded " << multithreaded;
    // Unsequenced messages may be lost under load; every reliable one arrived.
    EXPECT_GE(server.m_Received.size(), framed * 2 / 3);
    EXPECT_TRUE(client.IsConnected());
  }
}
