#include "Multiplayer/NetworkEventRouter.h"

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Multiplayer/NetworkHandlers.h"

using namespace Corvel3D;

ReflectedClass* CNetworkEventRouter::GetClientClass() { return m_pManager ? m_pManager->m_pClientClass : nullptr; }

void CNetworkEventRouter::SendToAllClients(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                           uint8_t channel) {
  if (m_pManager)
    m_pManager->SendEveryonePacket(pPacket, priority, flags, channel);
}

void CNetworkEventRouter::SendToClient(CBaseObject* pClient, Packet* pPacket, ePacketPriority priority,
                                       ePacketFlags flags, uint8_t channel) {
  auto* pMachine = dynamic_cast<CNetMachine*>(pClient);
  if (!pMachine || pMachine->IsConsole() || !pMachine->m_pPeer)
    return;
  pMachine->SendPacket(pPacket, priority, flags, channel);
}
