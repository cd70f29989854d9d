#pragma once
// What the element manager needs from the transport: sending one message to one
// peer or to every connected peer, and a peer's round-trip time. The server hands
// the manager its ENet transport; tests hand it a recording sink.

#include <cstdint>

#include "Network/NetTypes.h"

namespace Corvel3D {
class Packet;
class CENetSystem;
}  // namespace Corvel3D

class CNetTransport {
public:
  virtual ~CNetTransport() = default;

  virtual bool SendPacket(void* peer, Corvel3D::Packet* pPacket, Corvel3D::ePacketPriority priority,
                          Corvel3D::ePacketFlags flags, uint8_t channel) = 0;
  virtual bool SendEveryonePacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketPriority priority,
                                  Corvel3D::ePacketFlags flags, uint8_t channel) = 0;
  // Last round-trip time in ms; 0xFFFFFFFF without a peer.
  virtual uint32_t GetLastPing(void* peer) = 0;
  virtual void DisconnectPeer(void* peer, uint32_t reason) = 0;
};

// Forwards to the server's ENet transport (not owned).
class CENetTransport final : public CNetTransport {
public:
  explicit CENetTransport(Corvel3D::CENetSystem* pSystem) : m_pSystem(pSystem) {}

  bool SendPacket(void* peer, Corvel3D::Packet* pPacket, Corvel3D::ePacketPriority priority,
                  Corvel3D::ePacketFlags flags, uint8_t channel) override;
  bool SendEveryonePacket(Corvel3D::Packet* pPacket, Corvel3D::ePacketPriority priority, Corvel3D::ePacketFlags flags,
                          uint8_t channel) override;
  uint32_t GetLastPing(void* peer) override;
  void DisconnectPeer(void* peer, uint32_t reason) override;

private:
  Corvel3D::CENetSystem* m_pSystem;
};
