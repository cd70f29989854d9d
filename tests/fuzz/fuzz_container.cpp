// The element container reader (binary chunks, zlib, PNG texture levels) with its XML fallback.

#include "FuzzSupport.h"

#include "Engine/CorvelHBF.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  (void)Corvel3D::CElementChunk::Load(fuzz::Bytes(data, size));
  return 0;
}
