// Streaming in and out per client: distance with the hysteresis band, dimensions,
// existence rules, vehicles before their occupants, transient elements.

#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class StreamingTest : public CReplicationFixture {};

TEST_F(StreamingTest, DistanceHysteresisBand) {
  CNetMachine* client = AddClient(0, {0, 0, 0});
  const int32_t playerId = client->GetPlayerId();
  CTestElement* element = Register(ELEMENT_OBJECT, {100, 0, 0});

  // The player streams in for its own client (always exists for its syncer), and
  // the client is told its player (message 5).
  StreamFrame();
  EXPECT_EQ(TakeCreated(0), (std::vector<int32_t>{playerId}));
  auto players = m_Transport.Take(PeerOf(0), NETMSG_LOCAL_PLAYER);
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].m_Body, (std::vector<uint8_t>{static_cast<uint8_t>(playerId), 0, 0, 0}));

  struct {
    float x;
    bool created;
  } path[] = {
      {100.0f, false},  // exactly the stream-in distance: not created
      {150.0f, false},  // inside the band: stays absent
      {99.5f, true},    // inside: created
      {150.0f, true},   // inside the band: stays
      {200.0f, true},   // exactly the stream-out distance: not deleted
      {200.5f, false},  // beyond: deleted
      {150.0f, false},  // band again: stays absent
      {50.0f, true},
  };
  bool created = false;
  for (const auto& step : path) {
    element->m_Position = {step.x, 0, 0};
    StreamFrame();
    auto createdIds = TakeCreated(0);
    auto deletedIds = TakeDeleted(PeerOf(0));
    if (step.created && !created)
      EXPECT_EQ(createdIds, (std::vector<int32_t>{element->GetId()})) << step.x;
    else
      EXPECT_TRUE(createdIds.empty()) << step.x;
    if (!step.created && created)
      EXPECT_EQ(deletedIds, (std::vector<int32_t>{element->GetId()})) << step.x;
    else
      EXPECT_TRUE(deletedIds.empty()) << step.x;
    created = step.created;
    EXPECT_EQ(element->IsCreatedFor(client), step.created) << step.x;
  }
}

TEST_F(StreamingTest, ClientWithoutPlayerGetsNoDistanceStreamedElements) {
  CNetMachine* client = AddClient(0, {}, false);
  CTestElement* near = Register(ELEMENT_OBJECT, {1, 0, 0});
  CTestElement* everywhere = Register(ELEMENT_BLIP, {5000, 0, 0}, false);
  everywhere->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
  StreamFrame();
  EXPECT_EQ(TakeCreated(0), (std::vector<int32_t>{everywhere->GetId()}));
  EXPECT_FALSE(near->IsCreatedFor(client));

  // An element the client already has is not streamed out for distance once the
  // player is gone.
  CTestElement* player = Register(ELEMENT_PLAYER, {});
  client->SetPlayer(player);
  StreamFrame();
  ASSERT_TRUE(near->IsCreatedFor(client));
  player->m_bHasPosition = false;
  near->m_Position = {10000, 0, 0};
  StreamFrame();
  EXPECT_TRUE(near->IsCreatedFor(client));
  EXPECT_TRUE(TakeDeleted(PeerOf(0)).empty());
}

TEST_F(StreamingTest, DimensionsDecideAndParentsLendTheirs) {
  CNetMachine* client = AddClient(0, {});
  CTestElement* element = Register(ELEMENT_OBJECT, {1, 0, 0});
  element->SetDimension(1);
  StreamFrame();
  EXPECT_FALSE(element->IsCreatedFor(client));

  element->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
  StreamFrame();
  EXPECT_TRUE(element->IsCreatedFor(client));

  element->SetFlag(NETOBJECT_ON_ALL_DIMENSIONS, false);
  StreamFrame();
  EXPECT_FALSE(element->IsCreatedFor(client));
  m_Transport.m_Sent.clear();

  // Attached to a parent in dimension 0, the element counts as dimension 0.
  CTestElement* parent = Register(ELEMENT_VEHICLE, {1, 0, 0});
  element->SetParent(parent);
  StreamFrame();
  EXPECT_TRUE(element->IsCreatedFor(client));

  // The client's dimension is its player's.
  client->GetPlayer()->SetDimension(3);
  StreamFrame();
  EXPECT_FALSE(element->IsCreatedFor(client));
  EXPECT_FALSE(parent->IsCreatedFor(client));
  EXPECT_TRUE(client->GetPlayer()->IsCreatedFor(client));
}

TEST_F(StreamingTest, ExistenceRules) {
  CNetMachine* a = AddClient(0, {});
  CNetMachine* b = AddClient(1, {});
  CTestElement* hidden = Register(ELEMENT_OBJECT, {1, 0, 0});
  hidden->SetFlag(NETOBJECT_DEFAULT_EXISTANCE, false);
  hidden->SetExistsFor(a, true);
  CTestElement* local = Register(ELEMENT_OBJECT, {1, 0, 0});
  local->SetFlag(NETOBJECT_NETWORKED, false);
  CTestElement* shown = Register(ELEMENT_OBJECT, {1, 0, 0});
  shown->SetExistsFor(b, false);
  StreamFrame();
  for (CNetMachine* client : {a, b}) {
    EXPECT_FALSE(hidden->IsCreatedFor(client));
    EXPECT_FALSE(local->IsCreatedFor(client));
  }
  EXPECT_TRUE(shown->IsCreatedFor(a));
  EXPECT_FALSE(shown->IsCreatedFor(b));

  // Hiding an element the client has streams it out on the next pass.
  shown->SetExistsFor(a, false);
  StreamFrame();
  EXPECT_FALSE(shown->IsCreatedFor(a));
  shown->ClearExistsFor();
  StreamFrame();
  EXPECT_TRUE(shown->IsCreatedFor(a) && shown->IsCreatedFor(b));
}

TEST_F(StreamingTest, VehiclesStreamBeforeTheirOccupants) {
  CNetMachine* client = AddClient(0, {});
  const int32_t playerId = client->GetPlayerId();
  // The ped takes an earlier slot than its vehicle.
  CTestPed* ped = Register<CTestPed>(ELEMENT_PED, {500, 0, 0});
  CTestElement* vehicle = Register(ELEMENT_VEHICLE, {500, 0, 0});
  ped->m_iVehicleId = vehicle->GetId();
  StreamFrame();
  EXPECT_EQ(TakeCreated(0), (std::vector<int32_t>{playerId}));

  vehicle->m_Position = ped->m_Position = {10, 0, 0};
  StreamFrame();
  auto messages = m_Transport.Take(PeerOf(0), NETMSG_CREATE_ELEMENTS);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(BlockIds(messages[0].m_Body), (std::vector<int32_t>{vehicle->GetId()}));
  EXPECT_EQ(BlockIds(messages[1].m_Body), (std::vector<int32_t>{ped->GetId()}));

  // The occupant follows its vehicle out (on the next pass, as it sits in an earlier slot).
  vehicle->SetExistsFor(client, false);
  StreamFrame();
  EXPECT_EQ(TakeDeleted(PeerOf(0)), (std::vector<int32_t>{vehicle->GetId()}));
  StreamFrame();
  EXPECT_EQ(TakeDeleted(PeerOf(0)), (std::vector<int32_t>{ped->GetId()}));
}

TEST_F(StreamingTest, CreateBlocksCarryTypeIdAndBodies) {
  CNetMachine* client = AddClient(0, {});
  CTestElement* element = Register(ELEMENT_OBJECT, {3, 4, 5});
  element->SetName("box");
  StreamFrame();
  auto messages = m_Transport.Take(PeerOf(0), NETMSG_CREATE_ELEMENTS);
  ASSERT_EQ(messages.size(), 1u);
  auto blocks = ParseBlocks(messages[0].m_Body);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].m_iType, ELEMENT_OBJECT);
  // syncer = this client (0), no parent, dimension 0, "box", no data, position.
  std::vector<uint8_t> expected = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 3, 'b', 'o', 'x', 0, 0};
  CVector3D position{3, 4, 5};
  expected.insert(expected.end(), reinterpret_cast<uint8_t*>(&position), reinterpret_cast<uint8_t*>(&position) + 12);
  EXPECT_EQ(blocks[1].m_Body, expected);
  EXPECT_EQ(element->GetSyncer(), client);
}

TEST_F(StreamingTest, NothingForClientsNotJoinedOrNotStreaming) {
  CNetMachine* waiting = AddClient(0, {});
  waiting->m_bJoined = false;
  CNetMachine* paused = AddClient(1, {});
  paused->m_bStreaming = false;
  Register(ELEMENT_OBJECT, {1, 0, 0});
  StreamFrame();
  m_Manager.CreateObjectsAsNeeded(waiting, 0);
  EXPECT_TRUE(m_Transport.m_Sent.empty());
}

TEST_F(StreamingTest, TransientElementIsDestroyedWithItsLastClient) {
  CNetMachine* a = AddClient(0, {0, 0, 0});
  CNetMachine* b = AddClient(1, {0, 0, 0});
  CTestElement* element = Register(ELEMENT_VEHICLE, {10, 0, 0});
  element->SetFlag(NETOBJECT_TRANSIENT, true);
  StreamFrame();
  ASSERT_TRUE(element->IsCreatedFor(a) && element->IsCreatedFor(b));
  const int32_t id = element->GetId();
  Weak<CNetObject> weak(element);
  m_Transport.m_Sent.clear();

  // Out of range of a only: a plain streaming delete to a.
  auto contains = [](const std::vector<int32_t>& ids, int32_t x) {
    return std::find(ids.begin(), ids.end(), x) != ids.end();
  };
  a->GetPlayer()->SetPosition({1000, 0, 0});
  StreamFrame();
  EXPECT_TRUE(contains(TakeDeleted(PeerOf(0)), id));
  EXPECT_TRUE(TakeDeleted(nullptr).empty());
  EXPECT_TRUE(weak);

  // Out of range of b, the last one: destroyed, one delete to everyone, none listed.
  b->GetPlayer()->SetPosition({-1000, 0, 0});
  StreamFrame();
  EXPECT_FALSE(contains(TakeDeleted(PeerOf(1)), id));
  EXPECT_EQ(TakeDeleted(nullptr), (std::vector<int32_t>{id}));
  EXPECT_FALSE(weak);
}

class CVetoManager : public CNetObjectMgr {
public:
  bool OnElementStreamIn(CNetObject* pElement, CNetMachine*) override {
    ++m_iIn;
    return pElement->GetId() != m_iBlockedIn;
  }
  bool OnElementStreamOut(CNetObject* pElement, CNetMachine*) override {
    ++m_iOut;
    if (m_bDestroyOnOut)
      DestroyObject(pElement, true, false);
    return pElement->GetId() != m_iBlockedOut;
  }
  int m_iIn = 0, m_iOut = 0;
  int32_t m_iBlockedIn = -2, m_iBlockedOut = -2;
  bool m_bDestroyOnOut = false;
};

TEST(StreamingEvents, HandlersCanPreventAndDestroyDuringThePass) {
  CRecordingTransport transport;
  CNetMachines machines;
  CVetoManager manager;
  manager.SetTransport(&transport);
  manager.SetNetMachines(&machines);
  auto client = MakeStrong<CNetMachine>(&manager);
  client->m_pPeer = PeerOf(0);
  client->m_bJoined = true;
  machines.Set(0, client);
  auto player = MakeStrong<CTestElement>(&manager, ELEMENT_PLAYER);
  manager.RegisterNetObject(player);
  client->SetPlayer(player);

  std::vector<Strong<CTestElement>> elements;
  for (int i = 0; i < 6; ++i) {
    elements.push_back(MakeStrong<CTestElement>(&manager, ELEMENT_OBJECT, CVector3D{1, 0, 0}));
    elements.back()->SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    elements.back()->SetStreamInDistance(100);
    elements.back()->SetStreamOutDistance(200);
    manager.RegisterNetObject(elements.back());
  }
  manager.m_iBlockedIn = elements[2]->GetId();
  manager.CreateObjectsAsNeeded(client, 0);
  EXPECT_FALSE(elements[2]->IsCreatedFor(client));
  EXPECT_TRUE(elements[3]->IsCreatedFor(client));
  EXPECT_EQ(manager.m_iIn, 7);  // the player and the six, each asked once

  // Every element leaves range; handlers destroy each one as it is asked about.
  for (auto& element : elements)
    element->m_Position = {1000, 0, 0};
  manager.m_bDestroyOnOut = true;
  manager.DeleteFarAwayStuff(client);
  EXPECT_EQ(manager.GetObjectCount(), 2u);  // the player and the refused one
  EXPECT_EQ(manager.m_iOut, 5);
  client->SetPlayer(nullptr);
  manager.DestroyAllObjects();
  machines.Remove(0);
}

}  // namespace
