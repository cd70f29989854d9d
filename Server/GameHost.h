#pragma once
// The game server as the server process runs it: the transport's event sink with the query
// protocol answered on the game port, and the game's events fired into the event system.

#include "Server/GameEvents.h"
#include "Server/GameServer.h"

#include "Network/CTundraGameProtocolHandler.h"

class CEventHandlers;

class CGameHost final : public CGameServer, public IGameEvents {
public:
  CGameHost(tServerSettings& settings, Corvel3D::CVarSystem* pCVars, CCommandHandlers* pCommands,
            CEventHandlers* pEventHandlers);
  ~CGameHost() override;

  // Datagrams beginning with FF FF are queries; everything else goes on to the transport.
  bool ReceiveDatagram(Corvel3D::CNetSocket* pSocket) override { return m_QueryHandler.ReceiveDatagram(pSocket); }

  bool FireEvent(const char* name, const Corvel3D::CArgumentArray& args, Corvel3D::CBaseObject* pSource) override;
  bool HasHandlers(const char* name) const override;

  Corvel3D::CTundraGameProtocolHandler& GetQueryHandler() { return m_QueryHandler; }

private:
  CEventHandlers* m_pEventHandlers;
  Corvel3D::CTundraGameProtocolHandler m_QueryHandler{this};
};

// The event types of the element manager and of the game (peds and pickups).
void CreateGameEventTypes(CEventHandlers& events);
