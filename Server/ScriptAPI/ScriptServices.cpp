#include "Server/ScriptAPI/ScriptServices.h"

#include "Server/BaseServer.h"
#include "Server/GameManager.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "Multiplayer/NetworkEvents.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <vector>

namespace {
constexpr std::uint8_t CHANNEL_RESOURCES = 9;
}

void CGameResourceLink::SendToAllClients(uint32_t uiMessageId, const void* pBody, size_t length) {
  if (m_pGame == nullptr)
    return;
  Corvel3D::Packet packet(uiMessageId);
  if (length != 0)
    packet.Write(pBody, length);
  m_pGame->GetManager().SendEveryonePacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_RESOURCES);
}

void CGameResourceLink::DestroyResourceElements(CResource* pResource) {
  // What the resource opened goes with its elements: its database connections close and
  // its queries' callbacks never run.
  if (m_pDatabases != nullptr && pResource != nullptr)
    m_pDatabases->CloseResource(pResource);
  if (m_pGame == nullptr || pResource == nullptr)
    return;
  ZIDARovodoManager& manager = m_pGame->GetManager();
  // Collected first: destroying one element may destroy others (its children).
  std::vector<Corvel3D::Weak<CNetObject>> owned;
  for (CNetObject* pElement : manager.GetRegisteredObjects()) {
    if (pElement->GetResource() == pResource)
      owned.emplace_back(pElement);
  }
  for (const auto& pElement : owned) {
    if (CNetObject* pAlive = pElement.Get(); pAlive != nullptr && pAlive->IsRegistered()) {
      Corvel3D::Strong<CNetObject> pHold(pAlive);
      manager.DestroyObject(pAlive, true, true);
    }
  }
}

bool CGameResourceLink::LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource) {
  return m_pGame != nullptr && m_pGame->GetManager().LoadMap(&tree, pResource);
}

namespace {
// SQLite files live in the databases folder of the server directory.
std::string DatabaseDirectory() {
  std::string directory;
  Corvel3D::Context* pContext = Corvel3D::GetContext();
  Corvel3D::CFileSystem* pFileSystem = pContext != nullptr ? pContext->GetFileSystem() : nullptr;
  if (pFileSystem == nullptr || !pFileSystem->ResolvePath(directory))
    directory.clear();
  return directory + "databases/";
}
}  // namespace

CScriptServices::CScriptServices(CBaseServer* pServer, CServerResourceMgr* pResources)
    : m_pResources(pResources), m_Databases(DatabaseDirectory(), &pServer->GetSettings().m_DatabaseLimits) {
  m_ResourceLink.SetDatabases(&m_Databases);
  m_API.m_pServer = pServer;
  m_API.m_pScripting = &pResources->GetScripting();
}

CScriptServices::~CScriptServices() { DetachGame(); }

void CScriptServices::RegisterServerFunctions() {
  Corvel3D::ReflectedNamespace* pGlobal = m_API.m_pScripting->GetGlobal();
  Corvel3D::RegisterHTTPFunctions(pGlobal, &m_HTTPMgr);
  m_Databases.RegisterFunctions(pGlobal);
  RegisterServerScriptAPI(&m_API, pGlobal);
}

void CScriptServices::AttachGame(CGameServer* pGame) {
  m_API.m_pGame = pGame;
  m_ResourceLink.SetGame(pGame);
  if (pGame == nullptr)
    return;
  Corvel3D::ReflectedNamespace* pGlobal = m_API.m_pScripting->GetGlobal();
  Corvel3D::CDefineHandlers* pDefines = &m_pResources->GetDefines();
  ZIDARovodoManager& manager = pGame->GetManager();

  RegisterManagerScriptAPI(&m_API, pGlobal, pDefines);
  m_pRouter = std::make_unique<CNetworkEventRouter>(&manager, &m_pResources->GetNetworkHandlers());
  Corvel3D::RegisterNetworkEventFunctions(pGlobal, m_pRouter.get());
  DefineGameConstants(pDefines);
  RegisterGameScriptFunctions(&m_API, pGlobal);
  AttachScriptClasses(m_API, manager);

  m_pResources->SetServerLink(&m_ResourceLink);
  // Client records are script objects themselves.
  m_pResources->SetClientObjectGetter([](CNetMachine* pClient) -> Corvel3D::CBaseObject* { return pClient; });
}

void CScriptServices::DetachGame() {
  if (m_pResources != nullptr && m_pResources->GetServerLink() == &m_ResourceLink)
    m_pResources->SetServerLink(nullptr);
  m_ResourceLink.SetGame(nullptr);
  m_API.m_pGame = nullptr;
}
