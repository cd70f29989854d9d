#pragma once
// CRC-32 (the reflected polynomial 0xEDB88320 used by zlib and PNG). Names of
// resources, events, commands and network events are keyed by the CRC-32 of
// their lower-cased bytes, which makes those names case-insensitive.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Corvel3D {

class Stream;

class CRC32Hash {
public:
  CRC32Hash() = default;
  explicit CRC32Hash(std::string_view text, bool lowerCase = false) : m_uiHash(GetHash(text, lowerCase)) {}

  uint32_t GetValue() const { return m_uiHash; }
  operator uint32_t() const { return m_uiHash; }

  // Text hash: stops at the end of the view or at the first zero byte,
  // whichever comes first; with lowerCase each byte goes through tolower.
  static uint32_t GetHash(std::string_view text, bool lowerCase = false);
  // Hash of every byte, zero bytes included.
  static uint32_t GetBinaryHash(const void* data, size_t length);
  // Hashes a stream from its current position to its end, reading in blocks of
  // 1 MiB through one shared buffer (main thread only).
  static uint32_t GetHash(Stream* pStream);

  // Incremental form on the raw register: start with 0xFFFFFFFF, feed blocks,
  // complement at the end.
  static uint32_t Update(uint32_t crc, const void* data, size_t length);

private:
  uint32_t m_uiHash = 0;
};

}  // namespace Corvel3D
