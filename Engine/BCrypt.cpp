// bcrypt through libxcrypt: we check the salt by our own rules (versions "2" and "2a")
// and let crypt_rn compute the standard "$2b$" hash, which is the same computation.
#include <crypt.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Engine/CorvelHash.h"

namespace Corvel3D {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kSaltChars = 22;
constexpr size_t kHashChars = 31;
constexpr unsigned kMinCost = 4;
constexpr unsigned kMaxCost = 31;
// Only this many key bytes reach the Blowfish subkeys.
constexpr size_t kKeyBytes = 72;

constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsSaltChar(char ch) { return ch != '\0' && strchr(kAlphabet, ch) != nullptr; }

// "$2$NN$" or "$2a$NN$" (the version character may be anything up to '2') followed by at
// least 22 salt characters.
struct tParsedSalt {
  char minor = 0;
  unsigned cost = 0;
  const char* salt = nullptr;  // the 22 salt characters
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
  for (size_t i = 0; i < kSaltChars; ++i)
    if (!IsSaltChar(p[i]))
      return false;
  parsed.salt = p;
  return true;
}

// The key bytes as "$2b$" reads them: the text and its terminating zero, cycled over the
// first 72 bytes. Version "2a" is exactly that. Version "2" cycles the text without its
// zero, so it is spelled out to 72 bytes, where the zero is never reached; an empty key
// reads as zeros either way.
std::string KeyFor(const char* key, char minor) {
  const size_t length = strnlen(key, kKeyBytes);
  if (minor == 'a' || length == 0)
    return std::string(key, length);
  std::string cycled;
  cycled.reserve(kKeyBytes);
  while (cycled.size() < kKeyBytes)
    cycled.append(key, std::min(length, kKeyBytes - cycled.size()));
  return cycled;
}

}  // namespace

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
  char setting[8 + kSaltChars];
  snprintf(setting, sizeof(setting), "$2b$%2.2u$%.22s", parsed.cost, parsed.salt);
  std::string keyBytes = KeyFor(key, parsed.minor);

  // crypt_data holds the key schedule: on the heap (it is large) and wiped after use.
  auto pData = std::make_unique<crypt_data>();
  const char* pszResult = crypt_rn(keyBytes.c_str(), setting, pData.get(), sizeof(crypt_data));
  // "$2b$NN$" + salt + hash; written back under the version the caller asked for.
  if (pszResult && strlen(pszResult) == 7 + kSaltChars + kHashChars)
    snprintf(output, HASH_SIZE, "$2%s$%s", parsed.minor ? "a" : "", pszResult + 4);
  else
    strcpy(output, ":");
  explicit_bzero(pData.get(), sizeof(crypt_data));
  explicit_bzero(keyBytes.data(), keyBytes.size());
}

bool BCrypt::GenerateSalt(char* output, size_t size, unsigned cost) {
  uint8_t random[kSaltBytes];
  if (size < 8 + kSaltChars || cost < kMinCost || cost > kMaxCost)
    return false;
  if (RAND_bytes(random, int(kSaltBytes)) != 1)
    return false;
  // libxcrypt only encodes the random bytes in bcrypt's alphabet.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const bool ok = crypt_gensalt_rn("$2a$", cost, reinterpret_cast<const char*>(random), int(kSaltBytes), setting,
                                   int(sizeof(setting))) != nullptr &&
                  strlen(setting) == 7 + kSaltChars;
  explicit_bzero(random, sizeof(random));
  if (!ok)
    return false;
  memcpy(output, setting, 7 + kSaltChars + 1);
  return true;
}

}  // namespace Corvel3D
