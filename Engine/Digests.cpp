// MD5 and SHA-256 through OpenSSL's EVP digest interface.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "Engine/CorvelHash.h"

namespace Corvel3D {

void Detail::tDigestContextFree::operator()(evp_md_ctx_st* pContext) const { EVP_MD_CTX_free(pContext); }

namespace {

// A fresh context set up for the digest; a context that cannot be made or set up stays
// empty, and the digest it gives is all zeros.
void Restart(Detail::DigestContext& pContext, const EVP_MD* pDigest) {
  if (!pContext)
    pContext.reset(EVP_MD_CTX_new());
  if (pContext && EVP_DigestInit_ex(pContext.get(), pDigest, nullptr) != 1)
    pContext.reset();
}

void Add(const Detail::DigestContext& pContext, const void* data, size_t size) {
  if (pContext && size > 0)
    EVP_DigestUpdate(pContext.get(), data, size);
}

template <size_t N>
void Finish(const Detail::DigestContext& pContext, std::array<uint8_t, N>& digest) {
  unsigned int length = 0;
  if (!pContext || EVP_DigestFinal_ex(pContext.get(), digest.data(), &length) != 1 || length != N)
    digest.fill(0);
}

}  // namespace

void CMD5Hash::Init() {
  Restart(m_pContext, EVP_md5());
  m_Digest.fill(0);
  m_Words.fill(0);
}

void CMD5Hash::Update(const void* data, size_t size) { Add(m_pContext, data, size); }

void CMD5Hash::Final() {
  Finish(m_pContext, m_Digest);
  for (size_t i = 0; i < m_Words.size(); ++i)
    m_Words[i] = uint32_t(m_Digest[4 * i]) | uint32_t(m_Digest[4 * i + 1]) << 8 | uint32_t(m_Digest[4 * i + 2]) << 16 |
                 uint32_t(m_Digest[4 * i + 3]) << 24;
}

std::string CMD5Hash::GetHexString() const {
  std::string text;
  char digits[3];
  for (uint8_t byte : m_Digest) {
    snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

void CSHA256::Init() {
  Restart(m_pContext, EVP_sha256());
  m_Digest.fill(0);
}

void CSHA256::Update(const void* data, size_t size) { Add(m_pContext, data, size); }

void CSHA256::Final() { Finish(m_pContext, m_Digest); }

std::string CSHA256::GetHexString() const {
  // The digest as four big-endian 64-bit numbers, each as 16 upper-case digits.
  char text[65];
  for (int part = 0; part < 4; ++part) {
    unsigned long long value = 0;
    for (int i = 0; i < 8; ++i)
      value = value << 8 | m_Digest[part * 8 + i];
    snprintf(text + part * 16, 17, "%016llX", value);
  }
  return std::string(text, 64);
}

std::string CSHA256::HashLowerCase(std::string_view text) {
  CSHA256 hash;
  char lower[256];
  while (!text.empty()) {
    const size_t count = std::min(text.size(), sizeof(lower));
    for (size_t i = 0; i < count; ++i)
      lower[i] = char(std::tolower(static_cast<unsigned char>(text[i])));
    hash.Update(lower, count);
    text.remove_prefix(count);
  }
  hash.Final();
  return hash.GetHexString();
}

}  // namespace Corvel3D
