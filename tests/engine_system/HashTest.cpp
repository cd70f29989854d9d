#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Engine/CorvelHash.h"
#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

struct tDigestCase {
  std::string input;
  const char* md5;
  const char* sha256;
};

std::string MD5Of(const std::string& text) {
  CMD5Hash hash;
  hash.Update(text.data(), text.size());
  hash.Final();
  return hash.GetHexString();
}

std::string SHA256Of(const std::string& text) {
  CSHA256 hash;
  hash.Update(text.data(), text.size());
  hash.Final();
  return hash.GetHexString();
}

std::string ToHex(const unsigned char* data, size_t size, bool upper) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    snprintf(digits, sizeof(digits), upper ? "%02X" : "%02x", data[i]);
    text += digits;
  }
  return text;
}

std::string OpenSSLDigest(const EVP_MD* md, const std::string& data, bool upper) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return ToHex(out, length, upper);
}

}  // namespace

TEST(Digests, PublishedVectors) {
  const tDigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    if (c.md5) {
      EXPECT_EQ(MD5Of(c.input), c.md5);
    }
    if (c.sha256) {
      EXPECT_EQ(SHA256Of(c.input), c.sha256);
    }
  }
}

// Every length around the block and padding boundaries, fed in uneven pieces,
// must agree with OpenSSL.
TEST(Digests, AgreeWithOpenSSLForAllLengthsAndSplits) {
  std::mt19937 random(1234);
  for (size_t length = 0; length < 300; ++length) {
    std::string data(length, '\0');
    for (char& ch : data)
      ch = char(random());
    CMD5Hash md5;
    CSHA256 sha;
    size_t position = 0;
    while (position < length) {
      size_t piece = std::min<size_t>(length - position, 1 + random() % 70);
      md5.Update(data.data() + position, piece);
      sha.Update(data.data() + position, piece);
      position += piece;
    }
    md5.Final();
    sha.Final();
    SCOPED_TRACE(length);
    ASSERT_EQ(md5.GetHexString(), OpenSSLDigest(EVP_md5(), data, false));
    ASSERT_EQ(sha.GetHexString(), OpenSSLDigest(EVP_sha256(), data, true));
  }
}

TEST(Digests, MD5WordsAreTheDigestAsLittleEndianWords) {
  CMD5Hash hash;
  hash.Update("abc", 3);
  hash.Final();
  // 900150983cd24fb0d6963f7d28e17f72
  const std::array<uint32_t, 4> expected = {0x98500190, 0xb04fd23c, 0x7d3f96d6, 0x727fe128};
  EXPECT_EQ(hash.GetWords(), expected);
  EXPECT_EQ(hash.GetDigest()[0], 0x90);
  EXPECT_EQ(hash.GetDigest()[15], 0x72);
}

TEST(Digests, InitRestartsAHash) {
  CSHA256 sha;
  sha.Update("garbage", 7);
  sha.Init();
  sha.Update("abc", 3);
  sha.Final();
  EXPECT_EQ(sha.GetHexString(), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  CMD5Hash md5;
  md5.Update("garbage", 7);
  md5.Init();
  md5.Final();
  EXPECT_EQ(md5.GetHexString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digests, DownloadNameIgnoresLetterCase) {
  EXPECT_EQ(CSHA256::HashLowerCase("Client/Script.JS"), CSHA256::HashLowerCase("client/script.js"));
  EXPECT_EQ(CSHA256::HashLowerCase("ABC"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_NE(CSHA256::HashLowerCase("a.js"), CSHA256::HashLowerCase("b.js"));
  EXPECT_EQ(CSHA256::HashLowerCase("x").size(), 64u);
}

TEST(Digests, MD5OverAStream) {
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 7);
  Strong<Stream> pStream = MakeStrong<CMemoryStream>(data.data(), data.size());
  CMD5Hash hash;
  EXPECT_EQ(hash.UpdateFromStream(pStream), 5000u);
  hash.Final();
  EXPECT_EQ(hash.GetHexString(), OpenSSLDigest(EVP_md5(), data, false));
  CMD5Hash empty;
  EXPECT_EQ(empty.UpdateFromStream(nullptr), 0u);
}
