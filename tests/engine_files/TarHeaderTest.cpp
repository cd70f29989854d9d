#include "Engine/TarHeader.h"
#include "TarBuilder.h"

#include <gtest/gtest.h>

namespace Tar = Corvel3D::Tar;

namespace {

Tar::HeaderBlock Block(const std::vector<uint8_t>& bytes) { return Tar::HeaderBlock(bytes.data(), Tar::BLOCK_SIZE); }

std::vector<uint8_t> Field(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(TarHeader, NumbersStopAtBlankOrZeroAndAreNotValidated) {
  struct Case {
    std::string text;
    uint64_t value;
  } cases[] = {
      {"", 0},
      {"0000644", 0644},
      {std::string("00000000012\0", 12), 10},
      {"17 99", 017},
      {" 17", 0},                                          // a leading blank ends the run at once
      {"9", 9},                                            // digits are not validated
      {"77777777777777777777777", 0xFFFFFFFFFFFFFFFFull},  // wraps, never traps
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tar::ParseNumber(Field(c.text)), c.value) << '"' << c.text << '"';
  EXPECT_EQ(Tar::ParseNumber(Field("/")), static_cast<uint64_t>(-1));  // '/' is '0' - 1
}

TEST(TarHeader, ChecksumAcceptsUnsignedAndSignedSums) {
  TestTar::Header h;
  h.name = "caf\xc3\xa9.txt";  // bytes above 0x7F make the two sums differ
  h.sum = TestTar::Sum::Unsigned;
  EXPECT_TRUE(Tar::VerifyChecksum(Block(TestTar::MakeHeader(h, 5))));
  h.sum = TestTar::Sum::Signed;
  EXPECT_TRUE(Tar::VerifyChecksum(Block(TestTar::MakeHeader(h, 5))));
  h.sum = TestTar::Sum::Wrong;
  EXPECT_FALSE(Tar::VerifyChecksum(Block(TestTar::MakeHeader(h, 5))));

  std::vector<uint8_t> zeros(512, 0);
  EXPECT_TRUE(Tar::IsZeroBlock(Block(zeros)));
  EXPECT_FALSE(Tar::VerifyChecksum(Block(zeros)));  // sum of eight blanks is 256, stored 0
}

TEST(TarHeader, PathUsesPrefixOnlyForPosixMagic) {
  TestTar::Header h;
  h.name = "file.txt";
  h.prefix = "one/two";
  h.magic = TestTar::Magic::Posix;
  EXPECT_EQ(Tar::GetPath(Block(TestTar::MakeHeader(h, 0))), "one/two/file.txt");
  h.magic = TestTar::Magic::Gnu;
  EXPECT_EQ(Tar::GetPath(Block(TestTar::MakeHeader(h, 0))), "file.txt");
  h.magic = TestTar::Magic::None;
  EXPECT_EQ(Tar::GetPath(Block(TestTar::MakeHeader(h, 0))), "file.txt");

  // Full-width fields without terminators are still bounded by their widths.
  h.magic = TestTar::Magic::Posix;
  h.name = std::string(100, 'n');
  h.prefix = std::string(155, 'p');
  const std::string path = Tar::GetPath(Block(TestTar::MakeHeader(h, 0)));
  EXPECT_EQ(path.size(), Tar::MAX_PATH_LENGTH);
  EXPECT_EQ(path, (std::string(155, 'p') + "/" + std::string(100, 'n')).substr(0, 255));
}

TEST(TarHeader, TypeAndSizeAndPadding) {
  TestTar::Header h;
  h.name = "x";
  h.type = '\0';
  auto block = TestTar::MakeHeader(h, 1000);
  EXPECT_EQ(Tar::GetType(Block(block)), '0');
  EXPECT_EQ(Tar::GetSize(Block(block)), 1000u);
  EXPECT_EQ(Tar::GetPadding(0), 0u);
  EXPECT_EQ(Tar::GetPadding(1), 511u);
  EXPECT_EQ(Tar::GetPadding(512), 0u);
  EXPECT_EQ(Tar::GetPadding(1000), 24u);
}
