#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelTar.h"
#include "TarBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace Corvel3D;

namespace {

// Reads an archive held in memory; the bytes must outlive the archive.
bool ReadArchive(CTARArchive& archive, const std::vector<uint8_t>& bytes) {
  return archive.Read(MakeStrong<CMemoryStream>(bytes.data(), bytes.size()));
}

std::string OpenText(CVirtualFileMgr& mgr, const char* path) {
  Strong<Stream> pStream = mgr.Open(path, false);
  return pStream ? TestUtil::ReadAll(pStream) : std::string("<none>");
}

std::map<std::string, std::pair<bool, bool>> List(CVirtualFileMgr& mgr, const char* path) {
  std::map<std::string, std::pair<bool, bool>> names;
  mgr.Enumerate(path, [&](const CFileMgr::tDirectoryEntry& e) {
    names[e.m_pszName] = {e.m_bIsFile, e.m_bIsDirectory};
    return true;
  });
  return names;
}

// Assertion reports from deliberately broken archives stay quiet here.
struct QuietAsserts {
  bool m_bOld = g_bAsserts;
  QuietAsserts() { g_bAsserts = false; }
  ~QuietAsserts() { g_bAsserts = m_bOld; }
};

}  // namespace

// Archives made by the real tar command in each of its formats.
class TarFormat : public testing::TestWithParam<const char*> {};

TEST_P(TarFormat, ReadsArchivesMadeByGnuTar) {
  if (std::system("tar --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no tar command";
  TestUtil::TempDir dir;
  const std::string deep = std::string(60, 'd') + "/" + std::string(60, 'e');
  std::string binary;
  for (int i = 0; i < 3000; ++i)
    binary.push_back(static_cast<char>(i * 7));
  TestUtil::WriteFile(dir / "src/meta.xml", "<meta/>");
  TestUtil::WriteFile(dir / "src/scripts/server.lua", "print('hi')\n");
  TestUtil::WriteFile(dir / "src/files/data.bin", binary);
  TestUtil::WriteFile(dir / "src/empty.txt", "");
  TestUtil::WriteFile(dir / "src/" + deep + "/x.txt", "deep");
  const std::string format = GetParam();
  const std::string command = "tar --format=" + format + " -cf '" + (dir / "a.tar") + "' -C '" + (dir / "src") +
                              "' meta.xml scripts files empty.txt " + (format == "v7" ? "" : std::string(60, 'd')) +
                              " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Strong<Stream> pFile = CStandardStream::Open((dir / "a.tar").c_str(), "rb");
  ASSERT_TRUE(pFile);
  CTARArchive archive;
  ASSERT_TRUE(archive.Read(pFile));
  EXPECT_EQ(OpenText(archive, "/meta.xml"), "<meta/>");
  EXPECT_EQ(OpenText(archive, "meta.xml"), "<meta/>");  // the leading '/' is optional
  EXPECT_EQ(OpenText(archive, "/scripts/server.lua"), "print('hi')\n");
  EXPECT_EQ(OpenText(archive, "/files/data.bin"), binary);
  EXPECT_EQ(OpenText(archive, "/empty.txt"), "");
  EXPECT_TRUE(archive.Exists("/scripts", false, true));
  EXPECT_FALSE(archive.Exists("/scripts", true, false));
  EXPECT_TRUE(archive.Exists("/scripts/server.lua", true, false));
  EXPECT_FALSE(archive.Exists("/Scripts/server.lua", true, true));  // names are case-sensitive
  EXPECT_FALSE(archive.Open("/scripts", false));                    // a directory is not a file
  if (format == "ustar") {                                          // the path is split over the prefix and name fields
    EXPECT_EQ(OpenText(archive, ("/" + deep + "/x.txt").c_str()), "deep");
  }

  auto root = List(archive, "/");
  EXPECT_EQ(root["meta.xml"], std::make_pair(true, false));
  EXPECT_EQ(root["scripts"], std::make_pair(false, true));
  EXPECT_EQ(List(archive, "/files").size(), 1u);

  // Range streams read straight from the archive stream and can seek.
  Strong<Stream> pData = archive.Open("/files/data.bin", false);
  ASSERT_TRUE(pData);
  EXPECT_EQ(pData->GetLength(), binary.size());
  ASSERT_TRUE(pData->Seek(-10, STREAM_SEEK_END));
  EXPECT_EQ(TestUtil::ReadAll(pData), binary.substr(binary.size() - 10));
  ASSERT_TRUE(pData->Rewind());
  EXPECT_EQ(CRC32Hash::GetHash(pData.Get()), CRC32Hash::GetBinaryHash(binary.data(), binary.size()));
}

INSTANTIATE_TEST_SUITE_P(Formats, TarFormat, testing::Values("ustar", "gnu", "pax", "v7", "oldgnu"));

TEST(TarArchive, WritingAndCreatingAreRefused) {
  auto bytes = TestTar::Builder().File("a.txt", "abc").End().Bytes();
  CTARArchive archive;
  ASSERT_TRUE(ReadArchive(archive, bytes));
  EXPECT_FALSE(archive.Open("/a.txt", true));
  EXPECT_FALSE(archive.Create("/a.txt"));
  EXPECT_FALSE(archive.Create("/new.txt"));
  EXPECT_EQ(OpenText(archive, "/a.txt"), "abc");
}

TEST(TarArchive, ChecksumRules) {
  {  // signed sums are accepted
    TestTar::Header h;
    h.sum = TestTar::Sum::Signed;
    auto bytes = TestTar::Builder().File("\xc3\xa9t\xc3\xa9.txt", "summer", h).End().Bytes();
    CTARArchive archive;
    ASSERT_TRUE(ReadArchive(archive, bytes));
    EXPECT_EQ(OpenText(archive, "/\xc3\xa9t\xc3\xa9.txt"), "summer");
  }
  {  // one bad header rejects everything, also the entries read before it
    TestTar::Header bad;
    bad.sum = TestTar::Sum::Wrong;
    auto bytes = TestTar::Builder().File("good.txt", "g").File("bad.txt", "b", bad).End().Bytes();
    CTARArchive archive;
    EXPECT_FALSE(ReadArchive(archive, bytes));
    EXPECT_TRUE(archive.GetEntries().empty());
    EXPECT_FALSE(archive.Exists("/good.txt", true, true));
    EXPECT_FALSE(archive.Open("/good.txt", false));
    EXPECT_TRUE(List(archive, "/").empty());
  }
}

TEST(TarArchive, HeaderVariantsAndEntryTypes) {
  TestTar::Header ustar;
  ustar.name = "file.txt";
  ustar.prefix = "one/two";
  TestTar::Header gnu = ustar;
  gnu.magic = TestTar::Magic::Gnu;
  TestTar::Header old;
  old.magic = TestTar::Magic::None;
  old.type = '\0';
  TestTar::Header dirRecord;
  dirRecord.type = '5';
  TestTar::Header link;
  link.type = '2';
  TestTar::Header pax;
  pax.type = 'x';

  auto bytes = TestTar::Builder()
                   .File("one/two/file.txt", "posix", ustar)
                   .File("file.txt", "gnu", gnu)
                   .File("old.txt", "v7", old)
                   .File("emptydir/", "", dirRecord)
                   .File("link.txt", "", link)
                   .File("PaxHeaders/x", "30 path=something/else.txt\n", pax)
                   .File("after.txt", "after")
                   .End()
                   .Bytes();
  CTARArchive archive;
  ASSERT_TRUE(ReadArchive(archive, bytes));
  EXPECT_EQ(OpenText(archive, "/one/two/file.txt"), "posix");
  EXPECT_EQ(OpenText(archive, "/file.txt"), "gnu");
  EXPECT_EQ(OpenText(archive, "/old.txt"), "v7");
  EXPECT_EQ(OpenText(archive, "/after.txt"), "after");  // extended header data was skipped
  EXPECT_FALSE(archive.Exists("/link.txt", true, true));
  EXPECT_FALSE(archive.Exists("/something/else.txt", true, true));
  // Directory records are kept in the table but only directories with files exist in the tree.
  ASSERT_EQ(archive.GetEntries().size(), 5u);
  EXPECT_EQ(archive.GetEntries()[3].m_Type, '5');
  EXPECT_FALSE(archive.Exists("/emptydir", true, true));
  EXPECT_EQ(List(archive, "/").count("emptydir"), 0u);
}

TEST(TarArchive, EmptyArchivesAndOrdinaryComponents) {
  {
    std::vector<uint8_t> zeros(1024, 0);
    CTARArchive archive;
    EXPECT_TRUE(ReadArchive(archive, zeros));
    EXPECT_TRUE(archive.GetEntries().empty());
    EXPECT_TRUE(List(archive, "/").empty());
  }
  {
    std::vector<uint8_t> nothing;
    CTARArchive archive;
    EXPECT_TRUE(ReadArchive(archive, nothing));
  }
  // "." and ".." are plain names inside an archive; a missing directory enumerates nothing.
  auto bytes = TestTar::Builder().File("a/b.txt", "b").End().Bytes();
  CTARArchive archive;
  ASSERT_TRUE(ReadArchive(archive, bytes));
  EXPECT_FALSE(archive.Open("/a/../a/b.txt", false));
  EXPECT_FALSE(archive.Open("/./a/b.txt", false));
  EXPECT_FALSE(archive.Open("/a//b.txt", false));
  EXPECT_FALSE(archive.Open("/a/b.txt/c", false));
  EXPECT_TRUE(archive.Enumerate("/missing", [](const CFileMgr::tDirectoryEntry&) { return false; }));
  EXPECT_TRUE(archive.Enumerate("/a/b.txt", [](const CFileMgr::tDirectoryEntry&) { return false; }));
  EXPECT_FALSE(archive.Enumerate("/a", [](const CFileMgr::tDirectoryEntry&) { return false; }));
  std::string directory;
  archive.Enumerate("/a", [&](const CFileMgr::tDirectoryEntry& e) {
    directory = e.m_pszDirectory;
    return true;
  });
  EXPECT_EQ(directory, "a");
}

TEST(TarArchive, ConflictingNamesKeepTheFirstFile) {
  QuietAsserts quiet;
  auto bytes = TestTar::Builder()
                   .File("x.txt", "first")
                   .File("x.txt", "second")
                   .File("f", "file")
                   .File("f/inner.txt", "needs f as a directory")
                   .End()
                   .Bytes();
  CTARArchive archive;
  ASSERT_TRUE(ReadArchive(archive, bytes));
  EXPECT_EQ(OpenText(archive, "/x.txt"), "first");
  EXPECT_EQ(OpenText(archive, "/f"), "file");
  EXPECT_FALSE(archive.Exists("/f/inner.txt", true, true));
}

TEST(TarArchive, ReadReplacesEarlierContent) {
  auto first = TestTar::Builder().File("one.txt", "1").End().Bytes();
  auto second = TestTar::Builder().File("two.txt", "2").End().Bytes();
  CTARArchive archive;
  ASSERT_TRUE(ReadArchive(archive, first));
  ASSERT_TRUE(ReadArchive(archive, second));
  EXPECT_FALSE(archive.Exists("/one.txt", true, true));
  EXPECT_EQ(OpenText(archive, "/two.txt"), "2");
}

// Hostile headers: nothing may crash, loop or allocate by the numbers they claim.
TEST(TarArchive, HostileHeadersAreBounded) {
  QuietAsserts quiet;
  struct Case {
    const char* label;
    std::string sizeField;
  } cases[] = {
      {"huge octal", "77777777777"},  {"wraps to near 2^64", std::string("7777777777777", 12)},
      {"'/' digits wrap to -1", "/"}, {"non-octal digits", "99999999999"},
      {"letters", "zzzzzzzzzzz"},
  };
  for (const auto& c : cases) {
    TestTar::Header h;
    h.sizeField = c.sizeField;
    auto bytes = TestTar::Builder().File("victim.txt", "short", h).File("later.txt", "later").End().Bytes();
    CTARArchive archive;
    ASSERT_TRUE(ReadArchive(archive, bytes)) << c.label;
    ASSERT_EQ(archive.GetEntries().size(), 1u) << c.label;
    Strong<Stream> pStream = archive.Open("/victim.txt", false);
    ASSERT_TRUE(pStream) << c.label;
    // Never more than the archive holds after the header.
    EXPECT_LE(pStream->GetLength(), bytes.size() - 512) << c.label;
    TestUtil::ReadAll(pStream);
  }

  // Truncated archives: inside a header, inside the data.
  auto bytes = TestTar::Builder().File("a.txt", "aaaa").File("b.txt", std::string(2000, 'b')).End().Bytes();
  for (size_t cut : {size_t(100), size_t(1024 + 300), size_t(1024 + 512 + 1000)}) {
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    CTARArchive archive;
    ASSERT_TRUE(ReadArchive(archive, truncated)) << cut;
    if (cut > 1024 + 512) {
      const std::string data = OpenText(archive, "/b.txt");
      EXPECT_EQ(data, std::string(cut - 1024 - 512, 'b'));
    }
  }
}

TEST(TarArchive, RandomCorruptionNeverCrashes) {
  QuietAsserts quiet;
  auto bytes = TestTar::Builder()
                   .File("dir/a.txt", "alpha")
                   .File("dir/sub/b.txt", std::string(700, 'b'))
                   .File("c.txt", "gamma")
                   .End()
                   .Bytes();
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> copy = bytes;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i)
      copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
    // Fix the first header's checksum now and then so the damage reaches deeper.
    if (round % 2 == 0) {
      std::memset(copy.data() + 148, ' ', 8);
      unsigned sum = 0;
      for (size_t k = 0; k < 512; ++k)
        sum += copy[k];
      std::snprintf(reinterpret_cast<char*>(copy.data() + 148), 8, "%06o", sum);
    }
    CTARArchive archive;
    archive.Read(MakeStrong<CMemoryStream>(copy.data(), copy.size()));
    for (const auto& record : archive.GetEntries()) {
      if (Strong<Stream> pStream = archive.Open(record.m_Path.c_str(), false)) {
        EXPECT_LE(pStream->GetLength(), copy.size());
        TestUtil::ReadAll(pStream);
      }
    }
    List(archive, "/");
    List(archive, "/dir");
  }
}
