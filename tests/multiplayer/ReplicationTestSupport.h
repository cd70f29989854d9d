#pragma once
// In-process replication fixtures: a recording transport, simple element classes
// with a position and a sync body, and a manager with a client table.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Multiplayer/CNetObjectMgr.h"
#include "Network/Packet.h"

namespace ReplicationTest {

using namespace Corvel3D;

struct tSent {
  void* m_pPeer;  // null for a broadcast
  uint32_t m_uiId;
  std::vector<uint8_t> m_Body;
  uint8_t m_ucChannel;
  int m_iFlags;
};

class CRecordingTransport : public CNetTransport {
public:
  bool SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) override {
    Record(peer, pPacket, flags, channel);
    return true;
  }
  bool SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) override {
    Record(nullptr, pPacket, flags, channel);
    return true;
  }
  uint32_t GetLastPing(void* peer) override { return peer ? 42 : 0xFFFFFFFFu; }
  void DisconnectPeer(void*, uint32_t) override {}

  std::vector<tSent> Take(void* peer, uint32_t id) {
    std::vector<tSent> out, rest;
    for (auto& sent : m_Sent)
      (sent.m_pPeer == peer && sent.m_uiId == id ? out : rest).push_back(std::move(sent));
    m_Sent = std::move(rest);
    return out;
  }
  size_t Count(void* peer, uint32_t id) const {
    size_t n = 0;
    for (const auto& sent : m_Sent)
      n += sent.m_pPeer == peer && sent.m_uiId == id;
    return n;
  }

  std::vector<tSent> m_Sent;

private:
  void Record(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) {
    auto bytes = pPacket->GetBytes();
    EXPECT_GE(bytes.size(), NET_MESSAGE_HEADER_SIZE);
    uint32_t header[2];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(header[0], NET_MESSAGE_MAGIC);
    m_Sent.push_back({peer, header[1], std::vector<uint8_t>(bytes.begin() + 8, bytes.end()), channel, flags});
  }
};

// An element with a position; its sync body is the position (12 bytes). Inside the
// frame bracket it moves through SetPosition, which tells the manager; the fields are
// written directly only where the passes run without the bracket.
class CTestElement : public CNetObject {
public:
  CTestElement(CNetObjectMgr* pManager, int32_t type, const CVector3D& position = {})
      : CNetObject(pManager, type), m_Position(position) {}

  bool SetPosition(const CVector3D& position) override {
    m_Position = position;
    m_bHasPosition = true;
    NotifyChanged();
    return true;
  }
  bool GetPosition(CVector3D& position) const override {
    position = m_Position;
    return m_bHasPosition;
  }
  bool ReadSyncPacket(Stream* pStream) override {
    CNetObject::ReadSyncPacket(pStream);
    return CBinaryReader(pStream).ReadVector3D(m_Position);
  }
  bool WriteSyncPacket(Stream* pStream) override {
    CNetObject::WriteSyncPacket(pStream);
    return CBinaryWriter(pStream).WriteVector3D(m_Position);
  }

  CVector3D m_Position;
  bool m_bHasPosition = true;
};

// A ped exists for a client only together with the vehicle it sits in.
class CTestPed : public CTestElement {
public:
  using CTestElement::CTestElement;
  void EnterVehicle(int32_t vehicleId) {
    m_iVehicleId = vehicleId;
    NotifyChanged();
  }
  bool CanExistForMachine(const CNetMachine* pClient) const override {
    if (CNetObject* pVehicle = GetManager()->GetObjectFromId(m_iVehicleId))
      return pVehicle->IsCreatedFor(pClient);
    return CTestElement::CanExistForMachine(pClient);
  }
  bool ExistenceFollowsOthers() const override { return m_iVehicleId != INVALID_NETWORK_ID; }
  int32_t m_iVehicleId = INVALID_NETWORK_ID;
};

// One element block of a create (11) or sync (4) message.
struct tBlock {
  int32_t m_iType;
  int32_t m_iId;
  std::vector<uint8_t> m_Body;
};

inline std::vector<tBlock> ParseBlocks(const std::vector<uint8_t>& body) {
  std::vector<tBlock> blocks;
  if (body.size() < 2)
    return blocks;
  uint16_t count;
  std::memcpy(&count, body.data(), 2);
  size_t pos = 2;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length;
    EXPECT_LE(pos + 2, body.size());
    std::memcpy(&length, body.data() + pos, 2);
    pos += 2;
    EXPECT_GE(length, 8u);
    EXPECT_LE(pos + length, body.size());
    tBlock block;
    std::memcpy(&block.m_iType, body.data() + pos, 4);
    std::memcpy(&block.m_iId, body.data() + pos + 4, 4);
    block.m_Body.assign(body.begin() + static_cast<long>(pos + 8), body.begin() + static_cast<long>(pos + length));
    blocks.push_back(std::move(block));
    pos += length;
  }
  EXPECT_EQ(pos, body.size());
  return blocks;
}

inline std::vector<int32_t> BlockIds(const std::vector<uint8_t>& body) {
  std::vector<int32_t> ids;
  for (const auto& block : ParseBlocks(body))
    ids.push_back(block.m_iId);
  return ids;
}

// Ids of a delete message (12).
inline std::vector<int32_t> DeletedIds(const std::vector<uint8_t>& body) {
  std::vector<int32_t> ids;
  uint16_t count;
  std::memcpy(&count, body.data(), 2);
  EXPECT_EQ(body.size(), 2u + 4u * count);
  for (uint16_t i = 0; i < count; ++i) {
    int32_t id;
    std::memcpy(&id, body.data() + 2 + 4 * i, 4);
    ids.push_back(id);
  }
  return ids;
}

inline void* PeerOf(int index) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + index)); }

class CReplicationFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_Manager.SetTransport(&m_Transport);
    m_Manager.SetNetMachines(&m_Machines);
  }
  void TearDown() override {
    m_Manager.DestroyAllObjects();
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i)
      m_Machines.Remove(i);
  }

  // A joined client with a player element at the position.
  CNetMachine* AddClient(int index, const CVector3D& position, bool withPlayer = true) {
    auto pClient = MakeStrong<CNetMachine>(&m_Manager);
    pClient->m_pPeer = PeerOf(index);
    pClient->m_Name = "client" + std::to_string(index);
    pClient->m_bJoined = true;
    m_Machines.Set(index, pClient);
    if (withPlayer) {
      CTestElement* pPlayer = Register(ELEMENT_PLAYER, position);
      pPlayer->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
      pPlayer->SetSyncer(pClient, true);
      pClient->SetPlayer(pPlayer);
    }
    m_Transport.m_Sent.clear();
    return pClient;
  }

  template <class T = CTestElement>
  T* Register(int32_t type, const CVector3D& position, bool distanceStreaming = true) {
    auto pElement = MakeStrong<T>(&m_Manager, type, position);
    pElement->SetFlag(NETOBJECT_DISTANCE_STREAMING, distanceStreaming);
    pElement->SetStreamInDistance(100.0f);
    pElement->SetStreamOutDistance(200.0f);
    EXPECT_TRUE(m_Manager.RegisterNetObject(pElement));
    return pElement.Get();  // the registry holds it
  }

  // Main loop steps 9: vehicles first, then everything, then deletions.
  void StreamFrame() {
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i) {
      CNetMachine* pClient = m_Machines.Get(i);
      if (!pClient || !pClient->IsJoined())
        continue;
      m_Manager.CreateObjectsAsNeeded(pClient, ELEMENT_VEHICLE);
      if (pClient->IsJoined())
        m_Manager.CreateObjectsAsNeeded(pClient, ELEMENT_ELEMENT);
      m_Manager.DeleteFarAwayStuff(pClient);
    }
  }

  void SyncFrame() {
    for (int i = 0; i < static_cast<int>(MAX_NET_MACHINES); ++i) {
      if (CNetMachine* pClient = m_Machines.Get(i); pClient && pClient->IsJoined())
        m_Manager.SendSync(pClient, PACKET_FLAG_NONE);
    }
  }

  // Created ids that the client received in all create messages, in order.
  std::vector<int32_t> TakeCreated(int index) {
    std::vector<int32_t> ids;
    for (const auto& sent : m_Transport.Take(PeerOf(index), NETMSG_CREATE_ELEMENTS)) {
      EXPECT_EQ(sent.m_ucChannel, NET_CHANNEL_STREAMING);
      for (int32_t id : BlockIds(sent.m_Body))
        ids.push_back(id);
    }
    return ids;
  }
  std::vector<int32_t> TakeDeleted(void* peer) {
    std::vector<int32_t> ids;
    for (const auto& sent : m_Transport.Take(peer, NETMSG_DELETE_ELEMENTS))
      for (int32_t id : DeletedIds(sent.m_Body))
        ids.push_back(id);
    return ids;
  }

  // A sync batch as a client sends it: per entry uint16 size, uint32, int32 id, data.
  static std::vector<uint8_t> SyncBatch(const std::vector<std::pair<int32_t, CVector3D>>& entries) {
    std::vector<uint8_t> out(2);
    uint16_t count = static_cast<uint16_t>(entries.size());
    std::memcpy(out.data(), &count, 2);
    for (const auto& [id, position] : entries) {
      uint16_t size = 8 + 12;
      uint32_t unused = 0;
      size_t at = out.size();
      out.resize(at + 2 + size);
      std::memcpy(out.data() + at, &size, 2);
      std::memcpy(out.data() + at + 2, &unused, 4);
      std::memcpy(out.data() + at + 6, &id, 4);
      std::memcpy(out.data() + at + 10, &position, 12);
    }
    return out;
  }

  CRecordingTransport m_Transport;
  CNetMachines m_Machines;
  CNetObjectMgr m_Manager;
};

}  // namespace ReplicationTest
