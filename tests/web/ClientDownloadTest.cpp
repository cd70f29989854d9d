// A game client's view end to end: a resource with client files runs, the client learns their
// download names, sizes and CRC-32 from the resource list, and fetches exactly those bytes from
// the HTTP file server.

#include "IntegrationSupport.h"

#include "Engine/CorvelCRC32.h"
#include "RavlinProtocol/Wire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace Integration;

namespace {
struct tAnnouncedFile {
  std::string m_Name;
  std::string m_DownloadName;
  std::uint32_t m_uiSize = 0;
  std::uint32_t m_uiCRC = 0;
};

struct tAnnouncedResource {
  std::string m_Name;
  std::vector<tAnnouncedFile> m_Files;
};

// The resource list message: per running resource its name, client scripts and client files.
std::optional<std::vector<tAnnouncedResource>> ReadResourceList(std::span<const std::uint8_t> body) {
  RavlinProtocol::BodyReader reader(body);
  std::uint32_t count = 0;
  if (!reader.U32(count))
    return std::nullopt;
  std::vector<tAnnouncedResource> resources(count);
  for (tAnnouncedResource& resource : resources) {
    std::uint32_t scripts = 0;
    if (!reader.String(resource.m_Name) || !reader.U32(scripts))
      return std::nullopt;
    for (std::uint32_t i = 0; i < scripts; ++i) {
      std::uint8_t kind = 0;
      std::string path;
      std::uint32_t size = 0;
      if (!reader.U8(kind) || !reader.String(path) || !reader.U32(size) || !reader.Skip(size))
        return std::nullopt;
    }
    std::uint32_t files = 0;
    if (!reader.U32(files))
      return std::nullopt;
    resource.m_Files.resize(files);
    for (tAnnouncedFile& file : resource.m_Files)
      if (!reader.String(file.m_Name) || !reader.String(file.m_DownloadName) || !reader.U32(file.m_uiSize) ||
          !reader.U32(file.m_uiCRC))
        return std::nullopt;
  }
  return resources;
}

// GET with "Connection: close": the status and the body.
std::pair<int, std::string> HttpGet(std::uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return {0, {}};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  send(fd, request.data(), request.size(), 0);
  std::string answer;
  char buffer[65536];
  ssize_t got;
  while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0)
    answer.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
    return {0, answer};
  return {std::stoi(answer.substr(9, 3)), answer.substr(headEnd + 4)};
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

TEST(ClientDownloads, AnnouncedFilesDownloadWithTheirSizesAndCRCs) {
  const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 1);
  const std::string small = "client text\n";
  CRunningServer server(
      "<httpserver>true</httpserver><resources><resource src=\"downloads\"/></resources>", {},
      [&](CServerDirectory& directory) {
        directory.WriteFile(
            "resources/downloads/meta.xml",
            "<meta><file src=\"data/big.bin\" type=\"client\"/><file src=\"Small.TXT\" type=\"client\"/>"
            "<script src=\"client.lua\" type=\"client\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/downloads/data/big.bin", big);
        directory.WriteFile("resources/downloads/Small.TXT", small);
        directory.WriteFile("resources/downloads/client.lua", "-- runs on the client");
      });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded")) << server.Drain();

  tPlayer player = Join(server.GetPort(), "downloader");
  ASSERT_TRUE(player) << server.Drain();
  const auto accepted = player.m_pSession->GetAccepted();
  ASSERT_TRUE(accepted.has_value());
  const RavlinProtocol::Message* pList = player.m_pSession->Find(RavlinProtocol::kMsgResourceList);
  ASSERT_NE(pList, nullptr);
  const auto resources = ReadResourceList(pList->body);
  ASSERT_TRUE(resources.has_value());
  ASSERT_EQ(resources->size(), 1u);
  ASSERT_EQ((*resources)[0].m_Files.size(), 2u);

  const std::map<std::string, const std::string*> contents{{"data/big.bin", &big}, {"Small.TXT", &small}};
  for (const tAnnouncedFile& file : (*resources)[0].m_Files) {
    SCOPED_TRACE(file.m_Name);
    ASSERT_EQ(contents.count(file.m_Name), 1u);
    const std::string& expected = *contents.at(file.m_Name);
    EXPECT_EQ(file.m_uiSize, expected.size());
    EXPECT_EQ(file.m_uiCRC, Corvel3D::CRC32Hash::GetBinaryHash(expected.data(), expected.size()));

    const auto [status, body] = HttpGet(accepted->httpPort, "/resources/downloads/" + file.m_DownloadName);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body.size(), file.m_uiSize);
    EXPECT_EQ(Corvel3D::CRC32Hash::GetBinaryHash(body.data(), body.size()), file.m_uiCRC);
    EXPECT_TRUE(body == expected);
  }
  // The published tree is never listed, and server-side files are not in it.
  EXPECT_EQ(HttpGet(accepted->httpPort, "/resources/downloads/").first, 403);
  EXPECT_EQ(HttpGet(accepted->httpPort, "/resources/downloads/meta.xml").first, 404);
}
}  // namespace
