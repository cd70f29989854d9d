#pragma once
// Network events sent by the server's scripts: through the element manager to the
// clients' peers, or to every connected peer. Received events reach the handler table
// (CNetworkHandlers::ProcessNetworkEvent) straight from the transport's message table.

#include "Multiplayer/NetworkEvents.h"

namespace Corvel3D {
class CNetworkHandlers;
class Stream;
}  // namespace Corvel3D

class CNetMachine;
class CNetObjectMgr;

class CNetworkEventRouter final : public Corvel3D::CNetworkEventHost {
public:
  // Neither is owned; both must outlive the router.
  CNetworkEventRouter(CNetObjectMgr* pManager, Corvel3D::CNetworkHandlers* pHandlers)
      : m_pManager(pManager), m_pHandlers(pHandlers) {}

  Corvel3D::ReflectedClass* GetClientClass() override;
  Corvel3D::CNetworkHandlers* GetNetworkHandlers() override { return m_pHandlers; }
  void SendToAllClients(Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags, uint8_t channel) override;
  // The console client and clients without a peer receive nothing.
  void SendToClient(Corvel3D::CBaseObject* pClient, Corvel3D::Packet* pPacket, Corvel3D::ePacketFlags flags,
                    uint8_t channel) override;

private:
  CNetObjectMgr* m_pManager;
  Corvel3D::CNetworkHandlers* m_pHandlers;
};
