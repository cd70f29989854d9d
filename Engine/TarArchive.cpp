// Tar archives as read-only mounts. Reading records one entry per regular file
// and directory header, then builds a tree of nodes keyed by name hash.

#include "Engine/CorvelTar.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/TarHeader.h"

#include <array>
#include <climits>
#include <string_view>

namespace Corvel3D {
namespace {

// Splits "a/b/c" into components; calls visit(component, isLast).
template <class Visit>
bool ForEachComponent(std::string_view path, Visit&& visit) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      return visit(path.substr(start), true);
    if (!visit(path.substr(start, end - start), false))
      return false;
    start = end + 1;
  }
}

std::string_view StripSlash(const char* path) {
  std::string_view view(path ? path : "");
  if (!view.empty() && view.front() == '/')
    view.remove_prefix(1);
  return view;
}

}  // namespace

uint32_t CTARArchive::CDirectoryEntry::HashName(std::string_view name) const {
  return CRC32Hash::GetHash(name, !m_bCaseSensitive);
}

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Find(std::string_view name) const {
  auto it = m_Children.find(HashName(name));
  return it == m_Children.end() ? nullptr : it->second.get();
}

CTARArchive::CDirectoryEntry* CTARArchive::CDirectoryEntry::AddDirectory(std::string_view name) {
  auto& pSlot = m_Children[HashName(name)];
  if (!pSlot)
    pSlot = std::make_unique<CDirectoryEntry>(std::string(name), m_bCaseSensitive);
  CEntry* pEntry = pSlot.get();
  if (!CORVEL_ASSERT(pEntry->m_bDirectory))
    return nullptr;
  return static_cast<CDirectoryEntry*>(pEntry);
}

bool CTARArchive::CDirectoryEntry::AddFile(std::string_view name, int64_t index) {
  auto it = m_Children.find(HashName(name));
  if (it != m_Children.end()) {
    CORVEL_ASSERT(0 && it != m_Children.end());
    return false;
  }
  m_Children.emplace(HashName(name), std::make_unique<CEntry>(std::string(name), index));
  return true;
}

CTARArchive::CTARArchive() : m_Root("", true) {}

CTARArchive::~CTARArchive() = default;

void CTARArchive::Clear() {
  m_pStream = nullptr;
  m_Entries.clear();
  m_Entries.shrink_to_fit();
  m_Root.m_Children.clear();
}

bool CTARArchive::Read(Stream* pStream) {
  Clear();
  if (!pStream)
    return false;
  m_pStream = pStream;

  const uint64_t streamLength = pStream->GetLength();
  CBinaryReader reader(pStream);
  std::array<uint8_t, Tar::BLOCK_SIZE> block;
  // A header needs a whole block; a shorter rest of the stream ends the archive.
  while (reader.Read(block.data(), block.size())) {
    const Tar::HeaderBlock header(block);
    if (Tar::IsZeroBlock(header))
      break;
    if (!Tar::VerifyChecksum(header)) {
      Clear();
      return false;
    }

    const uint64_t size = Tar::GetSize(header);
    const char type = Tar::GetType(header);
    const long position = pStream->Tell();
    if (position < 0)
      break;
    // The data must lie inside the stream: a hostile size must neither point
    // outside it nor turn the skip below into a backward seek.
    const uint64_t remaining = streamLength > uint64_t(position) ? streamLength - uint64_t(position) : 0;
    const bool truncated = size > remaining;

    if (type == '0' || type == '5') {
      m_Entries.push_back({Tar::GetPath(header), type, static_cast<uint64_t>(position), truncated ? remaining : size});
    }
    if (truncated)
      break;
    const uint64_t skip = size + Tar::GetPadding(size);
    if (skip > static_cast<uint64_t>(LONG_MAX) || !pStream->Seek(static_cast<long>(skip), STREAM_SEEK_CURRENT))
      break;
  }

  BuildTree();
  return true;
}

void CTARArchive::BuildTree() {
  m_Root.m_Children.clear();
  for (size_t index = 0; index < m_Entries.size(); ++index) {
    const tEntryRecord& record = m_Entries[index];
    if (record.m_Type != '0')
      continue;
    CDirectoryEntry* pDirectory = &m_Root;
    ForEachComponent(record.m_Path, [&](std::string_view component, bool last) {
      if (last)
        return pDirectory->AddFile(component, static_cast<int64_t>(index));
      pDirectory = pDirectory->AddDirectory(component);
      return pDirectory != nullptr;
    });
  }
}

const CTARArchive::CEntry* CTARArchive::Walk(const char* path) const {
  const std::string_view relative = StripSlash(path);
  if (relative.empty())
    return &m_Root;
  const CEntry* pNode = &m_Root;
  ForEachComponent(relative, [&](std::string_view component, bool) {
    if (!pNode || !pNode->m_bDirectory) {
      pNode = nullptr;
      return false;
    }
    pNode = static_cast<const CDirectoryEntry*>(pNode)->Find(component);
    return pNode != nullptr;
  });
  return pNode;
}

Strong<Stream> CTARArchive::Open(const char* path, bool write) {
  if (write || !m_pStream)
    return nullptr;
  const CEntry* pNode = Walk(path);
  if (!pNode || pNode->m_bDirectory)
    return nullptr;
  const tEntryRecord& record = m_Entries[static_cast<size_t>(pNode->m_iIndex)];
  return MakeStrong<CStreamRangeStream>(m_pStream.Get(), static_cast<size_t>(record.m_Offset),
                                        static_cast<size_t>(record.m_Size));
}

Strong<Stream> CTARArchive::Create(const char*) { return nullptr; }

bool CTARArchive::Exists(const char* path, bool files, bool dirs) {
  const CEntry* pNode = Walk(path);
  if (!pNode)
    return false;
  return pNode->m_bDirectory ? dirs : files;
}

bool CTARArchive::Enumerate(const char* path, CFileMgr::EnumerateCallback callback, void* pUser) {
  const CEntry* pNode = Walk(path);
  if (!pNode || !pNode->m_bDirectory)
    return true;
  const std::string directory(StripSlash(path));
  for (const auto& [hash, pChild] : static_cast<const CDirectoryEntry*>(pNode)->m_Children) {
    const CFileMgr::tDirectoryEntry entry{directory.c_str(), pChild->m_Name.c_str(), !pChild->m_bDirectory,
                                          pChild->m_bDirectory};
    if (!callback(entry, pUser))
      return false;
  }
  return true;
}

}  // namespace Corvel3D
