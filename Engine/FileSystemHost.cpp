// Host directories mounted into the virtual file system, and host file creation.

#include "Engine/CorvelFileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace Corvel3D {
namespace {

// True when the ".." components of a relative path never climb above its start.
bool StaysInside(std::string_view path) {
  long depth = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0)
        return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Appends '/' and a name, without doubling a separator the path already ends in.
void AppendComponent(std::string& path, std::string_view name) {
  if (path.empty() || !IsSeparator(path.back()))
    path.push_back('/');
  path.append(name);
}

struct DirCloser {
  void operator()(DIR* pDir) const { closedir(pDir); }
};

}  // namespace

Strong<Stream> CFileMgr::Create(const char* path) {
  if (!path || !*path)
    return nullptr;
  const std::string_view full(path);
  const size_t last = full.find_last_of("/\\");
  std::string directory;
  if (last == 0)
    directory = "/";
  else if (last != std::string_view::npos)
    directory.assign(full.substr(0, last));

  if (!directory.empty()) {
    // Every prefix that ends just before a '/', then the directory itself.
    for (size_t i = 1; i < directory.size(); ++i) {
      if (directory[i] == '/')
        mkdir(directory.substr(0, i).c_str(), 0755);
    }
    mkdir(directory.c_str(), 0755);
  }
  return CStandardStream::Open(path, "wb+");
}

CMountedPath::CMountedPath(std::string baseDirectory) : m_BaseDirectory(std::move(baseDirectory)) {}

bool CMountedPath::GetHostPath(const char* path, std::string& hostPath) const {
  std::string_view relative(path ? path : "");
  if (!relative.empty() && relative.front() == '/')
    relative.remove_prefix(1);
  if (!StaysInside(relative))
    return false;
  hostPath = m_BaseDirectory;
  if (!relative.empty())
    AppendComponent(hostPath, relative);
  return true;
}

Strong<Stream> CMountedPath::Open(const char* path, bool write) {
  std::string hostPath;
  if (!GetHostPath(path, hostPath))
    return nullptr;
  Strong<CStandardStream> pStream = CStandardStream::Open(hostPath.c_str(), write ? "r+b" : "rb");
  if (!pStream)
    return nullptr;
  // fopen accepts directories; only regular files are served as streams.
  struct stat info {};
  if (fstat(fileno(pStream->GetFile()), &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  return pStream;
}

Strong<Stream> CMountedPath::Create(const char* path) {
  std::string hostPath;
  if (!GetHostPath(path, hostPath))
    return nullptr;
  return CFileMgr::Create(hostPath.c_str());
}

bool CMountedPath::Exists(const char* path, bool files, bool dirs) {
  std::string hostPath;
  if (!GetHostPath(path, hostPath))
    return false;
  struct stat info {};
  if (stat(hostPath.c_str(), &info) != 0)
    return false;
  return (files && S_ISREG(info.st_mode)) || (dirs && S_ISDIR(info.st_mode));
}

bool CMountedPath::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) {
  std::string directory;
  if (!GetHostPath(path, directory))
    return true;
  std::unique_ptr<DIR, DirCloser> pDir(opendir(directory.c_str()));
  if (!pDir)
    return true;

  std::string entryPath;
  while (const dirent* pEntry = readdir(pDir.get())) {
    const std::string_view name(pEntry->d_name);
    if (name == "." || name == "..")
      continue;
    entryPath = directory;
    AppendComponent(entryPath, name);
    struct stat info {};
    if (stat(entryPath.c_str(), &info) != 0)
      continue;
    const CFileMgr::tDirectoryEntry entry{directory.c_str(), pEntry->d_name, S_ISREG(info.st_mode),
                                          S_ISDIR(info.st_mode)};
    if (!callback(entry, pUser))
      return false;
  }
  return true;
}

}  // namespace Corvel3D
