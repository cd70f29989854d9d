/*
 * Gives elements a registry slot and a network id, takes them out again with a delete message, and
 * sends packets to clients. Registration fills the used-slot bits, m_Slots, the slot-ordered
 * m_Registered and the id table; destruction undoes these and drops the registry's reference.
 * Changes are logged by slot, and the snapshot and each client's stream-out pass read that log at
 * their own pace until TrimLog shortens it. Code that alters streaming inputs must log the slot or
 * drop the snapshot, or the passes decide from old data.
 */
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/Games.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Engine/CorvelContext.h"

using namespace Corvel3D;

CNetObjectMgr::CNetObjectMgr() : m_Slots(MAX_NET_OBJECTS, nullptr), m_pCreatedBits(std::make_unique<tCreatedBits>()) {
  for (const tGame& game : GetGames())
    SetGameName(game.m_iId, game.m_szName);
  RefreshTime();
}

CNetObjectMgr::~CNetObjectMgr() {
  // During a base destructor virtual calls stay in this class, so the hooks reached from here are
  // the built-in ones, not a derived manager's overrides. The live sets are walked after this,
  // since releasing elements can still change them.
  DestroyAllObjects();
  m_IdTable.clear();
  m_NameTable.clear();
  for (CNetObject* pElement : m_LiveObjects)
    pElement->m_pManager = nullptr;
  for (CNetMachine* pClient : m_LiveMachines)
    pClient->m_pManager = nullptr;
}

CNetObject* CNetObjectMgr::Create(int32_t) { return nullptr; }

bool CNetObjectMgr::OnElementStreamIn(CNetObject*, CNetMachine*) {
  // Tells RunStreamHook that nothing but the built-in hook ran, so it keeps the snapshot.
  m_bDefaultStreamHook = true;
  return true;
}
bool CNetObjectMgr::OnElementStreamOut(CNetObject*, CNetMachine*) {
  m_bDefaultStreamHook = true;
  return true;
}
bool CNetObjectMgr::OnElementDestroy(CNetObject*) { return true; }
void CNetObjectMgr::RemoveElementHandlers(CNetObject*) {}

void CNetObjectMgr::SetTransport(CENetSystem* pSystem) {
  // The assignment frees a transport made by an earlier call, so m_pTransport is re-pointed
  // straight after. A transport set through the other overload is replaced too, but not freed.
  m_pOwnedTransport = pSystem ? std::make_unique<CENetTransport>(pSystem) : nullptr;
  m_pTransport = m_pOwnedTransport.get();
}

const char* CNetObjectMgr::GetGameName(int32_t game) const {
  if (game < 0 || game >= static_cast<int32_t>(MAX_GAME_NAMES))
    return "";
  // The pointer stays good until SetGameName changes this entry or the manager goes away.
  return m_GameNames[static_cast<size_t>(game)].c_str();
}

void CNetObjectMgr::SetGameName(int32_t game, std::string_view name) {
  if (game >= 0 && game < static_cast<int32_t>(MAX_GAME_NAMES))
    m_GameNames[static_cast<size_t>(game)] = name.substr(0, MAX_GAME_NAME_LENGTH);
}

// The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days.
void CNetObjectMgr::RefreshTime() { m_uiTime = static_cast<uint32_t>(OS::GetElapsedMilliseconds()); }

void CNetObjectMgr::TrackObject(CNetObject* pElement, bool alive) {
  if (alive)
    m_LiveObjects.insert(pElement);
  else
    m_LiveObjects.erase(pElement);
}

void CNetObjectMgr::TrackMachine(CNetMachine* pClient, bool alive) {
  if (alive) {
    m_LiveMachines.insert(pClient);
    return;
  }
  m_LiveMachines.erase(pClient);
  // Syncers that were this client now read null without telling anyone.
  LogEverything();
}

// ---- Change log ----

void CNetObjectMgr::OnElementChanged(CNetObject* pElement) {
  // The log and the candidate bits are indexed by slot, which an unregistered element does not
  // have. Its children are not visited either.
  if (!pElement->IsRegistered())
    return;
  LogChange(pElement->m_RegistrySlot);
  MarkSyncerCandidate(pElement->m_RegistrySlot);
  // Attached elements may take their position and dimension from this one.
  for (CNetObject* pChild : pElement->m_rgpChildren) {
    if (pChild && pChild->m_pParent == pElement)
      OnElementChanged(pChild);
  }
}

void CNetObjectMgr::LogChange(size_t slot) {
  if (m_LoggedAt.empty())
    m_LoggedAt.resize(MAX_NET_OBJECTS, 0);
  // An entry no reader has passed yet is read by all of them: no second one needed.
  const uint64_t latest = m_LoggedAt[slot];
  // m_LoggedAt holds position + 1, and 0 for never. An entry at position 9 is stored as 10: while
  // the furthest reader stands at 9 it still covers a new change, but once a reader has reached 10
  // that reader would miss it, so another entry is added.
  if (latest > m_uiLogReadEnd && latest > m_uiLogBase)
    return;
  m_ChangeLog.push_back(static_cast<uint16_t>(slot));
  // After the push, LogEnd() is the new entry's position + 1: with base 100 and five older entries
  // the new one sits at 105 and 106 is stored.
  m_LoggedAt[slot] = LogEnd();
  // Frames trim the log as they begin; without them it is kept bounded here.
  if (!m_bInFrame && m_ChangeLog.size() >= 4 * MAX_NET_OBJECTS)
    TrimLog();
}

void CNetObjectMgr::LogEverything() {
  for (CNetObject* pElement : m_Registered)
    LogChange(pElement->m_RegistrySlot);
  // Copying the used bits also drops candidate bits left on slots that are now free.
  m_rgSyncerCandidates = m_rgUsedSlots;
}

void CNetObjectMgr::TrimLog() {
  // Readers that fell further behind than this read the whole world next time.
  constexpr uint64_t kKept = 2 * MAX_NET_OBJECTS;
  uint64_t cut = m_uiSnapshotLog;
  for (size_t slot = 0; slot < MAX_NET_MACHINES; ++slot) {
    const tPassState& state = m_StreamOutStates[slot];
    // Readers already behind the base must read everything anyway, so they do not hold entries
    // back.
    if (state.m_pClient && state.m_uiLog >= m_uiLogBase)
      cut = std::min(cut, state.m_uiLog);
  }
  const uint64_t end = LogEnd();
  // Keeps at most kKept entries (32768) however slow a reader is. With the end at 100000, a
  // slowest reader at 90000 gives a cut of 90000, while one at 50000 is overruled by 67232 and
  // falls behind the base.
  cut = std::min(std::max(cut, end > kKept ? end - kKept : 0), end);
  if (cut <= m_uiLogBase)
    return;
  m_ChangeLog.erase(m_ChangeLog.begin(), m_ChangeLog.begin() + static_cast<ptrdiff_t>(cut - m_uiLogBase));
  m_uiLogBase = cut;
}

// ---- Registry ----

size_t CNetObjectMgr::FindRegistered(size_t slot) const {
  // Finds the first element whose slot is not below the given one, or the size when there is none.
  // The same answer serves as insertion point, as index for removal and as the place where
  // ForEachObject resumes.
  auto it = std::lower_bound(m_Registered.begin(), m_Registered.end(), slot,
                             [](const CNetObject* p, size_t s) { return p->m_RegistrySlot < s; });
  return static_cast<size_t>(it - m_Registered.begin());
}

bool CNetObjectMgr::AllocateId(CNetObject* pElement) {
  // Ids start over at 1 once the counter leaves 1 to 32767, so freed low ids are used again. The
  // scan below may still go past that range: if 32767 is taken, 32768 is handed out and the next
  // call starts at 1.
  if (m_iNextId < 1 || m_iNextId > 32767)
    m_iNextId = 1;
  int32_t id = m_iNextId;
  while (m_IdTable.contains(id)) {
    id = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
    if (id == m_iNextId)
      return false;
  }
  pElement->m_iId = id;
  m_iNextId = id == std::numeric_limits<int32_t>::max() ? 1 : id + 1;
  return true;
}

bool CNetObjectMgr::RegisterNetObject(CNetObject* pElement) {
  if (!pElement)
    return false;
  if (pElement->IsRegistered())
    return true;
  if (pElement->m_pManager != this || pElement->IsDeleting())
    return false;

  // The first free slot.
  size_t slot = MAX_NET_OBJECTS;
  for (size_t word = 0; word < m_rgUsedSlots.size(); ++word) {
    if (m_rgUsedSlots[word] != ~uint64_t{0}) {
      // The number of trailing one bits is the index of the lowest free bit: a word 2 ending in
      // binary 0111 gives 2 * 64 + 3 = slot 131.
      slot = word * 64 + static_cast<size_t>(std::countr_one(m_rgUsedSlots[word]));
      break;
    }
  }
  if (slot >= MAX_NET_OBJECTS)
    return false;

  // Without a client table and a transport the element is registered all the same, but gets no id
  // here and cannot be found by one. A failed allocation returns before a slot is taken.
  if (m_pNetMachines && m_pTransport) {
    // An id the element brought along is kept when it is free.
    if (pElement->m_iId == INVALID_NETWORK_ID || m_IdTable.contains(pElement->m_iId)) {
      pElement->m_iId = INVALID_NETWORK_ID;
      if (!AllocateId(pElement))
        return false;
    }
    m_IdTable.emplace(pElement->m_iId, pElement);
  }

  m_rgUsedSlots[slot / 64] |= uint64_t{1} << (slot % 64);
  m_Slots[slot] = pElement;
  pElement->m_RegistrySlot = slot;
  InvalidateSnapshot();
  // Created flags set before the element had a slot are copied into the per-slot bits now.
  for (size_t client = 0; client < MAX_NET_MACHINES; ++client) {
    if (pElement->m_rgMachineInfo[client] & MACHINEINFO_CREATED)
      SetCreatedBit(client, slot, true);
  }
  m_Registered.insert(m_Registered.begin() + static_cast<ptrdiff_t>(FindRegistered(slot)), pElement);
  // Tells a running ForEachObject that indices have shifted and it must look up its place again.
  ++m_uiRegistryVersion;
  pElement->SetFlag(NETOBJECT_REGISTERED, true);
  LogChange(slot);
  MarkSyncerCandidate(slot);
  m_ParentIdCount += pElement->m_iParentId != INVALID_NETWORK_ID ? 1 : 0;
  // The registry's own reference, given back by DestroyObject or DestroyAllObjects.
  pElement->AddRef();

  pElement->OnCreated();
  pElement->CreateNetSyncData();
  pElement->CreateNetBlender();

  // Parent and child may be registered in either order, so the link is made from both sides: first
  // to a parent already here, then from elements that were waiting for this id. The count spares
  // the full walk when no registered element has a parent id.
  if (!pElement->IsLocal()) {
    if (pElement->m_iParentId != INVALID_NETWORK_ID && pElement->m_iParentId != pElement->m_iId) {
      if (CNetObject* pParent = GetObjectFromId(pElement->m_iParentId); pParent && pParent->IsRegistered())
        pElement->SetParent(pParent);
    }
    if (m_ParentIdCount > 0) {
      for (CNetObject* pOther : m_Registered) {
        if (pOther != pElement && pOther->m_iParentId == pElement->m_iId && !pOther->IsLocal())
          pOther->SetParent(pElement);
      }
    }
  }
  return true;
}

// Undoes the slot's bookkeeping but leaves the id, the registered flag and the reference to the
// caller. The element must still have its slot and its counted parent id.
void CNetObjectMgr::RemoveFromRegistry(CNetObject* pElement) {
  const size_t slot = pElement->m_RegistrySlot;
  const size_t index = FindRegistered(slot);
  if (index < m_Registered.size() && m_Registered[index] == pElement)
    m_Registered.erase(m_Registered.begin() + static_cast<ptrdiff_t>(index));
  m_rgUsedSlots[slot / 64] &= ~(uint64_t{1} << (slot % 64));
  // The slot will be reused, and its next element must not appear as created for clients that had
  // this one. Going through SetCreatedBit keeps the summaries in step.
  for (size_t client = 0; client < MAX_NET_MACHINES; ++client) {
    if (GetCreatedBit(client, slot))
      SetCreatedBit(client, slot, false);
  }
  m_Slots[slot] = nullptr;
  LogChange(slot);
  InvalidateSnapshot();
  m_ParentIdCount -= pElement->m_iParentId != INVALID_NETWORK_ID ? 1 : 0;
  ++m_uiRegistryVersion;
}

bool CNetObjectMgr::DestroyObject(CNetObject* pElement, bool sendDelete, bool force) {
  if (!pElement || pElement->IsDeleting() || !pElement->CanBeDeleted())
    return false;
  // Whatever the hooks do, the element stays alive until this call is done.
  Strong<CNetObject> keep(pElement);

  // Set before the hook runs, so that a nested DestroyObject for the same element returns false at
  // once.
  pElement->SetFlag(NETOBJECT_DELETING, true);
  const bool allowed = OnElementDestroy(pElement);
  InvalidateSnapshot();

  if (!pElement->IsLocal()) {
    // Must come before the id is cleared further down, since the message names the element by it.
    // The hook's refusal counts for local elements alone, and there force overrides it.
    if (m_bServer || sendDelete) {
      CScopedBuffer message(this);
      BeginMessage(message.Get(), NETMSG_DELETE_ELEMENTS);
      CBinaryWriter writer(message.Get());
      writer.WriteUInt16(1);
      writer.WriteInt32(pElement->m_iId);
      SendEveryonePacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_STREAMING);
    }
  } else if (!allowed && !force) {
    pElement->SetFlag(NETOBJECT_DELETING, false);
    return false;
  }

  // Without a slot there is nothing to undo in the tables. The deleting flag stays set, so
  // RegisterNetObject will refuse the element from now on.
  if (!pElement->IsRegistered())
    return true;

  if (m_pNetMachines) {
    for (const auto& pClient : m_pNetMachines->m_rgpMachines) {
      if (pClient && pClient->m_pPlayer.Get() == pElement)
        pClient->SetPlayer(nullptr);
    }
  }

  RemoveElementHandlers(pElement);
  InvalidateSnapshot();
  pElement->m_Data.Clear();
  pElement->Remove();

  if (!pElement->IsLocal()) {
    auto it = m_IdTable.find(pElement->m_iId);
    // The entry is erased only when it is this element's own, so another element holding the same
    // id stays reachable.
    if (it != m_IdTable.end() && it->second == pElement)
      m_IdTable.erase(it);
    pElement->m_iId = INVALID_NETWORK_ID;
  }
  pElement->ResetMachineInfo();
  pElement->m_pSyncer = nullptr;
  // Every weak reference to the element reads null from now on.
  while (!pElement->m_WeakReferences.empty()) {
    // Takes the first entry afresh each round, because RemoveReference changes the set being
    // emptied.
    CBaseObject** pSlot = *pElement->m_WeakReferences.begin();
    pElement->RemoveReference(pSlot);
    *pSlot = nullptr;
  }
  pElement->m_pResource = nullptr;

  RemoveFromRegistry(pElement);
  pElement->SetFlag(NETOBJECT_REGISTERED, false);
  pElement->Release();

  // With no ids in use, numbering begins again at 1.
  if (m_IdTable.empty())
    m_iNextId = 0;
  return true;
}

void CNetObjectMgr::DestroyAllObjects() {
  ForEachObject([this](CNetObject* pElement) { DestroyObject(pElement, true, true); });
  // Elements that refuse deletion still leave the registry with the manager.
  while (!m_Registered.empty()) {
    CNetObject* pElement = m_Registered.back();
    pElement->SetFlag(NETOBJECT_DELETING, true);
    pElement->Remove();
    m_IdTable.erase(pElement->m_iId);
    pElement->m_iId = INVALID_NETWORK_ID;
    pElement->ResetMachineInfo();
    RemoveFromRegistry(pElement);
    pElement->SetFlag(NETOBJECT_REGISTERED, false);
    // May drop the last reference, so the element is not touched after this.
    pElement->Release();
  }
  m_iNextId = 0;
}

CNetObject* CNetObjectMgr::GetObjectFromId(int32_t id) const {
  if (id < 0)
    return nullptr;
  auto it = m_IdTable.find(id);
  return it != m_IdTable.end() ? it->second : nullptr;
}

CNetObject* CNetObjectMgr::GetObjectFromName(std::string_view name) const {
  auto it = m_NameTable.find(std::string(name));
  return it != m_NameTable.end() ? it->second : nullptr;
}

void CNetObjectMgr::GetObjectsByType(int32_t type, std::vector<CNetObject*>& out) const {
  for (CNetObject* pElement : m_Registered) {
    if (pElement->IsType(type))
      out.push_back(pElement);
  }
}

void CNetObjectMgr::SetCreatedBit(size_t clientSlot, size_t registrySlot, bool created) {
  if (clientSlot >= MAX_NET_MACHINES || registrySlot >= MAX_NET_OBJECTS)
    return;
  uint64_t& word = (*m_pCreatedBits)[clientSlot][registrySlot / 64];
  const uint64_t bit = uint64_t{1} << (registrySlot % 64);
  // Setting a bit to the value it already has must not alter the count or the change number.
  if (((word & bit) != 0) == created)
    return;
  word = created ? (word | bit) : (word & ~bit);
  tCreatedSummary& summary = m_CreatedPerClient[clientSlot];
  summary.m_Count = created ? summary.m_Count + 1 : summary.m_Count - 1;
  ++summary.m_uiChanges;
  // The summary has one bit per 64-slot word. Slot 5000 is bit 8 of word 78, and word 78 is bit 14
  // of group 1. That bit is cleared only when the whole word has become zero.
  const size_t index = registrySlot / 64;
  uint64_t& group = summary.m_rgWords[index / 64];
  const uint64_t groupBit = uint64_t{1} << (index % 64);
  group = word ? (group | groupBit) : (group & ~groupBit);
  // Existence may follow another element's (a ped the vehicle it sits in): the client's
  // next stream-out pass looks at everything (m_uiChanges), and a new client may sync it.
  if (created) {
    MarkSyncerCandidate(registrySlot);
    if (summary.m_New.size() < MAX_NET_OBJECTS / 4)
      summary.m_New.push_back(static_cast<uint16_t>(registrySlot));
    else
      summary.m_bNewOverflow = true;
  }
}

void CNetObjectMgr::OnParentIdChanged(int32_t oldId, int32_t newId) {
  // Going from no parent id to 7 adds one, and from 7 to 9 changes nothing. Registration and
  // removal do their own counting, so this is for changes made while registered.
  m_ParentIdCount -= oldId != INVALID_NETWORK_ID ? 1 : 0;
  m_ParentIdCount += newId != INVALID_NETWORK_ID ? 1 : 0;
}

// A name has one holder: the latest element to set it replaces the one before.
void CNetObjectMgr::SetNameEntry(const std::string& name, CNetObject* pElement) { m_NameTable[name] = pElement; }

void CNetObjectMgr::RemoveNameEntry(const std::string& name) { m_NameTable.erase(name); }

void CNetObjectMgr::RemoveNameEntryIfOwner(const std::string& name, const CNetObject* pElement) {
  auto it = m_NameTable.find(name);
  // An element giving up a name that another has since taken must not remove the new holder's
  // entry.
  if (it != m_NameTable.end() && it->second == pElement)
    m_NameTable.erase(it);
}

// ---- Resolver ----

CBaseObject* CNetObjectMgr::ResolveNetObject(int32_t id) { return GetObjectFromId(id); }

int32_t CNetObjectMgr::GetNetObjectId(CBaseObject* pObject) {
  auto* pElement = dynamic_cast<CNetObject*>(pObject);
  return pElement ? pElement->GetId() : INVALID_NETWORK_ID;
}

// ---- Send helpers ----

bool CNetObjectMgr::SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  if (!m_bServer || !m_pTransport)
    return false;
  return m_pTransport->SendEveryonePacket(pPacket, flags, channel);
}

bool CNetObjectMgr::SendPacketExcluding(Packet* pPacket, CNetMachine* pExcluded, ePacketFlags flags, uint8_t channel) {
  if (!m_bServer)
    return false;
  if (!CORVEL_ASSERT(m_pNetMachines != nullptr))
    return false;
  for (const auto& pClient : m_pNetMachines->m_rgpMachines) {
    if (pClient && pClient.Get() != pExcluded && !pClient->IsConsole())
      pClient->SendPacket(pPacket, flags, channel);
  }
  // True means the packet was offered to the clients; single send results are not looked at.
  return true;
}

bool CNetObjectMgr::SendObjectRelatedPacket(Packet* pPacket, CNetObject* pElement, ePacketFlags flags,
                                            uint8_t channel) {
  if (!m_bServer || !m_pNetMachines || !pElement || pElement->IsLocal())
    return false;
  // Nobody has the element, so there is nothing to send, and that counts as success.
  if (pElement->GetCreatedCount() == 0)
    return true;
  for (const auto& pClient : m_pNetMachines->m_rgpMachines) {
    if (pClient && pClient->IsJoined() && !pClient->IsConsole() && pElement->IsCreatedFor(pClient))
      pClient->SendPacket(pPacket, flags, channel);
  }
  return true;
}

bool CNetObjectMgr::SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  if (!m_bServer || !m_pTransport)
    return false;
  return m_pTransport->SendPacket(peer, pPacket, flags, channel);
}

// ---- Message buffers ----

CNetObjectMgr::CScopedBuffer::CScopedBuffer(CNetObjectMgr* pManager) : m_pManager(pManager) {
  auto& buffers = pManager->m_Buffers;
  if (pManager->m_BuffersInUse == buffers.size())
    buffers.push_back(std::make_unique<Packet>());
  // Buffers are handed out like a stack: an outer pass holds 0, a nested one gets 1. Scopes must
  // therefore end in reverse order. Growing the vector does not move the packets, as it holds
  // pointers to them.
  m_pPacket = buffers[pManager->m_BuffersInUse++].get();
  m_pPacket->Reset();
}

CNetObjectMgr::CScopedBuffer::~CScopedBuffer() { --m_pManager->m_BuffersInUse; }

void CNetObjectMgr::BeginMessage(Packet* pPacket, uint32_t messageId) {
  pPacket->Reset();
  const uint32_t header[2] = {NET_MESSAGE_MAGIC, messageId};
  pPacket->Write(header, sizeof(header));
}

void CNetObjectMgr::BeginCountedMessage(Packet* pPacket, uint32_t messageId) {
  BeginMessage(pPacket, messageId);
  const uint16_t placeholder = 0;
  pPacket->Write(&placeholder, sizeof(placeholder));
}

void CNetObjectMgr::SetMessageCount(Packet* pPacket, size_t count) {
  // The count must fit 16 bits; 65536 would be written as 0.
  const uint16_t value = static_cast<uint16_t>(count);
  // Overwrites the placeholder right behind the header, so the packet must have been started with
  // BeginCountedMessage.
  std::memcpy(pPacket->GetData() + NET_MESSAGE_HEADER_SIZE, &value, sizeof(value));
}
