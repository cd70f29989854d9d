// Memory, unlimited, file and range streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

std::string ReadAll(Stream& stream) {
  std::string out;
  char buffer[7];  // deliberately small: exercises partial reads
  for (size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;)
    out.append(buffer, n);
  return out;
}

}  // namespace

TEST(MemoryStream, ReadsWithinItsLengthOnly) {
  char data[] = "abcdef";
  CMemoryStream stream(data, 6);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(stream.Read(buffer, 16), 2u);
  EXPECT_EQ(stream.Read(buffer, 16), 0u);
  EXPECT_EQ(stream.GetLength(), 6u);

  // No bounds check on seeking; a read past the end returns nothing.
  EXPECT_TRUE(stream.Seek(10, STREAM_SEEK_START));
  EXPECT_EQ(stream.Tell(), 10);
  EXPECT_EQ(stream.Read(buffer, 1), 0u);
  EXPECT_EQ(stream.GetRemaining(), 0u);
  EXPECT_TRUE(stream.Seek(-2, STREAM_SEEK_END));
  EXPECT_EQ(stream.Read(buffer, 16), 2u);
  EXPECT_TRUE(stream.Seek(-3, STREAM_SEEK_CURRENT));
  EXPECT_EQ(stream.Tell(), 3);
  EXPECT_FALSE(stream.Seek(0, 3));
  EXPECT_TRUE(stream.Rewind());
  EXPECT_EQ(stream.Tell(), 0);
}

TEST(MemoryStream, WritesOnlyWhenWritableAndWithinBounds) {
  char data[4] = {};
  CMemoryStream readOnly(data, sizeof data);
  EXPECT_EQ(readOnly.Write("xy", 2), 0u);

  CMemoryStream writeOnly(data, sizeof data, false, true);
  EXPECT_EQ(writeOnly.Write("xyz", 3), 3u);
  EXPECT_EQ(writeOnly.Write("12", 2), 0u);  // would pass the end: nothing written
  EXPECT_EQ(writeOnly.Tell(), 3);
  EXPECT_EQ(writeOnly.Write("1", 1), 1u);
  EXPECT_EQ(std::string(data, 4), "xyz1");
  char buffer[4];
  writeOnly.Rewind();
  EXPECT_EQ(writeOnly.Read(buffer, 4), 0u);  // not readable

  writeOnly.Seek(100, STREAM_SEEK_START);
  EXPECT_EQ(writeOnly.Write("a", 1), 0u);
}

TEST(MemoryStream, OwnerIsKeptAliveWithTheStream) {
  auto owner = MakeStrong<CUnlimitedStream>();
  owner->Write("data", 4);
  {
    auto view = MakeStrong<CMemoryStream>(owner->GetData(), owner->GetSize());
    view->SetOwner(owner.Get());
    EXPECT_EQ(owner->GetRefCount(), 2);
    EXPECT_EQ(ReadAll(*view), "data");
  }
  EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(UnlimitedStream, GrowsByDoublingFromTheInlineBuffer) {
  CUnlimitedStream stream;
  EXPECT_EQ(stream.GetCapacity(), 256u);
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(stream.Write(data.data(), 200), 200u);
  EXPECT_EQ(stream.GetCapacity(), 256u);  // still inline
  stream.Rewind();
  EXPECT_EQ(stream.Write(data.data(), data.size()), 600u);  // 256 -> 512 -> 1024 in one call
  EXPECT_EQ(stream.GetCapacity(), 1024u);
  EXPECT_EQ(stream.GetSize(), 600u);
  EXPECT_EQ(std::memcmp(stream.GetData(), data.data(), 600), 0);
  EXPECT_EQ(stream.Write(data.data(), 500), 500u);  // realloc keeps the content
  EXPECT_EQ(stream.GetCapacity(), 2048u);
  EXPECT_EQ(std::memcmp(stream.GetData(), data.data(), 600), 0);
}

TEST(UnlimitedStream, SeekingPastTheEndExtendsItWithZeros) {
  CUnlimitedStream stream;
  stream.Write("abc", 3);
  EXPECT_TRUE(stream.Seek(10, STREAM_SEEK_END));
  EXPECT_EQ(stream.GetSize(), 13u);
  EXPECT_TRUE(stream.Seek(3, STREAM_SEEK_START));
  char gap[10];
  EXPECT_EQ(stream.Read(gap, sizeof gap), 10u);
  EXPECT_EQ(std::string(gap, 10), std::string(10, '\0'));
  EXPECT_FALSE(stream.Seek(-1, STREAM_SEEK_START));
  EXPECT_FALSE(stream.Seek(-20, STREAM_SEEK_CURRENT));
  EXPECT_FALSE(stream.Seek(0, 7));
  EXPECT_EQ(stream.Tell(), 13);
}

TEST(UnlimitedStream, PatchesAPlaceholderCount) {
  CUnlimitedStream stream;
  stream.Write(uint16_t{0});
  for (uint32_t i = 0; i < 3; ++i)
    stream.Write(i);
  stream.Seek(0, STREAM_SEEK_START);
  stream.Write(uint16_t{3});
  stream.Seek(0, STREAM_SEEK_END);
  EXPECT_EQ(stream.GetSize(), 14u);
  EXPECT_EQ(stream.GetData()[0], 3);
  EXPECT_EQ(stream.Tell(), 14);
  stream.Write(true);
  stream.Write(1.5f);
  stream.Write(CVector3D(1, 2, 3));
  EXPECT_EQ(stream.GetSize(), 14u + 1 + 4 + 12);
}

TEST(UnlimitedStream, ClaimClearResetAndWriteTo) {
  CUnlimitedStream stream;
  stream.Write("hello world", 11);
  CUnlimitedStream target;
  EXPECT_EQ(stream.WriteTo(&target, 6, 100), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.GetData()), target.GetSize()), "world");
  EXPECT_EQ(stream.WriteTo(&target, 11, 5), 0u);
  EXPECT_EQ(stream.WriteTo(&target, 0, 5), 5u);

  size_t length = 0;
  uint8_t* pData = stream.ClaimData(length);  // inline content is copied out
  ASSERT_NE(pData, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pData), length), "hello world");
  std::free(pData);
  EXPECT_EQ(stream.GetSize(), 0u);

  std::vector<uint8_t> big(1000, 0x5A);
  stream.Write(big.data(), big.size());
  pData = stream.ClaimData(length);  // heap buffer handed over
  EXPECT_EQ(length, 1000u);
  EXPECT_EQ(stream.GetCapacity(), 256u);
  std::free(pData);
  EXPECT_EQ(stream.ClaimData(length), nullptr);

  stream.Write(big.data(), big.size());
  stream.Reset();
  EXPECT_EQ(stream.GetSize(), 0u);
  EXPECT_EQ(stream.GetCapacity(), 1024u);
  stream.Clear();
  EXPECT_EQ(stream.GetCapacity(), 256u);
  EXPECT_TRUE(stream.Reserve(5000));
  EXPECT_GE(stream.GetCapacity(), 5000u);
}

class StandardStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_Path = std::filesystem::temp_directory_path() / ("engine_core_stream_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove(m_Path); }
  std::filesystem::path m_Path;
};

TEST_F(StandardStreamTest, WritesReadsSeeksAndReportsLength) {
  {
    Strong<CStandardStream> file = CStandardStream::Open(m_Path.c_str(), "wb");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Write("0123456789", 10), 10u);
  }
  Strong<CStandardStream> file = CStandardStream::Open(m_Path.c_str(), "rb");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Seek(4, STREAM_SEEK_START));
  EXPECT_EQ(file->GetLength(), 10u);
  EXPECT_EQ(file->Tell(), 4);  // the default length query restores the position
  EXPECT_EQ(file->GetRemaining(), 6u);
  EXPECT_EQ(ReadAll(*file), "456789");
  EXPECT_FALSE(file->Seek(0, 9));
  EXPECT_FALSE(file->SetModifiedTime(0));
}

TEST_F(StandardStreamTest, OpenFailsForAMissingFile) {
  EXPECT_FALSE(CStandardStream::Open((m_Path / "missing").c_str(), "rb"));
  EXPECT_FALSE(CStandardStream::Open(nullptr, "rb"));
}

TEST(RangeStream, IsAWindowOnItsParent) {
  auto parent = MakeStrong<CUnlimitedStream>();
  parent->Write("0123456789", 10);
  auto range = MakeStrong<CStreamRangeStream>(parent.Get(), 2, 5);
  EXPECT_EQ(parent->GetRefCount(), 2);  // the window keeps its parent
  EXPECT_EQ(range->GetLength(), 5u);
  EXPECT_EQ(ReadAll(*range), "23456");
  EXPECT_EQ(range->Tell(), 5);

  EXPECT_TRUE(range->Seek(-2, STREAM_SEEK_END));
  char buffer[8];
  EXPECT_EQ(range->Read(buffer, 8), 2u);
  EXPECT_EQ(std::string(buffer, 2), "56");
  range->Seek(9, STREAM_SEEK_START);
  EXPECT_EQ(range->Read(buffer, 1), 0u);

  range->Seek(3, STREAM_SEEK_START);
  EXPECT_EQ(range->Write("ab", 2), 2u);
  EXPECT_EQ(range->Write("c", 1), 0u);  // past the window
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parent->GetData()), 10), "01234ab789");
}

TEST(RangeStream, ParentShorterThanTheWindowReadsWhatThereIs) {
  char data[] = "abc";
  auto parent = MakeStrong<CMemoryStream>(data, 3);
  CStreamRangeStream range(parent.Get(), 1, 100);
  EXPECT_EQ(ReadAll(range), "bc");
}
