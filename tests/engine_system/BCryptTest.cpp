#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Engine/CorvelHash.h"

using namespace Corvel3D;

namespace {

std::string Hash(const char* key, const char* salt) {
  char output[BCrypt::HASH_SIZE];
  BCrypt::bcrypt(key, salt, output);
  return output;
}

std::string Stored(const tStoredPassword& password) { return std::string(1, password.m_Tag) + password.m_szHash; }

// Hashes with the system's crypt(3) through python3 (libxcrypt); empty when unavailable.
std::string SystemCrypt(const std::string& key, const std::string& salt) {
  for (char ch : key + salt)
    if (ch == '\'' || ch == '\\')
      return "";
  std::string command = "python3 -W ignore -c 'import crypt,sys; r=crypt.crypt(sys.argv[1], sys.argv[2]); "
                        "print(r or \"\")' '" +
                        key + "' '" + salt + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return "";
  char line[256] = {};
  if (!fgets(line, sizeof(line), pipe))
    line[0] = '\0';
  pclose(pipe);
  line[strcspn(line, "\r\n")] = '\0';
  return line;
}

}  // namespace

// Published vectors of the OpenBSD and jBCrypt test suites.
TEST(BCrypt, PublishedVectors) {
  const struct {
    const char* key;
    const char* salt;
    const char* expected;
  } cases[] = {
      {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
      {"", "$2a$08$HqWuK6/Ng6sg9gQzbLrgb.", "$2a$08$HqWuK6/Ng6sg9gQzbLrgb.Tl.ZHfXLhvt/SgVyWhQqgqcZ7ZuUtye"},
      {"a", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO", "$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"},
      {"abc", "$2a$06$If6bvum7DFjUnE9p2uDeDu", "$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"},
      {"abcdefghijklmnopqrstuvwxyz", "$2a$06$.rCVZVOThsIa97pEDOxvGu",
       "$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"},
      {"~!@#$%^&*()      ~!@#$%^&*()PNBFRD", "$2a$06$fPIsBO8qRqkjj273rfaOI.",
       "$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Hash(c.key, c.salt), c.expected);
    // A complete hash serves as its own salt.
    EXPECT_EQ(Hash(c.key, c.expected), c.expected);
  }
}

TEST(BCrypt, UnacceptableSaltsGiveColon) {
  const char* salts[] = {
      "",
      "2a$06$DCq7YPn5Rq63x1Lad4cll.",   // no leading '$'
      "$3a$06$DCq7YPn5Rq63x1Lad4cll.",  // version above 2
      "$2b$06$DCq7YPn5Rq63x1Lad4cll.",  // unknown minor
      "$2a06$DCq7YPn5Rq63x1Lad4cll.",   // missing separator
      "$2a$03$DCq7YPn5Rq63x1Lad4cll.",  // cost below 4
      "$2a$32$DCq7YPn5Rq63x1Lad4cll.",  // cost above 31
      "$2a$6$DCq7YPn5Rq63x1Lad4cll.",   // one cost digit
      "$2a$x6$DCq7YPn5Rq63x1Lad4cll.",  // not a number
      "$2a$06$DCq7YPn5Rq63x1Lad4cl",    // 21 salt characters
      "$2a$06$DCq7YPn5Rq63x1Lad4c!l.",  // foreign character
      "$2a",
      "$",
  };
  for (const char* salt : salts) {
    SCOPED_TRACE(salt);
    EXPECT_FALSE(BCrypt::IsValidSalt(salt));
    EXPECT_EQ(Hash("password", salt), ":");
  }
  EXPECT_EQ(Hash(nullptr, "$2a$06$DCq7YPn5Rq63x1Lad4cll."), ":");
  EXPECT_FALSE(BCrypt::IsValidSalt(nullptr));
}

TEST(BCrypt, VersionTwoLeavesOutTheTerminator) {
  std::string withMinor = Hash("secret", "$2a$04$DCq7YPn5Rq63x1Lad4cll.");
  std::string without = Hash("secret", "$2$04$DCq7YPn5Rq63x1Lad4cll.");
  ASSERT_EQ(without.size(), 59u);
  EXPECT_EQ(without.substr(0, 6), "$2$04$");
  EXPECT_EQ(withMinor.size(), 60u);
  EXPECT_NE(without.substr(28), withMinor.substr(29));
  EXPECT_EQ(without.substr(6, 22), withMinor.substr(7, 22));
}

TEST(BCrypt, GeneratedSaltHasTheStoredForm) {
  char salt[32];
  ASSERT_TRUE(BCrypt::GenerateSalt(salt, sizeof(salt)));
  EXPECT_EQ(strlen(salt), 29u);
  EXPECT_EQ(std::string(salt, 7), "$2a$10$");
  EXPECT_TRUE(BCrypt::IsValidSalt(salt));
  char other[32];
  ASSERT_TRUE(BCrypt::GenerateSalt(other, sizeof(other)));
  EXPECT_STRNE(salt, other);
  EXPECT_FALSE(BCrypt::GenerateSalt(salt, 10));
}

TEST(PasswordHash, MakeAndVerify) {
  tStoredPassword first, second;
  ASSERT_TRUE(MakePasswordHash("hunter2", first));
  ASSERT_TRUE(MakePasswordHash("hunter2", second));
  EXPECT_EQ(first.m_Tag, 'b');
  EXPECT_EQ(first.m_Length, strlen(first.m_szHash) + 1);
  EXPECT_EQ(first.m_Length, 61u);
  EXPECT_EQ(std::string(first.m_szHash, 7), "$2a$10$");
  EXPECT_STRNE(first.m_szHash, second.m_szHash);  // a fresh salt each time

  for (const tStoredPassword* stored : {&first, &second}) {
    EXPECT_TRUE(VerifyPassword("hunter2", *stored));
    EXPECT_TRUE(VerifyPassword("hunter2", Stored(*stored).c_str()));
    EXPECT_FALSE(VerifyPassword("hunter3", *stored));
    EXPECT_FALSE(VerifyPassword("Hunter2", *stored));
    EXPECT_FALSE(VerifyPassword("", *stored));
    EXPECT_FALSE(VerifyPassword(nullptr, *stored));
  }
}

TEST(PasswordHash, EmptyPasswordClears) {
  tStoredPassword stored;
  ASSERT_TRUE(MakePasswordHash("x", stored));
  ASSERT_TRUE(stored.IsSet());
  EXPECT_TRUE(MakePasswordHash("", stored));
  EXPECT_FALSE(stored.IsSet());
  EXPECT_EQ(stored.m_Tag, 0);
  EXPECT_EQ(stored.m_szHash[0], '\0');
  EXPECT_TRUE(MakePasswordHash(nullptr, stored));
  EXPECT_FALSE(VerifyPassword("x", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
}

TEST(PasswordHash, VerifyRefusesMalformedStoredText) {
  const std::string good = "b$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe";
  EXPECT_TRUE(VerifyPassword("a", good.c_str()));
  EXPECT_FALSE(VerifyPassword("a", ("x" + good.substr(1)).c_str()));                                   // wrong tag
  EXPECT_FALSE(VerifyPassword("a", good.substr(1).c_str()));                                           // no tag
  EXPECT_FALSE(VerifyPassword("a", "b$2a$03$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"));  // cost 3
  EXPECT_FALSE(VerifyPassword("a", (good + "x").c_str()));                                             // longer text
  EXPECT_FALSE(VerifyPassword("a", good.substr(0, good.size() - 1).c_str()));                          // shorter text
  EXPECT_FALSE(VerifyPassword("a", ""));
  EXPECT_FALSE(VerifyPassword("a", static_cast<const char*>(nullptr)));
}

// Hashes made here must verify elsewhere, and the other way round.
TEST(BCrypt, AgreesWithSystemCrypt) {
  if (SystemCrypt("a", "$2a$04$DCq7YPn5Rq63x1Lad4cll.").empty())
    GTEST_SKIP() << "no python3 crypt module with bcrypt";

  const std::string long72(72, 'k');
  const std::string longer = long72 + "different tail";
  const char* keys[] = {
      "", "a", "correct horse battery staple", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", long72.c_str(), longer.c_str()};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    char salt[32];
    ASSERT_TRUE(BCrypt::GenerateSalt(salt, sizeof(salt), 5));
    std::string ours = Hash(key, salt);
    EXPECT_EQ(SystemCrypt(key, salt), ours);
  }

  tStoredPassword stored;
  ASSERT_TRUE(MakePasswordHash("server pass", stored));
  EXPECT_EQ(SystemCrypt("server pass", stored.m_szHash), stored.m_szHash);

  std::string theirs = SystemCrypt("rcon", "$2a$07$abcdefghijklmnopqrstuu");
  ASSERT_FALSE(theirs.empty());
  EXPECT_TRUE(VerifyPassword("rcon", ("b" + theirs).c_str()));
}

// Results of the forms the published vectors leave out: version "2" (the key cycled
// without its zero), keys at and beyond the 72 bytes that count, 8-bit keys, a version
// character below '2', and a last salt character with bits that do not count (the
// output spells it canonically).
TEST(BCrypt, VersionTwoLongKeysAndLooseSalts) {
  const std::string k71(71, 'z'), k72(72, 'k'), k300(300, 'q');
  const struct {
    std::string key;
    const char* salt;
    const char* expected;
  } cases[] = {
      {"", "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.gPqnXZmDhhq3zJUTSJckzck53/zZY4W"},
      {"a", "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.pKwd6Iq1Gq7ZdwzLVTYRWdmybtCTqt6"},
      {"secret", "$2$05$DCq7YPn5Rq63x1Lad4cll.", "$2$05$DCq7YPn5Rq63x1Lad4cll.yjVi1svW3iGT06SsCfkHLwvIXeTMy/m"},
      {k71, "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.8fR71f.vzuZFoBUs0oOjM4shhYHf6.6"},
      {k72, "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.3rbGNHne66Q5BNNRbiy2RjKfFD.YmPK"},
      {k300, "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.Y4pKuFrSlfhfo53TLM2.BEKkhFeYF8G"},
      {k300, "$2a$04$DCq7YPn5Rq63x1Lad4cll.", "$2a$04$DCq7YPn5Rq63x1Lad4cll.Y4pKuFrSlfhfo53TLM2.BEKkhFeYF8G"},
      {k71, "$2a$04$DCq7YPn5Rq63x1Lad4cll.", "$2a$04$DCq7YPn5Rq63x1Lad4cll.jLLPuIkgk.OSGXS6pNOx1BZAb2wFOiy"},
      {"\xff\xff\xa3", "$2a$04$DCq7YPn5Rq63x1Lad4cll.", "$2a$04$DCq7YPn5Rq63x1Lad4cll.FSBBDySmEVa1tatiAjvqiHxqQizrR/K"},
      {"\xa3", "$2$04$DCq7YPn5Rq63x1Lad4cll.", "$2$04$DCq7YPn5Rq63x1Lad4cll.CGoywgvq.wV6FJHXX9.DcJ/cmSy0pLe"},
      {"secret", "$1a$04$DCq7YPn5Rq63x1Lad4cll.", "$2a$04$DCq7YPn5Rq63x1Lad4cll.6We44vn68DYwdgwGmkl0/lw.1Yaaf9W"},
      {"secret", "$0$04$DCq7YPn5Rq63x1Lad4cllZ", "$2$04$DCq7YPn5Rq63x1Lad4cllOgcKWHNXIjcz.92NzzI9d7kHcZl8P9C."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt + std::string(" ") + std::to_string(c.key.size()));
    EXPECT_EQ(Hash(c.key.c_str(), c.salt), c.expected);
  }
}
