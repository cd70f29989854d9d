#pragma once
// A replicated element: network id and type, syncer, parent and children, dimension,
// name, replicated data, replication flags, stream distances and one bookkeeping byte
// per client slot. Element classes derive from it and append their own create and
// sync fields; the manager (CNetObjectMgr) registers, streams and syncs it.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelMath.h"
#include "Engine/CorvelReference.h"
#include "Multiplayer/NetObjectTypes.h"

class CNetMachine;
class CNetObjectMgr;

class CNetObject : public Corvel3D::CBaseObject {
public:
  static constexpr size_t MAX_CHILDREN = 8;

  CNetObject(CNetObjectMgr* pManager, int32_t type);
  ~CNetObject() override;

  // ---- Virtual operations ----
  // Leaves the old parent and joins the new one (message 15); false when the new
  // parent already has 8 children (the element is then left without parent).
  virtual bool SetParent(CNetObject* pParent);
  // Part of destruction: leaves the parent, destroys the children, leaves the name table.
  virtual void Remove();
  // Base create body: syncer index, parent id, dimension, name, data.
  virtual bool ReadCreatePacket(Corvel3D::Stream* pStream);
  // The base sync body is empty.
  virtual bool ReadSyncPacket(Corvel3D::Stream* pStream);
  virtual bool WriteCreatePacket(Corvel3D::Stream* pStream);
  virtual bool WriteSyncPacket(Corvel3D::Stream* pStream);
  virtual bool CanBeDeleted() const { return true; }
  virtual bool CanSendSync() const;
  // Never true for the element's own syncer, nor while it has none.
  virtual bool CanSendSync(const CNetMachine* pClient) const;
  virtual bool CanBeSyncer(const CNetMachine* pClient) const;
  virtual bool CanExistForMachine(const CNetMachine* pClient) const;
  // True while CanExistForMachine reads other elements (a ped in a vehicle): the manager
  // then asks it again whenever a client's set of elements changes.
  virtual bool ExistenceFollowsOthers() const { return false; }
  virtual bool SetPosition(const Corvel3D::CVector3D& position);
  virtual bool GetPosition(Corvel3D::CVector3D& position) const;
  virtual bool SetRotation(const Corvel3D::CVector3D& rotation);
  virtual bool GetRotation(Corvel3D::CVector3D& rotation) const;
  // Client-side hooks; nothing happens on the server.
  virtual void OnCreated() {}
  virtual void CreateNetSyncData() {}
  virtual void CreateNetBlender() {}

  // An ARGUMENT_NETOBJECT value holding this element and its id.
  Corvel3D::CArgument* CreateArgument() override;
  // The class set on the object, else the manager's "Element" class.
  Corvel3D::ReflectedClass* GetReflectedClass() override;

  // ---- Identity ----
  int32_t GetId() const { return m_iId; }
  int32_t GetType() const { return m_iType; }
  bool IsType(int32_t type) const { return IsElementOfType(m_iType, type); }
  bool IsLocal() const { return m_iId == INVALID_NETWORK_ID; }
  CNetObjectMgr* GetManager() const { return m_pManager; }
  // Prefix of every element block: int32 type, int32 id.
  bool WriteIdentifier(Corvel3D::Stream* pStream) const;

  // ---- Flags ----
  bool HasFlag(eNetObjectFlag flag) const { return m_Flags.Has(flag); }
  void SetFlag(eNetObjectFlag flag, bool value);
  bool IsRegistered() const { return m_Flags.Has(NETOBJECT_REGISTERED); }
  bool IsDeleting() const { return m_Flags.Has(NETOBJECT_DELETING); }

  // ---- Syncer ----
  CNetMachine* GetSyncer() const { return m_pSyncer.Get(); }
  // -1 when none.
  int32_t GetSyncerIndex() const;
  // Sends message 13 when the syncer changes; forced applies when a client is given.
  void SetSyncer(CNetMachine* pClient, bool forced);
  // The syncer a client's own action asks for (a syncer request, entering or driving a
  // vehicle): taken unless a script forced the syncer or the element takes no client
  // syncers. True when the client is the syncer afterwards.
  bool OfferSyncer(CNetMachine* pClient);
  // Nothing while the syncer is forced; an index outside 0..255 clears the syncer.
  void SetSyncerId(int32_t index);

  // ---- Hierarchy and dimension ----
  CNetObject* GetParent() const { return m_pParent; }
  int32_t GetParentId() const { return m_iParentId; }
  // The parent id as received; the link is made when both are registered.
  void SetParentId(int32_t id);
  size_t GetChildCount() const { return m_ChildCount; }
  // Child slot i (0..7), or null for an unused slot.
  CNetObject* GetChildSlot(size_t i) const { return i < MAX_CHILDREN ? m_rgpChildren[i] : nullptr; }
  int32_t GetOwnDimension() const { return m_iDimension; }
  // The parent's dimension when attached, else the element's own.
  int32_t GetDimension() const { return m_pParent ? m_pParent->m_iDimension : m_iDimension; }
  // Sends message 28 when the dimension changes.
  void SetDimension(int32_t dimension);

  // ---- Name ----
  bool HasName() const { return m_Name.has_value(); }
  // Empty when the element has no name.
  std::string_view GetName() const { return m_Name ? std::string_view(*m_Name) : std::string_view(); }
  // Null clears the name. Takes over the name table entry; message 18 once registered.
  void SetName(const char* name);
  void SetName(std::string_view name);

  // ---- Data (messages 22 and 23) ----
  bool SetData(const char* key, const Corvel3D::CArgument* pValue, bool sync);
  void RemoveData(const char* key);
  void ClearData();
  Corvel3D::CArgument* GetData(std::string_view key) const { return m_Data.Get(key); }
  const Corvel3D::CArgumentMap& GetDataMap() const { return m_Data; }

  // ---- Per-client bookkeeping ----
  bool IsCreatedFor(const CNetMachine* pClient) const { return HasMachineBits(pClient, MACHINEINFO_CREATED); }
  bool ExistsFor(const CNetMachine* pClient) const { return HasMachineBits(pClient, MACHINEINFO_EXISTS); }
  void SetExistsFor(const CNetMachine* pClient, bool exists);
  // Sets the exists bit for every slot.
  void ClearExistsFor();
  tMachineInfo GetMachineInfo(size_t slot) const { return slot < MAX_NET_MACHINES ? m_rgMachineInfo[slot] : 0; }
  // Marks new state for every client slot (a received sync).
  void MarkDirtyForAll();
  // Number of client slots the element is created for.
  size_t GetCreatedCount() const { return m_CreatedCount; }
  // Sets or clears the created bit of one slot (and its dirty bit with it).
  void SetCreatedForSlot(size_t slot, bool created);
  // Resets every slot to the default byte.
  void ResetMachineInfo();

  // The distance to the client's player; false without player or positions.
  bool GetDistanceToMachine(CNetMachine* pClient, float& distance);

  float GetStreamInDistance() const { return m_fStreamInDistance; }
  float GetStreamOutDistance() const { return m_fStreamOutDistance; }
  void SetStreamInDistance(float distance);
  void SetStreamOutDistance(float distance);

  // Tells the manager that something its streaming decisions read may have changed:
  // the position, the dimension, the distances, the flags, the syncer, the existence
  // per client or the inputs of CanExistForMachine. The manager re-reads the element
  // (and everything attached below it) before its next decision, and reads nothing
  // else during a frame: element classes call this whenever they move or change what
  // CanExistForMachine answers. The setters of this class call it themselves.
  void NotifyChanged();

  // Milliseconds since start of the last create or sync body read or written.
  uint32_t GetLastUpdate() const { return m_uiLastUpdate; }

  Corvel3D::CBaseObject* GetResource() const { return m_pResource.Get(); }
  void SetResource(Corvel3D::CBaseObject* pResource) { m_pResource = pResource; }

  // Index in the manager's registry while registered.
  size_t GetRegistrySlot() const { return m_RegistrySlot; }

protected:
  void TouchLastUpdate();

  CNetObjectMgr* m_pManager;
  Corvel3D::Weak<Corvel3D::CBaseObject> m_pResource;
  int32_t m_iType;
  size_t m_RegistrySlot = 0;
  int32_t m_iId = INVALID_NETWORK_ID;
  Corvel3D::Weak<CNetMachine> m_pSyncer;
  int32_t m_iParentId = INVALID_NETWORK_ID;
  int32_t m_iDimension = 0;
  CNetObject* m_pParent = nullptr;
  std::array<CNetObject*, MAX_CHILDREN> m_rgpChildren{};
  size_t m_ChildCount = 0;
  std::optional<std::string> m_Name;
  uint32_t m_uiLastUpdate = 0;
  tNetObjectFlags m_Flags;
  float m_fStreamInDistance = 0.0f;
  float m_fStreamOutDistance = INFINITY;
  Corvel3D::CArgumentMap m_Data;

private:
  friend class CNetObjectMgr;

  bool HasMachineBits(const CNetMachine* pClient, uint8_t bits) const;
  void LeaveParent();

  size_t m_CreatedCount = 0;
  std::array<tMachineInfo, MAX_NET_MACHINES> m_rgMachineInfo;
  bool m_bOversizeReported = false;
};
