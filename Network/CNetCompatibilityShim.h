#pragma once
// A transport endpoint and nothing else: a sink that owns its CENetSystem and forwards the
// common operations to it, for the tools, tests and benchmarks that only talk the protocol.
// The game server owns its transport itself and is only its sink.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Network/CENetSystem.h"
#include "Network/CIPAddress.h"
#include "Network/NetEvents.h"
#include "Network/NetTypes.h"

namespace Corvel3D {

class Packet;

class CNetCompatibilityShim : public CNetEvents {
public:
  CNetCompatibilityShim();
  ~CNetCompatibilityShim() override;
  CNetCompatibilityShim(const CNetCompatibilityShim&) = delete;
  CNetCompatibilityShim& operator=(const CNetCompatibilityShim&) = delete;

  // A received frame, as if it had arrived from peer (see CENetSystem::DeliverMessage).
  void PacketEvent(void* peer, size_t length, const void* data) { m_pNetSystem->DeliverMessage(peer, data, length); }

  bool InitAsServer(uint16_t port, const char* bindIP, bool multithreaded);
  void UpdateNetwork();
  bool SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  bool SendHostPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  void DisconnectPeer(void* peer, uint32_t reason);
  uint32_t GetLastPing(void* peer);
  bool GetPeerIP(void* peer, CIPAddress& address);
  // The peer's address as text, without the port.
  bool GetPeerIP(void* peer, char* buffer, size_t size);

  // Stops the transport for good (see CENetSystem::Shutdown). A derived endpoint calls it
  // first thing in its destructor.
  void ShutdownNetwork() { m_pNetSystem->Shutdown(); }

  CENetSystem* GetNetSystem() const { return m_pNetSystem.get(); }

private:
  std::unique_ptr<CENetSystem> m_pNetSystem;
};

}  // namespace Corvel3D
