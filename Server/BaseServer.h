#pragma once

#include "Engine/CorvelCVars.h"
#include "Engine/CorvelHash.h"
#include "Engine/CorvelThreads.h"
#include "Network/Compression.h"
#include "Network/QueryLimiter.h"
#include "Scripting/CommandHandlers.h"
#include "Server/MainLoopTiming.h"
#include "Storage/DatabaseLimits.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvel3D {
class CElementChunk;
class CHttpFileService;
class CHttpServer;
}  // namespace Corvel3D

class CBanStore;
class CResourceWatcher;
class CServerMetrics;
class CGameHost;
class CGameServer;
class CMasterlistAnnouncer;
class CScriptServices;
class CNetMachine;
class CRConServer;
class CServerConfiguration;
class CServerResourceMgr;

// Synchronisation methods (syncmethod).
enum eSyncMethod : std::uint8_t {
  SYNC_METHOD_NONE = 0,
  SYNC_METHOD_INTERVAL = 1,  // the main loop sends element synchronisation every frame
  SYNC_METHOD_REPLAY = 2,    // sent to a client right after it sent a batch of its own
};

// Lowest client version the server admits.
struct tClientVersion {
  int m_iMajor = 1;
  int m_iMinor = 0;
  int m_iPatch = 0;
  int m_iBuild = 0;
};

struct tServerRule {
  std::string m_Name;
  std::string m_Value;
};

// Settings from server.xml (with their built-in defaults) and the command line.
struct tServerSettings {
  static constexpr std::size_t MAX_TEXT = 63;  // fixed-size text settings keep at most this

  std::string m_LogPath;
  std::string m_BindIP;
  std::string m_ServerName;
  std::string m_GameMode;
  std::string m_ServerListingURL;
  bool m_bServerBrowser = false;
  unsigned m_uiServerListingTimeout = 10;  // seconds for a listing connection to open
  int m_iMaxPlayers = 32;
  bool m_bServerQuery = true;
  std::uint16_t m_usPort = 22000;
  std::uint16_t m_usHTTPPort = 22000;
  std::string m_HTTPURL;               // any length
  std::uint16_t m_usRConPort = 22000;  // always replaced by the configuration (default 23000)
  bool m_bHTTPServer = true;
  bool m_bRCon = false;
  Corvel3D::tStoredPassword m_RConPassword;
  std::string m_RConCertificate;  // PEM files: with both set the RCon speaks TLS
  std::string m_RConKey;
  std::uint16_t m_usSyncInterval = 30;
  eSyncMethod m_SyncMethod = SYNC_METHOD_INTERVAL;
  std::uint8_t m_ucSyncPriority = 3;      // syncpacketpriority (0 immediate .. 3 low): no effect, ENet has none
  std::uint32_t m_uiSyncPacketFlags = 0;  // transport flags: 1 reliable, 2 unsequenced
  bool m_bDuplicateNames = false;
  bool m_bMultithreaded = false;
  Corvel3D::eCompression m_Compression = Corvel3D::eCompression::RANGE_CODER;
  tClientVersion m_MinClientVersion;
  Corvel3D::tStoredPassword m_Password;
  unsigned m_uiPasswordAttempts = 5;   // failed join passwords per address a minute; 0: no limit
  std::string m_GameName = "gta:iii";  // the configured game text, as given to the server listing
  int m_iGame = 1;                     // game identifier, -1 for an unknown game
  std::vector<int> m_ListingGames{1};  // games announced to the server listing
  float m_fStreamInDistance = 100.0f;
  float m_fStreamOutDistance = 200.0f;
  Corvel3D::tQueryLimits m_QueryLimits;        // queryburst, queryrate, querybudget
  Corvel3D::tDatabaseLimits m_DatabaseLimits;  // dbtimeout, dbqueuelimit, dbrowlimit

  // The address the listeners bind to, resolved from m_BindIP at start-up (network byte
  // order; 0 means any address).
  std::uint32_t m_uiBindAddress = 0;
};

// The game server's base: settings, rules, console variables, the command table, the quit
// flag and signal, the server lock and the console input queue, and the main loop.
class CBaseServer {
public:
  CBaseServer();
  virtual ~CBaseServer();
  CBaseServer(const CBaseServer&) = delete;
  CBaseServer& operator=(const CBaseServer&) = delete;

  // Reads server.xml (see Config.cpp). False stops start-up; the failing check has logged why.
  virtual bool ParseConfig(const CServerConfiguration& config);

  // The game server's per-frame work, called by the main loop under the server lock.
  virtual void OnProcess(const FrameTimeInfo* pFrameTimeInfo);

  // Runs frames until the quit flag or the quit signal is raised (see MainLoop.cpp).
  void MainLoop();
  // One frame of the main loop. False when the loop should end.
  bool ProcessFrame();
  void InitialiseFrameTiming();

  // Quitting: the flag is set by the quit commands and scripts; the signal is also raised by
  // SIGINT. Either ends the main loop.
  void RequestQuit();
  bool IsQuitRequested();
  Corvel3D::Signalable& GetQuitSignal() { return m_QuitSignal; }

  // Rules: ordered, unique by case-sensitive name.
  void SetRule(std::string_view name, std::string_view value);
  const std::string* GetRule(std::string_view name) const;
  const std::vector<tServerRule>& GetRules() const { return m_Rules; }

  // Console input (see Console.cpp).
  bool StartInputThread();
  void StopInputThread();
  void QueueInputLine(std::string_view line);
  void ProcessConsoleInput();

  // Executes "/commandline.txt" from the file system, line by line, when it exists.
  void ExecuteCommandFile();

  tServerSettings& GetSettings() { return m_Settings; }
  const tServerSettings& GetSettings() const { return m_Settings; }
  Corvel3D::CVarSystem& GetCVars() { return m_CVars; }
  CCommandHandlers& GetCommandHandlers() { return m_CommandHandlers; }
  CServerResourceMgr* GetResourceManager() const { return m_pResourceMgr.get(); }
  Corvel3D::CLockable& GetServerLock() { return m_ServerLock; }
  const std::vector<std::string>& GetResourcesToStart() const { return m_ResourcesToStart; }
  void ClearResourcesToStart() { m_ResourcesToStart.clear(); }
  CNetMachine* GetConsoleClient() const { return m_pConsoleClient; }
  const FrameTimeInfo& GetFrameTimeInfo() const { return m_FrameTimeInfo; }
  CFrameTimer& GetFrameTimer() { return m_FrameTimer; }
  const CFrameLoad& GetFrameLoad() const { return m_FrameLoad; }
  void ResetFramePeak() { m_FrameLoad.ResetPeak(); }
  // The ban file; null (bans kept in memory only) until the start-up sequence opens one.
  CBanStore* GetBanStore() const { return m_pBanStore.get(); }
  // Loads the bans of the file into the game server's ban list and keeps the file for saving.
  void OpenBanStore(const std::filesystem::path& path);
  // Writes the ban list to the file, when there is one.
  void SaveBans();
  // The "autorefresh" setting: watch the resources and restart those whose files change.
  void StartAutoRefresh();
  // Once a frame, outside the server lock: refreshes and restarts what changed.
  void ProcessAutoRefresh();
  // The game server (transport, clients, elements, world); null before the game server
  // object exists and after shutdown.
  CGameServer* GetGameServer() const;
  CGameHost* GetGameHost() const { return m_pGame.get(); }
  CScriptServices* GetScriptServices() const { return m_pScriptServices.get(); }
  CRConServer* GetRConServer() const { return m_pRConServer.get(); }
  CMasterlistAnnouncer* GetMasterlist() const { return m_pMasterlist.get(); }
  // Opens the server-listing connection (the main loop calls it). False, logged, when the
  // connection cannot be started.
  bool StartMasterlist();
  Corvel3D::CHttpServer* GetHTTPServer() const { return m_pHttpServer.get(); }
  const Corvel3D::CHttpFileService* GetHttpFiles() const { return m_pHttpFiles.get(); }
  // The "metrics" setting: /metrics on the HTTP port, for the addresses given (all when
  // none). Before the HTTP server starts.
  void EnableMetrics(std::vector<std::string> allowed);

  // Start-up steps that need the server object (called by the start-up sequence in order).
  bool StartGameListener();
  bool StartRemoteConsole();
  bool StartHTTPServer();
  void CreateConsoleClient();
  void StartConfiguredResources();
  void FireServerStart();

protected:
  // Construction steps, in order, for the services the server owns.
  void CreateResourceManager();
  void CreateRemoteConsole();
  void CreateServerListing();
  void CreateHTTPFileServer();
  void CreateEventTypes();
  void RegisterConsoleCommands();
  void RegisterScriptFunctions();
  void AddScriptHosts();

  // Configuration steps that belong to other services.
  void LoadModules(const Corvel3D::CElementChunk& modules);
  bool LoadModule(const char* src);
  bool RegisterModule(void* pLibrary, const char* moduleName, void* pRegisterModule);
  bool DefineScriptClasses();
  void RefreshResources();
  void ReadResourceList(const Corvel3D::CElementChunk& resources);

  // Per-frame steps of the main loop, in frame order.
  void ProcessScriptTimers(double dDelta);
  void ProcessHTTPRequests();
  void ProcessDatabaseReplies();
  void ProcessRemoteConsole();
  void PumpNetwork();
  void ProcessServerListing(double dDelta);
  void StreamElements();
  void SendElementSync();
  void AssignSyncers();
  void UpdateQuerySnapshot();
  // Logs how many queries the limits dropped since the last report: at most once a
  // minute, and once more at the end.
  void ReportDroppedQueries(bool bFinal);

  tServerSettings m_Settings;

  Corvel3D::CLockable m_ServerLock;
  Corvel3D::Signalable m_QuitSignal;
  std::atomic<bool> m_bQuit{false};

  Corvel3D::CPumpedEventLoop m_InputQueue;
  std::unique_ptr<Corvel3D::Thread> m_pInputThread;

  Corvel3D::CVarSystem m_CVars;
  std::vector<tServerRule> m_Rules;
  std::vector<std::string> m_ResourcesToStart;

  // The command table. It moves to the resource manager once that exists.
  CCommandHandlers m_CommandHandlers;
  // Resources and the script services; uses the command table above, so it goes first.
  std::unique_ptr<CServerResourceMgr> m_pResourceMgr;
  // The script API's record, script HTTP requests and network events; after the resource
  // manager, so that it goes before the script engines.
  std::unique_ptr<CScriptServices> m_pScriptServices;

  // Stands for the server console when commands run; created by CreateConsoleClient.
  CNetMachine* m_pConsoleClient = nullptr;

  // The game server, made by the game server object once the settings exist. Torn down
  // (network first, then resources, then clients and elements) by ShutdownGame.
  std::unique_ptr<CGameHost> m_pGame;
  void ShutdownGame();
  // Performance counter of the previous game frame and the milliseconds not yet handed on.
  std::uint64_t m_ullPreviousGameTick = 0;
  double m_dGameMillisecondRemainder = 0.0;

  CFrameTimer m_FrameTimer;
  FrameTimeInfo m_FrameTimeInfo;

  std::uint64_t m_ullQueriesDroppedReported = 0;
  std::uint64_t m_ullQueryReportMs = 0;
  CFrameLoad m_FrameLoad;
  std::unique_ptr<CBanStore> m_pBanStore;
  std::unique_ptr<CResourceWatcher> m_pResourceWatcher;
  // Shared with the /metrics page, which holds it weakly.
  std::shared_ptr<CServerMetrics> m_pMetrics;

  // The web tier: the files both listeners serve, the HTTP file server and the remote
  // console. Stopped first at shutdown, before anything they could reach goes.
  std::shared_ptr<Corvel3D::CHttpFileService> m_pHttpFiles;
  std::unique_ptr<Corvel3D::CHttpServer> m_pHttpServer;
  std::unique_ptr<CRConServer> m_pRConServer;
  std::unique_ptr<CMasterlistAnnouncer> m_pMasterlist;
  float m_fMasterlistRetry = 0.0f;  // seconds until the next listing connection attempt
  void StopWebServices();
};

// The game server.
class ZIDARovodo : public CBaseServer {
public:
  ZIDARovodo();
  ~ZIDARovodo() override;

  bool ParseConfig(const CServerConfiguration& config) override;
  void OnProcess(const FrameTimeInfo* pFrameTimeInfo) override;

private:
  // Connects the game server to the services of the resource manager.
  void ConnectGameServices();
};

// The server object, for the signal path and code without a server at hand.
extern CBaseServer* g_pServer;
