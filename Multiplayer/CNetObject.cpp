#include "Multiplayer/CNetObject.h"

#include <algorithm>
#include <cstring>

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/RecordMessage.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace {

// Element messages go to every client that has the element.
void SendToElementClients(CNetObject* pElement, CRecordMessage& message) {
  if (CNetObjectMgr* pManager = pElement->GetManager())
    pManager->SendObjectRelatedPacket(message.Get(), pElement, PACKET_FLAG_RELIABLE, NET_CHANNEL_ELEMENT);
}

// The messages whose body after the element id is one int32 (syncer, parent,
// dimension); nothing for a local element.
void SendElementInt32(CNetObject* pElement, uint32_t messageId, int32_t value) {
  if (pElement->IsLocal())
    return;
  CRecordMessage message(messageId, pElement->GetId());
  message.Writer().WriteInt32(value);
  SendToElementClients(pElement, message);
}

// Message 18; an empty name announces that the element has none.
void SendElementName(CNetObject* pElement, std::string_view name) {
  if (pElement->IsLocal())
    return;
  CRecordMessage message(NETMSG_ELEMENT_NAME, pElement->GetId());
  message.Writer().WriteString(name);
  SendToElementClients(pElement, message);
}

// Message 22 for one key of a networked element; a null value announces the
// removal. A value without a wire form is kept on the server only.
void SendDataChange(CNetObject* pElement, const char* key, const CArgument* pValue) {
  if (pElement->IsLocal())
    return;
  CRecordMessage message(NETMSG_ELEMENT_DATA, pElement->GetId());
  message.Writer().WriteUInt16(1);
  if (CNetObjectMgr::WriteDataEntry(message.Get(), key, pValue))
    SendToElementClients(pElement, message);
}

}  // namespace

CNetObject::CNetObject(CNetObjectMgr* pManager, int32_t type) : m_pManager(pManager), m_iType(type) {
  m_rgMachineInfo.fill(MACHINEINFO_RESET);
  if (m_pManager)
    m_pManager->TrackObject(this, true);
}

CNetObject::~CNetObject() {
  CORVEL_ASSERT(GetId() == INVALID_NETWORK_ID);
  CORVEL_ASSERT(m_pParent == nullptr);
  CORVEL_ASSERT(m_ChildCount == 0);
  // An element that was never registered can still be linked or named; unlink it
  // so that nothing keeps pointing at it.
  LeaveParent();
  for (CNetObject*& pChild : m_rgpChildren) {
    if (pChild)
      pChild->m_pParent = nullptr;
    pChild = nullptr;
  }
  m_ChildCount = 0;
  if (m_pManager) {
    if (m_Name)
      m_pManager->RemoveNameEntryIfOwner(*m_Name, this);
    m_pManager->TrackObject(this, false);
  }
}

// ---- Hierarchy ----

void CNetObject::NotifyChanged() {
  if (m_pManager && IsRegistered())
    m_pManager->OnElementChanged(this);
}

void CNetObject::SetFlag(eNetObjectFlag flag, bool value) {
  if (m_Flags.Has(flag) == value)
    return;
  m_Flags.Set(flag, value);
  NotifyChanged();
}

void CNetObject::SetStreamInDistance(float distance) {
  m_fStreamInDistance = distance;
  NotifyChanged();
}

void CNetObject::SetStreamOutDistance(float distance) {
  m_fStreamOutDistance = distance;
  NotifyChanged();
}

void CNetObject::LeaveParent() {
  if (!m_pParent)
    return;
  // Position and dimension may have followed the parent.
  NotifyChanged();
  for (CNetObject*& pChild : m_pParent->m_rgpChildren) {
    if (pChild == this) {
      pChild = nullptr;
      --m_pParent->m_ChildCount;
      break;
    }
  }
  m_pParent = nullptr;
}

bool CNetObject::SetParent(CNetObject* pParent) {
  if (pParent == m_pParent)
    return true;
  // A parent chain must not loop back to this element.
  for (CNetObject* p = pParent; p; p = p->m_pParent) {
    if (p == this)
      return false;
  }
  LeaveParent();
  if (pParent) {
    auto it = std::find(pParent->m_rgpChildren.begin(), pParent->m_rgpChildren.end(), nullptr);
    if (it == pParent->m_rgpChildren.end())
      return false;
    *it = this;
    ++pParent->m_ChildCount;
    m_pParent = pParent;
    NotifyChanged();
  }
  SendElementInt32(this, NETMSG_ELEMENT_PARENT, m_pParent ? m_pParent->GetId() : INVALID_NETWORK_ID);
  return true;
}

void CNetObject::Remove() {
  LeaveParent();
  const auto children = m_rgpChildren;
  for (CNetObject* pChild : children) {
    if (!pChild || pChild->m_pParent != this)
      continue;
    Strong<CNetObject> keep(pChild);
    if (m_pManager)
      m_pManager->DestroyObject(pChild, true, true);
    // Destroyed or not, it no longer hangs below this element.
    if (pChild->m_pParent == this)
      pChild->LeaveParent();
  }
  if (m_Name && m_pManager)
    m_pManager->RemoveNameEntryIfOwner(*m_Name, this);
}

void CNetObject::SetParentId(int32_t id) {
  if (IsRegistered() && m_pManager)
    m_pManager->OnParentIdChanged(m_iParentId, id);
  m_iParentId = id;
}

void CNetObject::SetDimension(int32_t dimension) {
  if (dimension == m_iDimension)
    return;
  m_iDimension = dimension;
  NotifyChanged();
  SendElementInt32(this, NETMSG_ELEMENT_DIMENSION, dimension);
}

// ---- Syncer ----

int32_t CNetObject::GetSyncerIndex() const {
  CNetMachine* pSyncer = m_pSyncer.Get();
  return pSyncer ? pSyncer->GetIndex() : -1;
}

void CNetObject::SetSyncer(CNetMachine* pClient, bool forced) {
  if (pClient != m_pSyncer.Get()) {
    if (m_pSyncer && HasFlag(NETOBJECT_TRANSIENT))
      SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
    m_pSyncer = pClient;
    NotifyChanged();
    SendElementInt32(this, NETMSG_ELEMENT_SYNCER, pClient ? pClient->GetIndex() : -1);
  }
  if (pClient) {
    SetFlag(NETOBJECT_FORCED_SYNCER, forced);
  } else {
    SetFlag(NETOBJECT_FORCED_SYNCER, false);
    if (HasFlag(NETOBJECT_TRANSIENT))
      SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
  }
}

bool CNetObject::OfferSyncer(CNetMachine* pClient) {
  if (HasFlag(NETOBJECT_FORCED_SYNCER) || !CanBeSyncer(pClient))
    return m_pSyncer.Get() == pClient;
  SetSyncer(pClient, false);
  return true;
}

void CNetObject::SetSyncerId(int32_t index) {
  if (HasFlag(NETOBJECT_FORCED_SYNCER))
    return;
  CNetMachines* pMachines = m_pManager ? m_pManager->GetNetMachines() : nullptr;
  SetSyncer(pMachines ? pMachines->Get(index) : nullptr, false);
}

// ---- Name ----

void CNetObject::SetName(const char* name) {
  if (name) {
    SetName(std::string_view(name));
    return;
  }
  if (m_Name && m_pManager)
    m_pManager->RemoveNameEntry(*m_Name);
  m_Name.reset();
  SendElementName(this, {});
}

void CNetObject::SetName(std::string_view name) {
  // Copy first: the view may point into the name being replaced.
  std::string copy(name);
  if (m_Name && m_pManager)
    m_pManager->RemoveNameEntry(*m_Name);
  m_Name = std::move(copy);
  if (m_pManager)
    m_pManager->SetNameEntry(*m_Name, this);
  SendElementName(this, *m_Name);
}

// ---- Data ----

bool CNetObject::SetData(const char* key, const CArgument* pValue, bool sync) {
  if (!CNetObjectMgr::SetData(m_Data, key, pValue))
    return false;
  if (sync)
    SendDataChange(this, key, m_Data.Get(key));
  return true;
}

void CNetObject::RemoveData(const char* key) {
  if (key && m_Data.Remove(key))
    SendDataChange(this, key, nullptr);
}

void CNetObject::ClearData() {
  m_Data.Clear();
  if (!IsLocal()) {
    CRecordMessage message(NETMSG_ELEMENT_DATA_CLEARED, m_iId);
    SendToElementClients(this, message);
  }
}

// ---- Bodies ----

void CNetObject::TouchLastUpdate() { m_uiLastUpdate = m_pManager ? m_pManager->GetTime() : 0; }

bool CNetObject::WriteIdentifier(Stream* pStream) const {
  CBinaryWriter writer(pStream);
  return writer.WriteInt32(m_iType) && writer.WriteInt32(m_iId);
}

bool CNetObject::ReadCreatePacket(Stream* pStream) {
  CBinaryReader reader(pStream);
  int32_t syncer, parentId, dimension;
  std::string name;
  if (!reader.ReadInt32(syncer) || !reader.ReadInt32(parentId) || !reader.ReadInt32(dimension) ||
      !reader.ReadString(name))
    return false;
  SetSyncerId(syncer);
  SetParentId(parentId);
  m_iDimension = dimension;
  NotifyChanged();
  if (name.empty())
    SetName(nullptr);
  else
    SetName(std::string_view(name));
  TouchLastUpdate();
  return m_pManager && m_pManager->ReadData(m_Data, pStream);
}

bool CNetObject::ReadSyncPacket(Stream*) {
  // Every element class reads its body after this: the manager re-reads it later.
  NotifyChanged();
  TouchLastUpdate();
  return true;
}

bool CNetObject::WriteCreatePacket(Stream* pStream) {
  TouchLastUpdate();
  CBinaryWriter writer(pStream);
  const std::string_view name = GetName();
  bool ok = writer.WriteInt32(GetSyncerIndex()) &&
            writer.WriteInt32(m_pParent ? m_pParent->GetId() : INVALID_NETWORK_ID) && writer.WriteInt32(m_iDimension) &&
            writer.WriteString(name);
  if (!ok)
    return false;
  CORVEL_ASSERT(CNetObjectMgr::WriteData(m_Data, pStream));
  return true;
}

bool CNetObject::WriteSyncPacket(Stream*) {
  TouchLastUpdate();
  return true;
}

// ---- Decisions ----

bool CNetObject::CanSendSync() const {
  return HasFlag(NETOBJECT_SEND_SYNC) && HasFlag(NETOBJECT_NETWORKED) &&
         !(m_pParent && HasFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED));
}

bool CNetObject::CanSendSync(const CNetMachine* pClient) const {
  if (!HasFlag(NETOBJECT_SEND_SYNC) || !HasFlag(NETOBJECT_NETWORKED))
    return false;
  if (m_pParent && HasFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED) && m_pParent->IsCreatedFor(pClient))
    return false;
  CNetMachine* pSyncer = m_pSyncer.Get();
  return pSyncer != nullptr && pSyncer != pClient;
}

bool CNetObject::CanBeSyncer(const CNetMachine*) const { return HasFlag(NETOBJECT_NETWORKED); }

bool CNetObject::CanExistForMachine(const CNetMachine* pClient) const {
  return HasFlag(NETOBJECT_NETWORKED) && ExistsFor(pClient) && HasFlag(NETOBJECT_DEFAULT_EXISTANCE);
}

bool CNetObject::SetPosition(const CVector3D&) { return false; }
bool CNetObject::GetPosition(CVector3D&) const { return false; }
bool CNetObject::SetRotation(const CVector3D&) { return false; }
bool CNetObject::GetRotation(CVector3D&) const { return false; }

bool CNetObject::GetDistanceToMachine(CNetMachine* pClient, float& distance) {
  CNetObject* pPlayer = pClient ? pClient->GetPlayer() : nullptr;
  CVector3D own, other;
  if (!pPlayer || !GetPosition(own) || !pPlayer->GetPosition(other))
    return false;
  distance = own.Distance(other);
  return true;
}

// ---- Script value and class ----

CArgument* CNetObject::CreateArgument() { return new CArgumentNetObject(this, m_iId, m_pManager); }

ReflectedClass* CNetObject::GetReflectedClass() {
  if (m_pReflectedClass)
    return m_pReflectedClass;
  return m_pManager ? m_pManager->m_pElementClass : nullptr;
}

// ---- Per-client bookkeeping ----

bool CNetObject::HasMachineBits(const CNetMachine* pClient, uint8_t bits) const {
  if (!pClient || !pClient->HasSlot())
    return false;
  return (m_rgMachineInfo[static_cast<size_t>(pClient->GetIndex())] & bits) == bits;
}

void CNetObject::SetExistsFor(const CNetMachine* pClient, bool exists) {
  if (!pClient || !pClient->HasSlot())
    return;
  tMachineInfo& info = m_rgMachineInfo[static_cast<size_t>(pClient->GetIndex())];
  info = static_cast<tMachineInfo>(exists ? (info | MACHINEINFO_EXISTS) : (info & ~MACHINEINFO_EXISTS));
  NotifyChanged();
}

void CNetObject::ClearExistsFor() {
  for (tMachineInfo& info : m_rgMachineInfo)
    info |= MACHINEINFO_EXISTS;
  NotifyChanged();
}

void CNetObject::MarkDirtyForAll() {
  for (tMachineInfo& info : m_rgMachineInfo)
    info |= MACHINEINFO_DIRTY;
  if (m_pManager)
    m_pManager->OnElementDirtied();
}

void CNetObject::SetCreatedForSlot(size_t slot, bool created) {
  if (slot >= MAX_NET_MACHINES)
    return;
  tMachineInfo& info = m_rgMachineInfo[slot];
  const bool was = info & MACHINEINFO_CREATED;
  if (created) {
    info = static_cast<tMachineInfo>((info | MACHINEINFO_CREATED) & ~MACHINEINFO_DIRTY);
    m_CreatedCount += was ? 0 : 1;
  } else {
    info = static_cast<tMachineInfo>(info & ~(MACHINEINFO_CREATED | MACHINEINFO_DIRTY));
    m_CreatedCount -= was ? 1 : 0;
  }
  if (was != created && IsRegistered() && m_pManager)
    m_pManager->SetCreatedBit(slot, m_RegistrySlot, created);
}

void CNetObject::ResetMachineInfo() {
  if (m_CreatedCount > 0 && IsRegistered() && m_pManager) {
    for (size_t slot = 0; slot < MAX_NET_MACHINES; ++slot) {
      if (m_rgMachineInfo[slot] & MACHINEINFO_CREATED)
        m_pManager->SetCreatedBit(slot, m_RegistrySlot, false);
    }
  }
  m_rgMachineInfo.fill(MACHINEINFO_RESET);
  m_CreatedCount = 0;
}
