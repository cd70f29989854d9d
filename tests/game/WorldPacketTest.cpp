// The world packets over loopback: what a joining client gets, the periodic clock, weather
// and timer packets and the immediate minute-duration and bridge packets, each only for the
// clients of the game it belongs to.

#include "GameWorldFixture.h"

#include "RavlinProtocol/Game.h"

using namespace game_test;

namespace {
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t ANNA = GameWorld::ANNA, BEN = GameWorld::BEN, CLEO = GameWorld::CLEO;

class WorldPackets : public ::testing::Test {
protected:
  void Start(int game, const std::function<void(tGameSettings&)>& configure = {}) {
    m_pWorld = std::make_unique<GameWorld>(game);
    if (configure)
      configure(m_pWorld->Settings());
    ASSERT_TRUE(m_pWorld->Start());
  }
  GameWorld& World() { return *m_pWorld; }
  CWorld& Clock() { return World().Harness().m_pServer->GetWorld(); }

  // Lets the server send what is queued, then takes each client's messages of the id.
  std::array<std::vector<Message>, GameWorld::CLIENT_COUNT> Received(std::uint32_t id) {
    EXPECT_TRUE(World().Barrier(ANNA));
    std::array<std::vector<Message>, GameWorld::CLIENT_COUNT> received;
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i)
      received[i] = World().Take(i, id);
    return received;
  }

  void ExpectTo(std::uint32_t id, const Bytes& body, std::initializer_list<std::size_t> recipients) {
    const auto received = Received(id);
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i) {
      const bool wanted = std::find(recipients.begin(), recipients.end(), i) != recipients.end();
      if (!wanted) {
        EXPECT_TRUE(received[i].empty()) << "message " << id << " reached client " << i;
        continue;
      }
      ASSERT_EQ(received[i].size(), 1u) << "message " << id << " to client " << i;
      EXPECT_EQ(received[i][0].body, body) << "message " << id;
      EXPECT_EQ(received[i][0].channel, 0) << "message " << id;
      EXPECT_EQ(received[i][0].flags & RavlinProtocol::kReliable, RavlinProtocol::kReliable);
    }
  }

  std::unique_ptr<GameWorld> m_pWorld;
};
}  // namespace

TEST_F(WorldPackets, JoiningClientsOfOtherGamesGetNoBridge) {
  for (int game : {2, 3, 5}) {
    SCOPED_TRACE("game " + std::to_string(game));
    GameServerHarness harness;
    harness.m_Settings.m_iGame = game;
    harness.m_GameSettings.m_dMinuteDuration = 2.0;
    ASSERT_TRUE(harness.Start());
    harness.m_pServer->GetWorld().SetWeather(6, false);
    auto pClient = harness.Admit("Joiner");
    ASSERT_NE(pClient, nullptr);
    pClient->Inbox().clear();
    pClient->Send(149, FileAnswer(0));
    pClient->Send(3);
    ASSERT_TRUE(harness.WaitFor(*pClient, 14));
    std::vector<std::uint32_t> world;
    for (const Message& message : pClient->Inbox()) {
      if (message.id >= 100 && message.id < 200)
        world.push_back(message.id);
    }
    EXPECT_EQ(world, (std::vector<std::uint32_t>{130, 103, 104, 109}));
    auto weather =
        std::find_if(pClient->Inbox().begin(), pClient->Inbox().end(), [](const Message& m) { return m.id == 104; });
    ASSERT_NE(weather, pClient->Inbox().end());
    EXPECT_EQ(weather->body, (Bytes{1, 6}));  // forced on join although it was not forced
    auto duration =
        std::find_if(pClient->Inbox().begin(), pClient->Inbox().end(), [](const Message& m) { return m.id == 130; });
    EXPECT_EQ(RavlinProtocol::ReadMinuteDuration(duration->body), 2000);
  }
}

TEST_F(WorldPackets, PeriodicPacketsGoOnlyToClientsOfTheServersGame) {
  Start(2);
  // Cleo's record says another game: the world never addresses it.
  World().Record(CLEO)->m_iGame = 3;

  Clock().SetHour(13);
  Clock().SetMinute(7);
  World().Harness().m_pServer->ProcessWorld(0.0, 0);
  ExpectTo(103, BodyWriter().U8(13).U8(7).U16(0).Take(), {ANNA, BEN});

  Clock().SetWeather(4, true);
  World().Harness().m_pServer->ProcessWorld(0.0, 0);
  ExpectTo(104, BodyWriter().U8(1).U8(4).Take(), {ANNA, BEN});
  // Nothing marked: nothing sent.
  World().Harness().m_pServer->ProcessWorld(0.5, 500);
  ExpectTo(103, {}, {});
  ExpectTo(104, {}, {});

  // After more than ten seconds the timer goes out, then clock and weather again.
  World().Harness().m_pServer->ProcessWorld(10.0, 10000);
  const std::uint64_t timer = Clock().m_ullGameTimer;
  EXPECT_EQ(timer, 10500u);
  const auto received = Received(109);
  for (std::size_t i : {ANNA, BEN}) {
    ASSERT_EQ(received[i].size(), 1u);
    EXPECT_EQ(RavlinProtocol::ReadTimer(received[i][0].body), timer);
  }
  EXPECT_TRUE(received[CLEO].empty());
  // 13:07 plus 10.5 minutes of real seconds at one second a minute.
  ExpectTo(103, BodyWriter().U8(13).U8(17).U16(500).Take(), {ANNA, BEN});
  ExpectTo(104, BodyWriter().U8(1).U8(4).Take(), {ANNA, BEN});

  // The minute duration goes out at once.
  Clock().SetMinuteDurationAndSync(0.25);
  ExpectTo(130, BodyWriter().I32(250).Take(), {ANNA, BEN});
}

TEST_F(WorldPackets, SyncSwitchesStopClockAndWeather) {
  Start(1, [](tGameSettings& settings) {
    settings.m_bTimeSync = false;
    settings.m_bWeatherSync = false;
  });
  Clock().SetHour(5);
  Clock().SetWeather(2, false);
  World().Harness().m_pServer->ProcessWorld(11.0, 11000);
  ExpectTo(103, {}, {});
  ExpectTo(104, {}, {});
  ExpectTo(109, BodyWriter().U64(11000).Take(), {ANNA, BEN, CLEO});  // the timer does not depend on them
  EXPECT_FALSE(Clock().m_bClockChanged);
  EXPECT_FALSE(Clock().m_bWeatherChanged);
}

TEST_F(WorldPackets, BridgeGoesOnlyToClientsOfTheThirdGame) {
  Start(1);
  World().Harness().m_pServer->ProcessWorld(0.2, 200);
  Clock().SetSSVBridgeEnabled(false);
  ExpectTo(110, BodyWriter().U64(0).Take(), {ANNA, BEN, CLEO});
  Clock().SetSSVBridgeEnabled(true);
  ExpectTo(110, BodyWriter().U64(200).Take(), {ANNA, BEN, CLEO});

  // On a Vice City server only a client whose record says the third game gets it.
  Start(2);
  World().Record(BEN)->m_iGame = 1;
  Clock().SetSSVBridgeEnabled(true);
  ExpectTo(110, BodyWriter().U64(1).Take(), {BEN});
}
