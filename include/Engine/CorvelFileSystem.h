#pragma once
// The virtual file system: an ordered list of mounts (host directories and
// read-only tar archives) seen as one tree of '/'-separated paths. A file in an
// earlier mount shadows the file of the same path in a later one.

#include "Engine/CorvelReference.h"
#include "Engine/CorvelStream.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvel3D {

// Host file helpers.
class CFileMgr {
public:
  // One entry reported by an enumeration. Both texts are only valid during the callback.
  struct tDirectoryEntry {
    const char* m_pszDirectory;  // the directory that was enumerated
    const char* m_pszName;       // entry name, no directory part
    bool m_bIsFile;
    bool m_bIsDirectory;
  };
  // Return false to stop the enumeration.
  using EnumerateCallback = bool (*)(const tDirectoryEntry& entry, void* pUser);

  // Creates every missing directory of the path (mode 0755, failures ignored),
  // then creates or truncates the file for reading and writing.
  static Strong<Stream> Create(const char* path);
};

class CVirtualFileMgr {
public:
  virtual ~CVirtualFileMgr() = default;

  // A stream over the file, or none. `write` opens an existing file for update
  // (never creates one).
  virtual Strong<Stream> Open(const char* path, bool write) = 0;
  // Creates (or truncates) a file; none when this mount cannot.
  virtual Strong<Stream> Create(const char* path) = 0;
  // True when the path names a file (and `files`) or a directory (and `dirs`).
  virtual bool Exists(const char* path, bool files, bool dirs) = 0;
  // Reports each entry directly inside a directory. False only when the
  // callback stopped the walk; a missing directory is an empty success.
  virtual bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) = 0;

  // Convenience form of Enumerate for lambdas.
  bool Enumerate(const char* path, const std::function<bool(const CFileMgr::tDirectoryEntry&)>& callback);
};

// A host directory. Paths are relative to the base directory; a path whose ".."
// components would leave the base is refused.
class CMountedPath : public CVirtualFileMgr {
public:
  explicit CMountedPath(std::string baseDirectory);

  Strong<Stream> Open(const char* path, bool write) override;
  Strong<Stream> Create(const char* path) override;
  bool Exists(const char* path, bool files, bool dirs) override;
  bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) override;
  using CVirtualFileMgr::Enumerate;

  const std::string& GetBaseDirectory() const { return m_BaseDirectory; }
  // The host path for a virtual path, or false when it would escape the base.
  bool GetHostPath(const char* path, std::string& hostPath) const;

private:
  std::string m_BaseDirectory;
};

class CFileSystem : public CVirtualFileMgr {
public:
  CFileSystem() = default;
  ~CFileSystem() override;
  CFileSystem(const CFileSystem&) = delete;
  CFileSystem& operator=(const CFileSystem&) = delete;

  // Appends a mount; the file system owns it from now on.
  void Mount(std::unique_ptr<CVirtualFileMgr> pManager);

  Strong<Stream> Open(const char* path, bool write) override;
  Strong<Stream> Create(const char* path) override;
  bool Exists(const char* path, bool files, bool dirs) override;
  bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) override;
  using CVirtualFileMgr::Enumerate;

  // The base directory (ending in '/') of the first mounted host directory
  // that exists; false when there is none.
  bool ResolvePath(std::string& hostDirectory);

  size_t GetMountCount() const { return m_Mounts.size(); }
  CVirtualFileMgr* GetMount(size_t index) const { return m_Mounts[index].get(); }

private:
  std::vector<std::unique_ptr<CVirtualFileMgr>> m_Mounts;
};

}  // namespace Corvel3D
