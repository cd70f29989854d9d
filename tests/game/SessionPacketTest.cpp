// The session support of the native multiplayer mode over loopback: the relays between
// clients, the session blob, episode and match requests, the session operations and their
// packets, and how the native multiplayer switch and the other games change them.

#include "GameWorldFixture.h"

using namespace game_test;

namespace {
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t ANNA = GameWorld::ANNA, BEN = GameWorld::BEN, CLEO = GameWorld::CLEO;

class SessionPackets : public ::testing::Test {
protected:
  // The fourth game with the native multiplayer mode on, unless a test changes it.
  void Start(int game = 5, const std::function<void(tGameSettings&)>& configure = {}) {
    m_pWorld = std::make_unique<GameWorld>(game);
    m_pWorld->Settings().m_bIVNativeMultiplayer = game == 5;
    if (configure)
      configure(m_pWorld->Settings());
    ASSERT_TRUE(m_pWorld->Start());
  }

  GameWorld& World() { return *m_pWorld; }
  std::uint16_t Index(std::size_t client) { return static_cast<std::uint16_t>(World().Record(client)->GetIndex()); }

  void SendAndSettle(std::size_t sender, std::uint32_t id, const Bytes& body) {
    World().Send(sender, id, body);
    ASSERT_TRUE(World().Barrier(sender));
  }

  // What each client received with that id (taken out of the inboxes).
  std::array<std::vector<Message>, GameWorld::CLIENT_COUNT> Received(std::uint32_t id) {
    std::array<std::vector<Message>, GameWorld::CLIENT_COUNT> received;
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i)
      received[i] = World().Take(i, id);
    return received;
  }

  // Exactly one message to the one client, reliable on the session channel.
  void ExpectOnlyTo(std::size_t client, std::uint32_t id, const Bytes& body) {
    const auto received = Received(id);
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i) {
      if (i != client) {
        EXPECT_TRUE(received[i].empty()) << "message " << id << " reached client " << i;
        continue;
      }
      ASSERT_EQ(received[i].size(), 1u) << "message " << id;
      EXPECT_EQ(received[i][0].body, body) << "message " << id;
      EXPECT_EQ(received[i][0].channel, SESSION_CHANNEL) << "message " << id;
      EXPECT_EQ(received[i][0].flags & RavlinProtocol::kReliable, RavlinProtocol::kReliable);
    }
  }
  void ExpectNobody(std::uint32_t id) {
    const auto received = Received(id);
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i)
      EXPECT_TRUE(received[i].empty()) << "message " << id << " reached client " << i;
  }

  std::unique_ptr<GameWorld> m_pWorld;
};
}  // namespace

TEST_F(SessionPackets, RelaysReachTheTargetWithTheSendersIndex) {
  Start();
  // The rest of the request travels as it came, whatever the length field says.
  SendAndSettle(ANNA, 133, BodyWriter().U16(Index(BEN)).U16(2).U8(9).U8(8).U8(7).Take());
  ExpectOnlyTo(BEN, 133, BodyWriter().U16(Index(ANNA)).U16(2).U8(9).U8(8).U8(7).Take());

  SendAndSettle(CLEO, 143, BodyWriter().U16(0xBEEF).U16(Index(ANNA)).U16(3).U8(1).U8(2).U8(3).Take());
  ExpectOnlyTo(ANNA, 143, BodyWriter().U16(0xBEEF).U16(Index(CLEO)).U16(3).U8(1).U8(2).U8(3).Take());

  // A client may address itself.
  SendAndSettle(BEN, 133, BodyWriter().U16(Index(BEN)).U16(1).U8(42).Take());
  ExpectOnlyTo(BEN, 133, BodyWriter().U16(Index(BEN)).U16(1).U8(42).Take());
}

TEST_F(SessionPackets, RelaysAreRefusedForEmptyLengthsAndSlots) {
  Start();
  const std::uint16_t ben = Index(BEN);
  const Bytes refused133[] = {
      BodyWriter().U16(ben).U16(0).U8(1).Take(),  // length 0
      BodyWriter().U16(200).U16(1).U8(1).Take(),  // empty slot
      BodyWriter().U16(255).U16(1).U8(1).Take(),  // the console is not in the table
      BodyWriter().U16(256).U16(1).U8(1).Take(),  // beyond the table
      BodyWriter().U16(0xFFFF).U16(1).U8(1).Take(),
      BodyWriter().U16(ben).Take(),  // length missing
      BodyWriter().U8(1).Take(),
  };
  for (const Bytes& body : refused133)
    SendAndSettle(ANNA, 133, body);
  const Bytes refused143[] = {
      BodyWriter().U16(5).U16(ben).U16(0).U8(1).Take(),
      BodyWriter().U16(5).U16(201).U16(1).U8(1).Take(),
      BodyWriter().U16(5).U16(300).U16(1).U8(1).Take(),
      BodyWriter().U16(5).U16(ben).Take(),
  };
  for (const Bytes& body : refused143)
    SendAndSettle(ANNA, 143, body);
  ExpectNobody(133);
  ExpectNobody(143);
}

TEST_F(SessionPackets, SessionBlobIsStoredClearedAndAnswered) {
  Start();
  // No blob yet.
  SendAndSettle(BEN, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(BEN, 142, BodyWriter().U16(Index(ANNA)).U8(0).Take());

  SendAndSettle(ANNA, 140, BodyWriter().U8(1).U8(3).U8(0xAA).U8(0xBB).U8(0xCC).Take());
  EXPECT_TRUE(World().Record(ANNA)->m_bHasSessionBlob);
  SendAndSettle(BEN, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(BEN, 142, BodyWriter().U16(Index(ANNA)).U8(1).U8(3).U8(0xAA).U8(0xBB).U8(0xCC).Take());

  // A blob whose bytes are missing is not stored; the old one stays.
  SendAndSettle(ANNA, 140, BodyWriter().U8(1).U8(5).U8(1).U8(2).Take());
  SendAndSettle(ANNA, 140, BodyWriter().U8(1).Take());
  SendAndSettle(CLEO, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(CLEO, 142, BodyWriter().U16(Index(ANNA)).U8(1).U8(3).U8(0xAA).U8(0xBB).U8(0xCC).Take());

  // The longest blob, then one of length 0, then cleared (other flag bits do not matter).
  Bytes longest(255);
  for (std::size_t i = 0; i < longest.size(); ++i)
    longest[i] = static_cast<std::uint8_t>(i);
  SendAndSettle(ANNA, 140, BodyWriter().U8(1).U8(255).Raw(longest).Take());
  SendAndSettle(BEN, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(BEN, 142, BodyWriter().U16(Index(ANNA)).U8(1).U8(255).Raw(longest).Take());
  SendAndSettle(ANNA, 140, BodyWriter().U8(1).U8(0).Take());
  SendAndSettle(BEN, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(BEN, 142, BodyWriter().U16(Index(ANNA)).U8(1).U8(0).Take());
  SendAndSettle(ANNA, 140, BodyWriter().U8(0xFE).Take());
  EXPECT_FALSE(World().Record(ANNA)->m_bHasSessionBlob);
  SendAndSettle(BEN, 141, BodyWriter().U16(Index(ANNA)).Take());
  ExpectOnlyTo(BEN, 142, BodyWriter().U16(Index(ANNA)).U8(0).Take());

  // Queries for empty or impossible slots, or without an index, get no answer.
  for (const Bytes& body : {BodyWriter().U16(100).Take(), BodyWriter().U16(255).Take(), BodyWriter().U16(999).Take(),
                            BodyWriter().U8(0).Take()})
    SendAndSettle(BEN, 141, body);
  ExpectNobody(142);
}

TEST_F(SessionPackets, EpisodePacketStoresSignExtendedValues) {
  Start();
  struct tCase {
    std::uint8_t m_rgucBytes[3];
    std::int32_t m_iEpisode, m_iGameMode;
  } cases[] = {{{9, 2, 4}, 2, 4}, {{0, 0xFF, 0x80}, -1, -128}, {{0xFF, 127, 0}, 127, 0}};
  for (const tCase& c : cases) {
    SendAndSettle(ANNA, 138, BodyWriter().U8(c.m_rgucBytes[0]).U8(c.m_rgucBytes[1]).U8(c.m_rgucBytes[2]).Take());
    EXPECT_EQ(World().Record(ANNA)->m_iSessionEpisode, c.m_iEpisode);
    EXPECT_EQ(World().Record(ANNA)->m_iSessionGameMode, c.m_iGameMode);
  }
  SendAndSettle(ANNA, 138, BodyWriter().U8(1).U8(5).Take());  // short: unchanged
  EXPECT_EQ(World().Record(ANNA)->m_iSessionEpisode, 127);
  EXPECT_EQ(World().Record(ANNA)->m_iSessionGameMode, 0);
  ExpectNobody(138);
}

TEST_F(SessionPackets, MatchRequestsStartQuickMatchesOrAreRefused) {
  struct tCase {
    const char* m_pszName;
    int m_iGame;
    bool m_bNative;
    int m_iGameMode, m_iEpisode;  // settings
    std::int8_t m_cReceived;
    std::uint32_t m_Answer;  // 135 quick match or 134 refused
    std::int32_t m_iAnswerMode, m_iAnswerEpisode;
  } cases[] = {
      {"defaults", 5, true, 8, -1, 3, 135, 8, 3},
      {"negative episode", 5, true, 8, -1, -2, 135, 8, -2},
      {"forced episode", 5, true, 6, 1, 3, 135, 6, 1},
      {"quick matches off", 5, true, -1, -1, 3, 134, -1, 3},
      {"quick matches off, forced episode", 5, true, -1, 4, 3, 134, -1, 4},
      {"native multiplayer off", 5, false, 8, -1, 2, 134, -1, 2},
      {"another game", 1, false, 8, -1, 2, 134, -1, 2},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.m_pszName);
    Start(c.m_iGame, [&](tGameSettings& settings) {
      settings.m_bIVNativeMultiplayer = c.m_bNative;
      settings.m_iIVGameMode = c.m_iGameMode;
      settings.m_iIVEpisode = c.m_iEpisode;
    });
    World().Record(ANNA)->m_iSessionGameMode = 99;
    SendAndSettle(ANNA, 139, BodyWriter().U8(static_cast<std::uint8_t>(c.m_cReceived)).Take());
    if (c.m_Answer == 135)
      ExpectOnlyTo(ANNA, 135, BodyWriter().I32(c.m_iAnswerMode).I32(c.m_iAnswerEpisode).Take());
    else
      ExpectOnlyTo(ANNA, 134, BodyWriter().I32(c.m_iAnswerEpisode).Take());
    ExpectNobody(c.m_Answer == 135 ? 134 : 135);
    EXPECT_EQ(World().Record(ANNA)->m_iSessionGameMode, c.m_iAnswerMode);
    EXPECT_EQ(World().Record(ANNA)->m_iSessionEpisode, c.m_iAnswerEpisode);
    // An empty request is ignored.
    SendAndSettle(BEN, 139, {});
    ExpectNobody(134);
    ExpectNobody(135);
    EXPECT_EQ(World().Record(BEN)->m_iSessionGameMode, -1);
  }
}

TEST_F(SessionPackets, NativePacketsNeedTheNativeMultiplayerSwitch) {
  for (int game : {5, 1}) {
    SCOPED_TRACE("game " + std::to_string(game));
    Start(game, [](tGameSettings& settings) { settings.m_bIVNativeMultiplayer = false; });
    SendAndSettle(ANNA, 140, BodyWriter().U8(1).U8(1).U8(7).Take());
    EXPECT_FALSE(World().Record(ANNA)->m_bHasSessionBlob);
    SendAndSettle(ANNA, 133, BodyWriter().U16(Index(BEN)).U16(1).U8(1).Take());
    SendAndSettle(ANNA, 143, BodyWriter().U16(1).U16(Index(BEN)).U16(1).U8(1).Take());
    SendAndSettle(ANNA, 141, BodyWriter().U16(Index(BEN)).Take());
    for (std::uint32_t id : {133u, 142u, 143u})
      ExpectNobody(id);
    // The episode packet does not depend on it.
    SendAndSettle(ANNA, 138, BodyWriter().U8(0).U8(3).U8(4).Take());
    EXPECT_EQ(World().Record(ANNA)->m_iSessionEpisode, 3);
  }
}

TEST_F(SessionPackets, SessionOperationsTellOnlyTheirClient) {
  Start();
  CGameClient* pAnna = World().Record(ANNA);
  CGameClient* pBen = World().Record(BEN);
  EXPECT_EQ(pBen->m_iSessionGameMode, -1);
  EXPECT_EQ(pBen->m_iSessionEpisode, 0);

  pAnna->QuickMatch(8, 2);
  ASSERT_TRUE(World().Barrier(ANNA));
  ExpectOnlyTo(ANNA, 135, BodyWriter().I32(8).I32(2).Take());
  EXPECT_EQ(pAnna->m_iSessionGameMode, 8);
  EXPECT_EQ(pAnna->m_iSessionEpisode, 2);

  pBen->HostSession(-5, 1);
  ASSERT_TRUE(World().Barrier(BEN));
  ExpectOnlyTo(BEN, 136, BodyWriter().I32(-5).I32(1).Take());
  EXPECT_EQ(pBen->m_iSessionGameMode, -5);

  // Joining copies the host's session fields and names the host.
  World().Record(CLEO)->JoinSession(pBen);
  ASSERT_TRUE(World().Barrier(CLEO));
  ExpectOnlyTo(CLEO, 137, BodyWriter().I32(-5).I32(1).I32(pBen->GetIndex()).Take());
  EXPECT_EQ(World().Record(CLEO)->m_iSessionGameMode, -5);
  EXPECT_EQ(World().Record(CLEO)->m_iSessionEpisode, 1);

  // The console takes the fields but receives nothing; joining nobody changes nothing.
  CGameClient* pConsole = World().Harness().m_pServer->GetConsoleClient();
  pConsole->QuickMatch(3, 4);
  pConsole->JoinSession(pAnna);
  EXPECT_EQ(pConsole->m_iSessionGameMode, 8);
  EXPECT_EQ(pConsole->m_iSessionEpisode, 2);
  pAnna->JoinSession(nullptr);
  EXPECT_EQ(pAnna->m_iSessionGameMode, 8);
  ASSERT_TRUE(World().Barrier(ANNA));
  for (std::uint32_t id : {135u, 136u, 137u})
    ExpectNobody(id);
}
