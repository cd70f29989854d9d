// The data block shared by element and client records: uint16 entry count, then per
// entry the key as a string, the value's type code and its payload.

#include <limits>

#include "Multiplayer/CNetObjectMgr.h"

using namespace Corvel3D;

namespace {

bool HasWireForm(const CArgument* pValue) {
  size_t size;
  return pValue && pValue->GetSize(size);
}

}  // namespace

bool CNetObjectMgr::WriteDataEntry(Stream* pStream, std::string_view key, const CArgument* pValue) {
  CBinaryWriter writer(pStream);
  if (!pValue || pValue->GetType() == ARGUMENT_NIL)
    return writer.WriteString(key) && writer.WriteUInt8(ARGUMENT_NIL);
  if (!HasWireForm(pValue))
    return false;
  return writer.WriteString(key) && writer.WriteUInt8(pValue->GetType()) && pValue->Write(pStream);
}

bool CNetObjectMgr::WriteData(const CArgumentMap& data, Stream* pStream) {
  // Values without a wire form (functions, plain objects) cannot travel; they are
  // left out so that the block stays readable.
  size_t count = 0;
  for (const auto& [key, pValue] : data)
    count += HasWireForm(pValue.Get()) ? 1 : 0;
  const bool complete = count == data.GetCount() && count <= std::numeric_limits<uint16_t>::max();
  if (count > std::numeric_limits<uint16_t>::max())
    count = std::numeric_limits<uint16_t>::max();

  CBinaryWriter writer(pStream);
  if (!writer.WriteUInt16(static_cast<uint16_t>(count)))
    return false;
  size_t written = 0;
  for (const auto& [key, pValue] : data) {
    if (written == count)
      break;
    if (!HasWireForm(pValue.Get()))
      continue;
    if (!WriteDataEntry(pStream, key, pValue.Get()))
      return false;
    ++written;
  }
  return complete;
}

bool CNetObjectMgr::ReadData(CArgumentMap& data, Stream* pStream) {
  CBinaryReader reader(pStream);
  uint16_t count;
  if (!reader.ReadUInt16(count))
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    std::string key;
    uint8_t type;
    if (!reader.ReadString(key) || !reader.ReadUInt8(type))
      return false;
    if (type == ARGUMENT_NIL) {
      data.Remove(key);
      continue;
    }
    Strong<CArgument> pValue;
    if (type == ARGUMENT_NETOBJECT)
      pValue = Strong<CArgument>::Adopt(new CArgumentNetObject(nullptr, INVALID_NETWORK_ID, this));
    else
      pValue = Strong<CArgument>::Adopt(CArgument::Create(type));
    if (!pValue)
      return false;
    pValue->m_pNetObjectMgr = this;
    if (!pValue->Read(pStream))
      return false;
    data.Set(key, pValue.Detach());
  }
  return true;
}

bool CNetObjectMgr::SetData(CArgumentMap& data, const char* key, const CArgument* pValue) {
  if (!key)
    return false;
  if (!pValue || pValue->GetType() == ARGUMENT_NIL) {
    data.Remove(key);
    return true;
  }
  CArgument* pCopy = pValue->Clone();
  if (!pCopy)
    return false;
  data.Set(key, pCopy);
  return true;
}
