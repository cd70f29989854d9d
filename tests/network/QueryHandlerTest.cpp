// Query datagrams answered from the snapshot, through a socket stand-in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Network/CNetSocket.h"
#include "Network/CTundraGameProtocolHandler.h"
#include "Network/Packet.h"
#include "RavlinProtocol/Query.h"

using namespace Corvel3D;
using Bytes = std::vector<uint8_t>;

namespace {

class CFakeSocket : public CNetSocket {
public:
  explicit CFakeSocket(Bytes datagram, uint32_t address = 0x0100007F)
      : m_Datagram(std::move(datagram)), m_uiAddress(address) {}
  using CNetSocket::Send;
  const void* GetData(size_t& length) override {
    length = m_Datagram.size();
    return m_Datagram.data();
  }
  bool Send(const void* data, size_t length) override {
    auto* p = static_cast<const uint8_t*>(data);
    m_Replies.emplace_back(p, p + length);
    return true;
  }
  uint32_t GetSenderAddress() const override { return m_uiAddress; }
  Bytes m_Datagram;
  uint32_t m_uiAddress;
  std::vector<Bytes> m_Replies;
};

const Bytes kHead = {0xFF, 0xFF, 'T', 'G', 'P', 0, 1};

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class QueryHandler : public ::testing::Test {
protected:
  QueryHandler() : m_Handler(nullptr) {
    m_Handler.SetLimits({0, 0, 0});  // the limits have tests of their own
    tQuerySnapshot& s = *m_Handler.GetSnapshot();
    s.m_ucGame = 3;
    s.SetDisplayName("Ravlin");
    s.SetServerName("My Server");
    s.SetGameMode("Freeroam");
    s.SetMapName("");
    s.m_ucPlayers = 2;
    s.m_ucMaxPlayers = 32;
  }

  // Returns whether the handler consumed it; the replies land in m_Replies.
  bool Receive(const Bytes& datagram, uint32_t address = 0x0100007F) {
    CFakeSocket socket(datagram, address);
    bool consumed = m_Handler.ReceiveDatagram(&socket);
    m_Replies = socket.m_Replies;
    return consumed;
  }

  RavlinProtocol::QueryReply Ask(const RavlinProtocol::QueryRequest& request) {
    EXPECT_TRUE(Receive(RavlinProtocol::BuildQuery(request)));
    RavlinProtocol::QueryReply reply;
    EXPECT_EQ(m_Replies.size(), 1u);
    if (m_Replies.size() == 1) {
      EXPECT_TRUE(RavlinProtocol::ParseQueryReply(m_Replies[0], reply));
    }
    return reply;
  }

  CTundraGameProtocolHandler m_Handler;
  std::vector<Bytes> m_Replies;
};

}  // namespace

TEST_F(QueryHandler, LeavesNonQueryDatagramsToENet) {
  for (const Bytes& d : {Bytes{}, Bytes{0xFF}, Bytes{0xFF, 0xFE, 'T'}, Bytes{0xCF, 0xFF, 0, 0}}) {
    EXPECT_FALSE(Receive(d));
    EXPECT_TRUE(m_Replies.empty());
  }
}

TEST_F(QueryHandler, ConsumesMalformedQueriesWithoutAnswer) {
  const std::vector<Bytes> malformed = {
      {0xFF, 0xFF},
      {0xFF, 0xFF, 'T', 'G', 'P', 0},                     // version missing
      {0xFF, 0xFF, 'T', 'G', 'X', 0, 1, 1, 0},            // wrong magic
      {0xFF, 0xFF, 'T', 'G', 'P', 1, 1, 1, 0},            // magic without its zero byte
      Concat({0xFF, 0xFF, 'T', 'G', 'P', 0, 2}, {1, 0}),  // version 2
      kHead,                                              // kind missing
      Concat(kHead, {1}),                                 // sections missing
      Concat(kHead, {1, 0x01}),                           // information fields missing
      Concat(kHead, {1, 0x04}),                           // extra byte missing
      Concat(kHead, {1, 0x02}),                           // player fields missing
      Concat(kHead, {1, 0x02, 0x40}),                     // player extra missing
      Concat(kHead, {1, 0x07, 0x01, 0x00}),               // player fields missing after info and extra
  };
  for (const Bytes& d : malformed) {
    EXPECT_TRUE(Receive(d));
    EXPECT_TRUE(m_Replies.empty()) << "answered a malformed query of " << d.size() << " bytes";
  }
}

TEST_F(QueryHandler, ExactRepliesForShortRequests) {
  struct Case {
    Bytes request;
    Bytes reply;
  } cases[] = {
      {Concat(kHead, {2}), Concat(kHead, {0x80})},
      {Concat(kHead, {0}), Concat(kHead, {0x80})},
      {Concat(kHead, {2, 0xAA, 0xBB}), Concat(kHead, {0x80})},
      {Concat(kHead, {1, 0x00}), Concat(kHead, {0x81, 3, 0x00})},
      {Concat(kHead, {1, 0x00, 0x99}), Concat(kHead, {0x81, 3, 0x00})},  // trailing bytes ignored
      {Concat(kHead, {1, 0x04, 0x55}), Concat(kHead, {0x81, 3, 0x04, 0x00})},
      {Concat(kHead, {1, 0x01, 0x04}),
       Concat(kHead, {0x81, 3, 0x01, 0x04, 10, 'M', 'y', ' ', 'S', 'e', 'r', 'v', 'e', 'r', 0})},
      {Concat(kHead, {1, 0x01, 0x10}), Concat(kHead, {0x81, 3, 0x01, 0x10, 0x01, 0x00})},  // empty map name
      {Concat(kHead, {1, 0x02, 0x03}), Concat(kHead, {0x81, 3, 0x02, 0x00})},              // no players: no field byte
      {Concat(kHead, {1, 0x08}), Concat(kHead, {0x81, 3, 0x08, 0x00})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Receive(c.request));
    ASSERT_EQ(m_Replies.size(), 1u);
    EXPECT_EQ(m_Replies[0], c.reply);
  }
}

TEST_F(QueryHandler, OptionalBytesAreReadInTableOrder) {
  // Sections info|players|extra: information fields, extra, player fields, player extra.
  m_Handler.GetSnapshot()->AddClient(4, "Ann");
  ASSERT_TRUE(Receive(Concat(kHead, {1, 0x07, 0x20, 0xEE, 0x42, 0xEE})));
  ASSERT_EQ(m_Replies.size(), 1u);
  EXPECT_EQ(m_Replies[0], Concat(kHead, {0x81, 3, 0x07, 0x20, 2, 0x00, 1, 0x02, 4, 'A', 'n', 'n', 0}));
}

TEST_F(QueryHandler, UpperSectionBitsAndInfoBitSevenAreDropped) {
  RavlinProtocol::QueryRequest request;
  request.sections = 0xF3;
  request.infoFields = 0xFF;
  request.playerFields = 0xFF;  // bit 6 set: one more byte follows
  m_Handler.GetSnapshot()->AddClient(0, "Ann");
  m_Handler.GetSnapshot()->m_ucPassword = 1;
  RavlinProtocol::QueryReply reply = Ask(request);
  EXPECT_EQ(reply.sections, 0x03);
  EXPECT_EQ(reply.infoFields, 0x7F);
  EXPECT_EQ(reply.displayName, "Ravlin");
  EXPECT_EQ(reply.flags, 5);
  EXPECT_EQ(reply.serverName, "My Server");
  EXPECT_EQ(reply.gameMode, "Freeroam");
  EXPECT_EQ(reply.mapName, "");
  EXPECT_EQ(reply.players, 2);
  EXPECT_EQ(reply.maxPlayers, 32);
  EXPECT_EQ(reply.playerFields, 0x03);
  ASSERT_EQ(reply.playerList.size(), 1u);
  EXPECT_EQ(reply.playerList[0], (std::pair<uint8_t, std::string>(0, "Ann")));
}

TEST_F(QueryHandler, FlagsWithoutPasswordAndPlayerFieldSelection) {
  tQuerySnapshot& s = *m_Handler.GetSnapshot();
  s.AddClient(0, "Ann");
  s.AddClient(7, "Bob");
  RavlinProtocol::QueryRequest request;
  request.sections = 0x03;
  request.infoFields = 0x02;
  request.playerFields = 0x01;
  RavlinProtocol::QueryReply reply = Ask(request);
  EXPECT_EQ(reply.flags, 4);
  ASSERT_EQ(reply.playerList.size(), 2u);
  EXPECT_EQ(reply.playerList[1].first, 7);
  EXPECT_EQ(reply.playerList[1].second, "");

  request.playerFields = 0x02;
  reply = Ask(request);
  ASSERT_EQ(reply.playerList.size(), 2u);
  EXPECT_EQ(reply.playerList[1].first, 0);
  EXPECT_EQ(reply.playerList[1].second, "Bob");
}

TEST_F(QueryHandler, LongTextsAreCutInSnapshotAndOnTheWire) {
  tQuerySnapshot& s = *m_Handler.GetSnapshot();
  s.SetServerName(std::string(100, 's'));
  EXPECT_EQ(std::string(s.m_szServerName).size(), 63u);
  ASSERT_TRUE(s.AddClient(1, std::string(300, 'n')));
  EXPECT_EQ(std::string(s.m_Clients[0].m_szName).size(), 255u);
  ASSERT_TRUE(s.AddRule(std::string(256, 'k'), std::string(1000, 'v')));

  RavlinProtocol::QueryRequest request;
  RavlinProtocol::QueryReply reply = Ask(request);
  EXPECT_EQ(reply.serverName.size(), 63u);
  ASSERT_EQ(reply.playerList.size(), 1u);
  EXPECT_EQ(reply.playerList[0].second, std::string(254, 'n'));
  ASSERT_EQ(reply.rules.size(), 1u);
  EXPECT_EQ(reply.rules[0].first, std::string(254, 'k'));
  EXPECT_EQ(reply.rules[0].second, std::string(254, 'v'));
}

TEST_F(QueryHandler, CountsAreCappedAt255) {
  tQuerySnapshot& s = *m_Handler.GetSnapshot();
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(s.AddRule("r" + std::to_string(i), "v"));
    ASSERT_TRUE(s.AddClient(static_cast<uint8_t>(i), "p" + std::to_string(i)));
  }
  EXPECT_FALSE(s.AddRule("extra", "v"));
  EXPECT_FALSE(s.AddClient(0, "extra"));

  RavlinProtocol::QueryRequest request;
  request.sections = 0x0A;
  RavlinProtocol::QueryReply reply = Ask(request);
  EXPECT_EQ(reply.ruleCount, 255);
  ASSERT_EQ(reply.rules.size(), 255u);
  EXPECT_EQ(reply.rules[254].first, "r254");
  EXPECT_EQ(reply.playerCount, 255);
  EXPECT_EQ(reply.playerList.back().second, "p254");
}

// Rules are kept only while they fit in the reply's rule budget: long rules cannot make an
// 11-byte query fetch tens of kilobytes.
TEST_F(QueryHandler, RulesAreCappedToASaneReply) {
  tQuerySnapshot& s = *m_Handler.GetSnapshot();
  size_t kept = 0;
  while (s.AddRule("rule" + std::to_string(kept) + std::string(250, 'k'), std::string(250, 'v')))
    ++kept;
  EXPECT_EQ(kept, tQuerySnapshot::MAX_RULE_BYTES / 504);
  EXPECT_LE(s.m_RuleBytes, tQuerySnapshot::MAX_RULE_BYTES);
  // Short rules still fit in what is left.
  EXPECT_TRUE(s.AddRule("a", "b"));

  RavlinProtocol::QueryRequest request;
  request.sections = 0x08;
  RavlinProtocol::QueryReply reply = Ask(request);
  EXPECT_EQ(reply.rules.size(), kept + 1);
  ASSERT_EQ(m_Replies.size(), 1u);
  EXPECT_LE(m_Replies[0].size(), 10u + 1u + tQuerySnapshot::MAX_RULE_BYTES);

  s.ClearRules();
  EXPECT_EQ(s.m_RuleBytes, 0u);
  EXPECT_TRUE(s.AddRule(std::string(300, 'k'), std::string(300, 'v')));
  EXPECT_EQ(s.m_RuleBytes, 2u * 256u);
}

// Valid queries beyond the limits get no reply but are still consumed (ENet never sees
// them) and counted.
TEST_F(QueryHandler, QueriesBeyondTheLimitsAreDroppedAndCounted) {
  m_Handler.SetLimits({2, 1, 0});
  const Bytes query = RavlinProtocol::BuildQuery({});
  size_t answered = 0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(Receive(query));
    answered += m_Replies.size();
  }
  // The burst, and at most one refill should the machine stall for a second.
  EXPECT_GE(answered, 2u);
  EXPECT_LE(answered, 3u);
  EXPECT_EQ(m_Handler.GetLimiter().GetDroppedByAddress(), 10u - answered);
  // Another address has its own burst.
  EXPECT_TRUE(Receive(query, 0x0200007F));
  EXPECT_EQ(m_Replies.size(), 1u);
  // Malformed datagrams cost nothing and count as nothing.
  EXPECT_TRUE(Receive({0xFF, 0xFF, 'T', 'G', 'P'}));
  EXPECT_EQ(m_Handler.GetLimiter().GetDroppedByAddress(), 10u - answered);
}

TEST(QueryLimiter, BucketPerAddressAndGlobalBudget) {
  CQueryLimiter limiter;
  limiter.SetLimits({3, 2, 0});
  // A burst of three, then two a second: one every 500 ms.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(limiter.Allow(1, 1000)) << i;
  EXPECT_FALSE(limiter.Allow(1, 1000));
  EXPECT_FALSE(limiter.Allow(1, 1499));
  EXPECT_TRUE(limiter.Allow(1, 1500));
  EXPECT_FALSE(limiter.Allow(1, 1500));
  EXPECT_TRUE(limiter.Allow(2, 1500));  // each address its own bucket
  // A long pause refills to the burst, never beyond.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(limiter.Allow(1, 100000)) << i;
  EXPECT_FALSE(limiter.Allow(1, 100000));
  EXPECT_EQ(limiter.GetDroppedByAddress(), 4u);
  EXPECT_EQ(limiter.GetDroppedByBudget(), 0u);

  // The budget caps all addresses together, per second.
  limiter.SetLimits({3, 2, 5});
  for (uint32_t address = 10; address < 15; ++address)
    EXPECT_TRUE(limiter.Allow(address, 200000)) << address;
  EXPECT_FALSE(limiter.Allow(20, 200000));
  EXPECT_FALSE(limiter.Allow(21, 200100));
  EXPECT_TRUE(limiter.Allow(22, 200200));  // a fifth of a second buys one reply
  EXPECT_EQ(limiter.GetDroppedByBudget(), 2u);

  // No limits at all.
  limiter.SetLimits({0, 0, 0});
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(limiter.Allow(1, 0));
}

// Forged sources cannot grow the address table without bound: once it is full new
// addresses are dropped until idle ones can be forgotten.
TEST(QueryLimiter, AddressTableIsBounded) {
  CQueryLimiter limiter;
  limiter.SetLimits({2, 1, 0});
  uint32_t address = 0;
  for (; address < CQueryLimiter::MAX_ADDRESSES; ++address)
    ASSERT_TRUE(limiter.Allow(address, 5000));
  EXPECT_FALSE(limiter.Allow(address, 5000));
  EXPECT_FALSE(limiter.Allow(address + 1, 5999));
  EXPECT_EQ(limiter.GetDroppedByAddress(), 2u);
  // A second later every bucket is full again: the old addresses are forgotten.
  EXPECT_TRUE(limiter.Allow(address + 2, 7000));
  EXPECT_TRUE(limiter.Allow(0, 7000));
}
