// Digests over streams.
#include "Engine/CorvelHash.h"
#include "Engine/CorvelStream.h"

namespace Corvel3D {

uint64_t CMD5Hash::UpdateFromStream(Stream* pStream) {
  if (!pStream)
    return 0;
  uint8_t block[1024];
  uint64_t total = 0;
  for (size_t count; (count = pStream->Read(block, sizeof(block))) > 0; total += count)
    Update(block, count);
  return total;
}

}  // namespace Corvel3D
