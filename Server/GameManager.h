#pragma once
// The game server's element manager: it creates the game element classes, owns the world,
// the vehicle colours and the peer-to-peer system, and gives the elements what they need.

#include "Multiplayer/CNetObjectMgr.h"
#include "Server/Elements/ElementEnvironment.h"
#include "Server/GameConfig.h"
#include "Server/PeerToPeerSessions.h"
#include "Server/VehicleColours.h"
#include "Server/World.h"

#include <functional>
#include <memory>

class CResource;
class IGameEvents;

namespace Corvel3D {
class CElementChunk;
}

// The server's element manager.
class CServerManager : public CNetObjectMgr {
public:
  CServerManager() = default;
};

class ZIDARovodoManager : public CServerManager, public IElementNetwork {
public:
  ZIDARovodoManager(int game, IWorldNetwork* pWorldNetwork);
  ~ZIDARovodoManager() override;

  CNetObject* Create(std::int32_t type) override;

  bool OnElementStreamIn(CNetObject* pElement, CNetMachine* pClient) override;
  bool OnElementStreamOut(CNetObject* pElement, CNetMachine* pClient) override;
  bool OnElementDestroy(CNetObject* pElement) override;

  // IElementNetwork
  void SendToElementClients(CNetObject* pElement, Corvel3D::Packet* pPacket) override;
  void CreateObjectsAsNeeded(CNetMachine* pClient, std::int32_t typeMask) override;
  CNetObject* FindElement(std::int32_t id) override;
  void ForEachElement(const std::function<void(CNetObject*)>& visit) override;
  bool DestroyElement(CNetObject* pElement) override;

  // Takes the settings the element defaults come from.
  void ApplySettings(float streamIn, float streamOut, const tGameSettings& settings);
  void SetEvents(IGameEvents* pEvents);

  int GetGame() const { return m_Environment.m_iGame; }
  // The manager exists before the configuration names the game; this sets it then.
  void SetGame(int game);
  const tElementEnvironment& GetEnvironment() const { return m_Environment; }
  tGameSettings& GetGameSettings() { return m_GameSettings; }
  const tGameSettings& GetGameSettings() const { return m_GameSettings; }
  CWorld& GetWorld() { return m_World; }
  CVehicleColours& GetVehicleColours() { return m_VehicleColours; }
  CPeer2PeerSystem& GetPeer2PeerSystem() { return m_Peer2PeerSystem; }

  // The script class each new element gets, by its type code (set with the script API).
  void SetElementClassLookup(std::function<Corvel3D::ReflectedClass*(std::int32_t)> lookup) {
    m_ElementClassLookup = std::move(lookup);
  }
  // Turns the vehicles and pickups of a map into elements of the resource (MapLoading.cpp).
  bool LoadMap(const Corvel3D::CElementChunk* pRoot, CResource* pResource);

private:
  std::function<Corvel3D::ReflectedClass*(std::int32_t)> m_ElementClassLookup;
  tElementEnvironment m_Environment;
  tGameSettings m_GameSettings;
  CVehicleColours m_VehicleColours;
  CWorld m_World;
  CPeer2PeerSystem m_Peer2PeerSystem;
};
