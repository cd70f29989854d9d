#pragma once
// The server's record of one connected client, and the fixed table of 256 client
// slots. A record sends through its manager; the console record has no peer and is
// skipped by every send.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Multiplayer/NetObjectTypes.h"
#include "Network/CIPAddress.h"
#include "Network/NetTypes.h"

namespace Corvel3D {
class Packet;
}

class CNetObject;
class CNetObjectMgr;

class CNetMachine : public Corvel3D::CBaseObject {
public:
  explicit CNetMachine(CNetObjectMgr* pManager);
  ~CNetMachine() override;

  // The manager's "Client" class.
  Corvel3D::ReflectedClass* GetReflectedClass() override;

  // Client data, replicated to every client (messages 24 and 25). SetData stores a
  // clone (a null or nil value removes the key) and returns false when the value
  // cannot be copied; nothing is sent then.
  bool SetData(const char* key, const Corvel3D::CArgument* pValue, bool sync);
  void RemoveData(const char* key);
  void ClearData();
  Corvel3D::CArgument* GetData(std::string_view key) const { return m_Data.Get(key); }
  const Corvel3D::CArgumentMap& GetDataMap() const { return m_Data; }

  // Binds the player element (null for none): gives it this client's name, tells
  // every client (message 26) and then this client (message 5).
  void SetPlayer(CNetObject* pElement);
  // Message 5 to this client, only once it has joined.
  void SendPlayer();
  // Message 34 (administrator and console flags) to every client.
  void SendUpdate();
  // The player element; rebinds a lost reference from the recorded id.
  CNetObject* GetPlayer();
  int32_t GetPlayerId() const { return m_iPlayerId; }
  // The dimension of the player element (its parent's when attached), -1 without one.
  int32_t GetDimension();

  // False for the console record and without a transport.
  bool SendPacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel);

  // The client record of the client list messages: flags, game, player id, name, data.
  bool Write(Corvel3D::Stream* pStream);
  uint8_t GetFlagsByte() const { return static_cast<uint8_t>((m_bAdministrator ? 1 : 0) | (m_bConsole ? 2 : 0)); }

  // Round-trip time from the transport: 0 for the console, -1 without a peer.
  int32_t GetPing() const;
  // The address as text without the port; false when it cannot be rendered.
  bool GetIPText(char* buffer, size_t size) const;

  CNetObjectMgr* GetManager() const { return m_pManager; }
  bool IsConsole() const { return m_bConsole; }
  bool IsJoined() const { return m_bJoined; }
  // Index 0..255 in the client table, -1 until set and once removed.
  int32_t GetIndex() const { return m_iIndex; }
  // True when the index names a per-element bookkeeping slot.
  bool HasSlot() const { return !m_bConsole && m_iIndex >= 0 && m_iIndex < static_cast<int32_t>(MAX_NET_MACHINES); }
  const std::string& GetName() const { return m_Name; }
  bool IsAdministrator() const { return m_bAdministrator; }
  // Stores a different value and sends message 34.
  void SetAdministrator(bool administrator);

  CNetObjectMgr* m_pManager;
  Corvel3D::CIPAddress m_Address;
  void* m_pPeer = nullptr;
  std::string m_GameName;
  int32_t m_iGame = -1;
  int32_t m_iIndex = -1;
  std::string m_Name;
  Corvel3D::Weak<CNetObject> m_pPlayer;
  int32_t m_iPlayerId = INVALID_NETWORK_ID;
  uint64_t m_ullPeerInfo = 0;
  Corvel3D::CArgumentMap m_Data;
  bool m_bJoined = false;
  bool m_bAdministrator = false;
  bool m_bConsole = false;
  bool m_bStreaming = true;

private:
  void SendDataChange(const char* key, const Corvel3D::CArgument* pValue);
};

// The 256 client slots (index = slot), owned by the server.
class CNetMachines {
public:
  CNetMachine* Get(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(MAX_NET_MACHINES) ? m_rgpMachines[index].Get() : nullptr;
  }
  // Stores the record in its slot (replacing any record there) and sets its index.
  bool Set(int32_t index, CNetMachine* pMachine);
  // Empties the slot; the record's index becomes -1.
  void Remove(int32_t index);
  // The lowest empty slot, or -1.
  int32_t GetFreeSlot() const;
  // The first record (slots 0..255) with this transport peer, or null.
  CNetMachine* GetMachineFromPeer(void* peer) const;
  size_t GetCount() const;
  // The record at the local index (always none on the server).
  CNetMachine* GetLocalMachine() const { return Get(m_iLocalIndex); }

  std::array<Corvel3D::Strong<CNetMachine>, MAX_NET_MACHINES> m_rgpMachines;
  int32_t m_iLocalIndex = -1;
};
