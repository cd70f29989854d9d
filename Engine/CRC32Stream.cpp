#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelStream.h"

#include <memory>

namespace Corvel3D {

uint32_t CRC32Hash::GetHash(Stream* pStream) {
  constexpr size_t BLOCK = 1048576;
  // One shared block buffer, as the hash is only taken on the main thread.
  static const std::unique_ptr<uint8_t[]> s_pBuffer(new uint8_t[BLOCK]);
  uint32_t crc = 0xFFFFFFFFu;
  if (pStream) {
    while (const size_t got = pStream->Read(s_pBuffer.get(), BLOCK))
      crc = Update(crc, s_pBuffer.get(), got);
  }
  return ~crc;
}

}  // namespace Corvel3D
