#pragma once
// Hostile inputs for robustness tests: bodies that are empty, truncated, oversized,
// random, or that announce lengths and counts far beyond what they carry.

#include <cstdint>
#include <random>
#include <vector>

namespace RavlinProtocol {

// A set of hostile bodies for one message, deterministic for a given seed.
std::vector<std::vector<uint8_t>> HostileBodies(uint32_t seed, size_t randomCount = 24);

// Raw ENet payloads that are not valid frames (short, wrong magic).
std::vector<std::vector<uint8_t>> HostileFrames();

}  // namespace RavlinProtocol
