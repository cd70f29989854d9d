#include "Server/BaseServer.h"

#include "Server/AutoRefresh.h"
#include "Server/BanStore.h"
#include "Server/Metrics.h"
#include "Server/Console.h"
#include "Server/OwnerCommands.h"
#include "Server/Config.h"
#include "Server/GameConfig.h"
#include "Server/GameClient.h"
#include "Server/GameHost.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/ScriptAPI/ScriptServices.h"
#include "Server/ConsolePage.h"
#include "Server/RConServer.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Network/CENetSystem.h"
#include "Network/CHttpServer.h"
#include "Network/HttpFileService.h"
#include "JSScripting/CJSScripting.h"
#include "LuaScripting/CLuaScripting.h"
#include "SquirrelScripting/CSqScripting.h"
#include "Scripting/ResourceCommands.h"
#include "Scripting/ResourceManager.h"

#include <algorithm>
#include <arpa/inet.h>

CBaseServer* g_pServer = nullptr;

CBaseServer::CBaseServer() : m_InputQueue(FinaliseInputEvent) {
  // The transport, the query snapshot and the client table belong to the game server, which
  // the game server object makes once the settings and the script services exist.
  CreateResourceManager();
  CreateRemoteConsole();
  CreateServerListing();
  CreateHTTPFileServer();
  CreateEventTypes();
  RegisterConsoleCommands();
  RegisterScriptFunctions();
  AddScriptHosts();
  m_CommandHandlers.SetServerSide(true);
}

CBaseServer::~CBaseServer() {
  StopWebServices();
  ShutdownGame();
  if (g_pServer == this)
    g_pServer = nullptr;
  StopInputThread();
  m_InputQueue.Clear();
}

CGameServer* CBaseServer::GetGameServer() const { return m_pGame.get(); }

void CBaseServer::ShutdownGame() {
  if (m_pGame == nullptr)
    return;
  // No transport event may arrive while the rest goes; then the resources stop while the
  // elements and clients they use still exist.
  m_pGame->ShutdownNetwork();
  ReportDroppedQueries(true);
  m_pResourceMgr->ClearAllResources();
  if (m_pScriptServices != nullptr)
    m_pScriptServices->DetachGame();
  m_pConsoleClient = nullptr;
  m_pGame.reset();
}

// The resource manager: the scripting layer, events, timers, key binds and the other script
// services, working on the server's command table.
void CBaseServer::CreateResourceManager() {
  m_pResourceMgr = std::make_unique<CServerResourceMgr>(Corvel3D::GetContext(), &m_CommandHandlers);
}

void CBaseServer::CreateRemoteConsole() { m_pRConServer = std::make_unique<CRConServer>(this); }

void CBaseServer::CreateServerListing() { m_pMasterlist = std::make_unique<CMasterlistAnnouncer>(this); }

// The files of "htdocs" beside the executable, where resources publish their client files,
// and the console page compiled into the server (a file htdocs/console/index.html replaces
// it). The RCon port answers plain HTTP from the same files.
void CBaseServer::CreateHTTPFileServer() {
  const std::string directory = GetExecutableDirectory();
  m_pHttpFiles =
      std::make_shared<Corvel3D::CHttpFileService>(directory.empty() ? std::string("htdocs") : directory + "htdocs");
  m_pHttpFiles->AddBuiltInPage("/console/", "console/index.html", "text/html; charset=utf-8", GetConsolePage());
  m_pHttpServer = std::make_unique<Corvel3D::CHttpServer>();
}

void CBaseServer::StopWebServices() {
  if (m_pRConServer != nullptr)
    m_pRConServer->StopServer();
  if (m_pMasterlist != nullptr)
    m_pMasterlist->StopServer();
  if (m_pHttpServer != nullptr)
    m_pHttpServer->StopServer();
}

void CBaseServer::CreateEventTypes() {
  static constexpr CEventHandlers::tEventTypeInfo s_rgTypes[] = {
      {"OnPlayerConnect", "Called when a player is attempting to connect", 1, true, -1, "address"},
      {"OnPlayerJoin", "Called when a player has connected and is joining", 1, false, -1, "client"},
      {"OnPlayerJoined", "Called when the player has joined the game", 1, false, -1, "client"},
      {"OnPlayerQuit", "Called when a player disconnects", 2, false, -1, "client, reason"},
      {"OnPlayerChat", "Called when a player chats", 2, true, -1, "client, text"},
      {"OnPlayerCommand", "Called when a player types a command", 3, true, -1, "client, command, parameters"},
      {"OnProcess", "Called every process", 1, false, -1, "deltaTime"},
      {"OnServerStart", "Called when the server finished the start sequence", 0, false, -1, ""},
  };
  m_pResourceMgr->GetEventHandlers().CreateEventTypes(s_rgTypes);
}

void CBaseServer::RegisterConsoleCommands() {
  // "say" is added by the game server object, which owns chat.
  for (const char* name : {"quit", "exit"})
    m_CommandHandlers.AddCommandHandler(std::make_unique<CExitCommandHandler>(m_bQuit, m_QuitSignal), name,
                                        "stops the resources and shuts the server down");
  RegisterResourceCommands(m_CommandHandlers, *m_pResourceMgr);
  RegisterOwnerCommands(m_CommandHandlers, *this);

  m_CommandHandlers.SetUnhandledCommandHandler(
      std::make_unique<CUnhandledCommandHandler2>([this]() -> const CNetMachine* { return m_pConsoleClient; }));
}

// httpGet, message, messageClient, messageAllExcept and the server namespace.
void CBaseServer::RegisterScriptFunctions() {
  m_pScriptServices = std::make_unique<CScriptServices>(this, m_pResourceMgr.get());
  m_pScriptServices->RegisterServerFunctions();
}

// The Lua, JavaScript and Squirrel hosts are added here, in that order; an engine that does not
// start is left out.
void CBaseServer::AddScriptHosts() {
  Corvel3D::CScripting& scripting = m_pResourceMgr->GetScripting();
  Corvel3D::CLuaScripting::Start(&scripting);
  Corvel3D::CJSScripting::Start(&scripting);  // null (and logged) when SpiderMonkey cannot start
  Corvel3D::CSqScripting::Start(&scripting);  // null when the virtual machine cannot be created
}

void CBaseServer::RequestQuit() {
  m_bQuit = true;
  m_QuitSignal.Signal();
}

bool CBaseServer::IsQuitRequested() { return m_bQuit || m_QuitSignal.Test(); }

void CBaseServer::SetRule(std::string_view name, std::string_view value) {
  const auto it =
      std::find_if(m_Rules.begin(), m_Rules.end(), [&](const tServerRule& rule) { return rule.m_Name == name; });
  if (it != m_Rules.end())
    it->m_Value.assign(value);
  else
    m_Rules.push_back({std::string(name), std::string(value)});
}

const std::string* CBaseServer::GetRule(std::string_view name) const {
  const auto it =
      std::find_if(m_Rules.begin(), m_Rules.end(), [&](const tServerRule& rule) { return rule.m_Name == name; });
  return it != m_Rules.end() ? &it->m_Value : nullptr;
}

void CBaseServer::OnProcess(const FrameTimeInfo*) {}

// The UDP host with the query intercept and compression, and the network thread when
// multithreading is on.
bool CBaseServer::StartGameListener() {
  if (m_pGame == nullptr)
    return true;
  const char* bindIP = m_Settings.m_BindIP.empty() ? nullptr : m_Settings.m_BindIP.c_str();
  m_pGame->GetQueryHandler().SetLimits(m_Settings.m_QueryLimits);
  m_pGame->GetNetSystem()->SetCompression(m_Settings.m_Compression);
  if (!m_pGame->InitAsServer(m_Settings.m_usPort, bindIP, m_Settings.m_bMultithreaded))
    return false;
  // Port 0 binds a free port: report and keep the one that was bound.
  m_Settings.m_usPort = m_pGame->GetNetSystem()->GetPort();
  Corvel3D::GetContext()->Log("Server is now listening on port %hu max players %d...", m_Settings.m_usPort,
                              m_Settings.m_iMaxPlayers);
  if (m_Settings.m_ucSyncPriority != tServerSettings().m_ucSyncPriority)
    Corvel3D::GetContext()->LogWarn("syncpacketpriority has no effect: ENet has no packet priorities");
  return true;
}

// The remote console listens on every interface (the bind address does not apply).
bool CBaseServer::StartRemoteConsole() {
  if (!m_Settings.m_bRCon)
    return true;
  Corvel3D::tWebServerOptions options;
  options.m_CertificateFile = m_Settings.m_RConCertificate;
  options.m_KeyFile = m_Settings.m_RConKey;
  options.m_pFiles = m_pHttpFiles;
  std::string error;
  if (!m_pRConServer->Start(m_Settings.m_usRConPort, m_Settings.m_RConPassword, options, error)) {
    Corvel3D::GetContext()->LogError("RCon port %hu: %s", m_Settings.m_usRConPort, error.c_str());
    return false;
  }
  m_Settings.m_usRConPort = m_pRConServer->GetPort();
  Corvel3D::GetContext()->Log(options.m_CertificateFile.empty() ? "RCon is listening on port %hu (ws://)"
                                                                : "RCon is listening on port %hu (wss://)",
                              m_Settings.m_usRConPort);
  return true;
}

bool CBaseServer::StartHTTPServer() {
  if (!m_Settings.m_bHTTPServer)
    return true;
  // The bind address as resolved at start-up (bindip may be a host name).
  char address[INET_ADDRSTRLEN] = "";
  if (m_Settings.m_uiBindAddress != 0) {
    const in_addr resolved{m_Settings.m_uiBindAddress};
    inet_ntop(AF_INET, &resolved, address, sizeof(address));
  }
  if (!m_pHttpServer->StartServer(address, m_Settings.m_usHTTPPort, m_pHttpFiles))
    return false;
  m_Settings.m_usHTTPPort = m_pHttpServer->GetPort();
  Corvel3D::GetContext()->Log("HTTP server is listening on port %hu", m_Settings.m_usHTTPPort);
  return true;
}

// The console client: index 255, "Console", the configured game, administrator and console flags.
void CBaseServer::CreateConsoleClient() {
  if (m_pGame == nullptr)
    return;
  m_pGame->CreateConsoleClient();
  m_pConsoleClient = m_pGame->GetConsoleClient();
}

void CBaseServer::StartConfiguredResources() {
  Corvel3D::Context* pContext = Corvel3D::GetContext();
  pContext->Log("Starting resources...");
  int iStarted = 0;
  int iFailed = 0;
  for (const std::string& name : m_ResourcesToStart) {
    Corvel3D::Strong<CResource> pResource = m_pResourceMgr->FindResourceByName(name);
    if (!pResource) {
      pContext->LogError("Error loading resource %s: resource not found!", name.c_str());
      if (const std::string* pReason = m_pResourceMgr->GetScanFailure(name))
        pContext->LogError("  It was found but did not load: %s", pReason->c_str());
      ++iFailed;
    } else if (!pResource->Start()) {
      pContext->LogError("Error loading resource %s!", name.c_str());
      ++iFailed;
    } else
      ++iStarted;
  }
  const int iNamed = static_cast<int>(m_ResourcesToStart.size());
  pContext->LogMessage(iFailed == 0 ? Corvel3D::LOGTYPE_INFO : Corvel3D::LOGTYPE_WARN,
                       "%i/%i Resources loaded, %i failed", iStarted, iNamed, iFailed);
  ClearResourcesToStart();
}

void CBaseServer::FireServerStart() {
  if (CEventType* pType = m_pResourceMgr->GetEventHandlers().GetEventType("OnServerStart"))
    pType->Trigger(Corvel3D::CArgumentArray());
}

ZIDARovodo::ZIDARovodo() {
  m_pGame = std::make_unique<CGameHost>(m_Settings, &m_CVars, &m_CommandHandlers, &m_pResourceMgr->GetEventHandlers());
  m_pGame->RegisterCommands();
  ConnectGameServices();
}

ZIDARovodo::~ZIDARovodo() { ShutdownGame(); }

void ZIDARovodo::ConnectGameServices() {
  tGameServerHooks& hooks = m_pGame->GetHooks();
  CServerResourceMgr* pResources = m_pResourceMgr.get();
  // Scripts' network events go straight from the transport's filter to their handlers.
  pResources->GetNetworkHandlers().AddTo(m_pGame->GetMessages(), &m_pGame->GetManager());
  hooks.m_SendListingFrame = [this](std::span<const std::uint8_t> frame) {
    if (m_Settings.m_bServerBrowser)
      m_pMasterlist->SendFrame(frame);
  };
  hooks.m_WriteResourceList = [pResources](Corvel3D::Stream* pStream) {
    return pResources->WriteResourceList(pStream);
  };
  hooks.m_OnKeyEvent = [pResources](CNetMachine* pClient, std::uint8_t flags, std::uint32_t key, std::uint32_t bindKey,
                                    std::uint16_t modifiers, std::int32_t repeat) {
    CKeyBinds& binds = pResources->GetKeyBinds();
    Corvel3D::Strong<CKeyEvent> pEvent = Corvel3D::MakeStrong<CKeyEvent>(&binds);
    pEvent->m_bDown = (flags & 1) != 0;
    pEvent->m_iScanCode = static_cast<std::int32_t>(key);
    pEvent->m_iKeyCode = static_cast<std::int32_t>(bindKey);
    pEvent->m_usModState = modifiers;
    pEvent->m_iRepeat = repeat;
    binds.Dispatch(pClient, pEvent.Get());
  };
}

bool ZIDARovodo::ParseConfig(const CServerConfiguration& config) {
  if (!CBaseServer::ParseConfig(config))
    return false;

  // The manager and the world were made before the configuration named the game.
  ZIDARovodoManager& manager = m_pGame->GetManager();
  manager.SetGame(m_Settings.m_iGame);

  tGameSettings gameSettings;
  tGameConfigTargets targets;
  targets.m_pSettings = &gameSettings;
  targets.m_pDefines = &m_pResourceMgr->GetDefines();
  targets.m_pVehicleColours = &manager.GetVehicleColours();
  targets.m_pFileVerification = &m_pGame->GetFileVerification();
  targets.m_pFileSystem = m_pResourceMgr->GetFileSystem();
  if (!ReadGameConfiguration(config, m_Settings.m_iGame, targets))
    return false;
  m_pGame->ApplySettings(gameSettings);
  return true;
}

void ZIDARovodo::OnProcess(const FrameTimeInfo* pFrameTimeInfo) {
  CBaseServer::OnProcess(pFrameTimeInfo);
  const double dDelta = pFrameTimeInfo->m_dDelta;

  // The game timer runs on the performance clock's milliseconds, not on the capped delta.
  const std::uint64_t ullNow = Corvel3D::OS::GetPerformanceCounter();
  if (m_ullPreviousGameTick == 0)
    m_ullPreviousGameTick = ullNow;
  const double dFrequency = static_cast<double>(Corvel3D::OS::GetPerformanceFrequency());
  const double dMilliseconds =
      static_cast<double>(ullNow - m_ullPreviousGameTick) * 1000.0 / dFrequency + m_dGameMillisecondRemainder;
  m_ullPreviousGameTick = ullNow;
  const auto ullWhole = static_cast<std::uint64_t>(dMilliseconds);
  m_dGameMillisecondRemainder = dMilliseconds - static_cast<double>(ullWhole);
  m_pGame->ProcessWorld(dDelta, ullWhole);

  if (CEventType* pType = m_pResourceMgr->GetEventHandlers().GetEventType("OnProcess")) {
    Corvel3D::CArgumentArray args;
    args.AddNumber(dDelta);
    pType->Trigger(args);
  }
}
