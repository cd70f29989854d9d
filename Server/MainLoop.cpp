#include "Server/BaseServer.h"

#include "Server/GameHost.h"
#include "Server/Metrics.h"
#include "Server/MasterlistAnnouncer.h"
#include "Server/ScriptAPI/ScriptServices.h"
#include "Server/RConServer.h"

#include "Engine/CorvelContext.h"
#include "Scripting/ResourceManager.h"

#include <algorithm>

namespace {
constexpr unsigned FRAME_SLEEP_MS = 5;
}

void CBaseServer::InitialiseFrameTiming() {
  Corvel3D::OS::Initialise();
  m_FrameTimeInfo = FrameTimeInfo{};
  m_FrameTimer.Initialise(Corvel3D::OS::GetPerformanceFrequency(), Corvel3D::OS::GetPerformanceCounter());
}

void CBaseServer::MainLoop() {
  while (ProcessFrame())
    Corvel3D::OS::Sleep(FRAME_SLEEP_MS);
}

bool CBaseServer::ProcessFrame() {
  {
    Corvel3D::CAutoLock lock(m_ServerLock);

    const std::uint64_t ullFrameStart = Corvel3D::OS::GetPerformanceCounter();
    m_FrameTimer.Advance(ullFrameStart, m_FrameTimeInfo);
    const double dDelta = m_FrameTimeInfo.m_dDelta;

    ProcessScriptTimers(dDelta);
    ProcessHTTPRequests();
    ProcessDatabaseReplies();
    ProcessRemoteConsole();
    // Resources whose scripts ran too long or out of memory, now that no script runs.
    m_pResourceMgr->StopContainedResources();

    // A quit asked for by anything above takes effect in this frame; one asked for by the
    // network or game processing below takes effect at the next frame.
    if (m_bQuit || m_QuitSignal.Test())
      return false;

    PumpNetwork();
    if (m_Settings.m_bServerBrowser)
      ProcessServerListing(dDelta);
    StreamElements();
    if (m_Settings.m_SyncMethod == SYNC_METHOD_INTERVAL)
      SendElementSync();
    AssignSyncers();
    OnProcess(&m_FrameTimeInfo);
    UpdateQuerySnapshot();
    const double dFrameSeconds = static_cast<double>(Corvel3D::OS::GetPerformanceCounter() - ullFrameStart) /
                                 static_cast<double>(Corvel3D::OS::GetPerformanceFrequency());
    m_FrameLoad.Record(dFrameSeconds * 1000.0);
    if (m_pMetrics != nullptr) {
      m_pMetrics->RecordFrame(dFrameSeconds);
      m_pMetrics->Update(*this, CServerMetrics::Clock::now());
    }
  }

  // Console lines run without the server lock, and so do refreshes of changed resources.
  ProcessConsoleInput();
  ProcessAutoRefresh();
  return true;
}

// Script timers: every live timer gains the frame time.
void CBaseServer::ProcessScriptTimers(double dDelta) { m_pResourceMgr->GetTimers().Process(dDelta); }

// Outgoing HTTP requests of scripts are advanced and completed.
void CBaseServer::ProcessHTTPRequests() {
  if (m_pScriptServices != nullptr)
    m_pScriptServices->ProcessHTTPRequests();
}

// Replies of script database queries reach their callbacks.
void CBaseServer::ProcessDatabaseReplies() {
  if (m_pScriptServices != nullptr)
    m_pScriptServices->ProcessDatabaseReplies();
}

// Remote console connections; a stop asked for while they ran takes effect after the poll.
void CBaseServer::ProcessRemoteConsole() {
  if (m_Settings.m_bRCon && m_pRConServer != nullptr && m_pRConServer->IsActive())
    m_pRConServer->Process();
}

// The transport receives and dispatches pending datagrams and events (connections,
// disconnections, packets); admissions whose password was verified meanwhile finish.
void CBaseServer::PumpNetwork() {
  if (m_pGame != nullptr)
    m_pGame->ProcessNetwork();
}

// The server-listing connection: a lost or failed connection is reported and stopped; the next
// attempt follows 5 s later, or 30 s after an attempt that could not even start.
void CBaseServer::ProcessServerListing(double dDelta) {
  constexpr float RETRY_SECONDS = 5.0f;
  constexpr float START_FAILED_RETRY_SECONDS = 30.0f;
  CMasterlistAnnouncer& listing = *m_pMasterlist;
  Corvel3D::Context* pContext = Corvel3D::GetContext();

  if (listing.GetState() == CMasterlistAnnouncer::STATE_CLOSED) {
    listing.StopServer();
    if (listing.GetPreviousState() == CMasterlistAnnouncer::STATE_CONNECTING)
      pContext->LogError("Failed to connect to the server listing");
    else
      pContext->Log("Disconnected from server listing");
    listing.SetState(CMasterlistAnnouncer::STATE_IDLE);
  }
  switch (listing.GetState()) {
    case CMasterlistAnnouncer::STATE_IDLE:
      if (m_fMasterlistRetry > 0.0f) {
        m_fMasterlistRetry = std::max(0.0f, m_fMasterlistRetry - static_cast<float>(dDelta));
        return;
      }
      m_fMasterlistRetry = RETRY_SECONDS;
      listing.StopServer();
      if (StartMasterlist())
        listing.SetState(CMasterlistAnnouncer::STATE_CONNECTING);
      else
        m_fMasterlistRetry = START_FAILED_RETRY_SECONDS;
      break;
    case CMasterlistAnnouncer::STATE_CONNECTING:
    case CMasterlistAnnouncer::STATE_CONNECTED: break;
    default: return;
  }
  // UpdateNetwork applies a stop asked for by a callback once the poll is over.
  listing.UpdateNetwork();
}

bool CBaseServer::StartMasterlist() {
  Corvel3D::Context* pContext = Corvel3D::GetContext();
  pContext->Log("Connecting to the server listing...");
  if (m_pMasterlist->Start(m_Settings.m_ServerListingURL))
    return true;
  m_pMasterlist->StopServer();
  pContext->LogError("Failed connecting to the server listing!");
  return false;
}

// Elements are created for and deleted from each joined client by distance. The streaming,
// sync and syncer passes form one bracket of the element manager (see AssignSyncers).
void CBaseServer::StreamElements() {
  if (m_pGame == nullptr)
    return;
  m_pGame->GetManager().BeginFrame();
  m_pGame->StreamElements();
}

// Element synchronisation to each joined client.
void CBaseServer::SendElementSync() {
  if (m_pGame != nullptr)
    m_pGame->SendElementSync();
}

// Elements that need a syncer get the first client they exist for.
void CBaseServer::AssignSyncers() {
  if (m_pGame == nullptr)
    return;
  m_pGame->AssignSyncers();
  m_pGame->GetManager().EndFrame();
}

// The snapshot that queries are answered from.
void CBaseServer::UpdateQuerySnapshot() {
  if (m_pGame == nullptr)
    return;
  constexpr std::size_t MAX_SNAPSHOT_TEXT = 63;
  Corvel3D::CTundraGameProtocolHandler& queries = m_pGame->GetQueryHandler();
  Corvel3D::CAutoLock lock(queries.GetLock());
  Corvel3D::tQuerySnapshot& snapshot = *queries.GetSnapshot();
  snapshot.m_ucGame = static_cast<std::uint8_t>(m_Settings.m_iGame);
  snapshot.SetDisplayName("Ravlin Server");
  snapshot.m_ucPassword = m_Settings.m_Password.IsSet() ? 1 : 0;
  snapshot.SetServerName(std::string_view(m_Settings.m_ServerName).substr(0, MAX_SNAPSHOT_TEXT));
  snapshot.SetGameMode(std::string_view(m_Settings.m_GameMode).substr(0, MAX_SNAPSHOT_TEXT));
  snapshot.SetMapName({});  // no setting names a map
  snapshot.m_ucPlayers = static_cast<std::uint8_t>(m_pGame->GetPlayerCount());
  snapshot.m_ucMaxPlayers = static_cast<std::uint8_t>(m_Settings.m_iMaxPlayers);
  snapshot.ClearClients();
  const CNetMachines& clients = m_pGame->GetClients();
  for (const auto& pClient : clients.m_rgpMachines) {
    if (pClient != nullptr && !pClient->IsConsole() && pClient->GetIndex() >= 0)
      snapshot.AddClient(static_cast<std::uint8_t>(pClient->GetIndex()), pClient->GetName());
  }
  snapshot.ClearRules();
  for (const tServerRule& rule : m_Rules) {
    if (!snapshot.AddRule(rule.m_Name, rule.m_Value))
      break;  // the rest would not fit in a reply
  }
  ReportDroppedQueries(false);
}

void CBaseServer::ReportDroppedQueries(bool bFinal) {
  constexpr std::uint64_t REPORT_INTERVAL_MS = 60000;
  if (m_pGame == nullptr)
    return;
  const std::uint64_t now = Corvel3D::OS::GetElapsedMilliseconds();
  if (!bFinal && now - m_ullQueryReportMs < REPORT_INTERVAL_MS)
    return;
  m_ullQueryReportMs = now;
  const Corvel3D::CQueryLimiter& limiter = m_pGame->GetQueryHandler().GetLimiter();
  const std::uint64_t byAddress = limiter.GetDroppedByAddress();
  const std::uint64_t byBudget = limiter.GetDroppedByBudget();
  if (byAddress + byBudget == m_ullQueriesDroppedReported)
    return;
  Corvel3D::GetContext()->LogWarn(
      "Query limits dropped %llu requests (%llu over an address's rate, %llu over the budget) in total",
      static_cast<unsigned long long>(byAddress + byBudget), static_cast<unsigned long long>(byAddress),
      static_cast<unsigned long long>(byBudget));
  m_ullQueriesDroppedReported = byAddress + byBudget;
}
