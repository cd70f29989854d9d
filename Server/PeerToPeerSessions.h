#pragma once
// Peer-to-peer support: vehicles and peds that a client's own game created become
// ordinary elements synced by that client.

#include <cstdint>

namespace Corvel3D {
class Stream;
}  // namespace Corvel3D

class CNetMachine;
class ZIDARovodoManager;

class CPeer2PeerSystem {
public:
  static constexpr float REFUSE_DISTANCE = 10.0f;  // a reported vehicle this close to an entity is refused

  explicit CPeer2PeerSystem(ZIDARovodoManager* pManager) : m_pManager(pManager) {}

  // A client-created vehicle (type ELEMENT_VEHICLE, message 111) or ped (ELEMENT_PED, 116)
  // from a client; ignored unless synclocalentities is on.
  void ProcessCreatedEntity(CNetMachine* pClient, std::int32_t type, Corvel3D::Stream* pStream);

private:
  ZIDARovodoManager* m_pManager;
};
