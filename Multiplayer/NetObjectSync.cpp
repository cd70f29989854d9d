// Element synchronisation: relaying changed state to the clients that have an
// element (never back to its syncer), applying received batches in place, and
// the per-frame syncer assignment.

#include <cstring>
#include <limits>

#include "Multiplayer/CNetObjectMgr.h"

using namespace Corvel3D;

void CNetObjectMgr::SendSync(CNetMachine* pClient, ePacketFlags flags) {
  if (!pClient || !pClient->HasSlot())
    return;
  const size_t slot = static_cast<size_t>(pClient->GetIndex());
  tSyncState& state = m_SyncStates[slot];
  if (state.m_uiDirtyGeneration == m_uiDirtyGeneration && state.m_pClient == pClient)
    return;
  const uint64_t generation = m_uiDirtyGeneration;
  constexpr tMachineInfo kWanted = MACHINEINFO_CREATED | MACHINEINFO_DIRTY;

  CScopedBuffer message(this);
  size_t count = 0;
  // The message (and the time the blocks carry) is begun with its first block.
  auto begin = [&] {
    if (count == 0) {
      RefreshTime();
      BeginCountedMessage(message.Get(), NETMSG_ELEMENT_SYNC);
    }
    return true;
  };
  bool leftOver = false;  // an element created and dirty for the client stays unsent

  ForEachCreated(slot, [&](CNetObject* pElement) {
    tMachineInfo& info = pElement->m_rgMachineInfo[slot];
    if ((info & kWanted) != kWanted)
      return;
    if (!pElement->HasFlag(NETOBJECT_SEND_SYNC) || pElement->IsLocal() ||
        count == std::numeric_limits<uint16_t>::max() || !pElement->CanSendSync(pClient) || !begin() ||
        !AppendSyncBlock(message.Get(), pElement)) {
      leftOver = true;
      return;
    }
    info = static_cast<tMachineInfo>(info & ~MACHINEINFO_DIRTY);
    ++count;
  });
  // Dirtied during the pass (by element code), the next pass is not skipped.
  state = leftOver ? tSyncState{} : tSyncState{generation, pClient};

  if (count == 0)
    return;
  SetMessageCount(message.Get(), count);
  pClient->SendPacket(message.Get(), flags, NET_CHANNEL_SYNC);
}

bool CNetObjectMgr::AppendSyncBlock(Packet* pMessage, CNetObject* pElement) {
  if (!m_bInFrame)
    return AppendBlock(pMessage, pElement, false);
  if (m_uiArenaEpoch != m_uiBlockEpoch) {
    m_BlockArena.clear();
    m_uiArenaEpoch = m_uiBlockEpoch;
  }
  if (m_CachedBlocks.empty())
    m_CachedBlocks.resize(MAX_NET_OBJECTS);
  tCachedBlock& cached = m_CachedBlocks[pElement->m_RegistrySlot];
  if (cached.m_uiEpoch == m_uiBlockEpoch) {
    pMessage->Write(m_BlockArena.data() + cached.m_uiOffset, cached.m_uiSize);
    pElement->TouchLastUpdate();  // as writing it again would
    return true;
  }
  const size_t start = pMessage->GetSize();
  if (!AppendBlock(pMessage, pElement, false))
    return false;
  const size_t size = pMessage->GetSize() - start;
  cached = {m_uiBlockEpoch, static_cast<uint32_t>(m_BlockArena.size()), static_cast<uint32_t>(size)};
  m_BlockArena.insert(m_BlockArena.end(), pMessage->GetData() + start, pMessage->GetData() + start + size);
  return true;
}

size_t CNetObjectMgr::ProcessSyncPacket(CNetMachine* pSender, std::span<const uint8_t> body) {
  if (!pSender || !pSender->HasSlot() || body.size() < sizeof(uint16_t))
    return 0;
  RefreshTime();
  uint16_t count;
  std::memcpy(&count, body.data(), sizeof(count));
  size_t position = sizeof(count);
  size_t applied = 0;

  for (uint16_t i = 0; i < count; ++i) {
    // uint16 size (covering the 8 bytes that follow it), uint32 unused, int32 id, data.
    uint16_t size;
    if (body.size() - position < sizeof(size))
      break;
    std::memcpy(&size, body.data() + position, sizeof(size));
    position += sizeof(size);
    if (size < 8 || body.size() - position < size)
      break;
    const uint8_t* entry = body.data() + position;
    position += size;

    int32_t id;
    std::memcpy(&id, entry + 4, sizeof(id));
    CNetObject* pElement = GetObjectFromId(id);
    if (!pElement || pElement->GetSyncer() != pSender)
      continue;
    Strong<CNetObject> keep(pElement);
    pElement->MarkDirtyForAll();
    CMemoryStream data(entry + 8, size - 8u);
    pElement->ReadSyncPacket(&data);
    InvalidateSnapshot();  // it has moved
    ++applied;
  }
  return applied;
}

void CNetObjectMgr::FindSyncers() {
  if (!m_pNetMachines)
    return;
  // Only the candidates: every element whose flags, syncer or clients changed since it
  // last had a syncer or no reason to want one. Giving a syncer calls no hook.
  for (size_t word = 0; word < m_rgSyncerCandidates.size(); ++word) {
    while (uint64_t bits = m_rgSyncerCandidates[word]) {
      const size_t slot = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
      CNetObject* pElement = m_Slots[slot];
      bool wanting = pElement && pElement->HasFlag(NETOBJECT_FIND_SYNCER) &&
                     !pElement->HasFlag(NETOBJECT_FORCED_SYNCER) && !pElement->GetSyncer() &&
                     pElement->GetCreatedCount() > 0;
      for (size_t client = 0; wanting && client < MAX_NET_MACHINES; ++client) {
        if (!(pElement->m_rgMachineInfo[client] & MACHINEINFO_CREATED))
          continue;
        CNetMachine* pClient = m_pNetMachines->Get(static_cast<int32_t>(client));
        if (pClient && !pClient->IsConsole()) {
          pElement->SetSyncer(pClient, false);
          wanting = false;
        }
      }
      // One that still wants a syncer stays a candidate; the walk goes on past it.
      m_rgSyncerCandidates[word] &= ~(uint64_t{1} << (slot % 64));
      if (wanting)
        m_Retry.push_back(static_cast<uint32_t>(slot));
    }
  }
  for (uint32_t slot : m_Retry)
    MarkSyncerCandidate(slot);
  m_Retry.clear();
}

void CNetObjectMgr::OnMachineRemoved(CNetMachine* pClient) {
  if (!pClient || !pClient->HasSlot())
    return;
  const size_t slot = static_cast<size_t>(pClient->GetIndex());
  // Whatever comes next in the slot, even at the same address, starts afresh.
  m_StreamOutStates[slot] = tPassState{};
  m_CreateStates[slot] = {};
  m_SyncStates[slot] = tSyncState{};
  ForEachObject([&](CNetObject* pElement) {
    if (pElement->GetSyncer() == pClient)
      pElement->SetSyncer(nullptr, false);
    pElement->SetCreatedForSlot(slot, false);
    // The slot's next occupant is another client.
    pElement->m_rgMachineInfo[slot] = MACHINEINFO_RESET;
    if (pElement->HasFlag(NETOBJECT_TRANSIENT) && pElement->GetCreatedCount() == 0)
      DestroyObject(pElement, true, false);
  });
}
