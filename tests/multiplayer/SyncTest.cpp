// Syncer selection and hand-over, sync relay with the interval and replay methods,
// and received sync batches, hostile ones included.

#include <random>

#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class SyncTest : public CReplicationFixture {
protected:
  // The element ids of every sync message the client received.
  std::vector<int32_t> TakeSynced(int index) {
    std::vector<int32_t> ids;
    for (const auto& sent : m_Transport.Take(PeerOf(index), NETMSG_ELEMENT_SYNC)) {
      EXPECT_EQ(sent.m_ucChannel, NET_CHANNEL_SYNC);
      for (int32_t id : BlockIds(sent.m_Body))
        ids.push_back(id);
    }
    return ids;
  }
  size_t Apply(CNetMachine* sender, const std::vector<uint8_t>& batch) {
    return m_Manager.ProcessSyncPacket(sender, batch);
  }
};

TEST_F(SyncTest, FirstClientToReceiveBecomesSyncerAndOthersHearOfChanges) {
  CNetMachine* a = AddClient(0, {0, 0, 0});
  CNetMachine* b = AddClient(1, {0, 0, 0});
  CTestElement* element = Register(ELEMENT_VEHICLE, {10, 0, 0});
  StreamFrame();
  EXPECT_EQ(element->GetSyncer(), a);
  // a got it first (no one else had it, so no syncer message yet).
  EXPECT_EQ(m_Transport.Count(PeerOf(0), NETMSG_ELEMENT_SYNCER), 0u);
  m_Transport.m_Sent.clear();

  // a walks away: the element loses its syncer; b, which has it, is told.
  a->GetPlayer()->SetPosition({1000, 0, 0});
  StreamFrame();
  EXPECT_EQ(element->GetSyncer(), nullptr);
  auto told = m_Transport.Take(PeerOf(1), NETMSG_ELEMENT_SYNCER);
  ASSERT_EQ(told.size(), 1u);
  const int32_t id = element->GetId();
  std::vector<uint8_t> expected = {1, 0};
  expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(told[0].m_Body, expected);

  // The find-syncer pass hands it to the first client that has it.
  m_Manager.FindSyncers();
  EXPECT_EQ(element->GetSyncer(), b);
  EXPECT_FALSE(element->HasFlag(NETOBJECT_FORCED_SYNCER));
}

TEST_F(SyncTest, FindSyncersTakesSlotOrderAndLeavesForcedAndOptedOut) {
  CNetMachine* clients[3] = {AddClient(5, {}), AddClient(2, {}), AddClient(9, {})};
  CTestElement* free = Register(ELEMENT_OBJECT, {1, 0, 0});
  CTestElement* forced = Register(ELEMENT_OBJECT, {1, 0, 0});
  CTestElement* optedOut = Register(ELEMENT_OBJECT, {1, 0, 0});
  optedOut->SetFlag(NETOBJECT_FIND_SYNCER, false);
  StreamFrame();
  for (CTestElement* element : {free, forced, optedOut})
    element->SetSyncer(nullptr, false);
  forced->SetFlag(NETOBJECT_FORCED_SYNCER, true);

  m_Manager.FindSyncers();
  EXPECT_EQ(free->GetSyncer(), clients[1]);  // slot 2 comes first
  EXPECT_EQ(forced->GetSyncer(), nullptr);
  EXPECT_EQ(optedOut->GetSyncer(), nullptr);

  // Forcing a syncer survives streaming and the find pass.
  forced->SetSyncer(clients[2], true);
  StreamFrame();
  m_Manager.FindSyncers();
  EXPECT_EQ(forced->GetSyncer(), clients[2]);
  forced->SetSyncerId(5);
  EXPECT_EQ(forced->GetSyncer(), clients[2]);
}

TEST_F(SyncTest, HandOverWhenTheSyncerLeaves) {
  CNetMachine* a = AddClient(0, {});
  CNetMachine* b = AddClient(1, {});
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  CTestElement* transient = Register(ELEMENT_PED, {2, 0, 0});
  transient->SetFlag(NETOBJECT_TRANSIENT, true);
  transient->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
  transient->SetExistsFor(b, false);
  StreamFrame();
  ASSERT_EQ(element->GetSyncer(), a);
  ASSERT_EQ(transient->GetSyncer(), a);
  Weak<CNetObject> weakTransient(transient);

  CNetObject* aPlayer = a->GetPlayer();
  m_Manager.OnMachineRemoved(a);
  m_Manager.DestroyObject(aPlayer, true, false);
  m_Machines.Remove(0);
  EXPECT_EQ(element->GetSyncer(), nullptr);
  EXPECT_EQ(element->GetCreatedCount(), 1u);
  EXPECT_FALSE(weakTransient);  // held by no client any more

  m_Manager.FindSyncers();
  EXPECT_EQ(element->GetSyncer(), b);
}

TEST_F(SyncTest, IntervalRelaysToEveryOtherClientAndNeverBackToTheSyncer) {
  CNetMachine* clients[3] = {AddClient(0, {}), AddClient(1, {}), AddClient(2, {})};
  CNetMachine* unjoined = AddClient(3, {});
  unjoined->m_bJoined = false;
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  StreamFrame();
  m_Manager.FindSyncers();
  SyncFrame();
  m_Transport.m_Sent.clear();
  ASSERT_EQ(element->GetSyncer(), clients[0]);

  EXPECT_EQ(Apply(clients[0], SyncBatch({{element->GetId(), {7, 8, 9}}})), 1u);
  EXPECT_EQ(element->m_Position, (CVector3D{7, 8, 9}));
  SyncFrame();
  EXPECT_TRUE(TakeSynced(0).empty());
  EXPECT_EQ(TakeSynced(1), (std::vector<int32_t>{element->GetId()}));
  EXPECT_EQ(TakeSynced(2), (std::vector<int32_t>{element->GetId()}));
  EXPECT_TRUE(TakeSynced(3).empty());

  // Nothing new: nothing sent.
  SyncFrame();
  EXPECT_TRUE(m_Transport.m_Sent.empty());

  // A batch from a client that does not sync the element is not applied.
  EXPECT_EQ(Apply(clients[1], SyncBatch({{element->GetId(), {0, 0, 0}}})), 0u);
  EXPECT_EQ(element->m_Position, (CVector3D{7, 8, 9}));
  SyncFrame();
  EXPECT_TRUE(m_Transport.m_Sent.empty());
}

// A sync pass with nothing new is skipped, but never one that owes a client state
// held back earlier (its syncer, or an element that could not send then).
TEST_F(SyncTest, StateHeldBackIsSentOnceItMayBe) {
  CNetMachine* clients[2] = {AddClient(0, {}), AddClient(1, {})};
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  StreamFrame();
  m_Manager.FindSyncers();
  ASSERT_EQ(element->GetSyncer(), clients[0]);
  SyncFrame();
  m_Transport.m_Sent.clear();

  EXPECT_EQ(Apply(clients[0], SyncBatch({{element->GetId(), {7, 8, 9}}})), 1u);
  SyncFrame();
  EXPECT_TRUE(TakeSynced(0).empty());
  EXPECT_EQ(TakeSynced(1), (std::vector<int32_t>{element->GetId()}));
  SyncFrame();
  EXPECT_TRUE(m_Transport.m_Sent.empty());

  // The syncer hands over: the old syncer is owed the state it never got.
  element->SetSyncer(clients[1], true);
  m_Transport.m_Sent.clear();
  SyncFrame();
  EXPECT_EQ(TakeSynced(0), (std::vector<int32_t>{element->GetId()}));
  EXPECT_TRUE(TakeSynced(1).empty());

  // Held back by the send-sync flag, then let go.
  EXPECT_EQ(Apply(clients[1], SyncBatch({{element->GetId(), {1, 2, 3}}})), 1u);
  element->SetFlag(NETOBJECT_SEND_SYNC, false);
  SyncFrame();
  EXPECT_TRUE(TakeSynced(0).empty());
  element->SetFlag(NETOBJECT_SEND_SYNC, true);
  SyncFrame();
  EXPECT_EQ(TakeSynced(0), (std::vector<int32_t>{element->GetId()}));
}

TEST_F(SyncTest, SyncBlockCarriesTheBodyWithTheFlagsGiven) {
  CNetMachine* a = AddClient(0, {});
  AddClient(1, {});
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  StreamFrame();
  ASSERT_EQ(element->GetSyncer(), a);
  Apply(a, SyncBatch({{element->GetId(), {1, 2, 3}}}));
  m_Manager.SendSync(m_Machines.Get(1), PACKET_FLAG_UNSEQUENCED);
  auto sent = m_Transport.Take(PeerOf(1), NETMSG_ELEMENT_SYNC);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m_iFlags, PACKET_FLAG_UNSEQUENCED);
  auto blocks = ParseBlocks(sent[0].m_Body);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].m_iType, ELEMENT_VEHICLE);
  CVector3D position;
  ASSERT_EQ(blocks[0].m_Body.size(), sizeof(position));
  std::memcpy(&position, blocks[0].m_Body.data(), sizeof(position));
  EXPECT_EQ(position, (CVector3D{1, 2, 3}));
}

TEST_F(SyncTest, ReplaySendsOnlyToTheClientThatJustSentABatch) {
  CNetMachine* clients[3] = {AddClient(0, {}), AddClient(1, {}), AddClient(2, {})};
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  StreamFrame();
  m_Transport.m_Sent.clear();
  ASSERT_EQ(element->GetSyncer(), clients[0]);

  // What the server does for a batch with the replay method.
  auto receive = [&](CNetMachine* sender, const std::vector<uint8_t>& batch) {
    Apply(sender, batch);
    m_Manager.SendSync(sender, PACKET_FLAG_NONE);
  };
  receive(clients[0], SyncBatch({{element->GetId(), {4, 4, 4}}}));
  EXPECT_TRUE(m_Transport.m_Sent.empty());  // the syncer itself gets nothing back
  receive(clients[1], SyncBatch({{clients[1]->GetPlayerId(), {0, 0, 0}}}));
  auto toB = TakeSynced(1);
  EXPECT_NE(std::find(toB.begin(), toB.end(), element->GetId()), toB.end());
  EXPECT_TRUE(TakeSynced(2).empty());
  receive(clients[2], SyncBatch({}));
  auto toC = TakeSynced(2);
  EXPECT_NE(std::find(toC.begin(), toC.end(), element->GetId()), toC.end());
}

TEST_F(SyncTest, OnlySyncIfDetachedHoldsBackAttachedElements) {
  CNetMachine* a = AddClient(0, {});
  AddClient(1, {});
  CTestElement* parent = Register(ELEMENT_VEHICLE, {1, 0, 0});
  CTestElement* blip = Register(ELEMENT_BLIP, {1, 0, 0});
  blip->SetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, true);
  blip->SetParent(parent);
  StreamFrame();
  ASSERT_EQ(blip->GetSyncer(), a);
  Apply(a, SyncBatch({{blip->GetId(), {1, 1, 1}}}));
  SyncFrame();
  EXPECT_TRUE(TakeSynced(1).empty());
  blip->SetParent(nullptr);
  SyncFrame();
  EXPECT_EQ(TakeSynced(1), (std::vector<int32_t>{blip->GetId()}));
}

TEST_F(SyncTest, HostileBatchesNeverCrash) {
  CNetMachine* a = AddClient(0, {});
  CTestElement* element = Register(ELEMENT_VEHICLE, {1, 0, 0});
  StreamFrame();
  ASSERT_EQ(element->GetSyncer(), a);
  const int32_t id = element->GetId();

  std::vector<uint8_t> good = SyncBatch({{id, {1, 1, 1}}, {id, {2, 2, 2}}});
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t applied;
  } cases[] = {
      {"empty", {}, 0},
      {"count only", {5, 0}, 0},
      {"one byte", {1}, 0},
      {"truncated second entry", std::vector<uint8_t>(good.begin(), good.end() - 1), 1},
      {"count larger than entries",
       [&] {
         auto b = good;
         b[0] = 0xFF;
         b[1] = 0xFF;
         return b;
       }(),
       2},
      {"size below 8 stops", {2, 0, 4, 0, 0, 0, 0, 0}, 0},
      {"size beyond the end", {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}, 0},
      {"negative id skipped", SyncBatch({{-5, {}}, {id, {3, 3, 3}}}), 1},
      {"unknown id skipped", SyncBatch({{9999, {}}, {id, {3, 3, 3}}}), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Apply(a, c.bytes), c.applied) << c.name;

  // An entry with less data than the element reads: the element's read fails
  // inside its own bounds; the next entry is read from its own start.
  std::vector<uint8_t> shortEntry = {2, 0, 12, 0, 0, 0, 0, 0};
  shortEntry.insert(shortEntry.end(), reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
  shortEntry.insert(shortEntry.end(), {0, 0, 0, 0});
  auto tail = SyncBatch({{id, {6, 6, 6}}});
  shortEntry.insert(shortEntry.end(), tail.begin() + 2, tail.end());
  EXPECT_EQ(Apply(a, shortEntry), 2u);
  EXPECT_EQ(element->m_Position, (CVector3D{6, 6, 6}));

  // Random bytes, some with a plausible prefix.
  std::mt19937 random(1234);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(random() % 300);
    for (auto& byte : bytes)
      byte = static_cast<uint8_t>(random());
    if (round % 2 && bytes.size() >= 12) {
      bytes[2] = static_cast<uint8_t>(random() % 40);
      bytes[3] = 0;
      std::memcpy(bytes.data() + 8, &id, 4);
    }
    Apply(a, bytes);
  }
  EXPECT_TRUE(element->IsRegistered());
}

}  // namespace
