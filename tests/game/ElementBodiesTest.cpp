// The game element classes on a manager with a recording transport: create and sync
// bodies, the messages of their operations, and their replication rules.

#include "GameTestSupport.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameClient.h"
#include "Server/GameManager.h"

#include "Engine/CorvelStream.h"
#include "Multiplayer/CNetTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {
class RecordingTransport : public CNetTransport {
public:
  bool SendPacket(void* peer, Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags, uint8_t channel) override {
    const auto bytes = pPacket->GetBytes();
    std::uint32_t id;
    std::memcpy(&id, bytes.data() + 4, 4);
    m_Sent.push_back({peer, id, channel, std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end())});
    return true;
  }
  bool SendEveryonePacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel) override {
    return SendPacket(nullptr, pPacket, flags, channel);
  }
  uint32_t GetLastPing(void*) override { return 0; }
  void DisconnectPeer(void*, uint32_t) override {}

  std::size_t Count(std::uint32_t id) const {
    std::size_t count = 0;
    for (const auto& sent : m_Sent)
      count += sent.m_Id == id ? 1 : 0;
    return count;
  }

  struct tSent {
    void* m_pPeer;
    std::uint32_t m_Id;
    std::uint8_t m_Channel;
    std::vector<std::uint8_t> m_Body;
  };
  std::vector<tSent> m_Sent;
};

class ElementBodies : public ::testing::Test {
protected:
  void SetUpManager(int game) {
    game_test::Context();
    m_pManager = std::make_unique<ZIDARovodoManager>(game, nullptr);
    m_pManager->SetTransport(&m_Transport);
    m_pManager->SetNetMachines(&m_Clients);
    for (int i = 0; i < 2; ++i) {
      m_pClient[i] = Corvel3D::MakeStrong<CGameClient>(m_pManager.get());
      m_pClient[i]->m_pPeer = reinterpret_cast<void*>(std::uintptr_t(0x100 + i));
      m_pClient[i]->m_bJoined = true;
      m_Clients.Set(i, m_pClient[i].Get());
    }
  }
  void SetUp() override { SetUpManager(1); }
  void TearDown() override {
    m_pManager->DestroyAllObjects();
    for (int i = 0; i < 2; ++i)
      m_Clients.Remove(i);
    m_pClient[0] = m_pClient[1] = nullptr;
    m_pManager.reset();
  }

  template <class T>
  Corvel3D::Strong<T> Make(std::int32_t type, bool registered = true) {
    auto pElement = Corvel3D::Strong<T>::Adopt(static_cast<T*>(m_pManager->Create(type)));
    if (registered) {
      EXPECT_TRUE(m_pManager->RegisterNetObject(pElement.Get()));
      pElement->SetCreatedForSlot(0, true);
      pElement->SetCreatedForSlot(1, true);
    }
    return pElement;
  }

  static std::vector<std::uint8_t> Write(CNetObject& element, bool create) {
    Corvel3D::CUnlimitedStream stream;
    EXPECT_TRUE(create ? element.WriteCreatePacket(&stream) : element.WriteSyncPacket(&stream));
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
  }

  static bool Read(CNetObject& element, const std::vector<std::uint8_t>& bytes, bool create) {
    auto pStream = Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(bytes.data(), bytes.size());
    return create ? element.ReadCreatePacket(pStream.Get()) : element.ReadSyncPacket(pStream.Get());
  }

  // A ped sync body (other games unless iv).
  static std::vector<std::uint8_t> PedSync(float heading, std::int32_t vehicleId, std::uint8_t seat, std::uint8_t state,
                                           bool iv, std::uint16_t extraLength = 0) {
    Corvel3D::CUnlimitedStream stream;
    Corvel3D::CBinaryWriter writer(&stream);
    writer.WriteInt32(7);
    writer.WriteVector3D({1, 2, 3});
    writer.WriteVector3D({0, 0, 0});
    writer.WriteVector3D({0, 0, 0});
    writer.WriteSingle(heading);
    writer.WriteSingle(heading);
    writer.WriteSingle(50.0f);
    writer.WriteUInt8(state);
    writer.WriteInt32(vehicleId);
    writer.WriteUInt8(seat);
    writer.WriteUInt16(22);
    if (iv)
      writer.WriteUInt16(extraLength);
    else {
      writer.WriteUInt16(10);
      writer.WriteUInt16(5);
      writer.WriteUInt8(0);
      writer.WriteSingle(25.0f);
      writer.WriteUInt8(0);
      writer.WriteUInt8(0);
      // player fields
      writer.WriteUInt16(0);
      std::uint8_t bytes[48] = {};
      writer.Write(bytes, 48);
      writer.WriteUInt32(0);
      writer.WriteUInt8(7);
      writer.WriteUInt16(4);
    }
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
  }

  RecordingTransport m_Transport;
  CNetMachines m_Clients;
  std::unique_ptr<ZIDARovodoManager> m_pManager;
  Corvel3D::Strong<CGameClient> m_pClient[2];
};
}  // namespace

TEST_F(ElementBodies, FactoryMakesEveryClassWithItsDefaults) {
  const std::int32_t types[] = {30, 94, 142, 258, 526, 1030, 2190, 4098, 8194};
  for (std::int32_t type : types) {
    auto pElement = Make<CNetObject>(type, false);
    ASSERT_NE(pElement, nullptr) << type;
    EXPECT_EQ(pElement->GetType(), type);
  }
  EXPECT_EQ(m_pManager->Create(6), nullptr);
  EXPECT_EQ(m_pManager->Create(12345), nullptr);

  auto pMarker = Make<CServerMarker>(ELEMENT_MARKER, false);
  EXPECT_EQ(pMarker->m_fRadius, 1.0f);
  EXPECT_FALSE(pMarker->HasFlag(NETOBJECT_SEND_SYNC));
  auto pTrain = Make<CServerTrain>(ELEMENT_TRAIN, false);
  EXPECT_FALSE(pTrain->HasFlag(NETOBJECT_DISTANCE_STREAMING));
  EXPECT_TRUE(pTrain->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
  auto pObject = Make<CServerObject>(ELEMENT_OBJECT, false);
  EXPECT_FALSE(pObject->HasFlag(NETOBJECT_FIND_SYNCER));
  EXPECT_TRUE(pObject->HasFlag(NETOBJECT_DISTANCE_STREAMING));
  auto pBlip = Make<CServerBlip>(ELEMENT_BLIP, false);
  EXPECT_TRUE(pBlip->HasFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED));
  EXPECT_EQ(pBlip->m_iIconOrColour, 0x00FF00FF);
  auto pPickup = Make<CServerPickup>(ELEMENT_PICKUP, false);
  EXPECT_EQ(pPickup->GetStreamInDistance(), 50.0f);
}

TEST_F(ElementBodies, PedSyncRebuildsTheMatrixFromTheHeading) {
  auto pPed = Make<CServerPed>(ELEMENT_PED);
  ASSERT_TRUE(Read(*pPed, PedSync(std::numbers::pi_v<float> / 2, -1, 0, 0, false), false));
  EXPECT_NEAR(pPed->m_Matrix.m[0][0], 0.0f, 1e-6);
  EXPECT_NEAR(pPed->m_Matrix.m[0][1], 1.0f, 1e-6);
  EXPECT_EQ(pPed->m_Matrix.GetTranslation(), (Corvel3D::CVector3D{1, 2, 3}));
  EXPECT_EQ(pPed->m_Matrix.m[3][3], 1.0f);
  EXPECT_EQ(pPed->m_fArmour, 25.0f);
  // Written back the same way (the ped part, player fields excluded).
  const auto written = Write(*pPed, false);
  const auto expected = PedSync(std::numbers::pi_v<float> / 2, -1, 0, 0, false);
  EXPECT_EQ(written, std::vector<std::uint8_t>(expected.begin(), expected.begin() + static_cast<long>(written.size())));
}

TEST_F(ElementBodies, IVPedExtraDataOutsideTheRangeTravelsAsEmpty) {
  m_pManager->DestroyAllObjects();
  SetUpManager(5);
  for (std::uint16_t length : {0, 2000}) {
    auto pPed = Make<CServerPed>(ELEMENT_PED);
    ASSERT_TRUE(Read(*pPed, PedSync(0.0f, -1, 0, 0, true, length), false));
    EXPECT_EQ(pPed->m_ExtraSyncData.m_Length, length);
    const auto written = Write(*pPed, false);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2], 0);
    EXPECT_EQ(written[written.size() - 1], 0);
  }
}

TEST_F(ElementBodies, DriverTakesOverTheVehicleAndPassengersDoNot) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  auto pDriver = Make<CServerPlayer>(ELEMENT_PLAYER);
  auto pPassenger = Make<CServerPlayer>(ELEMENT_PLAYER);
  pDriver->SetSyncer(m_pClient[0].Get(), true);
  pPassenger->SetSyncer(m_pClient[1].Get(), true);

  ASSERT_TRUE(Read(*pPassenger, PedSync(0, pVehicle->GetId(), 1, VEHICLE_ENTERING_IN_VEHICLE, false), false));
  EXPECT_EQ(pVehicle->GetSyncer(), nullptr);
  EXPECT_EQ(pVehicle->GetOccupant(1), pPassenger.Get());
  ASSERT_TRUE(Read(*pDriver, PedSync(0, pVehicle->GetId(), 0, VEHICLE_ENTERING_IN_VEHICLE, false), false));
  EXPECT_EQ(pVehicle->GetSyncer(), m_pClient[0].Get());
  EXPECT_EQ(pVehicle->GetOccupant(0), pDriver.Get());
  // A stale slot reads as empty.
  pPassenger->m_ucSeat = 4;
  EXPECT_EQ(pVehicle->GetOccupant(1), nullptr);
  EXPECT_EQ(pVehicle->GetOccupant(9), nullptr);
}

TEST_F(ElementBodies, EmptyVehiclesSendNoSync) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->SetSyncer(m_pClient[0].Get(), false);
  EXPECT_FALSE(pVehicle->CanSendSync(m_pClient[1].Get()));
  auto pPed = Make<CServerPed>(ELEMENT_PED);
  ASSERT_TRUE(Read(*pPed, PedSync(0, pVehicle->GetId(), 2, VEHICLE_ENTERING_IN_VEHICLE, false), false));
  EXPECT_TRUE(pVehicle->CanSendSync(m_pClient[1].Get()));
  EXPECT_FALSE(pVehicle->CanSendSync(m_pClient[0].Get()));
}

TEST_F(ElementBodies, VehicleBodiesByColourModeAndPartLayout) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE, false);
  const std::size_t palette = Write(*pVehicle, true).size();
  pVehicle->m_bRGBMode = true;
  EXPECT_EQ(Write(*pVehicle, true).size(), palette + 12);

  pVehicle->m_rgucPartStates[0] = 2;
  pVehicle->m_rgucPartStates[18] = 3;
  const std::size_t shortLayout = Write(*pVehicle, false).size();
  pVehicle->m_rgucPartStates[0] = 1;
  for (std::size_t i = 1; i < 22; ++i)
    pVehicle->m_rgucPartStates[i] = static_cast<std::uint8_t>(i >= 7 && i <= 10 ? 1 : i % 4);
  pVehicle->m_rgucPartStates[22] = 1;
  pVehicle->m_rguiPartExtras[0] = 0xAABBCCDD;
  const auto full = Write(*pVehicle, false);
  EXPECT_EQ(full.size(), shortLayout + 4 + 8);

  auto pCopy = Make<CServerVehicle>(ELEMENT_VEHICLE, false);
  ASSERT_TRUE(Read(*pCopy, full, false));
  EXPECT_TRUE(
      std::equal(std::begin(pCopy->m_rgucPartStates), std::end(pCopy->m_rgucPartStates), pVehicle->m_rgucPartStates));
  EXPECT_EQ(pCopy->m_rguiPartExtras[0], 0xAABBCCDDu);
  EXPECT_EQ(Write(*pCopy, false), full);

  auto pTrain = Make<CServerTrain>(ELEMENT_TRAIN, false);
  EXPECT_EQ(Write(*pTrain, false).size(), 9u);
  pTrain->m_bDerailed = true;
  EXPECT_EQ(Write(*pTrain, false).size(), 1 + Write(*Make<CServerVehicle>(ELEMENT_VEHICLE, false), false).size());
}

TEST_F(ElementBodies, OperationsSendOnlyOnChange) {
  auto pLoose = Make<CServerVehicle>(ELEMENT_VEHICLE, false);
  pLoose->SetModelIndex(90);  // not registered: stored, nothing sent
  EXPECT_EQ(pLoose->m_iModel, 90);
  EXPECT_TRUE(m_Transport.m_Sent.empty());

  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  m_Transport.m_Sent.clear();
  pVehicle->SetEngine(false);
  pVehicle->SetEngine(true);
  pVehicle->SetEngine(true);
  EXPECT_EQ(m_Transport.Count(120), 2u);  // one message, to each of the two clients
  pVehicle->SetDoorsLocked(2);
  EXPECT_TRUE(pVehicle->IsLocked());
  pVehicle->SetDoorsLocked(1);
  EXPECT_FALSE(pVehicle->IsLocked());
  pVehicle->SetColour(0, pVehicle->m_rgucColours[0]);
  EXPECT_EQ(m_Transport.Count(117), 0u);
  m_Transport.m_Sent.clear();
  pVehicle->SetRGBColours(1, 2, 3, 4);
  ASSERT_EQ(m_Transport.Count(117), 2u);
  EXPECT_EQ(m_Transport.m_Sent[0].m_Body.size(), 4u + 1u + 16u);
  EXPECT_EQ(m_Transport.m_Sent[0].m_Channel, 6);
  pVehicle->SetRGBColours(1, 2, 3, 4);
  EXPECT_EQ(m_Transport.Count(117), 2u);
}

TEST_F(ElementBodies, BlipFollowsItsParent) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->SetPosition({5, 6, 7});
  auto pBlip = Make<CServerBlip>(ELEMENT_BLIP);
  pBlip->SetPosition({1, 1, 1});
  ASSERT_TRUE(pBlip->SetParent(pVehicle.Get()));
  Corvel3D::CVector3D position;
  ASSERT_TRUE(pBlip->GetPosition(position));
  EXPECT_EQ(position, (Corvel3D::CVector3D{5, 6, 7}));
  const auto sync = Write(*pBlip, false);
  ASSERT_EQ(sync.size(), 12u);
  float x;
  std::memcpy(&x, sync.data(), 4);
  EXPECT_EQ(x, 5.0f);
  ASSERT_TRUE(Read(*pBlip, std::vector<std::uint8_t>(12, 0), false));  // ignored while attached
  EXPECT_EQ(pBlip->m_vecPosition, (Corvel3D::CVector3D{1, 1, 1}));
  pBlip->SetParent(nullptr);
}

TEST_F(ElementBodies, DestroyingAVehicleTakesScriptedPedsOut) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  auto pScripted = Make<CServerPed>(ELEMENT_PED);
  auto pLocal = Make<CServerPed>(ELEMENT_PED);
  auto resource = Corvel3D::MakeStrong<CGameClient>(m_pManager.get());  // stands for an owning resource
  pScripted->SetResource(resource.Get());
  for (CServerPed* pPed : {pScripted.Get(), pLocal.Get()}) {
    pPed->m_iVehicleId = pVehicle->GetId();
    pPed->m_iEnteringState = VEHICLE_ENTERING_IN_VEHICLE;
  }
  m_Transport.m_Sent.clear();
  ASSERT_TRUE(m_pManager->DestroyObject(pVehicle.Get(), true, false));
  EXPECT_TRUE(pScripted->IsRegistered());
  EXPECT_EQ(pScripted->m_iVehicleId, INVALID_NETWORK_ID);
  EXPECT_EQ(pScripted->m_iEnteringState, VEHICLE_ENTERING_NONE);
  EXPECT_EQ(m_Transport.Count(101), 2u);
  EXPECT_FALSE(pLocal->IsRegistered());  // a ped of no resource goes with the vehicle
}
