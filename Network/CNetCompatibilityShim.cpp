#include "Network/CNetCompatibilityShim.h"

namespace Corvel3D {

CNetCompatibilityShim::CNetCompatibilityShim() : m_pNetSystem(std::make_unique<CENetSystem>(this)) {}

CNetCompatibilityShim::~CNetCompatibilityShim() = default;

bool CNetCompatibilityShim::InitAsServer(uint16_t port, const char* bindIP, bool multithreaded) {
  return m_pNetSystem->InitAsServer(port, bindIP, multithreaded);
}

void CNetCompatibilityShim::UpdateNetwork() { m_pNetSystem->Update(); }

bool CNetCompatibilityShim::SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                       uint8_t channel) {
  return m_pNetSystem->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CNetCompatibilityShim::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                               uint8_t channel) {
  return m_pNetSystem->SendEveryonePacket(pPacket, priority, flags, channel);
}

bool CNetCompatibilityShim::SendHostPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                           uint8_t channel) {
  return m_pNetSystem->SendHostPacket(pPacket, priority, flags, channel);
}

void CNetCompatibilityShim::DisconnectPeer(void* peer, uint32_t reason) { m_pNetSystem->Disconnect(peer, reason); }

uint32_t CNetCompatibilityShim::GetLastPing(void* peer) { return m_pNetSystem->GetLastPing(peer); }

bool CNetCompatibilityShim::GetPeerIP(void* peer, CIPAddress& address) {
  return m_pNetSystem->GetIPAddress(peer, address);
}

bool CNetCompatibilityShim::GetPeerIP(void* peer, char* buffer, size_t size) {
  return m_pNetSystem->GetIPAddressText(peer, buffer, size);
}

}  // namespace Corvel3D
