// Per-client streaming: which elements a client should have (dimension, existence,
// distance with a hysteresis band between the stream-in and stream-out distances),
// and the create and delete messages that make its set follow that decision.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "Engine/CorvelContext.h"
#include "Multiplayer/CNetObjectMgr.h"

using namespace Corvel3D;

namespace {

// What a pass needs to know about its client, looked up once per pass.
struct tClientView {
  CNetMachine* m_pClient;
  size_t m_Slot;
  int32_t m_iDimension;
  bool m_bHasPosition = false;
  CVector3D m_Position;

  explicit tClientView(CNetMachine* pClient)
      : m_pClient(pClient), m_Slot(static_cast<size_t>(pClient->GetIndex())), m_iDimension(pClient->GetDimension()) {
    if (CNetObject* pPlayer = pClient->GetPlayer())
      m_bHasPosition = pPlayer->GetPosition(m_Position);
  }

  // The element's distance to the client's player, as GetDistanceToMachine gives it.
  bool GetDistance(const CNetObject* pElement, float& distance) const {
    CVector3D position;
    if (!m_bHasPosition || !pElement->GetPosition(position))
      return false;
    distance = position.Distance(m_Position);
    return true;
  }
};

// Stream-in rules without the event: dimension, existence, distance.
bool MayStreamIn(CNetObject* pElement, const tClientView& view) {
  if (!pElement->HasFlag(NETOBJECT_ON_ALL_DIMENSIONS) && view.m_iDimension != pElement->GetDimension())
    return false;
  if (!pElement->HasFlag(NETOBJECT_NETWORKED) || !pElement->CanExistForMachine(view.m_pClient))
    return false;
  if (pElement->HasFlag(NETOBJECT_DISTANCE_STREAMING) &&
      !(pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER) && pElement->GetSyncer() == view.m_pClient)) {
    float distance;
    if (!view.GetDistance(pElement, distance) || !(distance < pElement->GetStreamInDistance()))
      return false;
  }
  return true;
}

bool MustStreamOut(CNetObject* pElement, const tClientView& view) {
  if (!pElement->HasFlag(NETOBJECT_ON_ALL_DIMENSIONS) && view.m_iDimension != pElement->GetDimension())
    return true;
  if (!pElement->HasFlag(NETOBJECT_NETWORKED) || !pElement->CanExistForMachine(view.m_pClient))
    return true;
  if ((pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER) && pElement->GetSyncer() == view.m_pClient) ||
      !pElement->HasFlag(NETOBJECT_DISTANCE_STREAMING))
    return false;
  float distance;
  if (!view.GetDistance(pElement, distance))
    return false;
  return distance > pElement->GetStreamOutDistance();
}

// Beyond these the broad phase leaves an element to the per-element test.
constexpr float kGridMaxCoordinate = 1e7f;
constexpr float kGridMaxDistance = 2000.0f;

bool CanReceiveElements(const CNetMachine* pClient) {
  return pClient && pClient->HasSlot() && pClient->IsJoined() && pClient->m_bStreaming;
}

}  // namespace

bool CNetObjectMgr::OnStreamObjectInForClient(CNetObject* pElement, CNetMachine* pClient) {
  if (!pElement || !pClient || !pClient->HasSlot())
    return false;
  if (!MayStreamIn(pElement, tClientView(pClient)))
    return false;
  return RunStreamHook([&] { return OnElementStreamIn(pElement, pClient); });
}

bool CNetObjectMgr::AppendBlock(Packet* pMessage, CNetObject* pElement, bool create) {
  CScopedBuffer scratch(this);
  bool ok = pElement->WriteIdentifier(scratch.Get());
  if (ok && create)
    ok = pElement->WriteCreatePacket(scratch.Get());
  if (ok)
    ok = pElement->WriteSyncPacket(scratch.Get());
  const size_t length = scratch->GetSize();
  if (!ok || length > std::numeric_limits<uint16_t>::max()) {
    // A block whose length does not fit its prefix would break the whole message.
    if (!pElement->m_bOversizeReported) {
      pElement->m_bOversizeReported = true;
      if (Context* pContext = GetContext())
        pContext->LogWarn("Element %d (type %d) cannot be sent: its block of %zu bytes is too large", pElement->GetId(),
                          pElement->GetType(), length);
    }
    return false;
  }
  const uint16_t prefix = static_cast<uint16_t>(length);
  pMessage->Write(&prefix, sizeof(prefix));
  pMessage->Write(scratch->GetData(), length);
  return true;
}

void CNetObjectMgr::BeginFrame() {
  m_bInFrame = true;
  InvalidateSnapshot();
}

void CNetObjectMgr::EndFrame() {
  m_bInFrame = false;
  InvalidateSnapshot();
}

namespace {

bool SameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

bool CNetObjectMgr::PrepareSnapshot() {
  if (!m_bInFrame)
    return false;
  if (m_bSnapshotValid)
    return true;
  if (m_NearSets.size() != MAX_NET_MACHINES) {
    m_NearSets.resize(MAX_NET_MACHINES);
    m_BySyncerSlot.resize(MAX_NET_MACHINES);
  }
  bool changed = m_uiSnapshotRegistry != m_uiRegistryVersion || m_Snapshot.size() != m_Registered.size();
  m_Snapshot.resize(m_Registered.size());
  for (size_t i = 0; i < m_Registered.size(); ++i) {
    const CNetObject* pElement = m_Registered[i];
    tStreamSnapshot entry;
    CVector3D position;
    const bool hasPosition = pElement->GetPosition(position);
    entry.m_fX = position.x;
    entry.m_fY = position.y;
    entry.m_fZ = position.z;
    // Widened so that an element ruled out here is certainly not closer than the
    // stream-in distance by the exact test (NaN never rules out).
    const float in = pElement->m_fStreamInDistance;
    entry.m_fStreamIn2 = in * in * 1.0001f + 1e-3f;
    entry.m_iType = pElement->m_iType;
    entry.m_usSlot = static_cast<uint16_t>(pElement->m_RegistrySlot);
    const bool distance = pElement->HasFlag(NETOBJECT_DISTANCE_STREAMING);
    const bool exempt = distance && pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER);
    entry.m_ucBits =
        static_cast<uint8_t>((hasPosition ? SNAPSHOT_POSITION : 0) | (distance ? SNAPSHOT_DISTANCE : 0) |
                             (exempt ? SNAPSHOT_SYNCER_EXEMPT : 0) | (pElement->IsLocal() ? SNAPSHOT_LOCAL : 0));
    entry.m_pSyncer = exempt ? pElement->GetSyncer() : nullptr;
    tStreamSnapshot& previous = m_Snapshot[i];
    if (!changed)
      changed = !SameFloat(previous.m_fX, entry.m_fX) || !SameFloat(previous.m_fY, entry.m_fY) ||
                !SameFloat(previous.m_fZ, entry.m_fZ) || !SameFloat(previous.m_fStreamIn2, entry.m_fStreamIn2) ||
                previous.m_iType != entry.m_iType || previous.m_usSlot != entry.m_usSlot ||
                previous.m_ucBits != entry.m_ucBits || previous.m_pSyncer != entry.m_pSyncer;
    previous = entry;
  }
  m_uiSnapshotRegistry = m_uiRegistryVersion;
  // The broad phase and the near sets are rebuilt only when the world moved.
  if (changed) {
    RebuildGrid();
    ++m_uiWorldGeneration;
  }
  ++m_uiSnapshotGeneration;
  m_bSnapshotValid = true;
  return true;
}

void CNetObjectMgr::RebuildGrid() {
  m_Grid.Clear();
  m_GridOthers.clear();
  for (std::vector<uint32_t>& bucket : m_BySyncerSlot)
    bucket.clear();
  float gridIn2 = 0;
  for (size_t i = 0; i < m_Snapshot.size(); ++i) {
    const tStreamSnapshot& entry = m_Snapshot[i];
    // Local elements are never created, nor distance-streamed ones without a position
    // (unless they always exist for their syncer).
    if (entry.m_ucBits & SNAPSHOT_LOCAL)
      continue;
    if (entry.m_pSyncer) {
      const int32_t syncerSlot = entry.m_pSyncer->GetIndex();
      if (syncerSlot >= 0 && static_cast<size_t>(syncerSlot) < MAX_NET_MACHINES)
        m_BySyncerSlot[static_cast<size_t>(syncerSlot)].push_back(static_cast<uint32_t>(i));
    }
    if (!(entry.m_ucBits & SNAPSHOT_DISTANCE)) {
      m_GridOthers.push_back(static_cast<uint32_t>(i));
      continue;
    }
    if (!(entry.m_ucBits & SNAPSHOT_POSITION))
      continue;
    // Far-flung positions and very long (or NaN) distances would only coarsen the grid.
    if (std::fabs(entry.m_fX) <= kGridMaxCoordinate && std::fabs(entry.m_fY) <= kGridMaxCoordinate &&
        entry.m_fStreamIn2 <= kGridMaxDistance * kGridMaxDistance) {
      m_Grid.Add(static_cast<uint32_t>(i), entry.m_fX, entry.m_fY);
      gridIn2 = std::max(gridIn2, entry.m_fStreamIn2);
    } else {
      m_GridOthers.push_back(static_cast<uint32_t>(i));
    }
  }
  // Widened again: an element the exact test keeps is within the reach on x and y.
  m_dGridReach = std::sqrt(static_cast<double>(gridIn2)) * 1.001 + 1.0;
  m_Grid.Build(m_dGridReach);
}

bool CNetObjectMgr::IsFarFor(const tStreamSnapshot& entry, const CNetMachine* pClient, bool hasPosition,
                             const CVector3D& position) const {
  if (entry.m_ucBits & SNAPSHOT_LOCAL)
    return true;
  if (!(entry.m_ucBits & SNAPSHOT_DISTANCE) ||
      ((entry.m_ucBits & SNAPSHOT_SYNCER_EXEMPT) && entry.m_pSyncer == pClient))
    return false;
  if (!(entry.m_ucBits & SNAPSHOT_POSITION) || !hasPosition)
    return true;
  const float dx = entry.m_fX - position.x;
  const float dy = entry.m_fY - position.y;
  const float dz = entry.m_fZ - position.z;
  return dx * dx + dy * dy + dz * dz > entry.m_fStreamIn2;
}

const std::vector<uint32_t>& CNetObjectMgr::GetNearSet(const CNetMachine* pClient, size_t clientSlot, bool hasPosition,
                                                       const CVector3D& position) {
  tNearSet& set = m_NearSets[clientSlot];
  if (set.m_uiWorld == m_uiWorldGeneration && set.m_pClient == pClient && set.m_bHasPosition == hasPosition &&
      SameFloat(set.m_fX, position.x) && SameFloat(set.m_fY, position.y) && SameFloat(set.m_fZ, position.z))
    return set.m_Indices;
  std::vector<uint32_t>& indices = set.m_Indices;
  indices.clear();
  auto gather = [&](uint32_t index) {
    if (!IsFarFor(m_Snapshot[index], pClient, hasPosition, position))
      indices.push_back(index);
  };
  for (uint32_t index : m_GridOthers)
    gather(index);
  if (hasPosition)
    m_Grid.Query(position.x, position.y, m_dGridReach, gather);
  for (uint32_t index : m_BySyncerSlot[clientSlot])
    gather(index);
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  set.m_uiWorld = m_uiWorldGeneration;
  set.m_pClient = pClient;
  set.m_bHasPosition = hasPosition;
  set.m_fX = position.x;
  set.m_fY = position.y;
  set.m_fZ = position.z;
  return indices;
}

void CNetObjectMgr::CreateObjectsAsNeeded(CNetMachine* pClient, int32_t typeMask) {
  if (!CanReceiveElements(pClient))
    return;
  RefreshTime();
  const tClientView view(pClient);

  CScopedBuffer message(this);
  BeginCountedMessage(message.Get(), NETMSG_CREATE_ELEMENTS);
  size_t count = 0;
  bool includesPlayer = false;

  auto consider = [&](CNetObject* pElement) {
    if (pElement->IsLocal() || (pElement->m_rgMachineInfo[view.m_Slot] & MACHINEINFO_CREATED) ||
        !pElement->IsType(typeMask) || count == std::numeric_limits<uint16_t>::max())
      return;
    if (!MayStreamIn(pElement, view))
      return;
    Strong<CNetObject> keep(pElement);
    const bool allowed = RunStreamHook([&] { return OnElementStreamIn(pElement, pClient); });
    if (!allowed || !pElement->IsRegistered() || pElement->IsLocal())
      return;
    if (!pElement->GetSyncer() && !pElement->HasFlag(NETOBJECT_FORCED_SYNCER))
      pElement->SetSyncer(pClient, false);
    if (!AppendBlock(message.Get(), pElement, true))
      return;
    pElement->SetCreatedForSlot(view.m_Slot, true);
    ++count;
    includesPlayer |= pClient->m_pPlayer.Get() == pElement;
  };

  // Whether the snapshot rules the element at that index out without touching it.
  auto skipped = [&](size_t index) {
    const tStreamSnapshot& entry = m_Snapshot[index];
    return GetCreatedBit(view.m_Slot, entry.m_usSlot) || !IsElementOfType(entry.m_iType, typeMask) ||
           IsFarFor(entry, pClient, view.m_bHasPosition, view.m_Position);
  };

  const bool snapshot = PrepareSnapshot();
  size_t i = 0;
  // The near set hands over the candidates in slot order until a hook may have
  // changed anything; the walk below goes on from there. A pass started by a hook
  // inside this walk takes the walk below.
  if (snapshot && !m_bGridWalk && std::isfinite(view.m_Position.x) && std::isfinite(view.m_Position.y) &&
      std::isfinite(view.m_Position.z)) {
    const std::vector<uint32_t>& near = GetNearSet(pClient, view.m_Slot, view.m_bHasPosition, view.m_Position);
    struct tWalkGuard {
      bool& m_bFlag;
      explicit tWalkGuard(bool& flag) : m_bFlag(flag) { m_bFlag = true; }
      ~tWalkGuard() { m_bFlag = false; }
    } guard(m_bGridWalk);
    const uint64_t generation = m_uiSnapshotGeneration;
    i = m_Registered.size();
    for (uint32_t index : near) {
      const tStreamSnapshot& entry = m_Snapshot[index];
      if (GetCreatedBit(view.m_Slot, entry.m_usSlot) || !IsElementOfType(entry.m_iType, typeMask))
        continue;
      CNetObject* pElement = m_Registered[index];
      const size_t slot = pElement->m_RegistrySlot;
      const uint64_t version = m_uiRegistryVersion;
      consider(pElement);
      if (!m_bSnapshotValid || generation != m_uiSnapshotGeneration || version != m_uiRegistryVersion) {
        i = version == m_uiRegistryVersion ? index + 1 : FindRegistered(slot + 1);
        break;
      }
    }
  }
  // The walk of ForEachObject, with far elements ruled out from the snapshot.
  while (i < m_Registered.size()) {
    if (snapshot && m_bSnapshotValid && skipped(i)) {
      ++i;
      continue;
    }
    CNetObject* pElement = m_Registered[i];
    const size_t slot = pElement->m_RegistrySlot;
    const uint64_t version = m_uiRegistryVersion;
    consider(pElement);
    i = version == m_uiRegistryVersion ? i + 1 : FindRegistered(slot + 1);
  }

  if (count == 0)
    return;
  SetMessageCount(message.Get(), count);
  pClient->SendPacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_STREAMING);
  if (includesPlayer)
    pClient->SendPlayer();
}

void CNetObjectMgr::SendCreatePacket(CNetMachine* pClient, CNetObject* pElement) {
  if (!pElement || !CORVEL_ASSERT(!pElement->IsLocal()) || !CORVEL_ASSERT(m_pNetMachines != nullptr))
    return;
  if (!CanReceiveElements(pClient) || pElement->IsCreatedFor(pClient))
    return;
  Strong<CNetObject> keep(pElement);
  if (!OnStreamObjectInForClient(pElement, pClient) || !pElement->IsRegistered() || pElement->IsLocal())
    return;
  RefreshTime();

  CScopedBuffer message(this);
  BeginMessage(message.Get(), NETMSG_CREATE_ELEMENTS);
  const uint16_t one = 1;
  message->Write(&one, sizeof(one));
  if (!AppendBlock(message.Get(), pElement, true))
    return;
  pElement->SetCreatedForSlot(static_cast<size_t>(pClient->GetIndex()), true);
  pClient->SendPacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_STREAMING);
  // The block carried the old syncer; the change follows it.
  if (!pElement->GetSyncer() && !pElement->HasFlag(NETOBJECT_FORCED_SYNCER))
    pElement->SetSyncer(pClient, false);
  if (pClient->m_pPlayer.Get() == pElement)
    pClient->SendPlayer();
}

void CNetObjectMgr::DeleteFarAwayStuff(CNetMachine* pClient) {
  if (!m_bServer || !pClient || !pClient->HasSlot() || !pClient->IsJoined())
    return;
  const tClientView view(pClient);

  CScopedBuffer message(this);
  BeginCountedMessage(message.Get(), NETMSG_DELETE_ELEMENTS);
  size_t count = 0;

  ForEachCreated(view.m_Slot, [&](CNetObject* pElement) {
    if (!MustStreamOut(pElement, view))
      return;
    Strong<CNetObject> keep(pElement);
    const bool allowed = RunStreamHook([&] { return OnElementStreamOut(pElement, pClient); });
    if (!allowed || !pElement->IsRegistered() || !pElement->IsCreatedFor(pClient))
      return;
    const int32_t id = pElement->GetId();
    pElement->SetCreatedForSlot(view.m_Slot, false);
    if (pElement->GetSyncer() == pClient)
      pElement->SetSyncer(nullptr, false);
    // Destruction sends its own delete message to everyone.
    if (pElement->HasFlag(NETOBJECT_TRANSIENT) && pElement->GetCreatedCount() == 0 &&
        DestroyObject(pElement, true, false))
      return;
    if (id == INVALID_NETWORK_ID || count == std::numeric_limits<uint16_t>::max())
      return;
    message->Write(&id, sizeof(id));
    ++count;
  });

  if (count == 0)
    return;
  SetMessageCount(message.Get(), count);
  pClient->SendPacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_STREAMING);
}
