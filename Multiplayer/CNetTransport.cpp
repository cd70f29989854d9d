#include "Multiplayer/CNetTransport.h"

#include "Network/CENetSystem.h"
#include "Network/Packet.h"

using namespace Corvel3D;

bool CENetTransport::SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                uint8_t channel) {
  return m_pSystem->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CENetTransport::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                        uint8_t channel) {
  return m_pSystem->SendEveryonePacket(pPacket, priority, flags, channel);
}

uint32_t CENetTransport::GetLastPing(void* peer) { return m_pSystem->GetLastPing(peer); }

void CENetTransport::DisconnectPeer(void* peer, uint32_t reason) { m_pSystem->Disconnect(peer, reason); }
