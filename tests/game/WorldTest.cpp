// The world clock, its setters and the world packets.

#include "GameTestSupport.h"

#include "Server/World.h"

#include "Network/Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
struct tSent {
  std::uint32_t m_Id;
  std::vector<std::uint8_t> m_Body;
  int m_iGame;  // -1: to one client
};

class RecordingNetwork : public IWorldNetwork {
public:
  void SendToGameClients(Corvel3D::Packet* pPacket, int game) override { Record(pPacket, game); }
  void SendToClient(CNetMachine*, Corvel3D::Packet* pPacket) override { Record(pPacket, -1); }

  std::vector<std::uint32_t> Ids() const {
    std::vector<std::uint32_t> ids;
    for (const tSent& sent : m_Sent)
      ids.push_back(sent.m_Id);
    return ids;
  }

  std::vector<tSent> m_Sent;

private:
  void Record(Corvel3D::Packet* pPacket, int game) {
    const auto bytes = pPacket->GetBytes();
    std::uint32_t id;
    std::memcpy(&id, bytes.data() + 4, 4);
    m_Sent.push_back({id, std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()), game});
  }
};

struct ClockCase {
  int m_iStartHour, m_iStartMinute;
  const char* m_pszSetter;
  double m_dValue;
  int m_iHour, m_iMinute, m_iDayDelta;
};
}  // namespace

TEST(GameClock, NinetySecondsOfFramesAdvanceNinetyMinutes) {
  CGameClock clock;
  for (int frame = 0; frame < 90 * 200; ++frame)
    clock.Process(0.005);
  EXPECT_EQ(clock.m_ucHour, 1);
  EXPECT_EQ(clock.m_ucMinute, 30);
  EXPECT_EQ(clock.m_iDay, 0);
  EXPECT_GE(clock.m_dMinuteFraction, 0.0);
  EXPECT_LT(clock.m_dMinuteFraction, 1000.0);
}

TEST(GameClock, RunsIntoTheNextDayAndRefusesBadInput) {
  CGameClock clock;
  clock.SetHour(23);
  clock.SetMinute(59);
  clock.Process(2.0);
  EXPECT_EQ(clock.m_iDay, 1);
  EXPECT_EQ(clock.m_ucHour, 0);
  EXPECT_EQ(clock.m_ucMinute, 1);

  clock.Process(-5.0);  // refused
  EXPECT_EQ(clock.m_ucMinute, 1);
  clock.SetMinuteDuration(0.0);  // a stopped clock, not an infinite one
  clock.Process(10.0);
  EXPECT_EQ(clock.m_ucMinute, 1);
  EXPECT_LT(clock.m_dMinuteFraction, 1000.0);

  // A script may set any duration: a tiny one races the clock but never past what an
  // integer holds (the sanitizer build catches the overflow this once was).
  for (const double tiny : {1e-30, 1e-300, 5e-324}) {
    clock.SetMinuteDuration(tiny);
    for (int frame = 0; frame < 3; ++frame)
      clock.Process(1.0);
    EXPECT_LT(clock.m_ucHour, 24) << tiny;
    EXPECT_LT(clock.m_ucMinute, 60) << tiny;
    EXPECT_GE(clock.m_dMinuteFraction, 0.0) << tiny;
    EXPECT_LT(clock.m_dMinuteFraction, 1000.0) << tiny;
  }
}

TEST(GameClock, SettersWrapAndCarry) {
  const ClockCase cases[] = {
      {0, 0, "hour", 25, 1, 0, 1},      {0, 0, "hour", -1, 23, 0, -1},   {10, 0, "minute", 125, 12, 5, 0},
      {23, 30, "minute", 90, 0, 30, 1}, {10, 0, "minute", -1, 9, 59, 0}, {10, 0, "second", 90.0, 10, 1, 0},
  };
  for (const ClockCase& c : cases) {
    CGameClock clock;
    clock.m_ucHour = static_cast<std::uint8_t>(c.m_iStartHour);
    clock.m_ucMinute = static_cast<std::uint8_t>(c.m_iStartMinute);
    const std::string setter = c.m_pszSetter;
    if (setter == "hour")
      clock.SetHour(static_cast<int>(c.m_dValue));
    else if (setter == "minute")
      clock.SetMinute(static_cast<int>(c.m_dValue));
    else
      clock.SetSecond(c.m_dValue);
    EXPECT_EQ(clock.m_ucHour, c.m_iHour) << setter << " " << c.m_dValue;
    EXPECT_EQ(clock.m_ucMinute, c.m_iMinute) << setter << " " << c.m_dValue;
    EXPECT_EQ(clock.m_iDay, c.m_iDayDelta) << setter << " " << c.m_dValue;
  }
  CGameClock clock;
  clock.SetSecond(90.0);
  EXPECT_DOUBLE_EQ(clock.GetSecond(), 30.0);
}

TEST(World, JoinSequenceAndBridgeOnlyForTheThirdGame) {
  game_test::Context();
  RecordingNetwork network;
  CWorld world(&network, 1);
  world.SyncAll(nullptr);
  EXPECT_EQ(network.Ids(), (std::vector<std::uint32_t>{130, 103, 104, 109, 110}));
  // Weather is sent as forced on join even though it was not forced.
  EXPECT_EQ(network.m_Sent[2].m_Body, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(network.m_Sent[0].m_Body, (std::vector<std::uint8_t>{0xE8, 0x03, 0, 0}));

  RecordingNetwork viceCityNetwork;
  CWorld viceCity(&viceCityNetwork, 2);
  viceCity.SyncAll(nullptr);
  viceCity.SetSSVBridgeEnabled(false);
  for (const tSent& sent : viceCityNetwork.m_Sent) {
    if (sent.m_Id == 110) {
      EXPECT_EQ(sent.m_iGame, 1);  // only ever addressed to clients of the third game
    }
  }
  EXPECT_EQ(viceCityNetwork.Ids(), (std::vector<std::uint32_t>{130, 103, 104, 109, 110}));
}

TEST(World, PeriodicSendingFollowsTheSyncSwitches) {
  game_test::Context();
  RecordingNetwork network;
  CWorld world(&network, 1);
  world.SetHour(5);
  world.Process(0.01, 10);
  EXPECT_EQ(network.Ids(), (std::vector<std::uint32_t>{103}));
  EXPECT_EQ(network.m_Sent[0].m_Body[0], 5);

  network.m_Sent.clear();
  world.SetTimeSync(false);
  world.SetHour(6);
  world.SetWeather(3, false);
  world.Process(0.01, 10);
  EXPECT_EQ(network.Ids(), (std::vector<std::uint32_t>{104}));

  // After more than ten seconds: timer, then clock and weather again.
  network.m_Sent.clear();
  world.SetTimeSync(true);
  world.Process(10.5, 10500);
  EXPECT_EQ(network.Ids(), (std::vector<std::uint32_t>{109, 103, 104}));
  EXPECT_EQ(world.m_ullGameTimer, 10520u);
}

TEST(World, BridgeStateAndMinuteDuration) {
  game_test::Context();
  RecordingNetwork network;
  CWorld world(&network, 1);
  EXPECT_TRUE(world.IsSSVBridgeEnabled());
  world.SetSSVBridgeEnabled(false);
  EXPECT_FALSE(world.IsSSVBridgeEnabled());
  world.SetSSVBridgeEnabled(true);
  EXPECT_EQ(world.m_ullBridgeState, 1u);  // the timer was 0
  world.Process(0.1, 100);
  world.SetSSVBridgeEnabled(true);
  EXPECT_EQ(world.m_ullBridgeState, 100u);

  network.m_Sent.clear();
  world.SetMinuteDurationAndSync(2.5);
  ASSERT_EQ(network.Ids(), (std::vector<std::uint32_t>{130}));
  EXPECT_EQ(network.m_Sent[0].m_Body, (std::vector<std::uint8_t>{0xC4, 0x09, 0, 0}));
  EXPECT_EQ(CWorld(&network, 5).GetMinuteDuration(), 2.0);
}
