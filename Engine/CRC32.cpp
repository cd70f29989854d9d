#include "Engine/CorvelCRC32.h"

#include <array>
#include <cctype>

namespace Corvel3D {
namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> g_CRCTable = MakeTable();

inline uint32_t Step(uint32_t crc, uint8_t byte) {
  return g_CRCTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

} // namespace

uint32_t CRC32Hash::Update(uint32_t crc, const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i)
    crc = Step(crc, p[i]);
  return crc;
}

uint32_t CRC32Hash::GetBinaryHash(const void* data, size_t length) {
  return ~Update(0xFFFFFFFFu, data, length);
}

uint32_t CRC32Hash::GetHash(std::string_view text, bool lowerCase) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    if (ch == '\0')
      break;
    auto byte = static_cast<unsigned char>(ch);
    if (lowerCase)
      byte = static_cast<unsigned char>(std::tolower(byte));
    crc = Step(crc, byte);
  }
  return ~crc;
}

} // namespace Corvel3D
