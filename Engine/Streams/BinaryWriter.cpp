// The binary encoding, writing side: little-endian numbers without padding,
// 7-bit encoded lengths, strings without terminator.

#include <bit>
#include <climits>
#include <cstring>

#include "Engine/CorvelStream.h"

namespace Corvel3D {

static_assert(std::endian::native == std::endian::little, "the binary encoding is written as in memory");

bool CBinaryWriter::Write(const void* data, size_t count) {
  if (count == 0)
    return true;
  return m_pStream && data && m_pStream->Write(data, count) == count;
}

bool CBinaryWriter::WriteUInt8(uint8_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteInt8(int8_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteBoolean(bool value) { return WriteUInt8(value ? 1 : 0); }
bool CBinaryWriter::WriteUInt16(uint16_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteInt16(int16_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteUInt32(uint32_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteInt32(int32_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteUInt64(uint64_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteInt64(int64_t value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteSingle(float value) { return Write(&value, sizeof value); }
bool CBinaryWriter::WriteDouble(double value) { return Write(&value, sizeof value); }

bool CBinaryWriter::WriteVector2D(const CVector2D& value) {
  const float xy[2] = {value.x, value.y};
  return Write(xy, sizeof xy);
}

bool CBinaryWriter::WriteVector3D(const CVector3D& value) {
  const float xyz[3] = {value.x, value.y, value.z};
  return Write(xyz, sizeof xyz);
}

bool CBinaryWriter::Write7BitEncodedInt(int value) {
  uint8_t bytes[5];
  size_t n = 0;
  uint32_t v = static_cast<uint32_t>(value);
  while (v > 0x7F) {
    bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  bytes[n++] = static_cast<uint8_t>(v);
  return Write(bytes, n);
}

bool CBinaryWriter::WriteString(const char* text, size_t length) {
  if (!text || length == 0)
    return WriteUInt8(0);
  // A longer prefix would read back as a negative length.
  if (length > static_cast<size_t>(INT32_MAX))
    return false;
  return Write7BitEncodedInt(static_cast<int>(length)) && Write(text, length);
}

bool CBinaryWriter::WriteString(const char* text) { return WriteString(text, text ? std::strlen(text) : 0); }

bool CBinaryWriter::WriteUInt8(const uint8_t* values, size_t count) { return Write(values, count); }
bool CBinaryWriter::WriteUInt16(const uint16_t* values, size_t count) { return Write(values, count * sizeof *values); }
bool CBinaryWriter::WriteUInt32(const uint32_t* values, size_t count) { return Write(values, count * sizeof *values); }
bool CBinaryWriter::WriteInt32(const int32_t* values, size_t count) { return Write(values, count * sizeof *values); }
bool CBinaryWriter::WriteSingle(const float* values, size_t count) { return Write(values, count * sizeof *values); }

bool CBinaryWriter::WriteVector3D(const CVector3D* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!WriteVector3D(values[i]))
      return false;
  }
  return true;
}

size_t CBinaryWriter::Get7BitEncodedIntSize(int value) {
  uint32_t v = static_cast<uint32_t>(value);
  size_t n = 1;
  while (v > 0x7F) {
    v >>= 7;
    ++n;
  }
  return n;
}

size_t CBinaryWriter::GetStringSize(size_t length) {
  return Get7BitEncodedIntSize(static_cast<int>(static_cast<uint32_t>(length))) + length;
}

}  // namespace Corvel3D
