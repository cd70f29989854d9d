// Vehicle and train bodies byte for byte (as a client reads and writes them), by game, and
// the messages of the vehicle operations, on a manager with a recording transport.

#include "GameTestSupport.h"

#include "Server/Elements/ServerVehicle.h"
#include "Server/GameClient.h"
#include "Server/GameManager.h"

#include "Engine/CorvelStream.h"
#include "Multiplayer/CNetTransport.h"
#include "RavlinProtocol/Wire.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using Bytes = std::vector<std::uint8_t>;
using RavlinProtocol::BodyWriter;

class SentRecorder : public CNetTransport {
public:
  struct tSent {
    void* m_pPeer;
    std::uint32_t m_Id;
    std::uint8_t m_Channel;
    Bytes m_Body;
  };

  bool SendPacket(void* peer, Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags, uint8_t channel) override {
    const auto bytes = pPacket->GetBytes();
    std::uint32_t id;
    std::memcpy(&id, bytes.data() + 4, 4);
    m_Sent.push_back({peer, id, channel, Bytes(bytes.begin() + 8, bytes.end())});
    return true;
  }
  bool SendEveryonePacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel) override {
    return SendPacket(nullptr, pPacket, flags, channel);
  }
  uint32_t GetLastPing(void*) override { return 0; }
  void DisconnectPeer(void*, uint32_t) override {}

  std::vector<tSent> Of(std::uint32_t id) const {
    std::vector<tSent> sent;
    for (const tSent& entry : m_Sent) {
      if (entry.m_Id == id)
        sent.push_back(entry);
    }
    return sent;
  }

  std::vector<tSent> m_Sent;
};

class VehicleBodies : public ::testing::Test {
protected:
  void Use(int game) {
    game_test::Context();
    Reset();
    m_pManager = std::make_unique<ZIDARovodoManager>(game, nullptr);
    m_pManager->SetTransport(&m_Transport);
    m_pManager->SetNetMachines(&m_Clients);
    for (int i = 0; i < 2; ++i) {
      m_pClient[i] = Corvel3D::MakeStrong<CGameClient>(m_pManager.get());
      m_pClient[i]->m_pPeer = Peer(i);
      m_pClient[i]->m_bJoined = true;
      m_Clients.Set(i, m_pClient[i].Get());
    }
  }
  void SetUp() override { Use(1); }
  void TearDown() override { Reset(); }
  void Reset() {
    if (m_pManager == nullptr)
      return;
    m_pManager->DestroyAllObjects();
    for (int i = 0; i < 2; ++i)
      m_Clients.Remove(i);
    m_pClient[0] = m_pClient[1] = nullptr;
    m_pManager.reset();
  }
  static void* Peer(int i) { return reinterpret_cast<void*>(std::uintptr_t(0x100 + i)); }

  // Registered and created for the first client only.
  template <class T>
  Corvel3D::Strong<T> Make(std::int32_t type) {
    auto pElement = Corvel3D::Strong<T>::Adopt(static_cast<T*>(m_pManager->Create(type)));
    EXPECT_TRUE(m_pManager->RegisterNetObject(pElement.Get()));
    pElement->SetCreatedForSlot(0, true);
    return pElement;
  }

  static Bytes Write(CNetObject& element, bool create) {
    Corvel3D::CUnlimitedStream stream;
    EXPECT_TRUE(create ? element.WriteCreatePacket(&stream) : element.WriteSyncPacket(&stream));
    return Bytes(stream.GetData(), stream.GetData() + stream.GetSize());
  }
  static bool Read(CNetObject& element, const Bytes& bytes, bool create) {
    auto pStream = Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(bytes.data(), bytes.size());
    return create ? element.ReadCreatePacket(pStream.Get()) : element.ReadSyncPacket(pStream.Get());
  }

  // The base and entity part of a create body for an element with no syncer, name or data.
  static BodyWriter EntityCreate(std::int32_t model) {
    BodyWriter body;
    body.I32(-1).I32(-1).I32(0).String("").U16(0).I32(model).U8(0).U8(0);
    return body;
  }
  // The physical part of a sync body: identity matrix at the position, no velocities.
  static BodyWriter PhysicalSync(const Corvel3D::CVector3D& position) {
    BodyWriter body;
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1};
    for (float value : rows)
      body.F32(value);
    for (int i = 0; i < 6; ++i)
      body.F32(0);
    return body;
  }

  SentRecorder m_Transport;
  CNetMachines m_Clients;
  std::unique_ptr<ZIDARovodoManager> m_pManager;
  Corvel3D::Strong<CGameClient> m_pClient[2];
};
}  // namespace

TEST_F(VehicleBodies, CreateBodiesByColourModeAndTrainFlags) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->m_iModel = 90;
  pVehicle->m_bStrongGrip = true;
  pVehicle->m_bEngine = true;
  pVehicle->m_iLockedStatus = 5;
  const std::uint8_t palette[4] = {1, 2, 3, 250};
  std::memcpy(pVehicle->m_rgucColours, palette, 4);
  EXPECT_EQ(Write(*pVehicle, true), EntityCreate(90).U32(5).U8(5).U8(1).U8(2).U8(3).U8(250).Take());

  pVehicle->m_bRGBMode = true;
  pVehicle->m_bStrongGrip = false;
  const std::uint32_t rgb[4] = {0xFF112233, 0xFF445566, 0, 0x80FFFFFF};
  std::memcpy(pVehicle->m_rguiRGBColours, rgb, sizeof(rgb));
  const Bytes rgbBody = EntityCreate(90).U32(6).U8(5).U32(rgb[0]).U32(rgb[1]).U32(rgb[2]).U32(rgb[3]).Take();
  EXPECT_EQ(Write(*pVehicle, true), rgbBody);
  auto pCopy = Make<CServerVehicle>(ELEMENT_VEHICLE);
  ASSERT_TRUE(Read(*pCopy, rgbBody, true));
  EXPECT_TRUE(pCopy->m_bRGBMode && pCopy->m_bEngine && !pCopy->m_bStrongGrip);
  EXPECT_EQ(pCopy->m_rguiRGBColours[3], 0x80FFFFFFu);
  EXPECT_FALSE(Read(*pCopy, Bytes(rgbBody.begin(), rgbBody.end() - 1), true));

  // A train adds its flags (headlights and taillights on by default) and its track.
  auto pTrain = Make<CServerTrain>(ELEMENT_TRAIN);
  pTrain->m_ucTrack = 3;
  EXPECT_EQ(Write(*pTrain, true), EntityCreate(-1).U32(0).U8(1).U8(0).U8(0).U8(0).U8(0).U8(0x0C).U8(3).Take());
  struct tFlags {
    std::uint8_t m_ucByte;
    bool m_bTrainFlag, m_bDerailed, m_bHeadlights, m_bTaillights;
  } flagCases[] = {{0x00, false, false, false, false}, {0x01, true, false, false, false},
                   {0x02, false, true, false, false},  {0x04, false, false, true, false},
                   {0x08, false, false, false, true},  {0xFF, true, true, true, true}};
  for (const tFlags& c : flagCases) {
    ASSERT_TRUE(Read(*pTrain, EntityCreate(-1).U32(0).U8(1).U8(0).U8(0).U8(0).U8(0).U8(c.m_ucByte).U8(9).Take(), true));
    EXPECT_EQ(pTrain->m_bTrainFlag, c.m_bTrainFlag) << int(c.m_ucByte);
    EXPECT_EQ(pTrain->m_bDerailed, c.m_bDerailed) << int(c.m_ucByte);
    EXPECT_EQ(pTrain->m_bHeadlights, c.m_bHeadlights) << int(c.m_ucByte);
    EXPECT_EQ(pTrain->m_bTaillights, c.m_bTaillights) << int(c.m_ucByte);
    EXPECT_EQ(pTrain->m_ucTrack, 9);
  }
}

TEST_F(VehicleBodies, SyncBodyPartStatesByLayout) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->SetPosition({1, 2, 3});
  pVehicle->m_ucVehicleFlag = 1;
  pVehicle->m_fHealth = 500.0f;
  pVehicle->m_rgfVehicleValues[2] = 7.5f;
  pVehicle->m_bVehicleByte = true;
  pVehicle->m_uiVehicleWord = 0xCAFEBABE;
  const auto head = [&] {
    return PhysicalSync({1, 2, 3}).U32(1).F32(500).F32(0).F32(0).F32(7.5f).U8(1).U32(0xCAFEBABE);
  };

  // Layout 1: the packed word with each state in its bits, then the extra byte.
  std::uint8_t* states = pVehicle->m_rgucPartStates;
  states[0] = 1;
  const std::uint8_t twoBit[] = {1, 2, 3, 0, 1, 2};   // bytes 1..6
  const std::uint8_t oneBit[] = {1, 0, 1, 1};         // bytes 7..10
  const std::uint8_t late[] = {3, 3, 0, 1, 2, 0, 3};  // bytes 11..17
  const std::uint8_t extra[] = {1, 2, 3, 1};          // bytes 18..21
  std::uint32_t packed = 1;
  for (int i = 0; i < 6; ++i)
    states[1 + i] = twoBit[i], packed |= std::uint32_t(twoBit[i]) << (2 + 2 * i);
  for (int i = 0; i < 4; ++i)
    states[7 + i] = oneBit[i], packed |= std::uint32_t(oneBit[i]) << (14 + i);
  for (int i = 0; i < 7; ++i)
    states[11 + i] = late[i], packed |= std::uint32_t(late[i]) << (18 + 2 * i);
  std::uint8_t extraByte = 0;
  for (int i = 0; i < 4; ++i)
    states[18 + i] = extra[i], extraByte = static_cast<std::uint8_t>(extraByte | (extra[i] << (2 * i)));
  states[22] = 1;
  pVehicle->m_rguiPartExtras[0] = 11;
  pVehicle->m_rguiPartExtras[1] = 22;
  const Bytes full = head().U32(packed).U8(extraByte).U8(1).U32(11).U32(22).Take();
  EXPECT_EQ(Write(*pVehicle, false), full);

  // Read back into another vehicle: the same states.
  auto pCopy = Make<CServerVehicle>(ELEMENT_VEHICLE);
  ASSERT_TRUE(Read(*pCopy, full, false));
  EXPECT_TRUE(std::equal(states, states + CServerVehicle::PART_STATE_COUNT, pCopy->m_rgucPartStates));
  EXPECT_EQ(pCopy->m_rguiPartExtras[1], 22u);

  // Layout 2: one byte with bytes 18 and 19; any other layout: the layout alone.
  states[0] = 2;
  states[22] = 0x80;
  EXPECT_EQ(Write(*pVehicle, false), head().U8(static_cast<std::uint8_t>(2 | (1 << 2) | (2 << 4))).U8(0x80).Take());
  for (std::uint8_t layout : {0, 3}) {
    states[0] = layout;
    EXPECT_EQ(Write(*pVehicle, false), head().U8(layout).U8(0x80).Take()) << int(layout);
  }

  // The reader keeps bit 0 of the flag and reads the byte as a bool.
  const Bytes loose =
      PhysicalSync({4, 5, 6}).U32(0xFFFFFFFE).F32(1).F32(2).F32(3).F32(4).U8(7).U32(9).U8(0).U8(0).Take();
  ASSERT_TRUE(Read(*pCopy, loose, false));
  EXPECT_EQ(pCopy->m_ucVehicleFlag, 0);
  EXPECT_TRUE(pCopy->m_bVehicleByte);
  EXPECT_EQ(pCopy->m_uiVehicleWord, 9u);
  EXPECT_EQ(pCopy->m_rgucPartStates[0], 0);
}

TEST_F(VehicleBodies, FourthGameSyncEndsAfterTheValues) {
  Use(5);
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->SetPosition({1, 2, 3});
  pVehicle->m_uiVehicleWord = 77;
  pVehicle->m_rgucPartStates[0] = 1;
  const Bytes body = PhysicalSync({1, 2, 3}).U32(0).F32(1000).F32(0).F32(0).F32(0).Take();
  EXPECT_EQ(Write(*pVehicle, false), body);
  auto pCopy = Make<CServerVehicle>(ELEMENT_VEHICLE);
  ASSERT_TRUE(Read(*pCopy, PhysicalSync({8, 9, 10}).U32(1).F32(321).F32(1).F32(2).F32(3).Take(), false));
  EXPECT_FLOAT_EQ(pCopy->m_fHealth, 321);
  EXPECT_FLOAT_EQ(pCopy->m_rgfVehicleValues[2], 3);
  Corvel3D::CVector3D position;
  ASSERT_TRUE(pCopy->GetPosition(position));
  EXPECT_EQ(position, (Corvel3D::CVector3D{8, 9, 10}));
}

TEST_F(VehicleBodies, TrainSyncReplacesTheTransformOnItsTrack) {
  for (int game : {1, 5}) {
    Use(game);
    auto pTrain = Make<CServerTrain>(ELEMENT_TRAIN);
    pTrain->m_fTrackPosition = 120.5f;
    pTrain->m_fSpeed = -3.0f;
    pTrain->m_bTrainFlag = true;
    EXPECT_EQ(Write(*pTrain, false), BodyWriter().U8(0x0D).F32(120.5f).F32(-3.0f).Take()) << game;

    // Only the derailed bit is taken from the flags; derailed trains carry a vehicle sync.
    auto pCopy = Make<CServerTrain>(ELEMENT_TRAIN);
    ASSERT_TRUE(Read(*pCopy, BodyWriter().U8(0x01).F32(7).F32(8).Take(), false));
    EXPECT_FALSE(pCopy->m_bTrainFlag);
    EXPECT_TRUE(pCopy->m_bHeadlights);
    EXPECT_FLOAT_EQ(pCopy->m_fTrackPosition, 7);
    EXPECT_FLOAT_EQ(pCopy->m_fSpeed, 8);

    BodyWriter derailed;
    derailed.U8(0x02).Raw(PhysicalSync({5, 5, 5}).U32(0).F32(900).F32(0).F32(0).F32(0).Bytes());
    if (game != 5)
      derailed.U8(0).U32(0).U8(0).U8(0);
    ASSERT_TRUE(Read(*pCopy, derailed.Bytes(), false)) << game;
    EXPECT_TRUE(pCopy->m_bDerailed);
    EXPECT_FLOAT_EQ(pCopy->m_fHealth, 900);
    // Written back with the train's own flags (the lights are still on).
    Bytes expected = derailed.Bytes();
    expected[0] = 0x0E;
    EXPECT_EQ(Write(*pCopy, false), expected) << game;
  }
}

TEST_F(VehicleBodies, OperationsTellOnlyTheVehiclesClients) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  const std::int32_t id = pVehicle->GetId();
  const auto expectOne = [&](std::uint32_t message, const Bytes& body) {
    const auto sent = m_Transport.Of(message);
    ASSERT_EQ(sent.size(), 1u) << message;
    EXPECT_EQ(sent[0].m_pPeer, Peer(0)) << message;
    EXPECT_EQ(sent[0].m_Channel, 6) << message;
    EXPECT_EQ(sent[0].m_Body, body) << message;
  };

  m_Transport.m_Sent.clear();
  pVehicle->m_fHealth = 10.0f;
  pVehicle->Fix();
  EXPECT_EQ(pVehicle->m_fHealth, 1000.0f);
  expectOne(118, BodyWriter().I32(id).Take());

  pVehicle->SetDoorsLocked(3);
  pVehicle->SetDoorsLocked(3);
  expectOne(119, BodyWriter().I32(id).U8(3).Take());
  EXPECT_TRUE(pVehicle->IsLocked());

  const std::uint8_t colours[4] = {9, 8, 7, 6};
  std::memcpy(pVehicle->m_rgucColours, colours, 4);
  pVehicle->ApplyColourChanges();
  expectOne(117, BodyWriter().I32(id).U8(0).U8(9).U8(8).U8(7).U8(6).Take());

  // A new model sends the model message only and picks one of the model's colour sets.
  ASSERT_NE(
      m_pManager->GetVehicleColours().Load(
          Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(reinterpret_cast<const std::uint8_t*>("91 3 4\n"), 7).Get()),
      false);
  m_Transport.m_Sent.clear();
  pVehicle->SetModelIndex(91);
  expectOne(105, BodyWriter().I32(id).I32(91).Take());
  EXPECT_EQ(m_Transport.m_Sent.size(), 1u);
  EXPECT_EQ(pVehicle->m_rgucColours[0], 3);
  EXPECT_EQ(pVehicle->m_rgucColours[1], 4);
}

TEST_F(VehicleBodies, AForcedSyncerKeepsTheVehicleWhenADriverGetsIn) {
  auto pVehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
  pVehicle->SetSyncer(m_pClient[1].Get(), true);
  auto pDriver = Make<CServerPlayer>(ELEMENT_PLAYER);
  pDriver->SetSyncer(m_pClient[0].Get(), true);
  const auto playerSync = [&](std::uint8_t seat) {
    BodyWriter sync;
    sync.I32(-1).F32(0).F32(0).F32(0);  // ped value, position
    for (int i = 0; i < 6; ++i)
      sync.F32(0);  // ped vector, velocity
    sync.F32(0).F32(0).F32(100).U8(VEHICLE_ENTERING_IN_VEHICLE).I32(pVehicle->GetId()).U8(seat).U16(0);
    sync.U16(0).U16(0).U8(0).F32(0).U8(0).U8(0);
    sync.U16(0).Raw(Bytes(48, 0)).U32(0).U8(1).U16(4);  // the player fields
    return sync.Take();
  };
  ASSERT_TRUE(Read(*pDriver, playerSync(0), false));
  EXPECT_EQ(pVehicle->GetOccupant(0), pDriver.Get());
  EXPECT_EQ(pVehicle->GetSyncer(), m_pClient[1].Get());
  EXPECT_TRUE(pVehicle->CanSendSync(m_pClient[0].Get()));

  // Not forced: a passenger changes nothing, the driver takes over.
  pVehicle->SetSyncer(m_pClient[1].Get(), false);
  ASSERT_TRUE(Read(*pDriver, playerSync(1), false));
  EXPECT_EQ(pVehicle->GetSyncer(), m_pClient[1].Get());
  ASSERT_TRUE(Read(*pDriver, playerSync(0), false));
  EXPECT_EQ(pVehicle->GetSyncer(), m_pClient[0].Get());
  EXPECT_FALSE(pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER));
}
