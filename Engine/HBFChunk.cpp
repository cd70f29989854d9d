// The chunk tree and the binary chunk record (versions 6, 7 and 8).

#include "Engine/CorvelHBF.h"

#include <algorithm>

namespace Corvel3D {
namespace {

// Deeper trees are refused: every level costs a stack frame while reading and
// destroying, and no real file nests anywhere near this deep.
constexpr unsigned MAX_CHUNK_DEPTH = 256;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool Skip(Stream* pStream, int64_t count) {
  if (count < 0)
    return false;
  return count == 0 || pStream->Seek(static_cast<long>(count), STREAM_SEEK_CURRENT);
}

}  // namespace

CChunk::CChunk(uint32_t type) : m_Type(type) {}

CChunk::~CChunk() {
  // Children never outlive their parent; they must not try to detach from it.
  for (auto& pChild : m_Children) {
    if (pChild)
      pChild->m_pParent = nullptr;
  }
  m_Children.clear();
}

bool CChunk::ReadData(Stream*) { return true; }
bool CChunk::WriteData(Stream*) { return true; }
void CChunk::Process() {}

CChunk* CChunk::AddChild(std::unique_ptr<CChunk> pChild) {
  if (!pChild)
    return nullptr;
  if (pChild->m_pParent)
    pChild = pChild->Orphan();
  pChild->m_pParent = this;
  pChild->m_Version = m_Version;
  pChild->m_Index = m_Children.size();
  m_Children.push_back(std::move(pChild));
  return m_Children.back().get();
}

std::unique_ptr<CChunk> CChunk::Orphan() {
  CChunk* pParent = m_pParent;
  if (!pParent)
    return nullptr;
  auto& siblings = pParent->m_Children;
  size_t index = m_Index;
  if (index >= siblings.size() || siblings[index].get() != this) {
    index = static_cast<size_t>(
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& p) { return p.get() == this; }) -
        siblings.begin());
    if (index >= siblings.size())
      return nullptr;
  }
  std::unique_ptr<CChunk> self = std::move(siblings[index]);
  siblings.erase(siblings.begin() + static_cast<long>(index));
  for (size_t i = index; i < siblings.size(); ++i)
    siblings[i]->m_Index = i;
  m_pParent = nullptr;
  m_Index = 0;
  return self;
}

CChunk* CChunk::FindChunk(uint32_t type, size_t start, const char* name) const {
  const std::string_view wanted(name ? name : "");
  for (size_t i = start; i < m_Children.size(); ++i) {
    CChunk* pChild = m_Children[i].get();
    if (pChild->m_Type == type && EqualsIgnoreCase(pChild->m_Name, wanted))
      return pChild;
  }
  return nullptr;
}

bool CChunk::Read(Stream* pStream) { return pStream && ReadRecord(pStream, 0); }

bool CChunk::ReadRecord(Stream* pStream, unsigned depth) {
  if (depth > MAX_CHUNK_DEPTH)
    return false;
  CBinaryReader reader(pStream);
  const bool legacy = m_Version == 6;

  uint16_t headerLength = 0;
  if (legacy && !reader.ReadUInt16(headerLength))
    return false;
  // An unreadable name leaves the chunk unnamed; reading goes on.
  std::string name;
  if (reader.ReadString(name))
    m_Name = std::move(name);
  else
    m_Name.clear();
  if (legacy && !Skip(pStream, int64_t(headerLength) - int64_t(m_Name.size() + 1)))
    return false;

  uint32_t bodyLength = 0;
  uint32_t dataLength = 0;
  if (legacy && !reader.ReadUInt32(bodyLength))
    return false;
  if (!reader.ReadUInt32(dataLength))
    return false;

  const long dataStart = pStream->Tell();
  if (dataStart < 0)
    return false;
  // The window never claims more than the stream holds.
  const size_t available = std::min<size_t>(dataLength, pStream->GetRemaining());
  {
    Strong<Stream> pData = MakeStrong<CStreamRangeStream>(pStream, static_cast<size_t>(dataStart), available);
    if (!ReadData(pData))
      return false;
  }
  if (!pStream->Seek(dataStart + static_cast<long>(dataLength), STREAM_SEEK_START))
    return false;
  if (legacy && !Skip(pStream, int64_t(bodyLength) - 4 - int64_t(dataLength)))
    return false;

  uint32_t childCount = 0;
  if (legacy) {
    uint16_t count16 = 0;
    if (!reader.ReadUInt16(count16))
      return false;
    childCount = count16;
  } else if (!reader.ReadUInt32(childCount)) {
    return false;
  }

  for (uint32_t i = 0; i < childCount; ++i) {
    uint32_t childType = 0;
    if (!reader.ReadUInt32(childType))
      return false;
    std::unique_ptr<CChunk> pChild = CChunkTypes::Get()._Create(childType);
    pChild->m_pParent = this;
    pChild->m_Version = m_Version;
    pChild->m_Index = m_Children.size();
    if (!pChild->ReadRecord(pStream, depth + 1)) {
      pChild->m_pParent = nullptr;
      return false;
    }
    pChild->Process();
    m_Children.push_back(std::move(pChild));
  }
  return true;
}

// ---------------------------------------------------------------------------

CChunkTypes::CChunkTypes() {
  RegisterCustomChunk(CHUNK_DATA, [] { return std::unique_ptr<CChunk>(new CDataChunk()); });
  RegisterCustomChunk(CHUNK_IMAGEDATA, [] { return std::unique_ptr<CChunk>(new CImageDataChunk()); });
  RegisterCustomChunk(CHUNK_HISTORY, [] { return std::unique_ptr<CChunk>(new CHistoryChunk()); });
  RegisterCustomChunk(CHUNK_TEXTURE, [] { return std::unique_ptr<CChunk>(new CTextureChunk()); });
  RegisterCustomChunk(CHUNK_ELEMENT, [] { return std::unique_ptr<CChunk>(new CElementChunk()); });
}

CChunkTypes& CChunkTypes::Get() {
  static CChunkTypes s_Types;
  return s_Types;
}

void CChunkTypes::RegisterCustomChunk(uint32_t id, Factory factory) {
  if (id < DIRECT_SLOTS) {
    if (!m_Registered[id])
      ++m_RegisteredCount;
    m_Registered[id] = true;
    m_Direct[id] = factory;
  } else {
    m_Custom[id] = factory;
  }
}

std::unique_ptr<CChunk> CChunkTypes::_Create(uint32_t id) const {
  Factory factory = nullptr;
  if (id < DIRECT_SLOTS) {
    factory = m_Direct[id];
  } else if (auto it = m_Custom.find(id); it != m_Custom.end()) {
    factory = it->second;
  }
  std::unique_ptr<CChunk> pChunk = factory ? factory() : nullptr;
  if (!pChunk)
    pChunk = std::make_unique<CDataChunk>(id);
  return pChunk;
}

}  // namespace Corvel3D
