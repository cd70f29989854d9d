#pragma once
// Peer-to-peer support: vehicles and peds that a client's own game created become
// ordinary elements synced by that client.

#include <cstdint>

namespace Corvel3D {
class Stream;
struct tPeerInfo;
}  // namespace Corvel3D

class ZIDARovodoManager;

class CPeer2PeerSystem {
public:
  static constexpr float REFUSE_DISTANCE = 10.0f;  // a reported vehicle this close to an entity is refused

  explicit CPeer2PeerSystem(ZIDARovodoManager* pManager) : m_pManager(pManager) {}

  // Handles packets 111 and 116 (true: consumed); leaves every other packet alone.
  bool ProcessPacket(const Corvel3D::tPeerInfo& peer, std::uint32_t id, Corvel3D::Stream* pStream);

private:
  ZIDARovodoManager* m_pManager;
};
