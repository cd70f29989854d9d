#include "RavlinProtocol/Wire.h"

#include <cstring>

namespace RavlinProtocol {

BodyWriter& BodyWriter::Little(uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

BodyWriter& BodyWriter::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

BodyWriter& BodyWriter::F64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return U64(bits);
}

BodyWriter& BodyWriter::SevenBit(uint32_t v) {
  while (v > 127) {
    U8(static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  return U8(static_cast<uint8_t>(v));
}

BodyWriter& BodyWriter::String(std::string_view text) {
  SevenBit(static_cast<uint32_t>(text.size()));
  return Raw(text.data(), text.size());
}

BodyWriter& BodyWriter::Raw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_Bytes.insert(m_Bytes.end(), p, p + size);
  return *this;
}

bool BodyReader::Raw(void* data, size_t size) {
  if (!m_bOk || Remaining() < size)
    return m_bOk = false;
  if (size != 0)
    std::memcpy(data, m_Bytes.data() + m_Position, size);
  m_Position += size;
  return true;
}

bool BodyReader::Skip(size_t size) {
  if (!m_bOk || Remaining() < size)
    return m_bOk = false;
  m_Position += size;
  return true;
}

bool BodyReader::Little(uint64_t& v, size_t bytes) {
  uint8_t buffer[8];
  if (!Raw(buffer, bytes))
    return false;
  v = 0;
  for (size_t i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(buffer[i]) << (8 * i);
  return true;
}

bool BodyReader::U8(uint8_t& v) { return Raw(&v, 1); }

bool BodyReader::Bool(bool& v) {
  uint8_t b;
  if (!U8(b))
    return false;
  v = b != 0;
  return true;
}

#define RAVLIN_READ_LITTLE(Name, Type, Bytes)                                                                          \
  bool BodyReader::Name(Type& v) {                                                                                     \
    uint64_t w;                                                                                                        \
    if (!Little(w, Bytes))                                                                                             \
      return false;                                                                                                    \
    v = static_cast<Type>(w);                                                                                          \
    return true;                                                                                                       \
  }
RAVLIN_READ_LITTLE(U16, uint16_t, 2)
RAVLIN_READ_LITTLE(U32, uint32_t, 4)
RAVLIN_READ_LITTLE(I32, int32_t, 4)
RAVLIN_READ_LITTLE(U64, uint64_t, 8)
#undef RAVLIN_READ_LITTLE

bool BodyReader::F32(float& v) {
  uint32_t bits;
  if (!U32(bits))
    return false;
  std::memcpy(&v, &bits, 4);
  return true;
}

bool BodyReader::F64(double& v) {
  uint64_t bits;
  if (!U64(bits))
    return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

bool BodyReader::SevenBit(uint32_t& v) {
  v = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    uint8_t b;
    if (!U8(b))
      return false;
    v |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0)
      return true;
  }
  return m_bOk = false;
}

bool BodyReader::String(std::string& text) {
  uint32_t length;
  if (!SevenBit(length) || Remaining() < length)
    return m_bOk = false;
  text.assign(reinterpret_cast<const char*>(m_Bytes.data() + m_Position), length);
  m_Position += length;
  return true;
}

std::vector<uint8_t> Frame(uint32_t id, std::span<const uint8_t> body) {
  BodyWriter w;
  w.U32(kMessageMagic).U32(id).Raw(body);
  return w.Take();
}

bool Unframe(std::span<const uint8_t> message, uint32_t& id, std::span<const uint8_t>& body) {
  BodyReader r(message);
  uint32_t magic = 0;
  if (!r.U32(magic) || magic != kMessageMagic || !r.U32(id))
    return false;
  body = r.Rest();
  return true;
}

}  // namespace RavlinProtocol
