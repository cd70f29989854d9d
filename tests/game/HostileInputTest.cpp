// Truncated, oversized and random bodies for every message id, from a peer that was not
// admitted and from a joined client that syncs elements, through the real dispatcher: the
// server stays up and keeps serving another client.

#include "GameServerHarness.h"

#include "Server/Elements/ServerVehicle.h"

#include "Network/NetTypes.h"

#include <random>

using namespace game_test;

namespace {
std::vector<std::vector<std::uint8_t>> HostileBodies(std::mt19937& random) {
  std::vector<std::vector<std::uint8_t>> bodies = {{}, {0x01}, {0xFF, 0xFF}, {0x01, 0x00, 0x00}};
  for (std::size_t size : {5u, 9u, 17u, 33u, 64u, 300u, 5000u, 60000u}) {
    std::vector<std::uint8_t> body(size);
    for (auto& byte : body)
      byte = static_cast<std::uint8_t>(random());
    // Small leading values make counts and ids hit real elements and slots.
    if (size >= 4 && random() % 2 == 0)
      body[0] = static_cast<std::uint8_t>(random() % 6), body[1] = body[2] = body[3] = 0;
    bodies.push_back(std::move(body));
  }
  return bodies;
}

void RunHostileRound(int game) {
  GameServerHarness harness;
  harness.m_Settings.m_iGame = game;
  harness.m_GameSettings.m_bSyncLocalEntities = true;
  harness.m_GameSettings.m_bIVNativeMultiplayer = game == 5;
  ASSERT_TRUE(harness.Start());
  auto pWitness = harness.Join("Witness");
  ASSERT_NE(pWitness, nullptr);

  std::unique_ptr<Client> pJoined;
  std::unique_ptr<Client> pStranger;
  std::vector<Corvel3D::Strong<CNetObject>> elements;
  const auto ensureJoined = [&] {
    if (pJoined != nullptr && !pJoined->IsDisconnected() && harness.ServerClient("Fuzzer") != nullptr)
      return;
    pJoined.reset();
    harness.Settle({pWitness.get()}, 20ms);
    pJoined = harness.Join("Fuzzer");
    ASSERT_NE(pJoined, nullptr);
    CGameClient* pClient = harness.ServerClient("Fuzzer");
    // Elements the fuzzer syncs, so that the synced paths run.
    for (std::int32_t type :
         {ELEMENT_PLAYER, ELEMENT_PED, ELEMENT_VEHICLE, ELEMENT_TRAIN, ELEMENT_PICKUP, ELEMENT_BLIP}) {
      auto pElement = Corvel3D::Strong<CNetObject>::Adopt(harness.m_pServer->GetManager().Create(type));
      harness.m_pServer->GetManager().RegisterNetObject(pElement.Get());
      pElement->SetSyncer(pClient, true);
      elements.push_back(pElement);
    }
    pClient->SetPlayer(elements[elements.size() - 6].Get());
  };
  const auto ensureStranger = [&] {
    if (pStranger != nullptr && pStranger->IsConnected() && !pStranger->IsDisconnected())
      return;
    pStranger = harness.Connect();
    ASSERT_NE(pStranger, nullptr);
  };

  std::mt19937 random(1234u + static_cast<unsigned>(game));
  std::vector<std::uint32_t> ids;
  for (const Corvel3D::tNetMessage& message : Corvel3D::g_NetMessages)
    ids.push_back(message.m_uiId);
  ids.insert(ids.end(), {0u, 32u, 99u, 150u, 999u, 0xFFFFFFFFu});
  for (std::uint32_t id : ids) {
    for (const auto& body : HostileBodies(random)) {
      ensureJoined();
      ensureStranger();
      pJoined->Send(id, body, static_cast<std::uint8_t>(random() % 10));
      pStranger->Send(id, body);
      harness.Frame();
      pJoined->Service(0);
      pStranger->Service(0);
      pWitness->Service(0);
    }
    harness.Frame();
  }

  // Still serving: the witness chats and hears itself.
  pWitness->Inbox().clear();
  pWitness->Send(6, RavlinProtocol::BuildChat("still here"));
  auto chat = harness.WaitFor(*pWitness, 6);
  ASSERT_TRUE(chat);
  EXPECT_FALSE(pWitness->IsDisconnected());
  EXPECT_NE(harness.ServerClient("Witness"), nullptr);
}
}  // namespace

TEST(HostileInput, EveryMessageIdFromEveryKindOfPeer) { RunHostileRound(1); }

TEST(HostileInput, EveryMessageIdInTheNativeMultiplayerGame) { RunHostileRound(5); }
