#pragma once
// Digests (MD5, SHA-256) and bcrypt password hashing.
// CRC-32 (CRC32Hash) lives with the file system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace Corvel3D {

class Stream;

namespace Detail {
// Frees an OpenSSL digest context (EVP_MD_CTX); OpenSSL's headers stay in the .cpp.
struct tDigestContextFree {
  void operator()(evp_md_ctx_st* pContext) const;
};
using DigestContext = std::unique_ptr<evp_md_ctx_st, tDigestContextFree>;
}  // namespace Detail

// MD5 (RFC 1321), computed by OpenSSL: Init, Update, Final.
class CMD5Hash {
public:
  CMD5Hash() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  // Adds everything from the stream's position to its end, in 1024-byte blocks.
  // Returns the number of bytes added.
  uint64_t UpdateFromStream(Stream* pStream);
  void Final();

  // The 16-byte digest (valid after Final).
  const std::array<uint8_t, 16>& GetDigest() const { return m_Digest; }
  // The digest as the four state words (the digest read as little-endian words).
  const std::array<uint32_t, 4>& GetWords() const { return m_Words; }
  // Lower-case hexadecimal digest.
  std::string GetHexString() const;

private:
  Detail::DigestContext m_pContext;
  std::array<uint8_t, 16> m_Digest{};
  std::array<uint32_t, 4> m_Words{};
};

// SHA-256 (FIPS 180-4), computed by OpenSSL: Init, Update, Final.
class CSHA256 {
public:
  CSHA256() { Init(); }
  void Init();
  void Update(const void* data, size_t size);
  void Final();

  // The 32-byte digest (valid after Final).
  const std::array<uint8_t, 32>& GetDigest() const { return m_Digest; }
  // 64 upper-case hexadecimal digits in digest order.
  std::string GetHexString() const;

  // The download name of a client file: SHA-256 of the lower-cased name, as text.
  static std::string HashLowerCase(std::string_view text);

private:
  Detail::DigestContext m_pContext;
  std::array<uint8_t, 32> m_Digest{};
};

// bcrypt, the Blowfish-based password hash (versions "2" and "2a"), computed by
// libxcrypt.
class BCrypt {
public:
  static constexpr size_t HASH_SIZE = 64;  // output buffer size ("$2a$10$" + 53 + NUL fits)
  static constexpr unsigned DEFAULT_COST = 10;

  // Writes the bcrypt text of key under salt into output (HASH_SIZE bytes), or ":"
  // when the salt is not acceptable.
  static void bcrypt(const char* key, const char* salt, char* output);
  // True when the text is an acceptable salt/hash (version, cost 4..31, 22 salt characters).
  static bool IsValidSalt(const char* salt);
  // Makes a "$2a$NN$" salt from 16 cryptographically random bytes; false when the
  // random generator fails. output receives at least 30 bytes.
  static bool GenerateSalt(char* output, size_t size, unsigned cost = DEFAULT_COST);
};

// A password kept as a bcrypt hash (the plain password is never stored).
struct tStoredPassword {
  size_t m_Length = 0;      // hash length + 1; 0 means no password
  char m_Tag = 0;           // 'b' for bcrypt; 0 when no password
  char m_szHash[255] = {};  // zero-terminated hash text

  bool IsSet() const { return m_Length != 0; }
  void Clear();
};

// Stores a new bcrypt hash of password (cost 10, fresh random salt). An empty or null
// password clears the stored password. False (stored left unchanged) when no random
// salt could be drawn.
bool MakePasswordHash(const char* password, tStoredPassword& stored);

// Checks password against stored = tag followed by the hash text ("b$2a$10$...").
// Comparison takes the same time wherever the texts differ.
bool VerifyPassword(const char* password, const char* stored);
bool VerifyPassword(const char* password, const tStoredPassword& stored);

}  // namespace Corvel3D
