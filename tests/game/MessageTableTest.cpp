// The message table: one handler per message id, and the filter that checks each sender
// against its entry's gate (counting what it drops, for the metrics).

#include "GameServerHarness.h"

#include "Server/MessageTable.h"

using namespace game_test;

TEST(MessageTable, OneHandlerPerIdWithinTheProtocolsRange) {
  CMessageTable table;
  int first = 0;
  int second = 0;
  EXPECT_TRUE(table.Add(6, eMessageGate::VERIFIED,
                        [&](CGameClient*, const Corvel3D::tPeerInfo&, Corvel3D::Stream*) { ++first; }));
  EXPECT_FALSE(table.Add(6, eMessageGate::ADMITTED,
                         [&](CGameClient*, const Corvel3D::tPeerInfo&, Corvel3D::Stream*) { ++second; }));
  EXPECT_FALSE(table.Add(static_cast<std::uint32_t>(Corvel3D::NET_MESSAGE_ID_LIMIT), eMessageGate::VERIFIED,
                         [](CGameClient*, const Corvel3D::tPeerInfo&, Corvel3D::Stream*) {}));
  EXPECT_FALSE(table.Add(7, eMessageGate::VERIFIED, nullptr));

  const CMessageTable::tEntry* pEntry = table.Find(6);
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->m_Gate, eMessageGate::VERIFIED);
  pEntry->m_Handler(nullptr, {}, nullptr);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  for (std::uint32_t id : {0u, 7u, 255u, 256u, 0xFFFFFFFFu})
    EXPECT_EQ(table.Find(id), nullptr) << id;
}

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

  EXPECT_EQ(server.GetDropped(CGameServer::DROPPED_NOT_ADMITTED), 2u);
  EXPECT_EQ(server.GetDropped(CGameServer::DROPPED_NOT_VERIFIED), 1u);
  EXPECT_EQ(server.GetDropped(CGameServer::DROPPED_REPEATED_REQUEST), 2u);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerChat"), 1u);
  EXPECT_EQ(server.GetPlayerCount(), 2);
}
