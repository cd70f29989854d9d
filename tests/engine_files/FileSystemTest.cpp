#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelTar.h"
#include "TarBuilder.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

using namespace Corvel3D;

namespace {

std::string OpenText(CVirtualFileMgr& mgr, const char* path) {
  Strong<Stream> pStream = mgr.Open(path, false);
  return pStream ? TestUtil::ReadAll(pStream) : std::string("<none>");
}

struct Listed {
  bool file;
  bool directory;
  std::string parent;
  bool operator==(const Listed&) const = default;
};

std::multimap<std::string, Listed> List(CVirtualFileMgr& mgr, const char* path) {
  std::multimap<std::string, Listed> names;
  mgr.Enumerate(path, [&](const CFileMgr::tDirectoryEntry& e) {
    names.emplace(e.m_pszName, Listed{e.m_bIsFile, e.m_bIsDirectory, e.m_pszDirectory});
    return true;
  });
  return names;
}

// The layout the server uses: the executable directory first, then an archive
// held in memory.
class MountedFileSystem : public testing::Test {
protected:
  void SetUp() override {
    TestUtil::WriteFile(m_Dir / "vehiclecolours.conf", "from disk");
    TestUtil::WriteFile(m_Dir / "shared/disk.txt", "disk only");
    TestUtil::WriteFile(m_Dir / "shared/both.txt", "disk version");
    TestUtil::WriteFile(m_Dir / "shared/kind", "a file on disk");
    m_Archive = TestTar::Builder()
                    .File("vehiclecolours.conf", "from archive")
                    .File("GTAInterface/GTAIIIEnums.h", "#define A 1\n")
                    .File("shared/archive.txt", "archive only")
                    .File("shared/both.txt", "archive version")
                    .File("shared/kind/inner.txt", "a directory in the archive")
                    .End()
                    .Bytes();
    m_FileSystem.Mount(std::make_unique<CMountedPath>(m_Dir.Path() + "/"));
    auto pArchive = std::make_unique<CTARArchive>();
    ASSERT_TRUE(pArchive->Read(MakeStrong<CMemoryStream>(m_Archive.data(), m_Archive.size())));
    m_FileSystem.Mount(std::move(pArchive));
  }

  TestUtil::TempDir m_Dir;
  std::vector<uint8_t> m_Archive;
  CFileSystem m_FileSystem;
};

}  // namespace

TEST_F(MountedFileSystem, EarlierMountsShadowLaterOnes) {
  EXPECT_EQ(OpenText(m_FileSystem, "/vehiclecolours.conf"), "from disk");
  EXPECT_EQ(OpenText(m_FileSystem, "vehiclecolours.conf"), "from disk");
  EXPECT_EQ(OpenText(m_FileSystem, "/GTAInterface/GTAIIIEnums.h"), "#define A 1\n");
  EXPECT_EQ(OpenText(m_FileSystem, "/shared/both.txt"), "disk version");
  EXPECT_EQ(OpenText(m_FileSystem, "/shared/archive.txt"), "archive only");
  EXPECT_EQ(OpenText(m_FileSystem, "/missing.txt"), "<none>");

  std::remove((m_Dir / "vehiclecolours.conf").c_str());
  EXPECT_EQ(OpenText(m_FileSystem, "/vehiclecolours.conf"), "from archive");
}

TEST_F(MountedFileSystem, ExistsAsksEveryMount) {
  EXPECT_TRUE(m_FileSystem.Exists("/GTAInterface", false, true));
  EXPECT_FALSE(m_FileSystem.Exists("/GTAInterface", true, false));
  EXPECT_TRUE(m_FileSystem.Exists("shared/disk.txt", true, false));
  EXPECT_TRUE(m_FileSystem.Exists("/shared", false, true));
  EXPECT_TRUE(m_FileSystem.Exists("/shared/kind", true, false));  // disk: file
  EXPECT_TRUE(m_FileSystem.Exists("/shared/kind", false, true));  // archive: directory
  EXPECT_FALSE(m_FileSystem.Exists("/nothing", true, true));
}

TEST_F(MountedFileSystem, EnumerationMergesMountsFirstOneWins) {
  const auto names = List(m_FileSystem, "/shared");
  std::multimap<std::string, Listed> expected{
      {"disk.txt", {true, false, "/shared"}},
      {"both.txt", {true, false, "/shared"}},
      {"kind", {true, false, "/shared"}},  // the disk's kind, reported once
      {"archive.txt", {true, false, "/shared"}},
  };
  EXPECT_EQ(names, expected);

  // The path handed to the callback always has its leading '/'.
  const auto root = List(m_FileSystem, "");
  ASSERT_EQ(root.count("GTAInterface"), 1u);
  EXPECT_EQ(root.find("GTAInterface")->second, (Listed{false, true, "/"}));
  EXPECT_EQ(root.count("."), 0u);
  EXPECT_EQ(root.count(".."), 0u);
  EXPECT_EQ(root.count("vehiclecolours.conf"), 1u);

  // A missing directory is an empty success.
  bool called = false;
  EXPECT_TRUE(m_FileSystem.Enumerate("/resources", [&](const CFileMgr::tDirectoryEntry&) { return called = true; }));
  EXPECT_FALSE(called);
}

TEST_F(MountedFileSystem, StoppingTheCallbackStopsEverything) {
  int calls = 0;
  EXPECT_FALSE(m_FileSystem.Enumerate("/shared", [&](const CFileMgr::tDirectoryEntry&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);

  // A name refused by the callback is not marked as reported (it stopped the walk).
  std::vector<std::string> seen;
  EXPECT_TRUE(m_FileSystem.Enumerate("/shared", [&](const CFileMgr::tDirectoryEntry& e) {
    seen.push_back(e.m_pszName);
    return true;
  }));
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(MountedFileSystem, WritingGoesToTheHostOnly) {
  EXPECT_FALSE(m_FileSystem.Open("/shared/archive.txt", true));  // exists only in the archive
  EXPECT_FALSE(m_FileSystem.Open("/new.txt", true));             // writing never creates

  Strong<Stream> pCreated = m_FileSystem.Create("/shared/archive.txt");
  ASSERT_TRUE(pCreated);
  EXPECT_EQ(pCreated->Write("new", 3), 3u);
  pCreated = nullptr;
  EXPECT_EQ(TestUtil::ReadFile(m_Dir / "shared/archive.txt"), "new");
  EXPECT_EQ(OpenText(m_FileSystem, "/shared/archive.txt"), "new");

  Strong<Stream> pUpdate = m_FileSystem.Open("/shared/disk.txt", true);
  ASSERT_TRUE(pUpdate);
  EXPECT_EQ(pUpdate->Write("DISK", 4), 4u);
  pUpdate = nullptr;
  EXPECT_EQ(TestUtil::ReadFile(m_Dir / "shared/disk.txt"), "DISK only");

  // Create makes every missing directory.
  Strong<Stream> pDeep = m_FileSystem.Create("htdocs/resources/res/file.lua");
  ASSERT_TRUE(pDeep);
  pDeep = nullptr;
  EXPECT_TRUE(m_FileSystem.Exists("/htdocs/resources/res", false, true));
  EXPECT_TRUE(m_FileSystem.Exists("/htdocs/resources/res/file.lua", true, false));

  std::string resolved;
  ASSERT_TRUE(m_FileSystem.ResolvePath(resolved));
  EXPECT_EQ(resolved, m_Dir.Path() + "/");
}

TEST(MountedPath, PathsMayNotClimbOutOfTheBase) {
  TestUtil::TempDir dir;
  TestUtil::WriteFile(dir / "outside.txt", "secret");
  TestUtil::WriteFile(dir / "base/inside.txt", "ok");
  TestUtil::WriteFile(dir / "base/sub/x.txt", "x");
  CMountedPath mount(dir / "base");

  EXPECT_EQ(OpenText(mount, "/inside.txt"), "ok");
  EXPECT_EQ(OpenText(mount, "/sub/../inside.txt"), "ok");  // stays inside
  for (const char* escape : {"/../outside.txt", "../outside.txt", "/sub/../../outside.txt", "/./../outside.txt"}) {
    EXPECT_FALSE(mount.Open(escape, false)) << escape;
    EXPECT_FALSE(mount.Open(escape, true)) << escape;
    EXPECT_FALSE(mount.Exists(escape, true, true)) << escape;
    EXPECT_FALSE(mount.Create(escape)) << escape;
  }
  EXPECT_TRUE(List(mount, "/..").empty());
  EXPECT_EQ(TestUtil::ReadFile(dir / "outside.txt"), "secret");

  // Directories are not served as files.
  EXPECT_FALSE(mount.Open("/sub", false));
  EXPECT_FALSE(mount.Open("/", false));
  EXPECT_TRUE(mount.Exists("/", false, true));
  EXPECT_TRUE(mount.Exists("", false, true));

  // The base is joined with exactly one separator.
  std::string host;
  ASSERT_TRUE(mount.GetHostPath("/sub/x.txt", host));
  EXPECT_EQ(host, dir / "base/sub/x.txt");
  CMountedPath slashed(dir / "base/");
  ASSERT_TRUE(slashed.GetHostPath("sub/x.txt", host));
  EXPECT_EQ(host, dir / "base/sub/x.txt");
  ASSERT_TRUE(slashed.GetHostPath("/", host));
  EXPECT_EQ(host, dir / "base/");

  // Enumerating the host reports the host directory and each entry's kind.
  const auto names = List(slashed, "/");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.find("inside.txt")->second, (Listed{true, false, dir / "base/"}));
  EXPECT_EQ(names.find("sub")->second, (Listed{false, true, dir / "base/"}));
}

TEST(FileMgr, CreateMakesDirectoriesAndTruncates) {
  TestUtil::TempDir dir;
  const std::string path = dir / "a/b/c/file.txt";
  {
    Strong<Stream> pStream = CFileMgr::Create(path.c_str());
    ASSERT_TRUE(pStream);
    pStream->Write("long content", 12);
    pStream->Rewind();
    char buffer[4] = {};
    EXPECT_EQ(pStream->Read(buffer, 4), 4u);  // opened for reading as well
  }
  {
    Strong<Stream> pStream = CFileMgr::Create(path.c_str());
    ASSERT_TRUE(pStream);
    pStream->Write("x", 1);
  }
  EXPECT_EQ(TestUtil::ReadFile(path), "x");
  struct stat info {};
  ASSERT_EQ(stat((dir / "a/b").c_str(), &info), 0);
  EXPECT_EQ(
      info.st_mode & 0777, 0755u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());

  // A path whose directory part is a file cannot be created.
  EXPECT_FALSE(CFileMgr::Create((dir / "a/b/c/file.txt/inner").c_str()));
  EXPECT_FALSE(CFileMgr::Create(""));
}

TEST(FileSystem, EmptyAndResolveWithoutHostMount) {
  CFileSystem fs;
  EXPECT_FALSE(fs.Open("/x", false));
  EXPECT_FALSE(fs.Create("/x"));
  EXPECT_FALSE(fs.Exists("/", true, true));
  EXPECT_TRUE(fs.Enumerate("/", [](const CFileMgr::tDirectoryEntry&) { return false; }));
  std::string resolved;
  EXPECT_FALSE(fs.ResolvePath(resolved));

  // A host mount whose directory is missing is passed over.
  fs.Mount(std::make_unique<CMountedPath>("/nonexistent-ravlin-dir/"));
  TestUtil::TempDir dir;
  fs.Mount(std::make_unique<CMountedPath>(dir.Path()));
  ASSERT_TRUE(fs.ResolvePath(resolved));
  EXPECT_EQ(resolved, dir.Path() + "/");
  EXPECT_EQ(fs.GetMountCount(), 2u);
}
