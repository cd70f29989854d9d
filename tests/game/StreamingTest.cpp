// Elements created through the C++ API reach clients by distance, vehicles before their
// occupants, and leave again; chat reaches everyone. Runs single- and multithreaded.

#include "GameServerHarness.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"

using namespace game_test;

namespace {
struct tBlock {
  std::int32_t m_iType;
  std::int32_t m_iId;
};

std::vector<tBlock> ReadBlocks(const Message& message) {
  std::vector<tBlock> blocks;
  BodyReader reader(message.body);
  std::uint16_t count;
  if (!reader.U16(count))
    return blocks;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t length;
    tBlock block;
    if (!reader.U16(length) || length < 8 || !reader.I32(block.m_iType) || !reader.I32(block.m_iId) ||
        !reader.Skip(length - 8u))
      break;
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<std::int32_t> ReadDeletedIds(const Message& message) {
  std::vector<std::int32_t> ids;
  BodyReader reader(message.body);
  std::uint16_t count;
  std::int32_t id;
  if (reader.U16(count))
    for (std::uint16_t i = 0; i < count && reader.I32(id); ++i)
      ids.push_back(id);
  return ids;
}

template <class T>
Corvel3D::Strong<T> CreateElement(GameServerHarness& harness, std::int32_t type, const Corvel3D::CVector3D& position) {
  auto pElement = Corvel3D::Strong<T>::Adopt(static_cast<T*>(harness.m_pServer->GetManager().Create(type)));
  pElement->SetPosition(position);
  EXPECT_TRUE(harness.m_pServer->GetManager().RegisterNetObject(pElement.Get()));
  return pElement;
}

class StreamingTest : public ::testing::TestWithParam<bool> {};
}  // namespace

TEST_P(StreamingTest, VehiclesComeBeforeTheirOccupantsAndLeaveByDistance) {
  GameServerHarness harness;
  harness.m_Settings.m_fStreamInDistance = 100.0f;
  harness.m_Settings.m_fStreamOutDistance = 200.0f;
  ASSERT_TRUE(harness.Start(GetParam()));
  auto pClient = harness.Join("Driver");
  ASSERT_NE(pClient, nullptr);
  CGameClient* pServerClient = harness.ServerClient("Driver");

  // The ped was registered before its vehicle: registry order alone would send it first.
  auto pPed = CreateElement<CServerPed>(harness, ELEMENT_PED, {10, 0, 0});
  auto pVehicle = CreateElement<CServerVehicle>(harness, ELEMENT_VEHICLE, {10, 0, 0});
  pPed->m_iVehicleId = pVehicle->GetId();
  pPed->m_iEnteringState = VEHICLE_ENTERING_IN_VEHICLE;
  auto pFar = CreateElement<CServerMarker>(harness, ELEMENT_MARKER, {150, 0, 0});

  auto pPlayer = CreateElement<CServerPlayer>(harness, ELEMENT_PLAYER, {0, 0, 0});
  pPlayer->SetSyncer(pServerClient, true);
  pServerClient->SetPlayer(pPlayer.Get());

  std::vector<tBlock> created;
  harness.PumpUntil({pClient.get()}, [&] {
    while (auto message = pClient->Pop()) {
      if (message->id == 11)
        for (const tBlock& block : ReadBlocks(*message))
          created.push_back(block);
    }
    return created.size() >= 3;
  });
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].m_iType, ELEMENT_VEHICLE);
  EXPECT_EQ(created[0].m_iId, pVehicle->GetId());
  std::set<std::int32_t> rest = {created[1].m_iId, created[2].m_iId};
  EXPECT_EQ(rest, (std::set<std::int32_t>{pPed->GetId(), pPlayer->GetId()}));
  EXPECT_FALSE(pFar->IsCreatedFor(pServerClient));  // beyond the stream-in distance

  // Into the hysteresis band: nothing changes; beyond the stream-out distance: both go.
  pPlayer->SetPosition({160, 0, 0});
  harness.Settle({pClient.get()});
  EXPECT_TRUE(pVehicle->IsCreatedFor(pServerClient));
  EXPECT_TRUE(pFar->IsCreatedFor(pServerClient));
  pPlayer->SetPosition({400, 0, 0});
  std::set<std::int32_t> deleted;
  harness.PumpUntil({pClient.get()}, [&] {
    while (auto message = pClient->Pop()) {
      if (message->id == 12)
        for (std::int32_t id : ReadDeletedIds(*message))
          deleted.insert(id);
    }
    return deleted.size() >= 3;
  });
  EXPECT_EQ(deleted, (std::set<std::int32_t>{pVehicle->GetId(), pPed->GetId(), pFar->GetId()}));
  EXPECT_TRUE(pPlayer->IsCreatedFor(pServerClient));  // its own player stays
}

// Between frames the element classes tell the manager what moved: a blip attached to a
// vehicle goes with it, and a ped that gets into a far vehicle goes although it is near.
TEST_P(StreamingTest, AttachedElementsFollowTheirParentAndPedsTheirVehicle) {
  GameServerHarness harness;
  harness.m_Settings.m_fStreamInDistance = 100.0f;
  harness.m_Settings.m_fStreamOutDistance = 200.0f;
  ASSERT_TRUE(harness.Start(GetParam()));
  auto pClient = harness.Join("Driver");
  ASSERT_NE(pClient, nullptr);
  CGameClient* pServerClient = harness.ServerClient("Driver");

  auto pVehicle = CreateElement<CServerVehicle>(harness, ELEMENT_VEHICLE, {10, 0, 0});
  auto pBlip = CreateElement<CServerBlip>(harness, ELEMENT_BLIP, {1000, 0, 0});
  ASSERT_TRUE(pBlip->SetParent(pVehicle.Get()));
  auto pPed = CreateElement<CServerPed>(harness, ELEMENT_PED, {20, 0, 0});
  auto pPlayer = CreateElement<CServerPlayer>(harness, ELEMENT_PLAYER, {0, 0, 0});
  pPlayer->SetSyncer(pServerClient, true);
  pServerClient->SetPlayer(pPlayer.Get());
  auto created = [&](CNetObject* pElement) { return pElement->IsCreatedFor(pServerClient); };
  ASSERT_TRUE(harness.PumpUntil({pClient.get()}, [&] { return created(pBlip.Get()) && created(pPed.Get()); }));

  pVehicle->SetPosition({400, 0, 0});
  ASSERT_TRUE(harness.PumpUntil({pClient.get()}, [&] { return !created(pVehicle.Get()) && !created(pBlip.Get()); }));
  EXPECT_TRUE(created(pPed.Get()));
  // Quiet frames first: passes that ran no stream event look only at what changed.
  harness.Settle({pClient.get()});

  pPed->SetVehicleEnteringState(pVehicle.Get(), 0, VEHICLE_ENTERING_IN_VEHICLE);
  EXPECT_TRUE(harness.PumpUntil({pClient.get()}, [&] { return !created(pPed.Get()); }));

  // And back: the vehicle comes near, and everything with it.
  pVehicle->SetPosition({30, 0, 0});
  EXPECT_TRUE(harness.PumpUntil(
      {pClient.get()}, [&] { return created(pVehicle.Get()) && created(pBlip.Get()) && created(pPed.Get()); }));
}

TEST_P(StreamingTest, ChatReachesEveryoneAndCanBeVetoed) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start(GetParam()));
  auto pA = harness.Join("Anna");
  auto pB = harness.Join("Ben");
  ASSERT_NE(pB, nullptr);

  pA->Send(6, RavlinProtocol::BuildChat("hello"));
  auto chat = harness.WaitFor(*pB, 6, {pA.get()});
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->body, (BodyWriter().U32(11).U32(1).Raw("Anna: hello", 11).Take()));
  EXPECT_EQ(chat->channel, 3);
  EXPECT_TRUE(harness.WaitFor(*pA, 6));

  // An empty text, a text starting with NUL and an over-long length are dropped.
  pA->Send(6, BodyWriter().U32(0).Take());
  pA->Send(6, BodyWriter().U32(2).U8(0).U8('x').Take());
  pA->Send(6, BodyWriter().U32(5000).Raw(std::string(5000, 'x').data(), 5000).Take());
  harness.m_Events.m_Prevent = {"OnPlayerChat"};
  pA->Send(6, RavlinProtocol::BuildChat("vetoed"));
  harness.Settle({pA.get(), pB.get()}, 150ms);
  EXPECT_FALSE(HasMessage(*pB, 6));
  EXPECT_EQ(harness.m_Events.Count("OnPlayerChat"), 2u);
  harness.m_Events.m_Prevent.clear();

  // The console's "say" speaks as "Console".
  harness.m_Commands.ConsoleCommand("/say hi all", true);
  auto said = harness.WaitFor(*pB, 6, {pA.get()});
  ASSERT_TRUE(said);
  BodyReader reader(said->body);
  std::uint32_t length, colour;
  ASSERT_TRUE(reader.U32(length) && reader.U32(colour));
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(colour, 1u);
  ASSERT_NE(harness.m_Events.Last("OnPlayerChat"), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Rest().data()), reader.Rest().size()), "Console: hi all");

  EXPECT_TRUE(harness.WaitFor(*pA, 6, {pB.get()}));  // the speaker's own copy

  // Server messages: default colour to everyone, one client, all but one.
  pA->Inbox().clear();
  pB->Inbox().clear();
  CGameClient* pAnna = harness.ServerClient("Anna");
  harness.m_pServer->SendChatExcept(pAnna, "x", 1, CGameServer::DEFAULT_MESSAGE_COLOUR);
  harness.m_pServer->SendChat(pAnna, "y", 1, 0xFFFF0000);
  harness.m_pServer->SendChat(harness.m_pServer->GetConsoleClient(), "z", 1, 0xFFFF0000);
  auto toBen = harness.WaitFor(*pB, 6, {pA.get()});
  auto toAnna = harness.WaitFor(*pA, 6, {pB.get()});
  ASSERT_TRUE(toBen && toAnna);
  EXPECT_EQ(toBen->body, (BodyWriter().U32(1).U32(0xFF00FF00).U8('x').Take()));
  EXPECT_EQ(toAnna->body, (BodyWriter().U32(1).U32(0xFFFF0000).U8('y').Take()));
  harness.Settle({pA.get(), pB.get()});
  EXPECT_FALSE(HasMessage(*pA, 6));
  EXPECT_FALSE(HasMessage(*pB, 6));
}

INSTANTIATE_TEST_SUITE_P(Threading, StreamingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Multithreaded" : "SingleThreaded";
                         });
