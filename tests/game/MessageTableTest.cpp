// The game server's message filter on its transport: each sender's standing (set as the
// server admits, starts admitting and verifies its client) against its entry's gate, and
// the drops counted by reason.

#include "GameServerHarness.h"

#include "Network/MessageTable.h"

using namespace game_test;

TEST(MessageTable, FilterCountsWhatItDropsByReason) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  CGameServer& server = *harness.m_pServer;
  auto pStranger = harness.Connect();
  auto pEarly = harness.Admit("Early");
  auto pJoined = harness.Join("Joined");
  ASSERT_NE(pStranger, nullptr);
  ASSERT_NE(pEarly, nullptr);
  ASSERT_NE(pJoined, nullptr);
  const std::vector<Client*> all{pStranger.get(), pEarly.get(), pJoined.get()};

  pStranger->Send(6, RavlinProtocol::BuildChat("who am I"));
  pStranger->Send(999);
  pEarly->Send(6, RavlinProtocol::BuildChat("too soon"));
  pEarly->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Again")));
  pJoined->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Twice")));
  pJoined->Send(999);  // nobody handles it: dropped without a count
  pJoined->Send(6, RavlinProtocol::BuildChat("hello"));
  harness.Settle(all);

  EXPECT_EQ(server.GetMessages().GetDropped(Corvel3D::DROPPED_NOT_ADMITTED), 2u);
  EXPECT_EQ(server.GetMessages().GetDropped(Corvel3D::DROPPED_NOT_VERIFIED), 1u);
  EXPECT_EQ(server.GetMessages().GetDropped(Corvel3D::DROPPED_REPEATED_REQUEST), 2u);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerChat"), 1u);
  EXPECT_EQ(server.GetPlayerCount(), 2);
}
