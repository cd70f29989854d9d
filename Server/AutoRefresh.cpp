#include "Server/AutoRefresh.h"

#include "Server/BaseServer.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Scripting/Resource.h"
#include "Scripting/ResourceManager.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {
constexpr std::uint32_t WATCHED_EVENTS =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;

bool IsGroup(const std::string& name) { return name.size() >= 2 && name.front() == '[' && name.back() == ']'; }
}  // namespace

CResourceWatcher::~CResourceWatcher() {
  if (m_iFd >= 0)
    close(m_iFd);
}

bool CResourceWatcher::Start(const std::string& resourcesDirectory) {
  m_iFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_iFd < 0) {
    Corvel3D::GetContext()->LogError("AUTOREFRESH: cannot watch the resources: %s", std::strerror(errno));
    return false;
  }
  m_Root = resourcesDirectory;
  Watch(m_Root, "");
  Corvel3D::GetContext()->Log("AUTOREFRESH: watching %s; changed resources are refreshed and restarted",
                              m_Root.c_str());
  return true;
}

void CResourceWatcher::Watch(const std::string& directory, const std::string& relative,
                             const Clock::time_point* pChangedAt) {
  if (m_Directories.size() >= MAX_WATCHES) {
    if (!m_bWarnedFull)
      Corvel3D::GetContext()->LogWarn("AUTOREFRESH: more than %zu directories; the rest are not watched", MAX_WATCHES);
    m_bWarnedFull = true;
    return;
  }
  const int watch = inotify_add_watch(m_iFd, directory.c_str(), WATCHED_EVENTS);
  if (watch < 0)
    return;
  m_Directories[watch] = relative;
  if (pChangedAt != nullptr)
    if (const std::string resource = ResourceOf(relative); !resource.empty())
      m_Changed[resource] = *pChangedAt;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      const std::string name = entry.path().filename().string();
      Watch(entry.path().string(), relative.empty() ? name : relative + "/" + name, pChangedAt);
    }
  }
}

std::string CResourceWatcher::ResourceOf(const std::string& relative) {
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!IsGroup(part)) {
      // An archive resource is its file: "name.tar".
      if (slash == std::string::npos && part.size() > 4 && part.compare(part.size() - 4, 4, ".tar") == 0)
        return part.substr(0, part.size() - 4);
      return part;
    }
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  return {};
}

std::vector<std::string> CResourceWatcher::Poll(Clock::time_point now) {
  if (m_iFd >= 0) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t length = read(m_iFd, buffer, sizeof(buffer));
      if (length <= 0)
        break;
      for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        const auto directory = m_Directories.find(pEvent->wd);
        if (directory == m_Directories.end())
          continue;
        if (pEvent->mask & IN_IGNORED) {
          m_Directories.erase(directory);
          continue;
        }
        const std::string name = pEvent->len != 0 ? std::string(pEvent->name) : std::string();
        const std::string relative =
            directory->second.empty() ? name : (name.empty() ? directory->second : directory->second + "/" + name);
        // A new folder (a new resource, or one copied in) is watched too.
        if ((pEvent->mask & (IN_CREATE | IN_MOVED_TO)) && (pEvent->mask & IN_ISDIR))
          Watch(m_Root + "/" + relative, relative, &now);
        const std::string resource = ResourceOf(relative);
        if (!resource.empty())
          m_Changed[resource] = now;
      }
    }
  }

  std::vector<std::string> due;
  for (auto it = m_Changed.begin(); it != m_Changed.end();) {
    if (now - it->second >= QUIET_TIME) {
      due.push_back(it->first);
      it = m_Changed.erase(it);
    } else
      ++it;
  }
  return due;
}

void CBaseServer::StartAutoRefresh() {
  Corvel3D::CFileSystem* pFileSystem =
      Corvel3D::GetContext() != nullptr ? Corvel3D::GetContext()->GetFileSystem() : nullptr;
  std::string directory;
  if (pFileSystem == nullptr || !pFileSystem->ResolvePath(directory) ||
      !std::filesystem::is_directory(directory + "resources")) {
    Corvel3D::GetContext()->LogError("AUTOREFRESH: there is no resources directory to watch");
    return;
  }
  auto pWatcher = std::make_unique<CResourceWatcher>();
  if (pWatcher->Start(directory + "resources"))
    m_pResourceWatcher = std::move(pWatcher);
}

void CBaseServer::ProcessAutoRefresh() {
  if (m_pResourceWatcher == nullptr)
    return;
  const std::vector<std::string> changed = m_pResourceWatcher->Poll(CResourceWatcher::Clock::now());
  if (changed.empty())
    return;
  // The scan re-reads every meta file and script; then the changed resources that run are
  // restarted with what was read.
  for (const std::string& name : changed)
    Corvel3D::GetContext()->Log("AUTOREFRESH: the files of %s changed", name.c_str());
  m_CommandHandlers.ConsoleCommandOnly("refresh", m_pConsoleClient, true);
  for (const std::string& name : changed) {
    CResource* pResource = m_pResourceMgr->FindResourceByName(name);
    if (pResource != nullptr && pResource->IsRunning()) {
      Corvel3D::GetContext()->Log("AUTOREFRESH: restarting %s", name.c_str());
      m_CommandHandlers.ConsoleCommandOnly("restart " + name, m_pConsoleClient, true);
    }
  }
}
