#include "Server/Startup.h"

#include "Server/BanStore.h"
#include "Server/BaseServer.h"
#include "Server/CommandLine.h"
#include "Server/ConfigNames.h"
#include "Server/Config.h"
#include "Server/EmbeddedArchive.h"
#include "Server/Metrics.h"
#include "Server/GameHost.h"
#include "Server/ScriptAPI/ScriptServices.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"
#include "Engine/CorvelTar.h"
#include "Scripting/ResourceManager.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <enet/enet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <string_view>

namespace {
using Corvel3D::GetContext;

void CleanupCurl() { curl_global_cleanup(); }

void CleanupENet() { enet_deinitialize(); }

void QuitProc() {
  if (g_pServer != nullptr)
    g_pServer->GetQuitSignal().Signal();
}

// From here on an interrupt no longer reaches the server object, which is about to go.
void DetachServer() {
  Corvel3D::SetQuitProc(nullptr);
  g_pServer = nullptr;
}

// The signal that asked the server to stop, for the log once the main loop has returned.
volatile std::sig_atomic_t g_iStopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  if (g_iStopSignal == 0)
    g_iStopSignal = signal;
  sigint_handler(signal);
}

// SIGINT (Ctrl-C), SIGTERM (systemctl stop, docker stop) and SIGHUP (the terminal went
// away) all stop the server the way "quit" does: resources stop, their stop handlers run,
// and the log is closed. The first of them counts; later ones change nothing.
void InstallSignalHandler() {
  Corvel3D::SetQuitProc(&QuitProc);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

void LogStopSignal(Corvel3D::Context& context) {
  const int signal = g_iStopSignal;
  if (signal != 0)
    context.Log("Received %s: stopping like \"quit\"", signal == SIGINT    ? "SIGINT"
                                                       : signal == SIGTERM ? "SIGTERM"
                                                                           : "SIGHUP");
}

void BuildUserAgent(Corvel3D::Context& context) {
  char token[256];
  std::snprintf(token, sizeof(token), "Corvel3D/%d.%d.%d", 1, 2, 0);
  context.AddUserAgent(token);
  utsname system{};
  if (uname(&system) == 0) {
    std::snprintf(token, sizeof(token), " (%s %s)", system.sysname, system.machine);
    context.AddUserAgent(token);
  }
  context.AddUserAgent("RavlinServer/1.5.12");
}

void CreateFileSystem(Corvel3D::Context& context) {
  auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
  // The executable's directory first, so files beside it shadow the built-in archive.
  const std::string directory = GetExecutableDirectory();
  if (!directory.empty())
    pFileSystem->Mount(std::make_unique<Corvel3D::CMountedPath>(directory));
  MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());  // a broken archive is left out silently
  context.SetFileSystem(std::move(pFileSystem));
}

// Waits for one key press, but only when someone can press one: without a terminal on
// standard input (services, pipes, tests) the process exits at once.
void WaitForKeyPress() {
  if (!isatty(STDIN_FILENO))
    return;
  std::printf("Press any key to continue ...");
  std::fflush(stdout);

  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) < 0)
    std::perror("tcsetattr()");
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) < 0)
    std::perror("tcsetattr ICANON");
  char key = 0;
  if (read(STDIN_FILENO, &key, 1) < 0)
    std::perror("read()");
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &saved) < 0)
    std::perror("tcsetattr ~ICANON");
  std::printf("\n");
}

void ApplyCommandLine(const tCommandLineOptions& options, tServerSettings& settings) {
  if (options.m_bHasPort)
    settings.m_usPort = static_cast<std::uint16_t>(options.m_iPort);
  if (options.m_bHasHTTPPort)
    settings.m_usHTTPPort = static_cast<std::uint16_t>(options.m_iHTTPPort);
  if (options.m_bHasRConPort)
    settings.m_usRConPort = static_cast<std::uint16_t>(options.m_iRConPort);
  if (options.m_bHasMaxPlayers)
    settings.m_iMaxPlayers = options.m_iMaxPlayers;
  if (options.m_bHasBindIP)
    settings.m_BindIP = options.m_strBindIP.substr(0, tServerSettings::MAX_TEXT);
  if (options.m_bHasMultithreaded)
    settings.m_bMultithreaded = options.m_bMultithreaded;
}

// The game manager itself (element manager, vehicle-colour table, world) comes with the
// game server; here its event types join the server's.
void CreateGameManager(ZIDARovodo& server) { CreateGameEventTypes(server.GetResourceManager()->GetEventHandlers()); }
// The element manager's script API, network events, the version, game and element-type
// constants and the game script API.
void RegisterGameScriptAPI(ZIDARovodo& server) {
  if (CScriptServices* pServices = server.GetScriptServices())
    pServices->AttachGame(server.GetGameServer());
}

// Everything after the context exists, in start-up order; returns the exit status.
int StartAndRun(Corvel3D::Context& context, int argc, char** argv) {
  CreateFileSystem(context);
  BuildUserAgent(context);

  auto pServer = std::make_unique<ZIDARovodo>();
  CreateGameManager(*pServer);
  RegisterGameScriptAPI(*pServer);
  pServer->SetRule("Version", "1.5.12");

  g_pServer = pServer.get();
  InstallSignalHandler();

  const tCommandLineOptions options =
      ParseCommandLine(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));

  // The failure exit: the failing step has logged its error.
  auto fail = [&pServer]() {
    WaitForKeyPress();
    DetachServer();
    pServer.reset();
    return 1;
  };

  bool bAutoRefresh = false;
  {
    eConfigurationLoad load = eConfigurationLoad::OK;
    std::unique_ptr<Corvel3D::CElementChunk> pRoot = LoadConfigurationFile(options.m_strConfigPath, load);
    if (load == eConfigurationLoad::CANNOT_OPEN) {
      context.LogError("I can't start because server.xml doesn't exist...");
      return fail();
    }
    if (load == eConfigurationLoad::CANNOT_PARSE) {
      context.LogError("I can't start because server.xml failed to parse...");
      return fail();
    }
    const CServerConfiguration config(pRoot.get());
    if (!pServer->ParseConfig(config))
      return fail();
    bAutoRefresh = config.GetBoolValue("autorefresh", false);
    if (config.GetBoolValue("metrics", false)) {
      const char* allowed = config.GetText("metricsallow");
      pServer->EnableMetrics(CServerMetrics::ParseAddressList(allowed != nullptr ? allowed : ""));
    } else
      config.GetText("metricsallow");  // known, though unused while metrics are off
    WarnAboutIgnoredSettings(config, std::filesystem::path(options.m_strConfigPath).filename().string());
  }

  // Overrides that are out of range stop start-up like a bad configuration value.
  for (const std::string& error : options.m_Errors)
    context.LogError("%s!", error.c_str());
  if (!options.m_Errors.empty())
    return fail();
  tServerSettings& settings = pServer->GetSettings();
  ApplyCommandLine(options, settings);
  pServer->OpenBanStore(std::filesystem::path(GetExecutableDirectory()) / CBanStore::FILE_NAME);

  context.Log("Server is starting...");
  context.Log(settings.m_bMultithreaded ? "Multithreading: enabled" : "Multithreading: disabled");
  pServer->InitialiseFrameTiming();

  if (!ResolveBindAddress(settings.m_BindIP, settings.m_uiBindAddress) || !pServer->StartGameListener()) {
    context.LogError("Failed to start the server!");
    return fail();
  }
  if (!pServer->StartRemoteConsole()) {
    context.LogError("Failed to start the RCon server!");
    return fail();
  }
  if (!pServer->StartHTTPServer()) {
    context.LogError("Failed to start the HTTP server!");
    return fail();
  }

  pServer->CreateConsoleClient();
  pServer->StartConfiguredResources();
  pServer->FireServerStart();
  pServer->ExecuteCommandFile();
  if (options.m_bDumpDocumentation)
    pServer->GetCommandHandlers().ConsoleCommand("/dumpdoc", true);
  if (bAutoRefresh)
    pServer->StartAutoRefresh();
  if (!options.m_bNoInput)
    pServer->StartInputThread();  // without it the server runs on, just without console input

  pServer->MainLoop();

  LogStopSignal(context);
  pServer->SaveBans();
  pServer->StopInputThread();
  context.Log("Server shutting down...");
  DetachServer();
  pServer.reset();
  return 0;
}
}  // namespace

std::string GetExecutableDirectory() {
  if (access("/proc", F_OK) != 0)
    return {};
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length < 0) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/%llu/exe", static_cast<unsigned long long>(getpid()));
    length = readlink(link, path, sizeof(path) - 1);
  }
  if (length <= 0)
    return {};
  std::string directory(path, static_cast<std::size_t>(length));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos)
    return {};
  directory.resize(slash + 1);
  return directory;
}

bool MountMemoryArchive(Corvel3D::CFileSystem& fileSystem, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return false;
  Corvel3D::Strong<Corvel3D::Stream> pStream =
      Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(bytes.data(), bytes.size());
  auto pArchive = std::make_unique<Corvel3D::CTARArchive>();
  if (!pArchive->Read(pStream.Get()))
    return false;
  fileSystem.Mount(std::move(pArchive));
  return true;
}

bool ResolveBindAddress(const std::string& text, std::uint32_t& address) {
  address = 0;
  if (text.empty())
    return true;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* pResults = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &pResults) == 0) {
    for (const addrinfo* p = pResults; p != nullptr; p = p->ai_next) {
      if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(pResults);
        return true;
      }
    }
    freeaddrinfo(pResults);
  }

  in_addr literal{};
  if (inet_pton(AF_INET, text.c_str(), &literal) == 1) {
    address = literal.s_addr;
    return true;
  }
  return false;
}

bool WantConsoleColours(bool bNoColourOption) {
  if (bNoColourOption || std::getenv("NO_COLOR") != nullptr)
    return false;
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force != nullptr && std::string_view(force) != "0")
    return true;
  return isatty(STDOUT_FILENO) == 1;
}

int RunCatchingExceptions(const std::function<int()>& body) {
  // Whatever escapes start-up or the main loop is a failure, not a clean exit: log it (the
  // server object is already gone by then) and report status 1.
  try {
    return body();
  } catch (const std::exception& exception) {
    if (Corvel3D::Context* pContext = GetContext())
      pContext->LogError("Unhandled exception: %s", exception.what());
  } catch (...) {
    if (Corvel3D::Context* pContext = GetContext())
      pContext->LogError("Unhandled exception");
  }
  return 1;
}

int RunServer(int argc, char** argv) {
  Corvel3D::g_bAsserts = false;
  curl_global_init(CURL_GLOBAL_ALL);
  std::atexit(CleanupCurl);
  std::atexit(CleanupENet);

  int status = 1;
  {
    Corvel3D::Context context(Corvel3D::DEFAULT_LOG_TIMESTAMP);
    Corvel3D::OS::Initialise();
    Corvel3D::SetContext(&context);
    const tCommandLineOptions options =
        ParseCommandLine(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    context.SetConsoleColours(WantConsoleColours(options.m_bNoColour));
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    status = RunCatchingExceptions([&]() { return StartAndRun(context, argc, argv); });
    DetachServer();
  }
  Corvel3D::SetContext(nullptr);
  return status;
}
