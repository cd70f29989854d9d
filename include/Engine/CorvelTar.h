#pragma once
// Read-only tar archives (v7, GNU, ustar and pax) mounted into the virtual file
// system. The archive keeps the stream it was read from and serves each file as
// a window on it, so file contents are never copied.

#include "Engine/CorvelFileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvel3D {

class CTARArchive : public CVirtualFileMgr {
public:
  // One record of the entry table, in archive order.
  struct tEntryRecord {
    std::string m_Path;  // at most 255 characters
    char m_Type;         // '0' regular file, '5' directory
    uint64_t m_Offset;   // where the data starts in the stream
    uint64_t m_Size;
  };

  // A file node of the tree; directories derive from it.
  class CEntry {
  public:
    CEntry(std::string name, int64_t index, bool directory = false)
        : m_bDirectory(directory), m_iIndex(index), m_Name(std::move(name)) {}
    virtual ~CEntry() = default;

    bool m_bDirectory;
    int64_t m_iIndex;  // index into the entry table; -1 for directories
    std::string m_Name;
  };

  // A directory node. Children are keyed by the CRC-32 of their name alone.
  class CDirectoryEntry : public CEntry {
  public:
    CDirectoryEntry(std::string name, bool caseSensitive)
        : CEntry(std::move(name), -1, true), m_bCaseSensitive(caseSensitive) {}

    uint32_t HashName(std::string_view name) const;
    CEntry* Find(std::string_view name) const;
    // The child directory of that name, created when missing; null when the
    // name is already taken by a file.
    CDirectoryEntry* AddDirectory(std::string_view name);
    // Adds a file; false (and the first one stays) when the name is taken.
    bool AddFile(std::string_view name, int64_t index);

    bool m_bCaseSensitive;
    std::unordered_map<uint32_t, std::unique_ptr<CEntry>> m_Children;
  };

  CTARArchive();
  ~CTARArchive() override;

  // (Re)loads the archive from a stream positioned at its start. False when a
  // header fails its checksum; the archive is then empty.
  bool Read(Stream* pStream);

  Strong<Stream> Open(const char* path, bool write) override;
  Strong<Stream> Create(const char* path) override;
  bool Exists(const char* path, bool files, bool dirs) override;
  bool Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) override;
  using CVirtualFileMgr::Enumerate;

  const std::vector<tEntryRecord>& GetEntries() const { return m_Entries; }
  const CDirectoryEntry& GetRoot() const { return m_Root; }

private:
  void Clear();
  void BuildTree();
  // Walks a path; null when a component is missing or passes through a file.
  const CEntry* Walk(const char* path) const;

  Strong<Stream> m_pStream;
  std::vector<tEntryRecord> m_Entries;
  CDirectoryEntry m_Root;
};

}  // namespace Corvel3D
