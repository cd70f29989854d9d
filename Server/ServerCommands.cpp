// "help", "resources" and "status", and the registration of every owner command.
#include "Server/OwnerCommands.h"

#include "Server/BaseServer.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"
#include "Scripting/Resource.h"
#include "Scripting/ResourceManager.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using Corvel3D::LOGTYPE_NONE;

void RegisterPlayerCommands(CCommandHandlers& commands, CBaseServer& server);

namespace {
class COwnerCommandHandler : public CCommandHandler {
protected:
  void Out(const char* format, auto... values) {
    m_pOwner->GetOutputLogger()->LogFormatted(LOGTYPE_NONE, format, values...);
  }
};

class CHelpCommandHandler final : public COwnerCommandHandler {
public:
  void Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) override {
    // A script command that shares a console command's name serves players only.
    std::vector<std::pair<const CCommandHandler*, bool>> handlers;
    for (const auto& [hash, pHandler] : m_pOwner->GetConsoleHandlers())
      handlers.emplace_back(pHandler.get(), false);
    for (const auto& [hash, pHandler] : m_pOwner->GetHandlers())
      handlers.emplace_back(pHandler.get(), m_pOwner->GetConsoleHandlers().contains(hash));
    std::sort(handlers.begin(), handlers.end(), [](const auto& a, const auto& b) {
      return a.first->m_Name != b.first->m_Name ? a.first->m_Name < b.first->m_Name : a.second < b.second;
    });
    Out("Commands (at the console without a leading /):");
    for (const auto& [pHandler, bPlayersOnly] : handlers) {
      std::string description = pHandler->m_Description;
      if (description.empty())
        description = pHandler->m_pResource != nullptr ? "added by resource " + pHandler->m_pResource->GetName()
                                                       : "no description";
      if (bPlayersOnly)
        description += " (for players; the console runs the built-in command)";
      Out("  %-10s %s", pHandler->m_Name.c_str(), description.c_str());
    }
  }
};

const char* DescribeLanguages(const CResource& resource) {
  std::set<int32_t> kinds;
  for (const tResourceScript& script : resource.m_ServerScripts)
    kinds.insert(script.m_iKind);
  kinds.erase(RESOURCE_SCRIPT_MAP);
  if (kinds.empty())
    return "no server scripts";
  if (kinds.size() > 1)
    return "mixed";
  switch (*kinds.begin()) {
    case RESOURCE_SCRIPT_LUA: return "Lua";
    case RESOURCE_SCRIPT_JAVASCRIPT: return "JavaScript";
    case RESOURCE_SCRIPT_SQUIRREL: return "Squirrel";
    default: return "unknown";
  }
}

class CResourcesCommandHandler final : public COwnerCommandHandler {
public:
  explicit CResourcesCommandHandler(CBaseServer& server) : m_Server(server) {}

  void Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) override {
    const CServerResourceMgr* pManager = m_Server.GetResourceManager();
    const auto& resources = pManager->GetResources();
    Out("%zu resource(s)", resources.size());
    for (const auto& pResource : resources) {
      const char* state = pResource->IsRunning() ? "running" : (pResource->IsStarting() ? "starting" : "stopped");
      Out("  %-24s %-8s %s", pResource->GetName().c_str(), state, DescribeLanguages(*pResource));
    }
  }

private:
  CBaseServer& m_Server;
};

// Resident memory of the process in kilobytes, 0 when unknown.
long ReadResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

class CStatusCommandHandler final : public COwnerCommandHandler {
public:
  explicit CStatusCommandHandler(CBaseServer& server) : m_Server(server) {}

  void Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) override {
    const tServerSettings& settings = m_Server.GetSettings();
    const std::uint64_t seconds = Corvel3D::OS::GetElapsedMilliseconds() / 1000;
    Out("%s (%s) on port %u", settings.m_ServerName.empty() ? "Unnamed server" : settings.m_ServerName.c_str(),
        settings.m_GameName.c_str(), static_cast<unsigned>(settings.m_usPort));
    Out("  uptime     %llud %02lluh %02llum %02llus", static_cast<unsigned long long>(seconds / 86400),
        static_cast<unsigned long long>(seconds / 3600 % 24), static_cast<unsigned long long>(seconds / 60 % 60),
        static_cast<unsigned long long>(seconds % 60));
    CGameServer* pGame = m_Server.GetGameServer();
    Out("  players    %d of %d", pGame != nullptr ? pGame->GetPlayerCount() : 0, settings.m_iMaxPlayers);
    Out("  elements   %zu", pGame != nullptr ? pGame->GetManager().GetObjectCount() : static_cast<std::size_t>(0));
    std::size_t running = 0;
    for (const auto& pResource : m_Server.GetResourceManager()->GetResources())
      running += pResource->IsRunning() ? 1 : 0;
    Out("  resources  %zu running of %zu", running, m_Server.GetResourceManager()->GetResources().size());
    const CFrameLoad& load = m_Server.GetFrameLoad();
    Out("  frame time %.3f ms average, %.3f ms longest since the last status", load.GetAverageMs(), load.GetPeakMs());
    m_Server.ResetFramePeak();
    Out("  memory     %ld MB resident", ReadResidentKilobytes() / 1024);
  }

private:
  CBaseServer& m_Server;
};
}  // namespace

void RegisterOwnerCommands(CCommandHandlers& commands, CBaseServer& server) {
  commands.AddConsoleCommandHandler(std::make_unique<CHelpCommandHandler>(), "help",
                                    "lists every command with a line about it");
  commands.AddConsoleCommandHandler(std::make_unique<CResourcesCommandHandler>(server), "resources",
                                    "lists the resources: name, state and language");
  commands.AddConsoleCommandHandler(std::make_unique<CStatusCommandHandler>(server), "status",
                                    "shows uptime, players, elements, resources, frame time and memory");
  RegisterPlayerCommands(commands, server);
}
