// The mount list: every operation asks the mounts in mounting order, so the
// first mount that has a path wins.

#include "Engine/CorvelFileSystem.h"

#include <string>
#include <unordered_set>

namespace Corvel3D {
namespace {

// The file system hands every mount a path with one leading '/'.
std::string Normalise(const char* path) {
  std::string result;
  if (!path || path[0] != '/')
    result.push_back('/');
  if (path)
    result.append(path);
  return result;
}

struct tFunctionCallback {
  const std::function<bool(const CFileMgr::tDirectoryEntry&)>* m_pFunction;
};

bool CallFunction(const CFileMgr::tDirectoryEntry& entry, void* pUser) {
  return (*static_cast<tFunctionCallback*>(pUser)->m_pFunction)(entry);
}

// State of a merged enumeration over all mounts.
struct tMergeState {
  const std::string* m_pPath;
  CFileMgr::EnumerateCallback m_Callback;
  void* m_pUser;
  std::unordered_set<std::string> m_Reported;
};

bool MergeEntry(const CFileMgr::tDirectoryEntry& entry, void* pUser) {
  auto* pState = static_cast<tMergeState*>(pUser);
  if (pState->m_Reported.contains(entry.m_pszName))
    return true;
  CFileMgr::tDirectoryEntry merged = entry;
  merged.m_pszDirectory = pState->m_pPath->c_str();
  if (!pState->m_Callback(merged, pState->m_pUser))
    return false;
  pState->m_Reported.emplace(entry.m_pszName);
  return true;
}

}  // namespace

bool CVirtualFileMgr::Enumerate(const char* path,
                                const std::function<bool(const CFileMgr::tDirectoryEntry&)>& callback) {
  tFunctionCallback user{&callback};
  return Enumerate(path, CallFunction, &user);
}

CFileSystem::~CFileSystem() = default;

void CFileSystem::Mount(std::unique_ptr<CVirtualFileMgr> pManager) {
  if (pManager)
    m_Mounts.push_back(std::move(pManager));
}

Strong<Stream> CFileSystem::Open(const char* path, bool write) {
  const std::string normalised = Normalise(path);
  for (auto& pMount : m_Mounts) {
    if (Strong<Stream> pStream = pMount->Open(normalised.c_str(), write))
      return pStream;
  }
  return nullptr;
}

Strong<Stream> CFileSystem::Create(const char* path) {
  const std::string normalised = Normalise(path);
  for (auto& pMount : m_Mounts) {
    if (Strong<Stream> pStream = pMount->Create(normalised.c_str()))
      return pStream;
  }
  return nullptr;
}

bool CFileSystem::Exists(const char* path, bool files, bool dirs) {
  const std::string normalised = Normalise(path);
  for (auto& pMount : m_Mounts) {
    if (pMount->Exists(normalised.c_str(), files, dirs))
      return true;
  }
  return false;
}

bool CFileSystem::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) {
  const std::string normalised = Normalise(path);
  tMergeState state{&normalised, callback, pUser, {}};
  for (auto& pMount : m_Mounts) {
    if (!pMount->Enumerate(normalised.c_str(), MergeEntry, &state))
      return false;
  }
  return true;
}

bool CFileSystem::ResolvePath(std::string& hostDirectory) {
  for (auto& pMount : m_Mounts) {
    auto* pPath = dynamic_cast<CMountedPath*>(pMount.get());
    if (pPath && pPath->Exists("/", true, true)) {
      hostDirectory = pPath->GetBaseDirectory();
      if (hostDirectory.empty() || hostDirectory.back() != '/')
        hostDirectory.push_back('/');
      return true;
    }
  }
  return false;
}

}  // namespace Corvel3D
