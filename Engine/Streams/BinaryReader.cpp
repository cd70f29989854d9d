// The binary encoding, reading side. Input is hostile: every read is bounded
// and a length prefix never makes us allocate more than the stream delivers.

#include <algorithm>
#include <cstring>

#include "Engine/CorvelStream.h"

namespace Corvel3D {

namespace {

// Reads exactly count bytes, however the stream splits them; false when it ends first.
bool ReadFully(Stream* pStream, void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t got = 0; got < count;) {
    const size_t r = pStream->Read(p + got, count - got);
    if (r == 0)
      return false;
    got += r;
  }
  return true;
}

// Reads exactly n bytes into out. The buffer grows with the data actually
// received, so a lying length costs at most one chunk of memory.
template <class Buffer>
bool ReadExactly(Stream* pStream, size_t n, Buffer& out) {
  out.clear();
  if (n == 0)
    return true;
  if (!pStream)
    return false;
  constexpr size_t CHUNK = 64 * 1024;
  // Counts above a page are checked against what is left first (when the
  // stream knows its position); small ones skip that, since measuring the
  // length of a file stream costs seeks.
  constexpr size_t CHECK_ABOVE = 4096;
  if (n > CHECK_ABOVE && pStream->Tell() >= 0 && n > pStream->GetRemaining())
    return false;
  size_t done = 0;
  while (done < n) {
    const size_t step = std::min(n - done, std::max(CHUNK, done));
    out.resize(done + step);
    if (!ReadFully(pStream, out.data() + done, step)) {
      out.clear();
      return false;
    }
    done += step;
  }
  return true;
}

}  // namespace

bool CBinaryReader::Read(void* buffer, size_t count) {
  if (count == 0)
    return true;
  if (!m_pStream || !buffer)
    return false;
  return ReadFully(m_pStream.Get(), buffer, count);
}

bool CBinaryReader::Read(size_t count, std::vector<uint8_t>& out) { return ReadExactly(m_pStream.Get(), count, out); }

bool CBinaryReader::ReadUInt8(uint8_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadInt8(int8_t& value) { return Read(&value, sizeof value); }

bool CBinaryReader::ReadBoolean(bool& value) {
  uint8_t byte;
  if (!ReadUInt8(byte))
    return false;
  value = byte != 0;
  return true;
}

bool CBinaryReader::ReadUInt16(uint16_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadInt16(int16_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadUInt32(uint32_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadInt32(int32_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadUInt64(uint64_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadInt64(int64_t& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadSingle(float& value) { return Read(&value, sizeof value); }
bool CBinaryReader::ReadDouble(double& value) { return Read(&value, sizeof value); }

bool CBinaryReader::ReadVector2D(CVector2D& value) {
  float xy[2];
  if (!Read(xy, sizeof xy))
    return false;
  value = CVector2D(xy[0], xy[1]);
  return true;
}

bool CBinaryReader::ReadVector3D(CVector3D& value) {
  float xyz[3];
  if (!Read(xyz, sizeof xyz))
    return false;
  value = CVector3D(xyz[0], xyz[1], xyz[2]);
  return true;
}

bool CBinaryReader::Read7BitEncodedInt(int* pValue) {
  uint32_t value = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    uint8_t byte;
    if (!ReadUInt8(byte))
      return false;
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) {
      if (pValue)
        *pValue = static_cast<int>(value);
      return true;
    }
  }
  // A sixth byte would be needed.
  return false;
}

bool CBinaryReader::ReadString(std::string& out) {
  out.clear();
  int length;
  if (!Read7BitEncodedInt(&length) || length < 0)
    return false;
  return ReadExactly(m_pStream.Get(), static_cast<size_t>(length), out);
}

std::unique_ptr<char[]> CBinaryReader::ReadString(size_t* pLength) {
  if (pLength)
    *pLength = 0;
  std::string text;
  if (!ReadString(text))
    return nullptr;
  auto pText = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(pText.get(), text.data(), text.size());
  pText[text.size()] = '\0';
  if (pLength)
    *pLength = text.size();
  return pText;
}

bool CBinaryReader::ReadUInt8(uint8_t* values, size_t count) { return Read(values, count); }
bool CBinaryReader::ReadUInt16(uint16_t* values, size_t count) { return Read(values, count * sizeof *values); }
bool CBinaryReader::ReadUInt32(uint32_t* values, size_t count) { return Read(values, count * sizeof *values); }
bool CBinaryReader::ReadInt32(int32_t* values, size_t count) { return Read(values, count * sizeof *values); }
bool CBinaryReader::ReadSingle(float* values, size_t count) { return Read(values, count * sizeof *values); }

bool CBinaryReader::ReadVector3D(CVector3D* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!ReadVector3D(values[i]))
      return false;
  }
  return true;
}

}  // namespace Corvel3D
