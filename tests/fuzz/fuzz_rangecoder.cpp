// Our range coder against ENet's on the same input: the coded bytes, and whether the
// output fits its limit, must be the same. The first two bytes choose the output limit
// and where the input is split into a second buffer (both non-empty, since ENet's coder
// reads past an empty buffer after the first).

#include "Network/RangeCoder.h"

#include <enet/enet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  static Corvel3D::CRangeCoder s_Ours;
  static void* s_pENet = enet_range_coder_create();
  const size_t limitChoice = data[0];
  const size_t splitChoice = data[1];
  std::vector<std::uint8_t> input(data + 2, data + size);
  const size_t split = 1 + splitChoice % input.size();
  ENetBuffer buffers[2] = {{input.data(), split}, {input.data() + split, input.size() - split}};
  const size_t count = split < input.size() ? 2 : 1;
  // From a quarter of the input up to the input's size plus a little.
  const size_t limit = input.size() / 4 + (limitChoice * (input.size() + 16)) / 255;
  std::vector<std::uint8_t> ours(limit + 1, 0xA5), theirs(limit + 1, 0xA5);
  const size_t oursSize = s_Ours.Compress(buffers, count, input.size(), ours.data(), limit);
  const size_t theirsSize = enet_range_coder_compress(s_pENet, buffers, count, input.size(), theirs.data(), limit);
  if (oursSize != theirsSize || (oursSize != 0 && std::memcmp(ours.data(), theirs.data(), oursSize) != 0))
    std::abort();
  if (ours[limit] != 0xA5)  // nothing written past the limit
    std::abort();
  return 0;
}
