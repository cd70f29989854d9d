#pragma once
// The compressing half of ENet 1.3's adaptive order-2 range coder, written for speed: the
// output is byte for byte what `enet_range_coder_compress` writes for the same input, so
// any peer decodes it with ENet's range decoder.
//
// ENet keeps each context as a binary tree walked with data-dependent branches, reaches a
// byte's contexts through links from the previous byte's symbols and divides for every coded
// symbol. Here a context is found in a table by the one or two bytes before, its symbols are
// a flat array of (value, count) scanned and updated 16 at a time as vectors, the order-0
// context is a dense table with per-16 sums, the division by a context's total is a
// multiplication by its reciprocal, and the bytes a coded symbol settles go out at once.
// Everything the model decides (its counts, escapes and totals, when it rescales, when its
// symbol pool is exhausted and it starts over) follows ENet's rules exactly, so the coded
// intervals are the same.
//
// Not thread-safe: one coder per host, called under the host lock like ENet's.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <enet/enet.h>

namespace Corvel3D {

class CRangeCoder {
public:
  CRangeCoder();
  ~CRangeCoder();
  CRangeCoder(const CRangeCoder&) = delete;
  CRangeCoder& operator=(const CRangeCoder&) = delete;

  // ENet's compressor contract: codes the bytes of every buffer in turn into outData and
  // returns the coded size, or 0 when there is no input or the coded form would not fit in
  // outLimit bytes (then ENet sends the datagram as it is). inLimit, the total input size,
  // only has to be non-zero, as for ENet's coder. Empty buffers are skipped.
  size_t Compress(const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit, uint8_t* outData, size_t outLimit);

  // The model's memory, kept from call to call (defined with the coder).
  struct tModel;

private:
  std::unique_ptr<tModel> m_pModel;
};

}  // namespace Corvel3D
