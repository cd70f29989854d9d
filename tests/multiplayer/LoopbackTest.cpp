// Replication over the real transport on loopback: create, relayed sync and delete
// messages reach real ENet clients on their channels, and nothing goes back to the syncer.

#include <chrono>
#include <functional>

#include "Multiplayer/CNetObjectMgr.h"
#include "Network/CNetCompatibilityShim.h"
#include "RavlinProtocol/Client.h"
#include "ReplicationTestSupport.h"

using namespace ReplicationTest;
using namespace std::chrono_literals;

namespace {

// A server that admits every connection into the next slot and applies sync batches.
class CLoopbackServer : public CNetCompatibilityShim {
public:
  CLoopbackServer() {
    m_Manager.SetTransport(GetNetSystem());
    m_Manager.SetNetMachines(&m_Machines);
  }
  ~CLoopbackServer() override {
    ShutdownNetwork();
    m_Manager.DestroyAllObjects();
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i)
      m_Machines.Remove(i);
  }

  bool OnPlayerConnect(void* peer) override {
    auto pClient = MakeStrong<CNetMachine>(&m_Manager);
    pClient->m_pPeer = peer;
    pClient->m_bJoined = true;
    m_Machines.Set(m_Machines.GetFreeSlot(), pClient);
    return true;
  }
  void OnPlayerDisconnect(void* peer, uint32_t) override {
    if (CNetMachine* pClient = m_Machines.GetMachineFromPeer(peer)) {
      m_Manager.OnMachineRemoved(pClient);
      m_Machines.Remove(pClient->GetIndex());
    }
  }
  void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody) override {
    CNetMachine* pClient = m_Machines.GetMachineFromPeer(peer.m_pPeer);
    if (pClient && id == NETMSG_ELEMENT_SYNC) {
      m_Manager.ProcessSyncPacket(pClient, GetRemainingBytes(pBody));
      ++m_iBatches;
    }
  }

  void Frame() {
    UpdateNetwork();
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i) {
      CNetMachine* pClient = m_Machines.Get(i);
      if (!pClient || !pClient->IsJoined())
        continue;
      m_Manager.CreateObjectsAsNeeded(pClient, ELEMENT_VEHICLE);
      m_Manager.CreateObjectsAsNeeded(pClient, ELEMENT_ELEMENT);
      m_Manager.DeleteFarAwayStuff(pClient);
    }
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i) {
      if (CNetMachine* pClient = m_Machines.Get(i); pClient && pClient->IsJoined())
        m_Manager.SendSync(pClient, PRIORITY_LOW, PACKET_FLAG_RELIABLE);
    }
    m_Manager.FindSyncers();
  }

  CNetMachines m_Machines;
  CNetObjectMgr m_Manager;
  int m_iBatches = 0;
};

bool PumpUntil(CLoopbackServer& server, std::initializer_list<RavlinProtocol::Client*> clients,
               const std::function<bool()>& done, std::chrono::milliseconds timeout = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    server.Frame();
    for (auto* client : clients)
      client->Service(1);
  }
  return true;
}

const RavlinProtocol::Message* Find(RavlinProtocol::Client& client, uint32_t id) {
  for (const auto& message : client.Inbox())
    if (message.id == id)
      return &message;
  return nullptr;
}

TEST(ReplicationLoopback, CreateSyncAndDeleteOverENet) {
  RavlinProtocol::InitialiseENet();
  CLoopbackServer server;
  ASSERT_TRUE(server.InitAsServer(0, "127.0.0.1", false));
  const uint16_t port = server.GetNetSystem()->GetPort();
  RavlinProtocol::Client a, b;
  ASSERT_TRUE(a.StartConnect("127.0.0.1", port));
  ASSERT_TRUE(PumpUntil(server, {&a}, [&] { return a.IsConnected() && server.m_Machines.GetCount() == 1; }));
  ASSERT_TRUE(b.StartConnect("127.0.0.1", port));
  ASSERT_TRUE(PumpUntil(server, {&a, &b}, [&] { return b.IsConnected() && server.m_Machines.GetCount() == 2; }));
  CNetMachine* clientA = server.m_Machines.Get(0);
  CNetMachine* clientB = server.m_Machines.Get(1);
  ASSERT_TRUE(clientA && clientB);

  CNetObjectMgr& manager = server.m_Manager;
  for (CNetMachine* client : {clientA, clientB}) {
    auto player = MakeStrong<CTestElement>(&manager, ELEMENT_PLAYER);
    player->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    player->SetSyncer(client, true);
    ASSERT_TRUE(manager.RegisterNetObject(player));
    client->SetPlayer(player);
  }
  auto vehicle = MakeStrong<CTestElement>(&manager, ELEMENT_VEHICLE, CVector3D{5, 0, 0});
  vehicle->SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
  vehicle->SetStreamInDistance(100);
  vehicle->SetStreamOutDistance(200);
  ASSERT_TRUE(manager.RegisterNetObject(vehicle));
  const int32_t id = vehicle->GetId();

  auto hasCreated = [&](RavlinProtocol::Client& client) {
    for (const auto& message : client.Inbox()) {
      if (message.id == NETMSG_CREATE_ELEMENTS && message.channel == NET_CHANNEL_STREAMING) {
        auto ids = BlockIds(message.body);
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
          return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(PumpUntil(server, {&a, &b}, [&] { return hasCreated(a) && hasCreated(b); }));
  EXPECT_EQ(vehicle->GetSyncer(), clientA);
  a.Inbox().clear();
  b.Inbox().clear();

  // a syncs the vehicle; b receives it on the sync channel, a never.
  RavlinProtocol::BodyWriter batch;
  const CVector3D moved{7, 1, 2};
  batch.U16(1).U16(20).U32(ELEMENT_VEHICLE).I32(id).F32(moved.x).F32(moved.y).F32(moved.z);
  ASSERT_TRUE(a.Send(NETMSG_ELEMENT_SYNC, batch, NET_CHANNEL_SYNC));
  ASSERT_TRUE(PumpUntil(server, {&a, &b}, [&] { return Find(b, NETMSG_ELEMENT_SYNC) != nullptr; }));
  const auto* sync = Find(b, NETMSG_ELEMENT_SYNC);
  EXPECT_EQ(sync->channel, NET_CHANNEL_SYNC);
  auto blocks = ParseBlocks(sync->body);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].m_iId, id);
  CVector3D position;
  ASSERT_EQ(blocks[0].m_Body.size(), sizeof(position));
  std::memcpy(&position, blocks[0].m_Body.data(), sizeof(position));
  EXPECT_EQ(position, moved);
  PumpUntil(
      server, {&a, &b}, [] { return false; }, 100ms);
  EXPECT_EQ(Find(a, NETMSG_ELEMENT_SYNC), nullptr);

  // Destruction reaches both.
  ASSERT_TRUE(manager.DestroyObject(vehicle, true, false));
  auto hasDelete = [&](RavlinProtocol::Client& client) {
    const auto* message = Find(client, NETMSG_DELETE_ELEMENTS);
    return message && DeletedIds(message->body) == std::vector<int32_t>{id};
  };
  EXPECT_TRUE(PumpUntil(server, {&a, &b}, [&] { return hasDelete(a) && hasDelete(b); }));

  // a leaves; the server forgets its bookkeeping.
  a.StartDisconnect(6);
  EXPECT_TRUE(PumpUntil(server, {&a, &b}, [&] { return server.m_Machines.GetCount() == 1; }));
}

}  // namespace
