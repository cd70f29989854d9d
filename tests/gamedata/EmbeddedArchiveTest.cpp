// The archive compiled into the server: reproducible ustar records holding every
// file of the archive folder, byte for byte.

#include "TestSupport.h"

#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelTar.h"
#include "Server/EmbeddedArchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

using namespace Corvel3D;
using gamedata_test::ReadSourceFile;

namespace {

const std::vector<std::string> g_ExpectedFiles = {
    "GTAInterface/GTAIIIEnums.h", "GTAInterface/GTAIVEnums.h", "GTAInterface/GTASAEnums.h", "GTAInterface/GTAVCEnums.h",
    "vehiclecolours.conf",        "vehiclecolours_iv.conf",    "vehiclecolours_sa.conf",    "vehiclecolours_vc.conf",
};

std::string ReadAll(Stream* pStream) {
  std::string text(pStream->GetLength(), '\0');
  EXPECT_EQ(pStream->Read(text.data(), text.size()), text.size());
  return text;
}

std::string Field(const std::uint8_t* header, size_t offset, size_t length) {
  const char* start = reinterpret_cast<const char*>(header + offset);
  return std::string(start, strnlen(start, length));
}

TEST(EmbeddedArchive, ReadsAsTarWithEveryFile) {
  std::span<const std::uint8_t> bytes = GetEmbeddedArchive();
  ASSERT_GE(bytes.size(), 1024u);
  EXPECT_EQ(bytes.size() % 512, 0u);

  CTARArchive archive;
  ASSERT_TRUE(archive.Read(MakeStrong<CMemoryStream>(bytes.data(), bytes.size()).Get()));
  std::vector<std::string> paths;
  for (const auto& entry : archive.GetEntries())
    paths.push_back(entry.m_Path);
  EXPECT_EQ(paths, g_ExpectedFiles);  // sorted, files only

  for (const std::string& path : g_ExpectedFiles) {
    Strong<Stream> file = archive.Open(("/" + path).c_str(), false);
    ASSERT_TRUE(file) << path;
    EXPECT_EQ(ReadAll(file.Get()), ReadSourceFile("Server/Archive/" + path)) << path << " is out of date";
  }
}

TEST(EmbeddedArchive, HoldsEveryFileOfTheArchiveFolder) {
  std::set<std::string> onDisk;
  std::filesystem::path root = std::filesystem::path(RAVLIN_SOURCE_DIR) / "Server/Archive";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      onDisk.insert(std::filesystem::relative(entry.path(), root).generic_string());
  EXPECT_EQ(onDisk, std::set<std::string>(g_ExpectedFiles.begin(), g_ExpectedFiles.end()));
}

TEST(EmbeddedArchive, RecordsAreReproducible) {
  std::span<const std::uint8_t> bytes = GetEmbeddedArchive();
  size_t records = 0;
  for (size_t offset = 0; offset + 512 <= bytes.size();) {
    const std::uint8_t* header = bytes.data() + offset;
    if (std::all_of(header, header + 512, [](std::uint8_t b) { return b == 0; }))
      break;
    ++records;
    EXPECT_EQ(Field(header, 257, 6), "ustar");
    EXPECT_EQ(header[156], '0');
    EXPECT_EQ(Field(header, 100, 8), "0000644");
    EXPECT_EQ(Field(header, 108, 8), "0000000");
    EXPECT_EQ(Field(header, 116, 8), "0000000");
    EXPECT_EQ(Field(header, 136, 12), "00000000000");
    EXPECT_EQ(Field(header, 265, 32), "root");
    EXPECT_EQ(Field(header, 297, 32), "root");
    size_t size = std::stoul(Field(header, 124, 12), nullptr, 8);
    offset += 512 + (size + 511) / 512 * 512;
  }
  EXPECT_EQ(records, g_ExpectedFiles.size());
}

TEST(EmbeddedArchive, MountsBehindTheExecutableDirectory) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gamedata-mount-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "vehiclecolours.conf") << "90 1 2\n"; }

  CFileSystem fileSystem;
  fileSystem.Mount(std::make_unique<CMountedPath>(dir.string() + "/"));
  auto archive = std::make_unique<CTARArchive>();
  std::span<const std::uint8_t> bytes = GetEmbeddedArchive();
  ASSERT_TRUE(archive->Read(MakeStrong<CMemoryStream>(bytes.data(), bytes.size()).Get()));
  fileSystem.Mount(std::move(archive));

  Strong<Stream> shadowed = fileSystem.Open("/vehiclecolours.conf", false);
  ASSERT_TRUE(shadowed);
  EXPECT_EQ(ReadAll(shadowed.Get()), "90 1 2\n");
  Strong<Stream> fromArchive = fileSystem.Open("/vehiclecolours_sa.conf", false);
  ASSERT_TRUE(fromArchive);
  EXPECT_EQ(ReadAll(fromArchive.Get()), ReadSourceFile("Server/Archive/vehiclecolours_sa.conf"));
  EXPECT_TRUE(fileSystem.Exists("/GTAInterface/GTASAEnums.h", true, false));
  std::filesystem::remove_all(dir);
}

}  // namespace
