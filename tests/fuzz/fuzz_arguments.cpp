// Typed script values as they arrive in network events and element data.

#include "FuzzSupport.h"

#include "Engine/CorvelArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  Corvel3D::Strong<Corvel3D::Stream> pStream = fuzz::Bytes(data, size);
  // A body holds several values one after another.
  for (int i = 0; i < 16; ++i) {
    Corvel3D::CArgument* pValue = Corvel3D::CArgument::ReadTyped(pStream);
    if (pValue == nullptr)
      break;
    pValue->Release();
  }
  return 0;
}
