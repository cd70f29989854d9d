#include "Multiplayer/CNetTransport.h"

#include "Network/CNetCompatibilityShim.h"
#include "Network/Packet.h"

using namespace Corvel3D;

bool CShimTransport::SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                uint8_t channel) {
  return m_pShim->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CShimTransport::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                        uint8_t channel) {
  return m_pShim->SendEveryonePacket(pPacket, priority, flags, channel);
}

uint32_t CShimTransport::GetLastPing(void* peer) { return m_pShim->GetLastPing(peer); }

void CShimTransport::DisconnectPeer(void* peer, uint32_t reason) { m_pShim->DisconnectPeer(peer, reason); }
