// bcrypt: the Blowfish-based password hash with its expensive key schedule.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "Engine/BCryptTables.h"
#include "Engine/CorvelHash.h"

namespace Corvel3D {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kSaltChars = 22;
constexpr size_t kCipherWords = 6;   // "OrpheanBeholderScryDoubt"
constexpr size_t kHashBytes = 23;    // the last byte of the ciphertext is not encoded
constexpr unsigned kMinCost = 4;
constexpr unsigned kMaxCost = 31;

constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int DecodeChar(char ch) {
  const char* found = ch ? strchr(kAlphabet, ch) : nullptr;
  return found ? int(found - kAlphabet) : -1;
}

// bcrypt's base-64: 3 bytes to 4 characters, most significant bits first, no padding.
void EncodeBase64(char* out, const uint8_t* data, size_t length) {
  size_t i = 0;
  while (i < length) {
    unsigned c1 = data[i++];
    *out++ = kAlphabet[c1 >> 2];
    c1 = (c1 & 0x03) << 4;
    if (i >= length) {
      *out++ = kAlphabet[c1];
      break;
    }
    unsigned c2 = data[i++];
    *out++ = kAlphabet[c1 | (c2 >> 4)];
    c1 = (c2 & 0x0f) << 2;
    if (i >= length) {
      *out++ = kAlphabet[c1];
      break;
    }
    c2 = data[i++];
    *out++ = kAlphabet[c1 | (c2 >> 6)];
    *out++ = kAlphabet[c2 & 0x3f];
  }
  *out = '\0';
}

// Decodes exactly kSaltBytes bytes from kSaltChars characters; false on a foreign character.
bool DecodeSalt(uint8_t* out, const char* text) {
  uint32_t bits = 0;
  int count = 0;
  size_t written = 0;
  for (size_t i = 0; i < kSaltChars && written < kSaltBytes; ++i) {
    int value = DecodeChar(text[i]);
    if (value < 0)
      return false;
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out[written++] = uint8_t(bits >> count);
    }
  }
  return written == kSaltBytes;
}

// Parses "$2$NN$" or "$2a$NN$" followed by at least 22 salt characters.
struct tParsedSalt {
  char minor = 0;
  unsigned cost = 0;
  uint8_t salt[kSaltBytes]{};
};

bool ParseSalt(const char* text, tParsedSalt& parsed) {
  if (!text || text[0] != '$' || text[1] == '\0' || text[1] > '2')
    return false;
  const char* p = text + 2;
  if (p[0] == 'a' && p[1] == '$') {
    parsed.minor = 'a';
    p += 2;
  } else if (p[0] == '$') {
    parsed.minor = 0;
    p += 1;
  } else {
    return false;
  }
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || p[2] != '$')
    return false;
  parsed.cost = unsigned(p[0] - '0') * 10 + unsigned(p[1] - '0');
  if (parsed.cost < kMinCost || parsed.cost > kMaxCost)
    return false;
  p += 3;
  if (strnlen(p, kSaltChars) < kSaltChars)
    return false;
  return DecodeSalt(parsed.salt, p);
}

// Reads the next 32-bit big-endian word from data, wrapping around at its end.
uint32_t StreamToWord(const uint8_t* data, size_t length, size_t& position) {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    if (position >= length)
      position = 0;
    word = (word << 8) | data[position++];
  }
  return word;
}

inline uint32_t Feistel(const BCrypt::blf_ctx* c, uint32_t x) {
  return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 0xff]) ^ c->S[2][(x >> 8) & 0xff]) + c->S[3][x & 0xff];
}

// Re-keys P and S by enciphering a running block, optionally mixed with salt data.
void RekeyState(BCrypt::blf_ctx* c, const uint8_t* data, size_t dataLength) {
  size_t position = 0;
  uint32_t left = 0, right = 0;
  auto next = [&](uint32_t& a, uint32_t& b) {
    if (data) {
      left ^= StreamToWord(data, dataLength, position);
      right ^= StreamToWord(data, dataLength, position);
    }
    BCrypt::Blowfish_encipher(c, &left, &right);
    a = left;
    b = right;
  };
  for (int i = 0; i < 18; i += 2)
    next(c->P[i], c->P[i + 1]);
  for (auto& box : c->S)
    for (int k = 0; k < 256; k += 2)
      next(box[k], box[k + 1]);
}

void XorKeyIntoP(BCrypt::blf_ctx* c, const uint8_t* key, size_t keyLength) {
  size_t position = 0;
  for (uint32_t& subkey : c->P)
    subkey ^= StreamToWord(key, keyLength, position);
}

} // namespace

void BCrypt::Blowfish_encipher(const blf_ctx* c, uint32_t* xl, uint32_t* xr) {
  uint32_t left = *xl ^ c->P[0];
  uint32_t right = *xr;
  for (int round = 1; round <= 16; round += 2) {
    right ^= Feistel(c, left) ^ c->P[round];
    left ^= Feistel(c, right) ^ c->P[round + 1];
  }
  *xl = right ^ c->P[17];
  *xr = left;
}

void BCrypt::Blowfish_initstate(blf_ctx* c) {
  memcpy(c->P, BlowfishTables::kInitialP, sizeof(c->P));
  memcpy(c->S, BlowfishTables::kInitialS, sizeof(c->S));
}

void BCrypt::Blowfish_expand0state(blf_ctx* c, const uint8_t* key, size_t keyLength) {
  XorKeyIntoP(c, key, keyLength);
  RekeyState(c, nullptr, 0);
}

void BCrypt::Blowfish_expandstate(blf_ctx* c, const uint8_t* data, size_t dataLength, const uint8_t* key,
                                  size_t keyLength) {
  XorKeyIntoP(c, key, keyLength);
  RekeyState(c, data, dataLength);
}

bool BCrypt::IsValidSalt(const char* salt) {
  tParsedSalt parsed;
  return ParseSalt(salt, parsed);
}

void BCrypt::bcrypt(const char* key, const char* salt, char* output) {
  tParsedSalt parsed;
  if (!key || !ParseSalt(salt, parsed)) {
    strcpy(output, ":");
    return;
  }

  // Version "2a" hashes the terminating zero as well. Only the first 72 key bytes
  // can reach the 18 subkeys; the length is never narrowed.
  const uint8_t* keyBytes = reinterpret_cast<const uint8_t*>(key);
  size_t keyLength = strlen(key) + (parsed.minor == 'a' ? 1 : 0);
  static const uint8_t kEmpty = 0;
  if (keyLength == 0)
    keyBytes = &kEmpty;  // version "2" with an empty key: one zero byte, as the C text is read
  size_t effectiveKeyLength = keyLength ? keyLength : 1;

  blf_ctx state;
  Blowfish_initstate(&state);
  Blowfish_expandstate(&state, parsed.salt, kSaltBytes, keyBytes, effectiveKeyLength);
  const uint64_t rounds = uint64_t(1) << parsed.cost;
  for (uint64_t i = 0; i < rounds; ++i) {
    Blowfish_expand0state(&state, keyBytes, effectiveKeyLength);
    Blowfish_expand0state(&state, parsed.salt, kSaltBytes);
  }

  static const char kMagic[] = "OrpheanBeholderScryDoubt";
  uint32_t cipher[kCipherWords];
  size_t position = 0;
  for (uint32_t& word : cipher)
    word = StreamToWord(reinterpret_cast<const uint8_t*>(kMagic), 4 * kCipherWords, position);
  for (int i = 0; i < 64; ++i)
    for (size_t k = 0; k < kCipherWords; k += 2)
      Blowfish_encipher(&state, &cipher[k], &cipher[k + 1]);

  uint8_t cipherBytes[4 * kCipherWords];
  for (size_t i = 0; i < kCipherWords; ++i)
    for (int b = 0; b < 4; ++b)
      cipherBytes[i * 4 + size_t(b)] = uint8_t(cipher[i] >> (24 - 8 * b));

  char* out = output;
  *out++ = '$';
  *out++ = '2';
  if (parsed.minor)
    *out++ = parsed.minor;
  *out++ = '$';
  snprintf(out, 4, "%2.2u$", parsed.cost);
  out += 3;
  EncodeBase64(out, parsed.salt, kSaltBytes);
  out += kSaltChars;
  EncodeBase64(out, cipherBytes, kHashBytes);

  explicit_bzero(&state, sizeof(state));
  explicit_bzero(cipherBytes, sizeof(cipherBytes));
}

bool BCrypt::GenerateSalt(char* output, size_t size, unsigned cost) {
  uint8_t random[kSaltBytes];
  if (size < 8 + kSaltChars || cost < kMinCost || cost > kMaxCost)
    return false;
  if (RAND_bytes(random, int(kSaltBytes)) != 1)
    return false;
  snprintf(output, size, "$2a$%2.2u$", cost);
  EncodeBase64(output + 7, random, kSaltBytes);
  return true;
}

} // namespace Corvel3D
