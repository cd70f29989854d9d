#include "Multiplayer/CNetMachine.h"

#include "Multiplayer/CNetObject.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/RecordMessage.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace {

// Client messages go to every connected peer.
void SendToEveryone(CNetObjectMgr* pManager, CRecordMessage& message) {
  if (pManager)
    pManager->SendEveryonePacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_CLIENT);
}

}  // namespace

CNetMachine::CNetMachine(CNetObjectMgr* pManager) : m_pManager(pManager) {
  if (m_pManager)
    m_pManager->TrackMachine(this, true);
}

CNetMachine::~CNetMachine() {
  m_Data.Clear();
  if (m_pManager)
    m_pManager->TrackMachine(this, false);
}

ReflectedClass* CNetMachine::GetReflectedClass() {
  if (m_pReflectedClass)
    return m_pReflectedClass;
  return m_pManager ? m_pManager->m_pClientClass : nullptr;
}

// ---- Data ----

void CNetMachine::SendDataChange(const char* key, const CArgument* pValue) {
  CRecordMessage message(NETMSG_CLIENT_DATA, m_iIndex);
  message.Writer().WriteUInt16(1);
  if (CNetObjectMgr::WriteDataEntry(message.Get(), key, pValue))
    SendToEveryone(m_pManager, message);
}

bool CNetMachine::SetData(const char* key, const CArgument* pValue, bool sync) {
  if (!CNetObjectMgr::SetData(m_Data, key, pValue))
    return false;
  if (sync)
    SendDataChange(key, m_Data.Get(key));
  return true;
}

void CNetMachine::RemoveData(const char* key) {
  if (key && m_Data.Remove(key))
    SendDataChange(key, nullptr);
}

void CNetMachine::ClearData() {
  m_Data.Clear();
  CRecordMessage message(NETMSG_CLIENT_DATA_CLEARED, m_iIndex);
  SendToEveryone(m_pManager, message);
}

// ---- Player ----

void CNetMachine::SetPlayer(CNetObject* pElement) {
  if (pElement == m_pPlayer.Get() && (pElement != nullptr || m_iPlayerId == INVALID_NETWORK_ID))
    return;
  m_pPlayer = pElement;
  m_iPlayerId = pElement ? pElement->GetId() : INVALID_NETWORK_ID;
  if (pElement)
    pElement->SetName(std::string_view(m_Name));
  CRecordMessage message(NETMSG_CLIENT_PLAYER, m_iIndex);
  message.Writer().WriteInt32(m_iPlayerId);
  SendToEveryone(m_pManager, message);
  SendPlayer();
}

void CNetMachine::SendPlayer() {
  if (!m_bJoined)
    return;
  CNetObject* pPlayer = GetPlayer();
  const int32_t id = pPlayer && pPlayer->IsCreatedFor(this) ? pPlayer->GetId() : INVALID_NETWORK_ID;
  Packet packet(NETMSG_LOCAL_PLAYER);
  CBinaryWriter(&packet).WriteInt32(id);
  SendPacket(&packet, PACKET_FLAG_RELIABLE, NET_CHANNEL_CLIENT);
}

CNetObject* CNetMachine::GetPlayer() {
  if (!m_pPlayer && m_iPlayerId != INVALID_NETWORK_ID && m_pManager)
    m_pPlayer = m_pManager->GetObjectFromId(m_iPlayerId);
  return m_pPlayer.Get();
}

int32_t CNetMachine::GetDimension() {
  CNetObject* pPlayer = GetPlayer();
  return pPlayer ? pPlayer->GetDimension() : -1;
}

void CNetMachine::SendUpdate() {
  CRecordMessage message(NETMSG_CLIENT_FLAGS, m_iIndex);
  message.Writer().WriteUInt8(GetFlagsByte());
  SendToEveryone(m_pManager, message);
}

void CNetMachine::SetAdministrator(bool administrator) {
  if (administrator == m_bAdministrator)
    return;
  m_bAdministrator = administrator;
  SendUpdate();
}

// ---- Transport ----

bool CNetMachine::SendPacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  if (m_bConsole || !m_pManager || !m_pManager->GetTransport())
    return false;
  return m_pManager->GetTransport()->SendPacket(m_pPeer, pPacket, flags, channel);
}

int32_t CNetMachine::GetPing() const {
  if (m_bConsole)
    return 0;
  if (!m_pPeer || !m_pManager || !m_pManager->GetTransport())
    return -1;
  const uint32_t ping = m_pManager->GetTransport()->GetLastPing(m_pPeer);
  return ping == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(ping);
}

bool CNetMachine::GetIPText(char* buffer, size_t size) const {
  return buffer && size > 0 && m_Address.ToString(buffer, size < 128 ? size : 128, false);
}

bool CNetMachine::Write(Stream* pStream) {
  CBinaryWriter writer(pStream);
  CNetObject* pPlayer = GetPlayer();
  bool ok = writer.WriteUInt8(GetFlagsByte()) && writer.WriteUInt8(static_cast<uint8_t>(m_iGame)) &&
            writer.WriteInt32(pPlayer ? pPlayer->GetId() : INVALID_NETWORK_ID) && writer.WriteString(m_Name);
  if (!ok)
    return false;
  CORVEL_ASSERT(CNetObjectMgr::WriteData(m_Data, pStream));
  return true;
}

// ---- Client table ----

bool CNetMachines::Set(int32_t index, CNetMachine* pMachine) {
  if (index < 0 || index >= static_cast<int32_t>(MAX_NET_MACHINES))
    return false;
  if (CNetMachine* pOld = m_rgpMachines[index].Get(); pOld && pOld != pMachine)
    pOld->m_iIndex = -1;
  m_rgpMachines[index] = pMachine;
  if (pMachine)
    pMachine->m_iIndex = index;
  return true;
}

void CNetMachines::Remove(int32_t index) {
  if (CNetMachine* pMachine = Get(index)) {
    pMachine->m_iIndex = -1;
    m_rgpMachines[index] = nullptr;
  }
}

int32_t CNetMachines::GetFreeSlot() const {
  for (size_t i = 0; i < MAX_NET_MACHINES; ++i) {
    if (!m_rgpMachines[i])
      return static_cast<int32_t>(i);
  }
  return -1;
}

CNetMachine* CNetMachines::GetMachineFromPeer(void* peer) const {
  for (const auto& pMachine : m_rgpMachines) {
    if (pMachine && pMachine->m_pPeer == peer)
      return pMachine.Get();
  }
  return nullptr;
}

size_t CNetMachines::GetCount() const {
  size_t count = 0;
  for (const auto& pMachine : m_rgpMachines)
    count += pMachine ? 1 : 0;
  return count;
}
