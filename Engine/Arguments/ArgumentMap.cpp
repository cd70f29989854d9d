// Maps from byte-string keys to values: a 7-bit encoded entry count, then per
// entry the value's type byte, the key as a string and the value's payload.

#include <algorithm>

#include "Engine/Arguments/ArgumentReadDepth.h"
#include "Engine/CorvelArguments.h"
#include "Engine/CorvelContext.h"

namespace Corvel3D {

namespace {
// Entries take at least two bytes each, so a hostile count can never be
// satisfied; do not let it size the table beyond this.
constexpr size_t MAX_RESERVE = 1024;
}  // namespace

CArgumentMap::CArgumentMap(size_t bucketHint) : CArgument(ARGUMENT_MAP) {
  if (bucketHint)
    m_Map.reserve(std::min(bucketHint, MAX_RESERVE));
}

bool CArgumentMap::Read(Stream* pStream) {
  Clear();
  if (!pStream)
    return false;
  CArgumentReadDepth depth;
  if (depth.TooDeep())
    return false;
  CBinaryReader reader(pStream);
  int count;
  // A malformed count reads as an empty map.
  if (!reader.Read7BitEncodedInt(&count))
    return true;
  const uint32_t entries = static_cast<uint32_t>(count);
  m_Map.reserve(std::min<size_t>(entries, MAX_RESERVE));
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t type;
    if (!reader.ReadUInt8(type))
      return false;
    // A key cut short means the entry, and so the map, is damaged.
    std::string key;
    if (!reader.ReadString(key))
      return false;
    CArgument* pValue = Create(type);
    if (!pValue) {
      if (Context* pContext = GetContext())
        pContext->LogWarn("CArgument::Create(%s) - Failed", GetArgumentTypeConstantName(type));
      return false;
    }
    pValue->m_pNetObjectMgr = m_pNetObjectMgr;
    if (!pValue->Read(pStream)) {
      pValue->Release();
      return false;
    }
    Set(key, pValue);
  }
  return true;
}

bool CArgumentMap::GetSize(size_t& out) const {
  size_t size = CBinaryWriter::Get7BitEncodedIntSize(static_cast<int>(m_Map.size()));
  for (const auto& [key, pValue] : m_Map) {
    size_t valueSize = 0;
    if (!pValue->GetSize(valueSize)) {
      out = 0;
      return false;
    }
    size += 1 + CBinaryWriter::GetStringSize(key.size()) + valueSize;
  }
  out = size;
  return true;
}

bool CArgumentMap::Write(Stream* pStream) const {
  if (!pStream || m_Map.size() > static_cast<size_t>(INT32_MAX))
    return false;
  CBinaryWriter writer(pStream);
  if (!writer.Write7BitEncodedInt(static_cast<int>(m_Map.size())))
    return false;
  for (const auto& [key, pValue] : m_Map) {
    if (!writer.WriteUInt8(pValue->m_Type) || !writer.WriteString(key.data(), key.size()) || !pValue->Write(pStream))
      return false;
  }
  return true;
}

CArgument* CArgumentMap::Clone() const {
  auto* pCopy = new CArgumentMap(m_Map.size());
  pCopy->m_pNetObjectMgr = m_pNetObjectMgr;
  for (const auto& [key, pValue] : m_Map) {
    CArgument* pValueCopy = pValue->Clone();
    pCopy->Set(key, pValueCopy ? pValueCopy : MakeUndefinedArgument());
  }
  return pCopy;
}

CArgument* CArgumentMap::Get(std::string_view key) const {
  const auto it = m_Map.find(std::string(key));
  return it == m_Map.end() ? nullptr : it->second.Get();
}

void CArgumentMap::Set(std::string_view key, CArgument* value) {
  if (!value) {
    Remove(key);
    return;
  }
  auto [it, inserted] = m_Map.try_emplace(std::string(key));
  if (inserted || it->second.Get() != value)
    it->second = Strong<CArgument>::Adopt(value);
}

void CArgumentMap::Set(const char* key, CArgument* value) {
  if (key)
    Set(std::string_view(key), value);
  else if (value)
    value->Release();
}

bool CArgumentMap::Remove(std::string_view key) {
  const auto it = m_Map.find(std::string(key));
  if (it == m_Map.end())
    return false;
  Strong<CArgument> pValue = std::move(it->second);
  m_Map.erase(it);
  return true;
}

void CArgumentMap::Clear() {
  Container entries = std::move(m_Map);
  m_Map.clear();
}

}  // namespace Corvel3D
