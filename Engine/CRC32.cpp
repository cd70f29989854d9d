// CRC-32 from zlib; the name forms stop at a zero byte and may fold letter case.
#include "Engine/CorvelCRC32.h"

#include <zlib.h>

#include <cctype>
#include <cstring>

namespace Corvel3D {

uint32_t CRC32Hash::Update(uint32_t crc, const void* data, size_t length) {
  // zlib takes and gives the complemented register (and reads no null buffer).
  if (length == 0)
    return crc;
  return ~uint32_t(crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), length));
}

uint32_t CRC32Hash::GetBinaryHash(const void* data, size_t length) {
  return length == 0 ? 0 : uint32_t(crc32_z(0, static_cast<const Bytef*>(data), length));
}

uint32_t CRC32Hash::GetHash(std::string_view text, bool lowerCase) {
  if (!lowerCase) {
    const void* zero = text.empty() ? nullptr : memchr(text.data(), '\0', text.size());
    return GetBinaryHash(text.data(), zero ? size_t(static_cast<const char*>(zero) - text.data()) : text.size());
  }
  // Names are short: fold them through a small buffer, a block at a time, up to a zero byte.
  uLong crc = 0;
  unsigned char lower[128];
  size_t count = 0;
  for (const char ch : text) {
    if (ch == '\0')
      break;
    lower[count++] = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(ch)));
    if (count == sizeof(lower)) {
      crc = crc32_z(crc, lower, count);
      count = 0;
    }
  }
  return count == 0 ? uint32_t(crc) : uint32_t(crc32_z(crc, lower, count));
}

}  // namespace Corvel3D
