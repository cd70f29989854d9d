#pragma once
// Wire encoding of the game protocol, written independently of the server's streams:
// little-endian numbers, strings as a 7-bit length followed by the bytes, and the
// message frame (magic, 32-bit id, body).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RavlinProtocol {

inline constexpr uint32_t kMessageMagic = 0x54523402;
inline constexpr size_t kHeaderSize = 8;

class BodyWriter {
public:
  BodyWriter& U8(uint8_t v) { return Raw(&v, 1); }
  BodyWriter& Bool(bool v) { return U8(v ? 1 : 0); }
  BodyWriter& U16(uint16_t v) { return Little(v, 2); }
  BodyWriter& U32(uint32_t v) { return Little(v, 4); }
  BodyWriter& I32(int32_t v) { return Little(static_cast<uint32_t>(v), 4); }
  BodyWriter& U64(uint64_t v) { return Little(v, 8); }
  BodyWriter& F32(float v);
  BodyWriter& F64(double v);
  BodyWriter& SevenBit(uint32_t v);
  BodyWriter& String(std::string_view text);
  BodyWriter& Raw(const void* data, size_t size);
  BodyWriter& Raw(std::span<const uint8_t> bytes) { return Raw(bytes.data(), bytes.size()); }

  const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
  std::vector<uint8_t> Take() { return std::move(m_Bytes); }
  size_t Size() const { return m_Bytes.size(); }

private:
  BodyWriter& Little(uint64_t v, int bytes);
  std::vector<uint8_t> m_Bytes;
};

// Bounds-checked reader. The first failed read sets the reader bad; later reads fail too.
class BodyReader {
public:
  explicit BodyReader(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}

  bool U8(uint8_t& v);
  bool Bool(bool& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool I32(int32_t& v);
  bool U64(uint64_t& v);
  bool F32(float& v);
  bool F64(double& v);
  bool SevenBit(uint32_t& v);
  bool String(std::string& text);
  bool Raw(void* data, size_t size);
  bool Skip(size_t size);

  size_t Remaining() const { return m_Bytes.size() - m_Position; }
  size_t Position() const { return m_Position; }
  bool Ok() const { return m_bOk; }
  std::span<const uint8_t> Rest() const { return m_Bytes.subspan(m_Position); }

private:
  bool Little(uint64_t& v, size_t bytes);
  std::span<const uint8_t> m_Bytes;
  size_t m_Position = 0;
  bool m_bOk = true;
};

// magic, id, body.
std::vector<uint8_t> Frame(uint32_t id, std::span<const uint8_t> body = {});
// Splits a received message; false when shorter than the header or the magic differs.
bool Unframe(std::span<const uint8_t> message, uint32_t& id, std::span<const uint8_t>& body);

}  // namespace RavlinProtocol
