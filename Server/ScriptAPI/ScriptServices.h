#pragma once
// What the server process keeps for its script API: the record the natives read, the
// outgoing HTTP requests and databases of scripts, the network-event router and the resource
// manager's link to the game server (client notices, element clean-up, maps).

#include "Server/ScriptAPI/ScriptAPI.h"

#include "Multiplayer/CHTTPMgr.h"
#include "Multiplayer/NetworkEventRouter.h"
#include "Scripting/ResourceManager.h"
#include "Storage/CDatabaseMgr.h"

#include <memory>

// The resource manager's view of the game server.
class CGameResourceLink final : public IResourceServerLink {
public:
  void SetGame(CGameServer* pGame) { m_pGame = pGame; }
  void SetDatabases(Corvel3D::CDatabaseMgr* pDatabases) { m_pDatabases = pDatabases; }

  void SendToAllClients(uint32_t uiMessageId, const void* pBody, size_t length) override;
  void DestroyResourceElements(CResource* pResource) override;
  bool LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource) override;

private:
  CGameServer* m_pGame = nullptr;
  Corvel3D::CDatabaseMgr* m_pDatabases = nullptr;
};

class CScriptServices {
public:
  CScriptServices(CBaseServer* pServer, CServerResourceMgr* pResources);
  // Requests still outstanding are abandoned; their script functions are released here,
  // which is why the services go before the script engines.
  ~CScriptServices();
  CScriptServices(const CScriptServices&) = delete;
  CScriptServices& operator=(const CScriptServices&) = delete;

  // Start-up step 7: httpGet, the `db` namespace, the messages and the `server` namespace.
  void RegisterServerFunctions();
  // Steps 8 to 10, once the game server exists: the element manager's API, network events,
  // the game API and the constants; connects the resource manager to the game server.
  void AttachGame(CGameServer* pGame);
  // The game server is going: natives that need it fail from here on.
  void DetachGame();

  // Main loop step 4.
  void ProcessHTTPRequests() { m_HTTPMgr.Process(); }
  // Beside it: the replies of script database queries reach their callbacks.
  void ProcessDatabaseReplies() { m_Databases.Process(); }

private:
  CServerResourceMgr* m_pResources;
  tScriptAPI m_API;
  CGameResourceLink m_ResourceLink;
  std::unique_ptr<CNetworkEventRouter> m_pRouter;
  Corvel3D::CHTTPMgr m_HTTPMgr;
  Corvel3D::CDatabaseMgr m_Databases;
};
