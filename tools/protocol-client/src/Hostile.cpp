#include "RavlinProtocol/Hostile.h"

#include "RavlinProtocol/Wire.h"

namespace RavlinProtocol {

std::vector<std::vector<uint8_t>> HostileBodies(uint32_t seed, size_t randomCount) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> bodies;
  bodies.push_back({});
  for (size_t n = 1; n <= 16; ++n)
    bodies.push_back(std::vector<uint8_t>(n, 0x00));
  for (size_t n = 1; n <= 16; ++n)
    bodies.push_back(std::vector<uint8_t>(n, 0xFF));
  // Counts and lengths that promise far more than follows.
  bodies.push_back(BodyWriter().U16(0xFFFF).Take());
  bodies.push_back(BodyWriter().U32(0xFFFFFFFF).Take());
  bodies.push_back(BodyWriter().U32(4096).Take());
  bodies.push_back(BodyWriter().U32(4097).Raw(std::vector<uint8_t>(4097, 'a')).Take());
  bodies.push_back(BodyWriter().SevenBit(0x7FFFFFFF).Take());
  bodies.push_back(BodyWriter().U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x01).Take());
  bodies.push_back(BodyWriter().U16(1).U16(0xFFFF).U32(0).I32(1).Take());
  bodies.push_back(BodyWriter().U16(1).U16(0).Take());
  bodies.push_back(BodyWriter().U16(2).U16(8).U32(0).I32(-1).Take());
  bodies.push_back(BodyWriter().I32(-1).I32(0x7FFFFFFF).Take());
  // Oversized: far more than any message needs.
  bodies.push_back(std::vector<uint8_t>(70000, 0xFF));
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(1, 300);
  for (size_t i = 0; i < randomCount; ++i) {
    std::vector<uint8_t> body(length(rng));
    for (uint8_t& b : body)
      b = static_cast<uint8_t>(byte(rng));
    bodies.push_back(std::move(body));
  }
  return bodies;
}

std::vector<std::vector<uint8_t>> HostileFrames() {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> header = Frame(1);
  for (size_t n = 0; n < header.size(); ++n)
    frames.emplace_back(header.begin(), header.begin() + static_cast<long>(n));
  frames.push_back({0x03, 0x34, 0x52, 0x54, 1, 0, 0, 0});
  frames.push_back({0x54, 0x52, 0x34, 0x02, 1, 0, 0, 0});
  frames.push_back(std::vector<uint8_t>(64, 0xFF));
  return frames;
}

}  // namespace RavlinProtocol
