// SHA-256 as in FIPS 180-4.
#include <cctype>
#include <cstdio>

#include "Engine/CorvelHash.h"
#include "Engine/HashBlocks.h"

namespace Corvel3D {

namespace {

constexpr uint32_t kRound[64] = {
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be from 1 to 31: with 0 the left shift would be by the full 32 bits, which is undefined.
// The calls here use 2 to 25.
inline uint32_t RotateRight(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

} // namespace

// Resets state, length and digest, so an object can hash another message after Final.
void CSHA256::Init() {
  m_State = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  m_ullLength = 0;
  m_Digest = {};
}

void CSHA256::Transform(const uint8_t* block) {
  uint32_t w[64];
  // Assembles big-endian words by shifting, whatever the host's byte order: bytes 01 02 03 04
  // become 0x01020304.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
           uint32_t(block[i * 4 + 3]);
  // Starts at 16 because each new word reaches back 16 places; the first one uses w[0], w[1], w[9]
  // and w[14].
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }

  uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
  uint32_t e = m_State[4], f = m_State[5], g = m_State[6], h = m_State[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    uint32_t choose = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choose + kRound[i] + w[i];
    uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, and t1 and t2 were computed from the old values.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the state rather than assigned, modulo 2^32, so each block's result depends on all
  // blocks before it.
  m_State[0] += a;
  m_State[1] += b;
  m_State[2] += c;
  m_State[3] += d;
  m_State[4] += e;
  m_State[5] += f;
  m_State[6] += g;
  m_State[7] += h;
}

void CSHA256::Update(const void* data, size_t size) {
  HashBlocks::Add(m_Buffer, m_ullLength, data, size, [this](const uint8_t* block) { Transform(block); });
}

void CSHA256::Final() {
  // The longest padding is 64 bytes plus the 8-byte length: a message of 56 bytes needs all 72,
  // one of 55 only 9.
  uint8_t padding[72];
  // MakePadding is evaluated before Update starts, so it sees the message length without the
  // padding.
  Update(padding, HashBlocks::MakePadding(m_ullLength, true, padding));
  // Writes each word's highest byte first: byte 5 comes from word 1, shifted right by 16.
  for (int i = 0; i < 32; ++i)
    m_Digest[i] = uint8_t(m_State[i / 4] >> (24 - 8 * (i % 4)));
}

std::string CSHA256::GetHexString() const {
  // The digest as four big-endian 64-bit numbers, each as 16 upper-case digits.
  char text[65];
  for (int part = 0; part < 4; ++part) {
    unsigned long long value = 0;
    for (int i = 0; i < 8; ++i)
      value = value << 8 | m_Digest[part * 8 + i];
    // The size 17 includes the terminator, which the next part overwrites; the last one lands in
    // text[64].
    snprintf(text + part * 16, 17, "%016llX", value);
  }
  return std::string(text, 64);
}

// Texts that differ only in letter case give the same hash. The hexadecimal result itself is in
// upper case.
std::string CSHA256::HashLowerCase(std::string_view text) {
  CSHA256 hash;
  for (char ch : text) {
    uint8_t lower = uint8_t(tolower(static_cast<unsigned char>(ch)));
    hash.Update(&lower, 1);
  }
  hash.Final();
  return hash.GetHexString();
}

} // namespace Corvel3D
