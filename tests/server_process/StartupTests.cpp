#include "Server/EmbeddedArchive.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
// A minimal ustar archive of regular files.
std::vector<std::uint8_t> MakeTar(const std::vector<std::pair<std::string, std::string>>& files,
                                  bool bBreakChecksum = false) {
  std::vector<std::uint8_t> tar;
  for (const auto& [name, content] : files) {
    std::uint8_t header[512] = {};
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011o", static_cast<unsigned>(content.size()));
    header[156] = '0';
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (std::uint8_t byte : header)
      sum += byte;
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum + (bBreakChecksum ? 1 : 0));
    tar.insert(tar.end(), header, header + 512);
    tar.insert(tar.end(), content.begin(), content.end());
    tar.resize((tar.size() + 511) / 512 * 512, 0);
  }
  tar.resize(tar.size() + 1024, 0);
  return tar;
}

std::string ReadAll(Corvel3D::Stream& stream) {
  std::string text(stream.GetLength(), '\0');
  text.resize(stream.Read(text.data(), text.size()));
  return text;
}
}  // namespace

TEST(EmbeddedArchive, MemoryArchiveIsMountedAfterEarlierMounts) {
  const std::vector<std::uint8_t> tar = MakeTar({{"folder/inside.txt", "archived"}, {"top.conf", "top"}});
  Corvel3D::CFileSystem fileSystem;
  ASSERT_TRUE(MountMemoryArchive(fileSystem, tar));
  EXPECT_EQ(fileSystem.GetMountCount(), 1u);

  Corvel3D::Strong<Corvel3D::Stream> pFile = fileSystem.Open("/folder/inside.txt", false);
  ASSERT_NE(pFile, nullptr);
  EXPECT_EQ(ReadAll(*pFile), "archived");
  EXPECT_TRUE(fileSystem.Exists("top.conf", true, false));
  EXPECT_EQ(fileSystem.Open("/top.conf", true), nullptr);  // read-only
}

TEST(EmbeddedArchive, BrokenArchiveIsNotMounted) {
  Corvel3D::CFileSystem fileSystem;
  EXPECT_FALSE(MountMemoryArchive(fileSystem, MakeTar({{"a.txt", "a"}}, true)));
  EXPECT_FALSE(MountMemoryArchive(fileSystem, {}));
  EXPECT_EQ(fileSystem.GetMountCount(), 0u);
}

TEST(EmbeddedArchive, BuiltInArchiveReads) {
  Corvel3D::CFileSystem fileSystem;
  ASSERT_TRUE(MountMemoryArchive(fileSystem, GetEmbeddedArchive()));
  EXPECT_EQ(fileSystem.GetMountCount(), 1u);
}

TEST(Startup, ExecutableDirectoryEndsWithSlash) {
  const std::string directory = GetExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_EQ(directory.back(), '/');
}

TEST(Startup, BindAddressResolution) {
  std::uint32_t address = 1;
  EXPECT_TRUE(ResolveBindAddress("", address));
  EXPECT_EQ(address, 0u);
  EXPECT_TRUE(ResolveBindAddress("127.0.0.1", address));
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(ResolveBindAddress("localhost", address));
  EXPECT_EQ(ntohl(address) >> 24, 127u);
  EXPECT_FALSE(ResolveBindAddress("no-such-host.invalid", address));
}

TEST(Startup, EscapingExceptionIsLoggedAndFails) {
  Corvel3D::Context context;
  Corvel3D::SetContext(&context);
  testing::internal::CaptureStdout();
  const int thrown = RunCatchingExceptions([]() -> int { throw std::runtime_error("out of luck"); });
  const int other = RunCatchingExceptions([]() -> int { throw 42; });
  const int fine = RunCatchingExceptions([]() { return 0; });
  const std::string output = testing::internal::GetCapturedStdout();
  Corvel3D::SetContext(nullptr);

  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(fine, 0);
  EXPECT_NE(output.find("\033[31;1mUnhandled exception: out of luck"), std::string::npos) << output;
  EXPECT_NE(output.find("\033[31;1mUnhandled exception\033"), std::string::npos) << output;
}
