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
  CNetObject* m_pPlayer;
  bool m_bHasPosition = false;
  CVector3D m_Position;

  explicit tClientView(CNetMachine* pClient)
      : m_pClient(pClient), m_Slot(static_cast<size_t>(pClient->GetIndex())), m_iDimension(pClient->GetDimension()),
        m_pPlayer(pClient->GetPlayer()) {
    if (m_pPlayer)
      m_bHasPosition = m_pPlayer->GetPosition(m_Position);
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
  TrimLog();
}

void CNetObjectMgr::EndFrame() {
  m_bInFrame = false;
  InvalidateSnapshot();
}

namespace {

bool SameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// The client's view and the world as a pass finds them (TPassState: the manager's record).
template <class TPassState>
TPassState PassStateOf(const tClientView& view, uint64_t registry, uint64_t createdChanges, uint64_t log) {
  return {view.m_pClient,      view.m_pPlayer,
          view.m_bHasPosition, view.m_Position.x,
          view.m_Position.y,   view.m_Position.z,
          view.m_iDimension,   registry,
          createdChanges,      log};
}

// The same client, player, dimension and registry; positions and logs aside.
template <class TPassState>
bool SameView(const TPassState& a, const TPassState& b) {
  return a.m_pClient == b.m_pClient && a.m_pPlayer == b.m_pPlayer && a.m_bHasPosition == b.m_bHasPosition &&
         a.m_iDimension == b.m_iDimension && a.m_uiRegistry == b.m_uiRegistry;
}

template <class TPassState>
bool SamePosition(const TPassState& a, const TPassState& b) {
  return SameFloat(a.m_fX, b.m_fX) && SameFloat(a.m_fY, b.m_fY) && SameFloat(a.m_fZ, b.m_fZ);
}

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
  bool changed = m_uiSnapshotRegistry != m_uiRegistryVersion;
  if (m_Snapshot.empty() || m_uiSnapshotLog < m_uiLogBase) {
    // First frame, or the log no longer reaches back: read every element.
    m_Snapshot.resize(MAX_NET_OBJECTS);
    for (const CNetObject* pElement : m_Registered)
      RefreshSnapshot(pElement);
    RebuildBroadPhase();
    changed = true;
  } else {
    for (uint64_t position = m_uiSnapshotLog; position < LogEnd(); ++position) {
      const uint16_t slot = m_ChangeLog[position - m_uiLogBase];
      if (const CNetObject* pElement = m_Slots[slot]) {
        if (RefreshSnapshot(pElement)) {
          changed = true;
          PlaceInBroadPhase(slot);
        }
      } else {
        RemoveFromBroadPhase(slot);
        m_Snapshot[slot].m_ucBits = 0xFF;  // no element reads like this: the next one is placed
      }
    }
    if (m_bBroadPhaseStale)
      RebuildBroadPhase();
  }
  m_uiSnapshotLog = LogEnd();
  MarkLogRead(m_uiSnapshotLog);
  m_uiSnapshotRegistry = m_uiRegistryVersion;
  // The near sets are rebuilt only when the world moved.
  if (changed)
    ++m_uiWorldGeneration;
  ++m_uiSnapshotGeneration;
  m_bSnapshotValid = true;
  return true;
}

bool CNetObjectMgr::RefreshSnapshot(const CNetObject* pElement) {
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
  entry.m_fStreamOut = pElement->m_fStreamOutDistance;
  entry.m_iType = pElement->m_iType;
  entry.m_usSlot = static_cast<uint16_t>(pElement->m_RegistrySlot);
  const bool distance = pElement->HasFlag(NETOBJECT_DISTANCE_STREAMING);
  const bool exempt = distance && pElement->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER);
  entry.m_ucBits =
      static_cast<uint8_t>((hasPosition ? SNAPSHOT_POSITION : 0) | (distance ? SNAPSHOT_DISTANCE : 0) |
                           (exempt ? SNAPSHOT_SYNCER_EXEMPT : 0) | (pElement->IsLocal() ? SNAPSHOT_LOCAL : 0) |
                           (pElement->ExistenceFollowsOthers() ? SNAPSHOT_FOLLOWS : 0));
  entry.m_pSyncer = exempt ? pElement->GetSyncer() : nullptr;
  tStreamSnapshot& previous = m_Snapshot[pElement->m_RegistrySlot];
  const bool changed = !SameFloat(previous.m_fX, entry.m_fX) || !SameFloat(previous.m_fY, entry.m_fY) ||
                       !SameFloat(previous.m_fZ, entry.m_fZ) || !SameFloat(previous.m_fStreamIn2, entry.m_fStreamIn2) ||
                       !SameFloat(previous.m_fStreamOut, entry.m_fStreamOut) || previous.m_iType != entry.m_iType ||
                       previous.m_usSlot != entry.m_usSlot || previous.m_ucBits != entry.m_ucBits ||
                       previous.m_pSyncer != entry.m_pSyncer;
  previous = entry;
  return changed;
}

void CNetObjectMgr::RemoveFromBroadPhase(uint32_t slot) {
  m_Grid.Remove(slot);
  SetBroadPlace(slot, false, -1);
}

void CNetObjectMgr::SetBroadPlace(uint32_t slot, bool other, int16_t syncerSlot) {
  if (m_BroadPlaces.size() != MAX_NET_OBJECTS)
    m_BroadPlaces.resize(MAX_NET_OBJECTS);
  tBroadPlace& place = m_BroadPlaces[slot];
  if (place.m_bOther != other) {
    auto it = std::lower_bound(m_GridOthers.begin(), m_GridOthers.end(), slot);
    if (other)
      m_GridOthers.insert(it, slot);
    else if (it != m_GridOthers.end() && *it == slot)
      m_GridOthers.erase(it);
    place.m_bOther = other;
  }
  if (place.m_sSyncerSlot != syncerSlot) {
    if (place.m_sSyncerSlot >= 0) {
      std::vector<uint32_t>& list = m_BySyncerSlot[static_cast<size_t>(place.m_sSyncerSlot)];
      if (auto it = std::find(list.begin(), list.end(), slot); it != list.end()) {
        *it = list.back();
        list.pop_back();
      }
    }
    if (syncerSlot >= 0)
      m_BySyncerSlot[static_cast<size_t>(syncerSlot)].push_back(slot);
    place.m_sSyncerSlot = syncerSlot;
  }
}

void CNetObjectMgr::PlaceInBroadPhase(uint32_t slot) {
  const tStreamSnapshot& entry = m_Snapshot[slot];
  // Local elements are never created, nor distance-streamed ones without a position
  // (unless they always exist for their syncer).
  if (entry.m_ucBits & SNAPSHOT_LOCAL) {
    RemoveFromBroadPhase(slot);
    return;
  }
  int16_t syncerSlot = -1;
  if (entry.m_pSyncer) {
    const int32_t index = entry.m_pSyncer->GetIndex();
    if (index >= 0 && static_cast<size_t>(index) < MAX_NET_MACHINES)
      syncerSlot = static_cast<int16_t>(index);
  }
  bool gridded = false, other = true;
  if (entry.m_ucBits & SNAPSHOT_DISTANCE) {
    // Far-flung positions and very long (or NaN) distances would only coarsen the grid.
    gridded = (entry.m_ucBits & SNAPSHOT_POSITION) && std::fabs(entry.m_fX) <= kGridMaxCoordinate &&
              std::fabs(entry.m_fY) <= kGridMaxCoordinate && entry.m_fStreamIn2 <= kGridMaxDistance * kGridMaxDistance;
    other = (entry.m_ucBits & SNAPSHOT_POSITION) && !gridded;
  }
  if (gridded) {
    m_Grid.Place(slot, entry.m_fX, entry.m_fY, entry.m_fZ, entry.m_fStreamIn2);
    if (entry.m_fStreamIn2 > m_fGridIn2)
      m_bBroadPhaseStale = true;
  } else {
    m_Grid.Remove(slot);
  }
  SetBroadPlace(slot, other, syncerSlot);
}

void CNetObjectMgr::RebuildBroadPhase() {
  m_BroadPlaces.assign(MAX_NET_OBJECTS, tBroadPlace{});
  m_GridOthers.clear();
  for (std::vector<uint32_t>& list : m_BySyncerSlot)
    list.clear();
  float gridIn2 = 0;
  for (const CNetObject* pElement : m_Registered) {
    const tStreamSnapshot& entry = m_Snapshot[pElement->m_RegistrySlot];
    if (entry.m_fStreamIn2 <= kGridMaxDistance * kGridMaxDistance)
      gridIn2 = std::max(gridIn2, entry.m_fStreamIn2);
  }
  // Widened again: an element the exact test keeps is within the reach on x and y.
  m_fGridIn2 = gridIn2;
  m_dGridReach = std::sqrt(static_cast<double>(gridIn2)) * 1.001 + 1.0;
  m_Grid.Reset(m_dGridReach);
  m_bBroadPhaseStale = false;
  for (const CNetObject* pElement : m_Registered)
    PlaceInBroadPhase(static_cast<uint32_t>(pElement->m_RegistrySlot));
}

bool CNetObjectMgr::IsBeyondStreamOut(const tStreamSnapshot& entry, const CNetMachine* pClient, bool hasPosition,
                                      const CVector3D& position) const {
  // MustStreamOut's distance rule on the snapshot (the same floats, the same arithmetic).
  if (!(entry.m_ucBits & SNAPSHOT_DISTANCE) ||
      ((entry.m_ucBits & SNAPSHOT_SYNCER_EXEMPT) && entry.m_pSyncer == pClient))
    return false;
  if (!(entry.m_ucBits & SNAPSHOT_POSITION) || !hasPosition)
    return false;
  return CVector3D{entry.m_fX, entry.m_fY, entry.m_fZ}.Distance(position) > entry.m_fStreamOut;
}

inline bool CNetObjectMgr::IsFarFor(const tStreamSnapshot& entry, const CNetMachine* pClient, bool hasPosition,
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
  auto gather = [&](uint32_t slot) {
    if (!IsFarFor(m_Snapshot[slot], pClient, hasPosition, position))
      indices.push_back(slot);
  };
  for (uint32_t index : m_GridOthers)
    gather(index);
  // Gridded elements are distance-streamed and have a position: IsFarFor is their
  // distance alone (one that always exists for this client comes from its syncer list).
  if (hasPosition)
    m_Grid.Query(position.x, position.y, m_dGridReach, [&](const CSpatialGrid::tPoint& point) {
      const float dx = point.m_fX - position.x;
      const float dy = point.m_fY - position.y;
      const float dz = point.m_fZ - position.z;
      if (!(dx * dx + dy * dy + dz * dz > point.m_fReach2))
        indices.push_back(point.m_uiValue);
    });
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
  const tClientView view(pClient);

  // Nothing anywhere changed since this pass last ran for the client and the type mask,
  // and it ran no event: it would take nothing again.
  tCreateState& last = m_CreateStates[view.m_Slot][typeMask == ELEMENT_VEHICLE ? 0 : 1];
  tCreateState now{
      PassStateOf<tPassState>(view, m_uiRegistryVersion, m_CreatedPerClient[view.m_Slot].m_uiChanges, LogEnd()),
      typeMask};
  if (m_bInFrame && last.m_iTypeMask == typeMask && SameView(last.m_Pass, now.m_Pass) &&
      SamePosition(last.m_Pass, now.m_Pass) && last.m_Pass.m_uiCreatedChanges == now.m_Pass.m_uiCreatedChanges &&
      last.m_Pass.m_uiLog == now.m_Pass.m_uiLog)
    return;
  const uint64_t hookRuns = m_uiHookRuns;

  // The message (and the time the blocks carry) is begun with its first block.
  CScopedBuffer message(this);
  size_t count = 0;
  bool includesPlayer = false;
  bool leftOver = false;  // an element that may stream in was not sent (full message, oversized block)

  auto consider = [&](CNetObject* pElement) {
    if (pElement->IsLocal() || (pElement->m_rgMachineInfo[view.m_Slot] & MACHINEINFO_CREATED) ||
        !pElement->IsType(typeMask))
      return;
    if (count == std::numeric_limits<uint16_t>::max()) {
      leftOver = true;
      return;
    }
    if (!MayStreamIn(pElement, view))
      return;
    Strong<CNetObject> keep(pElement);
    const bool allowed = RunStreamHook([&] { return OnElementStreamIn(pElement, pClient); });
    if (!allowed || !pElement->IsRegistered() || pElement->IsLocal())
      return;
    if (!pElement->GetSyncer() && !pElement->HasFlag(NETOBJECT_FORCED_SYNCER))
      pElement->SetSyncer(pClient, false);
    if (count == 0) {
      RefreshTime();
      BeginCountedMessage(message.Get(), NETMSG_CREATE_ELEMENTS);
    }
    if (!AppendBlock(message.Get(), pElement, true)) {
      leftOver = true;
      return;
    }
    pElement->SetCreatedForSlot(view.m_Slot, true);
    ++count;
    includesPlayer |= pClient->m_pPlayer.Get() == pElement;
  };

  // Whether the snapshot rules the element out without touching it.
  auto skipped = [&](const CNetObject* pElement) {
    const tStreamSnapshot& entry = m_Snapshot[pElement->m_RegistrySlot];
    return GetCreatedBit(view.m_Slot, entry.m_usSlot) || !IsElementOfType(entry.m_iType, typeMask) ||
           IsFarFor(entry, pClient, view.m_bHasPosition, view.m_Position);
  };

  const bool snapshot = PrepareSnapshot();
  size_t i = 0;
  // The near set hands over the candidates in slot order. When a hook may have changed
  // anything, the snapshot reads what the elements reported and the walk goes on past
  // the last element in the near set as it is now. A pass started by a hook inside this
  // walk takes the walk below.
  if (snapshot && !m_bGridWalk && std::isfinite(view.m_Position.x) && std::isfinite(view.m_Position.y) &&
      std::isfinite(view.m_Position.z)) {
    struct tWalkGuard {
      bool& m_bFlag;
      explicit tWalkGuard(bool& flag) : m_bFlag(flag) { m_bFlag = true; }
      ~tWalkGuard() { m_bFlag = false; }
    } guard(m_bGridWalk);
    i = m_Registered.size();
    uint32_t from = 0;  // the first slot still to look at
    bool again = true;
    while (again && PrepareSnapshot()) {
      again = false;
      const std::vector<uint32_t>& near = GetNearSet(pClient, view.m_Slot, view.m_bHasPosition, view.m_Position);
      const uint64_t generation = m_uiSnapshotGeneration;
      for (auto it = std::lower_bound(near.begin(), near.end(), from); it != near.end(); ++it) {
        const uint32_t slot = *it;
        const tStreamSnapshot& entry = m_Snapshot[slot];
        if (GetCreatedBit(view.m_Slot, slot) || !IsElementOfType(entry.m_iType, typeMask))
          continue;
        const uint64_t version = m_uiRegistryVersion;
        consider(m_Slots[slot]);
        if (!m_bSnapshotValid || generation != m_uiSnapshotGeneration || version != m_uiRegistryVersion) {
          from = slot + 1;
          again = true;
          break;
        }
      }
    }
    if (again)
      i = FindRegistered(from);
  }
  // The walk of ForEachObject, with far elements ruled out from the snapshot.
  while (i < m_Registered.size()) {
    if (snapshot && m_bSnapshotValid && skipped(m_Registered[i])) {
      ++i;
      continue;
    }
    CNetObject* pElement = m_Registered[i];
    const size_t slot = pElement->m_RegistrySlot;
    const uint64_t version = m_uiRegistryVersion;
    consider(pElement);
    i = version == m_uiRegistryVersion ? i + 1 : FindRegistered(slot + 1);
  }
  // What the pass itself changed (the syncers and created bits it set) is part of what
  // the next one compares with.
  now.m_Pass.m_uiRegistry = m_uiRegistryVersion;
  now.m_Pass.m_uiCreatedChanges = m_CreatedPerClient[view.m_Slot].m_uiChanges;
  now.m_Pass.m_uiLog = LogEnd();
  last = m_bInFrame && m_uiHookRuns == hookRuns && !leftOver ? now : tCreateState{};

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

  CScopedBuffer message(this);  // begun with its first id
  size_t count = 0;

  auto consider = [&](CNetObject* pElement) {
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
    if (count == 0)
      BeginCountedMessage(message.Get(), NETMSG_DELETE_ELEMENTS);
    message->Write(&id, sizeof(id));
    ++count;
  };

  // What this pass starts from; the next pass compares with it.
  const tPassState start =
      PassStateOf<tPassState>(view, m_uiRegistryVersion, m_CreatedPerClient[view.m_Slot].m_uiChanges, LogEnd());
  const uint64_t hookRuns = m_uiHookRuns, hookRefusals = m_uiHookRefusals;

  tPassState& last = m_StreamOutStates[view.m_Slot];
  tCreatedSummary& created = m_CreatedPerClient[view.m_Slot];
  // The client's view and the world are what the last pass saw, except for what was
  // logged, what was created for the client since and where its player is now.
  const bool sameView = m_bInFrame && SameView(last, start);
  const bool samePosition = SamePosition(last, start);
  const bool sameCreated = last.m_uiCreatedChanges == start.m_uiCreatedChanges;
  // What is created for the client from here on is for the next pass to look at.
  const size_t newAtStart = created.m_New.size();
  const bool overflowAtStart = created.m_bNewOverflow;
  size_t resume = 0;
  bool walk = true;
  if (sameView && samePosition && sameCreated && last.m_uiLog >= m_uiLogBase &&
      start.m_uiLog - last.m_uiLog <= 2 * created.m_Count + 16) {
    // Only the logged elements the client has can go; they are looked at in slot order
    // until anything happens, and the walk of everything goes on from there.
    walk = false;
    std::vector<uint32_t> changed;
    for (uint64_t position = last.m_uiLog; position < start.m_uiLog; ++position) {
      const uint16_t slot = m_ChangeLog[position - m_uiLogBase];
      if (GetCreatedBit(view.m_Slot, slot))
        changed.push_back(slot);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (uint32_t slot : changed) {
      CNetObject* pElement = m_Slots[slot];
      if (!pElement || !GetCreatedBit(view.m_Slot, slot))
        continue;
      consider(pElement);
      if (m_uiHookRuns != hookRuns || m_uiRegistryVersion != start.m_uiRegistry ||
          created.m_uiChanges != start.m_uiCreatedChanges) {
        resume = slot + 1;
        walk = true;
        break;
      }
    }
  } else if (sameView && !created.m_bNewOverflow && PrepareSnapshot()) {
    // The player moved or the client's set changed: an element that is as it was and
    // whose existence follows nobody else's kept every reason to stay but its distance,
    // which the snapshot gives without touching the element.
    walk = false;
    std::sort(created.m_New.begin(), created.m_New.end());
    // By index: what the walk creates for the client is appended behind (and ends it).
    const size_t newCount = newAtStart;
    size_t fresh = 0;
    ForEachCreatedSlot(view.m_Slot, [&](size_t slot) {
      while (fresh < newCount && created.m_New[fresh] < slot)
        ++fresh;
      const tStreamSnapshot& entry = m_Snapshot[slot];
      const bool known = m_LoggedAt[slot] <= last.m_uiLog && !(entry.m_ucBits & SNAPSHOT_FOLLOWS) &&
                         (fresh == newCount || created.m_New[fresh] != slot);
      if (known && !IsBeyondStreamOut(entry, pClient, view.m_bHasPosition, view.m_Position))
        return true;
      consider(m_Slots[slot]);
      if (m_uiHookRuns != hookRuns || created.m_New.size() != newCount) {
        resume = slot + 1;
        walk = true;
        return false;
      }
      return true;
    });
  }
  if (walk)
    ForEachCreated(view.m_Slot, consider, resume);
  // A handler that kept an element must be asked again: the next pass looks at everything.
  last = m_bInFrame && m_uiHookRefusals == hookRefusals ? start : tPassState{};
  created.m_New.erase(created.m_New.begin(), created.m_New.begin() + static_cast<ptrdiff_t>(newAtStart));
  created.m_bNewOverflow = created.m_bNewOverflow && !overflowAtStart;
  MarkLogRead(start.m_uiLog);

  if (count == 0)
    return;
  SetMessageCount(message.Get(), count);
  pClient->SendPacket(message.Get(), PACKET_FLAG_RELIABLE, NET_CHANNEL_STREAMING);
}
