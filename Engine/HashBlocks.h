#pragma once
// The 64-byte block framing that MD5 and SHA-256 share: buffering input into
// whole blocks, and the final padding (0x80, zeros, the bit length in 8 bytes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace Corvel3D::HashBlocks {

inline constexpr size_t BLOCK_SIZE = 64;

// Adds size bytes to a digest that has taken `length` bytes so far: completes the
// unfinished block in `buffer`, hands every whole block to transform and keeps
// the rest in `buffer`. `length` grows by size.
template <class Transform>
void Add(uint8_t (&buffer)[BLOCK_SIZE], uint64_t& length, const void* data, size_t size, Transform&& transform) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const size_t used = length % BLOCK_SIZE;
  length += size;
  if (used) {
    const size_t take = std::min(size, BLOCK_SIZE - used);
    memcpy(buffer + used, bytes, take);
    bytes += take;
    size -= take;
    if (used + take < BLOCK_SIZE)
      return;
    transform(buffer);
  }
  for (; size >= BLOCK_SIZE; bytes += BLOCK_SIZE, size -= BLOCK_SIZE)
    transform(bytes);
  if (size)
    memcpy(buffer, bytes, size);
}

// Writes the padding that ends a message of `length` bytes into padding and
// returns its size: 0x80, zeros up to 56 bytes into a block, then the length in
// bits, least significant byte first unless bigEndian.
inline size_t MakePadding(uint64_t length, bool bigEndian, uint8_t (&padding)[72]) {
  const uint64_t bits = length * 8;
  std::fill(std::begin(padding), std::end(padding), uint8_t(0));
  padding[0] = 0x80;
  const size_t used = length % BLOCK_SIZE;
  const size_t padLength = (used < 56 ? 56 : 120) - used;
  for (int i = 0; i < 8; ++i)
    padding[padLength + i] = uint8_t(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
  return padLength + 8;
}

} // namespace Corvel3D::HashBlocks
