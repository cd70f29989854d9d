// Stored password hashes: making them with a fresh random salt and verifying them.
#include <cstring>

#include "Engine/CorvelHash.h"

namespace Corvel3D {

namespace {
// Marks a stored password as a bcrypt hash. MakePasswordHash fills the tag and hash text, and
// VerifyPassword checks the tag, hashes the candidate with the salt inside the stored text and
// compares the results.
constexpr char kBCryptTag = 'b';
}

void tStoredPassword::Clear() {
  m_Length = 0;
  m_Tag = 0;
  memset(m_szHash, 0, sizeof(m_szHash));
}

bool MakePasswordHash(const char* password, tStoredPassword& stored) {
  // An empty password removes the stored one and counts as success.
  if (!password || !*password) {
    stored.Clear();
    return true;
  }
  char salt[32];
  if (!BCrypt::GenerateSalt(salt, sizeof(salt), BCrypt::DEFAULT_COST))
    return false;  // keep the previous password
  char hash[BCrypt::HASH_SIZE];
  BCrypt::bcrypt(password, salt, hash);
  size_t length = strlen(hash);
  if (length >= sizeof(stored.m_szHash))
    return false;
  // Nothing in stored changes before this point, so the earlier failures keep its old content.
  // Clearing first also zeroes the tail behind a shorter hash.
  stored.Clear();
  memcpy(stored.m_szHash, hash, length + 1);
  stored.m_Tag = kBCryptTag;
  // One more than the text length: a 60-character hash gives 61.
  stored.m_Length = length + 1;
  explicit_bzero(hash, sizeof(hash));
  return true;
}

bool VerifyPassword(const char* password, const char* stored) {
  if (!stored || stored[0] != kBCryptTag)
    return false;
  const char* hashText = stored + 1;
  if (!BCrypt::IsValidSalt(hashText) || !password)
    return false;

  char computed[BCrypt::HASH_SIZE];
  // The full hash serves as the salt argument because its version, cost and salt come first. A
  // failed computation yields ":", which cannot equal a text starting with '$'.
  BCrypt::bcrypt(password, hashText, computed);

  // Visit every position of the longer text so the time does not tell where they differ.
  size_t storedLength = strnlen(hashText, 254);
  size_t computedLength = strlen(computed);
  size_t longest = storedLength > computedLength ? storedLength : computedLength;
  // Starts at 1 if the lengths differ, and OR never clears a bit, so later matches cannot hide a
  // mismatch.
  unsigned difference = storedLength != computedLength;
  for (size_t i = 0; i < longest; ++i) {
    unsigned char a = i < storedLength ? static_cast<unsigned char>(hashText[i]) : 0;
    unsigned char b = i < computedLength ? static_cast<unsigned char>(computed[i]) : 0;
    difference |= unsigned(a ^ b);
  }
  explicit_bzero(computed, sizeof(computed));
  return difference == 0;
}

bool VerifyPassword(const char* password, const tStoredPassword& stored) {
  if (!stored.IsSet())
    return false;
  char text[1 + sizeof(stored.m_szHash)];
  text[0] = stored.m_Tag;
  memcpy(text + 1, stored.m_szHash, sizeof(stored.m_szHash));
  // Ends the text even if the stored array has no terminator.
  text[sizeof(text) - 1] = '\0';
  return VerifyPassword(password, text);
}

}  // namespace Corvel3D
