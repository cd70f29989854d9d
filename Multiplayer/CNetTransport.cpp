#include "Multiplayer/CNetTransport.h"

#include "Network/CENetSystem.h"
#include "Network/Packet.h"

using namespace Corvel3D;

bool CENetTransport::SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  return m_pSystem->SendPacket(peer, pPacket, flags, channel);
}

bool CENetTransport::SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  return m_pSystem->SendEveryonePacket(pPacket, flags, channel);
}

uint32_t CENetTransport::GetLastPing(void* peer) { return m_pSystem->GetLastPing(peer); }

void CENetTransport::DisconnectPeer(void* peer, uint32_t reason) { m_pSystem->Disconnect(peer, reason); }
