// The query request reader on raw datagram bytes.

#include "Network/QueryProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Corvel3D::tQueryRequest request;
  (void)Corvel3D::ParseQueryRequest({data, size}, request);
  return 0;
}
