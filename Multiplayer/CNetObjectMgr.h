#pragma once
// The registry of replicated elements and the engine of replication: network ids,
// the id and name tables, per-client streaming by dimension, existence and distance,
// syncer selection, element synchronisation and the send helpers every element and
// client message goes through.
//
// The registry has 16384 slots and is always walked in slot order. The per-frame
// passes walk only the registered elements (a dense array kept in slot order), and a
// pass survives elements being destroyed or registered by the hooks it calls.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Multiplayer/CManager.h"
#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"
#include "Multiplayer/CNetTransport.h"
#include "Multiplayer/NetObjectTypes.h"
#include "Multiplayer/SpatialGrid.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

namespace Corvel3D {
class CENetSystem;
class ReflectedClass;
}  // namespace Corvel3D

class CNetObjectMgr : public CManager, public Corvel3D::CNetObjectResolver {
public:
  CNetObjectMgr();
  // Destroys every registered element (with delete messages) and detaches the
  // elements and clients that outlive the manager.
  ~CNetObjectMgr() override;

  // A new, unregistered element of that type code (count 1), or null. The base
  // makes none; the game server's manager makes its element classes.
  virtual CNetObject* Create(int32_t type);

  // ---- Event seams ("OnElementStreamIn", "OnElementStreamOut", "OnElementDestroy").
  // Each returns false when a handler prevented the default. The built-in stream hooks
  // do nothing, and the streaming passes rely on that to keep their snapshot: an
  // override that runs anything must not call them.
  virtual bool OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient);
  virtual bool OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient);
  virtual bool OnElementDestroy(CNetObject* pElement);
  // Drops every event handler whose source is the element (part of destruction).
  virtual void RemoveElementHandlers(CNetObject* pElement);

  // ---- Set-up ----
  // Not owned; null detaches.
  void SetTransport(CNetTransport* pTransport) { m_pTransport = pTransport; }
  // Sends through the server's ENet transport (not owned).
  void SetTransport(Corvel3D::CENetSystem* pSystem);
  CNetTransport* GetTransport() const { return m_pTransport; }
  // The server's client table (not owned).
  void SetNetMachines(CNetMachines* pMachines) { m_pNetMachines = pMachines; }
  CNetMachines* GetNetMachines() const { return m_pNetMachines; }
  bool IsServer() const { return m_bServer; }
  void SetServer(bool server) { m_bServer = server; }
  // Game names by game id (at most 31 characters kept); "" for unknown ids.
  const char* GetGameName(int32_t game) const;
  void SetGameName(int32_t game, std::string_view name);

  // Script classes, set when the script API is registered.
  Corvel3D::ReflectedClass* m_pClientClass = nullptr;
  Corvel3D::ReflectedClass* m_pElementClass = nullptr;
  Corvel3D::ReflectedClass* m_pNetObjectFlagsClass = nullptr;

  // ---- Registry ----
  // Gives the element a slot, an id and the registry's reference. False when all
  // 16384 slots are in use.
  bool RegisterNetObject(CNetObject* pElement);
  // Starts destruction: delete message to every peer, detach from clients, parent,
  // children, names and tables, release the registry's reference. False when the
  // element is already being destroyed or refuses deletion.
  bool DestroyObject(CNetObject* pElement, bool sendDelete, bool force);
  // Destroys every registered element in slot order.
  void DestroyAllObjects();
  CNetObject* GetObjectFromId(int32_t id) const;
  CNetObject* GetObjectFromName(std::string_view name) const;
  size_t GetObjectCount() const { return m_Registered.size(); }
  // The registered elements in slot order (invalidated by registration and destruction).
  std::span<CNetObject* const> GetRegisteredObjects() const { return m_Registered; }
  // The registered elements whose type has every bit of type, in slot order.
  void GetObjectsByType(int32_t type, std::vector<CNetObject*>& out) const;

  // Calls fn(element) for every registered element in slot order. fn may destroy or
  // register elements: the walk goes on with the next slot after the current one.
  template <class F>
  void ForEachObject(F&& fn);

  // ---- Streaming and synchronisation (per frame, per joined client) ----
  // Creates for the client every element of the type mask that it should now have
  // (message 11), choosing the client as syncer of elements without one.
  void CreateObjectsAsNeeded(CNetMachine* pClient, int32_t typeMask);
  // Deletes for the client what it should no longer have (message 12).
  void DeleteFarAwayStuff(CNetMachine* pClient);
  // Creates one element for one client now.
  void SendCreatePacket(CNetMachine* pClient, CNetObject* pElement);
  // Sends the client the sync of every element that changed for it (message 4).
  void SendSync(CNetMachine* pClient, Corvel3D::ePacketFlags flags);
  // The stream-in decision (dimension, existence, distance, "OnElementStreamIn").
  bool OnStreamObjectInForClient(CNetObject* pElement, CNetMachine* pClient);
  // Brackets the per-frame passes (main loop steps 9 to 11). Inside the bracket the
  // passes keep a snapshot of element positions and streaming flags, taken once and
  // dropped whenever anything else could have changed them (registration, destruction,
  // any event hook, a received sync), so that a client's pass can skip far elements
  // without touching them. Nothing but the passes may move elements inside it.
  void BeginFrame();
  void EndFrame();
  // Gives every element that wants a syncer and has none the first client (slot
  // order) it is created for.
  void FindSyncers();
  // Applies a client's element synchronisation batch (body of message 4 from a
  // client), read in place. Entries are applied only for elements the sender syncs.
  // Returns the number of entries applied.
  size_t ProcessSyncPacket(CNetMachine* pSender, std::span<const uint8_t> body);
  // A client leaves: it stops syncing its elements and has none of them any more;
  // transient elements that no client has now are destroyed.
  void OnMachineRemoved(CNetMachine* pClient);

  // ---- Send helpers (nothing unless running as server) ----
  bool SendEveryonePacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel);
  bool SendPacketExcluding(Corvel3D::Packet* pPacket, CNetMachine* pExcluded, Corvel3D::ePacketFlags flags,
                           uint8_t channel);
  // To every joined, non-console client the element is created for.
  bool SendObjectRelatedPacket(Corvel3D::Packet* pPacket, CNetObject* pElement, Corvel3D::ePacketFlags flags,
                               uint8_t channel);
  bool SendPacket(void* peer, Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel);

  // ---- Data blocks shared by elements and clients ----
  // uint16 count, then per entry: key string, uint8 type, payload. Entries whose
  // value has no wire form are left out (and the result is false).
  static bool WriteData(const Corvel3D::CArgumentMap& data, Corvel3D::Stream* pStream);
  // Reads a data block; element references resolve through this manager.
  bool ReadData(Corvel3D::CArgumentMap& data, Corvel3D::Stream* pStream);
  // Stores a clone (null or nil removes the key); false when it cannot be copied.
  static bool SetData(Corvel3D::CArgumentMap& data, const char* key, const Corvel3D::CArgument* pValue);
  // Writes key, type code and payload of one data entry (type 0 and nothing for a removal).
  static bool WriteDataEntry(Corvel3D::Stream* pStream, std::string_view key, const Corvel3D::CArgument* pValue);

  // ---- Resolver of element references in received values ----
  Corvel3D::CBaseObject* ResolveNetObject(int32_t id) override;
  int32_t GetNetObjectId(Corvel3D::CBaseObject* pObject) override;

  // Milliseconds since start, refreshed before a pass writes its first element block.
  uint32_t GetTime() const { return m_uiTime; }
  void RefreshTime();

  // Name table (used by the elements).
  void SetNameEntry(const std::string& name, CNetObject* pElement);
  void RemoveNameEntry(const std::string& name);
  void RemoveNameEntryIfOwner(const std::string& name, const CNetObject* pElement);

  // An element was marked with new state for every client (kept by the elements).
  void OnElementDirtied() { ++m_uiDirtyGeneration; }
  // The streaming inputs of a registered element may have changed (see
  // CNetObject::NotifyChanged): it and everything attached below it are re-read before
  // the next decision that could depend on them.
  void OnElementChanged(CNetObject* pElement);

  // Per-client mirror of the created bits, by registry slot (kept by the elements).
  void SetCreatedBit(size_t clientSlot, size_t registrySlot, bool created);
  bool GetCreatedBit(size_t clientSlot, size_t registrySlot) const {
    return ((*m_pCreatedBits)[clientSlot][registrySlot / 64] >> (registrySlot % 64)) & 1u;
  }

  // Keeps count of registered elements waiting for a parent by id.
  void OnParentIdChanged(int32_t oldId, int32_t newId);

  // Life-time tracking of elements and clients, so that the ones outliving the
  // manager are detached (called by their constructors and destructors).
  void TrackObject(CNetObject* pElement, bool alive);
  void TrackMachine(CNetMachine* pClient, bool alive);

  // Message buffers reused across frames (nested passes take further buffers).
  class CScopedBuffer {
  public:
    explicit CScopedBuffer(CNetObjectMgr* pManager);
    ~CScopedBuffer();
    CScopedBuffer(const CScopedBuffer&) = delete;
    CScopedBuffer& operator=(const CScopedBuffer&) = delete;
    Corvel3D::Packet* operator->() const { return m_pPacket; }
    Corvel3D::Packet* Get() const { return m_pPacket; }

  private:
    CNetObjectMgr* m_pManager;
    Corvel3D::Packet* m_pPacket;
  };
  // Empties a buffer and writes the message header.
  static void BeginMessage(Corvel3D::Packet* pPacket, uint32_t messageId);

private:
  // Batch messages (create, delete, sync): the header and a uint16 record count,
  // written as 0 and set once the records are in.
  static void BeginCountedMessage(Corvel3D::Packet* pPacket, uint32_t messageId);
  static void SetMessageCount(Corvel3D::Packet* pPacket, size_t count);

  // What a client's passes need to rule an element out without touching it, by registry
  // slot. An element is read again only after it reported a change (the change log);
  // comparing with what was read before tells whether the world moved.
  struct tStreamSnapshot {
    float m_fX, m_fY, m_fZ;
    float m_fStreamIn2;  // squared stream-in distance, widened against rounding
    float m_fStreamOut;
    int32_t m_iType;
    uint16_t m_usSlot;
    uint8_t m_ucBits;  // SNAPSHOT_*
    const CNetMachine* m_pSyncer;
  };
  enum : uint8_t {
    SNAPSHOT_POSITION = 1,
    SNAPSHOT_DISTANCE = 2,  // distance streaming
    SNAPSHOT_LOCAL = 4,
    SNAPSHOT_SYNCER_EXEMPT = 8,  // always exists for its syncer
    SNAPSHOT_FOLLOWS = 16,       // CanExistForMachine reads other elements
  };
  // A client's near set: the registry slots (ascending) of the elements the snapshot does
  // not rule out by distance for it, whether created for it or not. It stays valid while
  // the world and the client's position stay what they were.
  struct tNearSet {
    uint64_t m_uiWorld = 0;  // m_uiWorldGeneration it was built for; 0 never
    const CNetMachine* m_pClient = nullptr;
    bool m_bHasPosition = false;
    float m_fX = 0, m_fY = 0, m_fZ = 0;
    std::vector<uint32_t> m_Indices;
  };
  void InvalidateSnapshot() {
    m_bSnapshotValid = false;
    ++m_uiBlockEpoch;
  }
  bool PrepareSnapshot();
  // Reads one element into its snapshot entry; true when the entry changed.
  bool RefreshSnapshot(const CNetObject* pElement);
  // The broad phase follows the snapshot entry of one slot (an empty slot leaves it).
  void PlaceInBroadPhase(uint32_t slot);
  void RemoveFromBroadPhase(uint32_t slot);
  void SetBroadPlace(uint32_t slot, bool other, int16_t syncerSlot);
  // Everything again, with a grid cell that covers every stream-in distance.
  void RebuildBroadPhase();
  // True when the snapshot rules the element out for that client by distance alone.
  bool IsFarFor(const tStreamSnapshot& entry, const CNetMachine* pClient, bool hasPosition,
                const Corvel3D::CVector3D& position) const;
  // True when the snapshot says the element is farther from the client than its
  // stream-out distance (as MustStreamOut's distance rule would).
  bool IsBeyondStreamOut(const tStreamSnapshot& entry, const CNetMachine* pClient, bool hasPosition,
                         const Corvel3D::CVector3D& position) const;
  const std::vector<uint32_t>& GetNearSet(const CNetMachine* pClient, size_t clientSlot, bool hasPosition,
                                          const Corvel3D::CVector3D& position);
  // Calls fn(element) for every element created for the client, in slot order, from
  // registry slot first on.
  template <class F>
  void ForEachCreated(size_t clientSlot, F&& fn, size_t first = 0);
  // The same walk by registry slot; fn(slot) returns false to stop it.
  template <class F>
  void ForEachCreatedSlot(size_t clientSlot, F&& fn, size_t first = 0);
  // Runs a stream hook; the snapshot is dropped unless only the built-in no-op ran.
  template <class F>
  bool RunStreamHook(F&& hook);

  bool AllocateId(CNetObject* pElement);
  void RemoveFromRegistry(CNetObject* pElement);
  size_t FindRegistered(size_t slot) const;
  // Appends the element's block (uint16 length, identifier, bodies) to the message.
  bool AppendBlock(Corvel3D::Packet* pMessage, CNetObject* pElement, bool create);
  // The sync block without the create body. Inside the frame bracket it is written
  // once and copied for every further client, until anything could have changed it.
  bool AppendSyncBlock(Corvel3D::Packet* pMessage, CNetObject* pElement);
  bool ShouldStreamOut(CNetObject* pElement, CNetMachine* pClient, int32_t clientDimension);

  // ---- Change log ----
  // The registry slots of elements that reported a change, in order. Each reader (the
  // snapshot, each client's stream-out pass) remembers the position it has read up to;
  // positions count from the manager's start and m_uiLogBase is the first one kept. A
  // reader whose position fell behind the base reads the whole world instead.
  uint64_t LogEnd() const { return m_uiLogBase + m_ChangeLog.size(); }
  void LogChange(size_t slot);
  // A reader will read from that position on next time.
  void MarkLogRead(uint64_t position) { m_uiLogReadEnd = std::max(m_uiLogReadEnd, position); }
  // Drops the entries every reader has read (and, past a bound, older ones too).
  void TrimLog();
  // Every registered element changed (a client record went away: weak syncers cleared).
  void LogEverything();
  void MarkSyncerCandidate(size_t slot) { m_rgSyncerCandidates[slot / 64] |= uint64_t{1} << (slot % 64); }

  bool m_bServer = true;
  CNetTransport* m_pTransport = nullptr;
  std::unique_ptr<CNetTransport> m_pOwnedTransport;
  CNetMachines* m_pNetMachines = nullptr;
  std::array<std::string, MAX_GAME_NAMES> m_GameNames;

  std::vector<CNetObject*> m_Registered;  // slot order
  std::vector<CNetObject*> m_Slots;       // by registry slot
  using tCreatedBits = std::array<std::array<uint64_t, MAX_NET_OBJECTS / 64>, MAX_NET_MACHINES>;
  std::unique_ptr<tCreatedBits> m_pCreatedBits;
  std::vector<tStreamSnapshot> m_Snapshot;  // by registry slot
  uint64_t m_uiSnapshotLog = 0;             // change log position the snapshot has read to
  bool m_bInFrame = false;
  bool m_bSnapshotValid = false;
  bool m_bDefaultStreamHook = false;             // set by the built-in stream hooks
  uint64_t m_uiSnapshotGeneration = 0;           // counts snapshots taken
  uint64_t m_uiWorldGeneration = 1;              // counts snapshots that differed from the one before
  uint64_t m_uiSnapshotRegistry = ~uint64_t{0};  // m_uiRegistryVersion of the snapshot
  // The snapshot's broad phase, kept up to date element by element: distance-streamed
  // elements by position (values are registry slots); every other element a create pass
  // may take is in m_GridOthers, in slot order. m_dGridReach covers every gridded
  // stream-in distance (it only grows between rebuilds). Elements that always exist for
  // their syncer are listed by their syncer's slot too.
  CSpatialGrid m_Grid;
  std::vector<uint32_t> m_GridOthers;
  std::vector<std::vector<uint32_t>> m_BySyncerSlot;
  double m_dGridReach = 0;
  float m_fGridIn2 = 0;             // the largest squared stream-in distance m_dGridReach covers
  bool m_bBroadPhaseStale = false;  // an element needs a wider reach
  struct tBroadPlace {
    bool m_bOther = false;       // in m_GridOthers (else in m_Grid when it contains the slot)
    int16_t m_sSyncerSlot = -1;  // in that list of m_BySyncerSlot
  };
  std::vector<tBroadPlace> m_BroadPlaces;  // by registry slot
  std::vector<tNearSet> m_NearSets;        // by client slot
  // A client's sync pass is skipped while no element was dirtied since its last pass
  // and that pass left nothing created and dirty behind for it.
  struct tSyncState {
    uint64_t m_uiDirtyGeneration = 0;
    const CNetMachine* m_pClient = nullptr;
  };
  uint64_t m_uiDirtyGeneration = 1;
  // Sync blocks written in this epoch (bumped with every snapshot drop), by registry
  // slot, their bytes in m_BlockArena.
  struct tCachedBlock {
    uint64_t m_uiEpoch = 0;
    uint32_t m_uiOffset = 0;
    uint32_t m_uiSize = 0;
  };
  uint64_t m_uiBlockEpoch = 1;
  uint64_t m_uiArenaEpoch = 0;
  std::vector<tCachedBlock> m_CachedBlocks;
  std::vector<uint8_t> m_BlockArena;
  std::array<tSyncState, MAX_NET_MACHINES> m_SyncStates{};
  // What a client's pass saw: the client's view and the world, which the next pass
  // compares with.
  struct tPassState {
    const CNetMachine* m_pClient = nullptr;  // null: the next pass looks at everything
    const CNetObject* m_pPlayer = nullptr;
    bool m_bHasPosition = false;
    float m_fX = 0, m_fY = 0, m_fZ = 0;
    int32_t m_iDimension = 0;
    uint64_t m_uiRegistry = 0;
    uint64_t m_uiCreatedChanges = 0;
    uint64_t m_uiLog = 0;
  };
  // A client's stream-out pass looks only at the logged elements created for it while
  // its player stayed where it was, nothing was created for it or deleted, the registry
  // stayed the same and no event handler kept an element (it must be asked again).
  std::array<tPassState, MAX_NET_MACHINES> m_StreamOutStates{};
  // A client's create pass (one per type mask: the vehicles' and the rest) is skipped
  // while nothing was logged, created for it, deleted or registered since it last ran,
  // its player stayed and that pass ran no event hook.
  struct tCreateState {
    tPassState m_Pass;
    int32_t m_iTypeMask = 0;
  };
  std::array<std::array<tCreateState, 2>, MAX_NET_MACHINES> m_CreateStates{};
  uint64_t m_uiHookRuns = 0;      // stream hooks other than the built-in ones that ran
  uint64_t m_uiHookRefusals = 0;  // and of them, the ones that kept the default from happening
  // Per client: the created bits' count and changes, and which 64-slot words of
  // m_pCreatedBits are not zero.
  struct tCreatedSummary {
    size_t m_Count = 0;
    uint64_t m_uiChanges = 0;
    std::array<uint64_t, MAX_NET_OBJECTS / 64 / 64> m_rgWords{};
    // Created since the client's last stream-out pass (past a bound only that it overflowed).
    std::vector<uint16_t> m_New;
    bool m_bNewOverflow = false;
  };
  std::array<tCreatedSummary, MAX_NET_MACHINES> m_CreatedPerClient{};
  std::vector<uint16_t> m_ChangeLog;
  uint64_t m_uiLogBase = 0;
  uint64_t m_uiLogReadEnd = 0;       // the furthest position a reader has read to
  std::vector<uint64_t> m_LoggedAt;  // by registry slot: position + 1 of its latest entry
  // Elements that may want a syncer (FindSyncers looks at no other), by registry slot.
  std::array<uint64_t, MAX_NET_OBJECTS / 64> m_rgSyncerCandidates{};
  std::vector<uint32_t> m_Retry;  // FindSyncers' candidates that found no client
  bool m_bGridWalk = false;       // a create pass is walking a near set
  std::array<uint64_t, MAX_NET_OBJECTS / 64> m_rgUsedSlots{};
  uint64_t m_uiRegistryVersion = 0;
  std::unordered_map<int32_t, CNetObject*> m_IdTable;
  std::unordered_map<std::string, CNetObject*> m_NameTable;
  int32_t m_iNextId = 0;
  size_t m_ParentIdCount = 0;  // registered elements with a parent id
  uint32_t m_uiTime = 0;

  std::vector<std::unique_ptr<Corvel3D::Packet>> m_Buffers;
  size_t m_BuffersInUse = 0;

  std::unordered_set<CNetObject*> m_LiveObjects;
  std::unordered_set<CNetMachine*> m_LiveMachines;
};

template <class F>
void CNetObjectMgr::ForEachCreatedSlot(size_t clientSlot, F&& fn, size_t first) {
  const auto& words = (*m_pCreatedBits)[clientSlot];
  const auto& summary = m_CreatedPerClient[clientSlot].m_rgWords;
  size_t word = first / 64;
  uint64_t bits = word < words.size() ? words[word] & (~uint64_t{0} << (first % 64)) : 0;
  while (word < words.size()) {
    while (bits) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bits));
      if (!fn(word * 64 + bit))
        return;
      // Re-read: fn may have changed which elements the client has.
      bits = bit == 63 ? 0 : words[word] & (~uint64_t{0} << (bit + 1));
    }
    // The next word with a created element (the summary is re-read for the same reason).
    ++word;
    size_t group = word / 64;
    uint64_t groups = group < summary.size() ? summary[group] & (~uint64_t{0} << (word % 64)) : 0;
    while (!groups && ++group < summary.size())
      groups = summary[group];
    if (!groups)
      return;
    word = group * 64 + static_cast<size_t>(__builtin_ctzll(groups));
    bits = words[word];
  }
}

template <class F>
void CNetObjectMgr::ForEachCreated(size_t clientSlot, F&& fn, size_t first) {
  ForEachCreatedSlot(
      clientSlot,
      [&](size_t slot) {
        if (CNetObject* pElement = m_Slots[slot])
          fn(pElement);
        return true;
      },
      first);
}

template <class F>
bool CNetObjectMgr::RunStreamHook(F&& hook) {
  m_bDefaultStreamHook = false;
  const bool allowed = hook();
  if (!m_bDefaultStreamHook) {
    InvalidateSnapshot();
    ++m_uiHookRuns;
    m_uiHookRefusals += allowed ? 0 : 1;
  }
  m_bDefaultStreamHook = false;
  return allowed;
}

template <class F>
void CNetObjectMgr::ForEachObject(F&& fn) {
  size_t i = 0;
  while (i < m_Registered.size()) {
    CNetObject* pElement = m_Registered[i];
    const size_t slot = pElement->m_RegistrySlot;
    const uint64_t version = m_uiRegistryVersion;
    fn(pElement);
    if (version == m_uiRegistryVersion)
      ++i;
    else
      i = FindRegistered(slot + 1);
  }
}
