// Registration, ids, names, parents, destruction and the element bodies.

#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class RegistryTest : public CReplicationFixture {};

TEST(ElementTypes, TypeTestIsASubsetTest) {
  struct {
    int32_t type, query;
    bool expected;
  } cases[] = {
      {ELEMENT_PLAYER, ELEMENT_PED, true},           {ELEMENT_PLAYER, ELEMENT_PHYSICAL, true},
      {ELEMENT_PLAYER, ELEMENT_ELEMENT, true},       {ELEMENT_PLAYER, ELEMENT_VEHICLE, false},
      {ELEMENT_TRAIN, ELEMENT_VEHICLE, true},        {ELEMENT_VEHICLE, ELEMENT_TRAIN, false},
      {ELEMENT_BUILDING, ELEMENT_ENTITY, true},      {ELEMENT_BLIP, ELEMENT_ENTITY, false},
      {ELEMENT_PICKUP, ELEMENT_TRANSFORMABLE, true}, {ELEMENT_MARKER, ELEMENT_TRANSFORMABLE, true},
      {ELEMENT_OBJECT, ELEMENT_PED, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsElementOfType(c.type, c.query), c.expected) << c.type << " & " << c.query;
}

TEST(ElementFlags, DefaultsAndBits) {
  CNetObjectMgr manager;
  auto pElement = MakeStrong<CNetObject>(&manager, ELEMENT_ELEMENT);
  EXPECT_FALSE(pElement->IsRegistered());
  EXPECT_TRUE(pElement->HasFlag(NETOBJECT_FIND_SYNCER));
  EXPECT_TRUE(pElement->HasFlag(NETOBJECT_SEND_SYNC));
  EXPECT_TRUE(pElement->HasFlag(NETOBJECT_DEFAULT_EXISTANCE));
  EXPECT_TRUE(pElement->HasFlag(NETOBJECT_NETWORKED));
  EXPECT_FALSE(pElement->HasFlag(NETOBJECT_DISTANCE_STREAMING));
  EXPECT_EQ(tNetObjectFlags{}.m_usBits, (1u << 4) | (1u << 5) | (1u << 8) | (1u << 11));
  EXPECT_EQ(pElement->GetId(), INVALID_NETWORK_ID);
  EXPECT_EQ(pElement->GetStreamInDistance(), 0.0f);
  EXPECT_TRUE(std::isinf(pElement->GetStreamOutDistance()));
  EXPECT_STREQ(g_rgpszNetObjectFlagNames[NETOBJECT_ONLY_SYNC_IF_DETACHED], "onlySyncIfDetached");
}

TEST_F(RegistryTest, IdsStartAtOneAndRestartWhenEmpty) {
  CTestElement* a = Register(ELEMENT_OBJECT, {});
  CTestElement* b = Register(ELEMENT_OBJECT, {});
  EXPECT_EQ(a->GetId(), 1);
  EXPECT_EQ(b->GetId(), 2);
  EXPECT_EQ(m_Manager.GetObjectFromId(2), b);
  EXPECT_EQ(m_Manager.GetObjectFromId(-1), nullptr);

  // A freed id is not reused while the counter has not wrapped.
  EXPECT_TRUE(m_Manager.DestroyObject(a, true, false));
  EXPECT_EQ(Register(ELEMENT_OBJECT, {})->GetId(), 3);

  m_Manager.DestroyAllObjects();
  EXPECT_EQ(m_Manager.GetObjectCount(), 0u);
  EXPECT_EQ(Register(ELEMENT_OBJECT, {})->GetId(), 1);
}

TEST_F(RegistryTest, FullRegistryRefusesAndSlotOrderIsKept) {
  std::vector<Strong<CTestElement>> elements;
  for (size_t i = 0; i < MAX_NET_OBJECTS; ++i) {
    elements.push_back(MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT));
    ASSERT_TRUE(m_Manager.RegisterNetObject(elements.back()));
  }
  auto pExtra = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
  EXPECT_FALSE(m_Manager.RegisterNetObject(pExtra));
  EXPECT_EQ(pExtra->GetId(), INVALID_NETWORK_ID);
  EXPECT_FALSE(pExtra->IsRegistered());

  // Freeing slot 10 and 20: the next registrations take them in that order, and
  // iteration stays in slot order.
  m_Manager.DestroyObject(elements[20], true, false);
  m_Manager.DestroyObject(elements[10], true, false);
  ASSERT_TRUE(m_Manager.RegisterNetObject(pExtra));
  EXPECT_EQ(pExtra->GetRegistrySlot(), 10u);
  auto registered = m_Manager.GetRegisteredObjects();
  ASSERT_EQ(registered.size(), MAX_NET_OBJECTS - 1);
  for (size_t i = 1; i < registered.size(); ++i)
    ASSERT_LT(registered[i - 1]->GetRegistrySlot(), registered[i]->GetRegistrySlot());
  EXPECT_EQ(registered[10], pExtra.Get());
}

TEST_F(RegistryTest, GetObjectsByTypeInSlotOrder) {
  CTestElement* ped = Register(ELEMENT_PED, {});
  CTestElement* vehicle = Register(ELEMENT_VEHICLE, {});
  CTestElement* player = Register(ELEMENT_PLAYER, {});
  std::vector<CNetObject*> peds, all;
  m_Manager.GetObjectsByType(ELEMENT_PED, peds);
  m_Manager.GetObjectsByType(ELEMENT_ELEMENT, all);
  EXPECT_EQ(peds, (std::vector<CNetObject*>{ped, player}));
  EXPECT_EQ(all, (std::vector<CNetObject*>{ped, vehicle, player}));
}

TEST_F(RegistryTest, NameTableFollowsTheLastNamer) {
  CTestElement* a = Register(ELEMENT_OBJECT, {});
  CTestElement* b = Register(ELEMENT_OBJECT, {});
  a->SetName("gate");
  EXPECT_EQ(m_Manager.GetObjectFromName("gate"), a);
  b->SetName("gate");
  EXPECT_EQ(m_Manager.GetObjectFromName("gate"), b);
  // Renaming the first drops the entry although the second still carries the name.
  a->SetName("door");
  EXPECT_EQ(m_Manager.GetObjectFromName("gate"), nullptr);
  EXPECT_EQ(b->GetName(), "gate");
  EXPECT_EQ(m_Manager.GetObjectFromName("door"), a);
  m_Manager.DestroyObject(a, true, false);
  EXPECT_EQ(m_Manager.GetObjectFromName("door"), nullptr);
}

TEST_F(RegistryTest, RenamingToAViewOfTheCurrentNameKeepsIt) {
  CTestElement* a = Register(ELEMENT_OBJECT, {});
  a->SetName("a long enough name to live on the heap");
  a->SetName(a->GetName().substr(2));  // the view points into the name being replaced
  EXPECT_EQ(a->GetName(), "long enough name to live on the heap");
  EXPECT_EQ(m_Manager.GetObjectFromName("long enough name to live on the heap"), a);
}

TEST_F(RegistryTest, UnregisteredNamedElementLeavesTheNameTableWhenFreed) {
  {
    auto pElement = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
    pElement->SetName("ghost");
    EXPECT_EQ(m_Manager.GetObjectFromName("ghost"), pElement.Get());
  }
  EXPECT_EQ(m_Manager.GetObjectFromName("ghost"), nullptr);
}

TEST_F(RegistryTest, ParentHasEightChildSlots) {
  CTestElement* parent = Register(ELEMENT_VEHICLE, {});
  std::vector<CTestElement*> children;
  for (int i = 0; i < 9; ++i)
    children.push_back(Register(ELEMENT_OBJECT, {}));
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(children[i]->SetParent(parent));
  EXPECT_FALSE(children[8]->SetParent(parent));
  EXPECT_EQ(children[8]->GetParent(), nullptr);
  EXPECT_EQ(parent->GetChildCount(), 8u);
  // A loop is refused.
  EXPECT_FALSE(parent->SetParent(children[0]));
  EXPECT_FALSE(parent->SetParent(parent));
  // Leaving frees the slot for another.
  EXPECT_TRUE(children[3]->SetParent(nullptr));
  EXPECT_TRUE(children[8]->SetParent(parent));
  EXPECT_EQ(parent->GetChildSlot(3), children[8]);
}

TEST_F(RegistryTest, DestroyingAParentDestroysItsChildrenEachWithItsOwnDelete) {
  AddClient(0, {});
  CTestElement* parent = Register(ELEMENT_VEHICLE, {});
  CTestElement* c1 = Register(ELEMENT_OBJECT, {});
  CTestElement* c2 = Register(ELEMENT_OBJECT, {});
  c1->SetParent(parent);
  c2->SetParent(parent);
  const int32_t ids[] = {parent->GetId(), c1->GetId(), c2->GetId()};
  Weak<CNetObject> weakChild(c1);
  m_Transport.m_Sent.clear();

  EXPECT_TRUE(m_Manager.DestroyObject(parent, true, false));
  auto deleted = TakeDeleted(nullptr);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<int32_t>{ids[0], ids[1], ids[2]}));
  EXPECT_EQ(weakChild.Get(), nullptr);
  EXPECT_EQ(m_Manager.GetObjectCount(), 1u);  // the client's player
}

TEST_F(RegistryTest, DestroyTwiceFailsAndTheObjectOutlivesItsRegistration) {
  auto pElement = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
  ASSERT_TRUE(m_Manager.RegisterNetObject(pElement));
  Weak<CNetObject> weak(pElement.Get());
  EXPECT_TRUE(m_Manager.DestroyObject(pElement, true, false));
  EXPECT_FALSE(m_Manager.DestroyObject(pElement, true, false));
  EXPECT_EQ(pElement->GetId(), INVALID_NETWORK_ID);
  EXPECT_TRUE(pElement->IsDeleting());
  EXPECT_FALSE(pElement->IsRegistered());
  EXPECT_EQ(weak.Get(), nullptr);
  EXPECT_EQ(pElement->GetRefCount(), 1);
}

TEST_F(RegistryTest, DestroyingAPlayerClearsTheClientsPlayer) {
  CNetMachine* client = AddClient(3, {});
  CNetObject* player = client->GetPlayer();
  ASSERT_NE(player, nullptr);
  m_Manager.DestroyObject(player, true, false);
  EXPECT_EQ(client->GetPlayer(), nullptr);
  EXPECT_EQ(client->GetPlayerId(), INVALID_NETWORK_ID);
  auto changed = m_Transport.Take(nullptr, NETMSG_CLIENT_PLAYER);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].m_Body, (std::vector<uint8_t>{1, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

class CRefusingManager : public CNetObjectMgr {
public:
  bool OnElementDestroy(CNetObject*) override {
    ++m_iDestroyEvents;
    return false;
  }
  int m_iDestroyEvents = 0;
};

TEST(DestroyEvent, PreventingOnlyStopsElementsWithoutId) {
  CRefusingManager manager;  // no transport: registered elements get no id
  auto pElement = MakeStrong<CTestElement>(&manager, ELEMENT_OBJECT);
  ASSERT_TRUE(manager.RegisterNetObject(pElement));
  EXPECT_TRUE(pElement->IsLocal());
  EXPECT_FALSE(manager.DestroyObject(pElement, true, false));
  EXPECT_FALSE(pElement->IsDeleting());
  EXPECT_TRUE(manager.DestroyObject(pElement, true, true));
  EXPECT_EQ(manager.m_iDestroyEvents, 2);
  EXPECT_FALSE(pElement->IsRegistered());
}

TEST_F(RegistryTest, CreateBodyRoundTrip) {
  CNetMachine* client = AddClient(4, {});
  CTestElement* parent = Register(ELEMENT_VEHICLE, {});
  CTestElement* source = Register(ELEMENT_OBJECT, {});
  source->SetParent(parent);
  source->SetSyncer(client, false);
  source->SetDimension(7);
  source->SetName("crate");
  CArgumentInteger number(5);
  CArgumentString text("hello");
  CArgumentNetObject reference(parent, parent->GetId(), &m_Manager);
  CArgumentFunction function;
  source->SetData("n", &number, false);
  source->SetData("s", &text, false);
  source->SetData("e", &reference, false);

  Strong<Packet> body = MakeStrong<Packet>();
  ASSERT_TRUE(source->WriteCreatePacket(body));
  auto target = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
  CMemoryStream in(body->GetData(), body->GetSize());
  ASSERT_TRUE(target->ReadCreatePacket(&in));
  EXPECT_EQ(in.GetRemaining(), 0u);
  EXPECT_EQ(target->GetSyncer(), client);
  EXPECT_EQ(target->GetParentId(), parent->GetId());
  EXPECT_EQ(target->GetOwnDimension(), 7);
  EXPECT_EQ(target->GetName(), "crate");
  ASSERT_NE(target->GetData("n"), nullptr);
  int32_t n = 0;
  target->GetData("n")->ToNumber(n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(target->GetData("s")->ToStringView(), "hello");
  EXPECT_EQ(target->GetData("e")->ToObject(), parent);

  // The parent link is made at registration.
  ASSERT_TRUE(m_Manager.RegisterNetObject(target));
  EXPECT_EQ(target->GetParent(), parent);

  // A value without a wire form is stored but left out of the block.
  EXPECT_TRUE(source->SetData("f", &function, false));
  body->Reset();
  source->WriteCreatePacket(body);
  auto third = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
  CMemoryStream again(body->GetData(), body->GetSize());
  EXPECT_TRUE(third->ReadCreatePacket(&again));
  third->SetName(nullptr);
  target->SetName(nullptr);
}

TEST_F(RegistryTest, MalformedCreateBodiesFail) {
  const std::vector<std::vector<uint8_t>> bodies = {
      {},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},  // no name
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 5, 'a'},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF},       // 65535 entries, none there
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 'k', 7},  // plain object value
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 'k', 99},
  };
  for (const auto& bytes : bodies) {
    auto pElement = MakeStrong<CTestElement>(&m_Manager, ELEMENT_OBJECT);
    CMemoryStream in(bytes.data(), bytes.size());
    EXPECT_FALSE(pElement->ReadCreatePacket(&in));
  }
}

TEST_F(RegistryTest, ElementMessagesOnlyWhenSomethingChanges) {
  AddClient(0, {});
  CTestElement* element = Register(ELEMENT_OBJECT, {10, 0, 0});
  StreamFrame();
  m_Transport.m_Sent.clear();

  element->SetDimension(0);
  EXPECT_EQ(m_Transport.m_Sent.size(), 0u);
  element->SetDimension(2);
  EXPECT_EQ(m_Transport.Count(PeerOf(0), NETMSG_ELEMENT_DIMENSION), 1u);

  CArgumentInteger value(1);
  element->SetData("k", &value, false);
  EXPECT_EQ(m_Transport.Count(PeerOf(0), NETMSG_ELEMENT_DATA), 0u);
  element->SetData("k", &value, true);
  auto data = m_Transport.Take(PeerOf(0), NETMSG_ELEMENT_DATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].m_ucChannel, NET_CHANNEL_ELEMENT);
  const int32_t id = element->GetId();
  std::vector<uint8_t> expected = {1, 0};
  expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
  expected.insert(expected.end(), {1, 0, 1, 'k', ARGUMENT_INTEGER, 1, 0, 0, 0});
  EXPECT_EQ(data[0].m_Body, expected);

  element->RemoveData("missing");
  EXPECT_EQ(m_Transport.Count(PeerOf(0), NETMSG_ELEMENT_DATA), 0u);
  element->RemoveData("k");
  EXPECT_EQ(m_Transport.Count(PeerOf(0), NETMSG_ELEMENT_DATA), 1u);
}

TEST_F(RegistryTest, CannotSendSyncWithoutSyncer) {
  CNetMachine* a = AddClient(0, {});
  CNetMachine* b = AddClient(1, {});
  CTestElement* element = Register(ELEMENT_OBJECT, {});
  EXPECT_FALSE(element->CanSendSync(a));
  EXPECT_FALSE(element->CanSendSync(b));
  element->SetSyncer(a, false);
  EXPECT_FALSE(element->CanSendSync(a));
  EXPECT_TRUE(element->CanSendSync(b));
  element->SetFlag(NETOBJECT_SEND_SYNC, false);
  EXPECT_FALSE(element->CanSendSync(b));
}

}  // namespace
