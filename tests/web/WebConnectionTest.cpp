// The WebSocket endpoint in-process: a listening WebConnection and a connecting one, both
// polled from the test thread the way the main loop polls them.

#include "Network/CHttpServer.h"
#include "Network/HttpFileService.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"
#include "Network/WebConnection.h"

#include "Engine/CorvelStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Corvel3D;
using namespace std::chrono_literals;

namespace {

struct tReceived {
  uint32_t m_uiId;
  std::vector<uint8_t> m_Body;
};

class CRecordingConnection : public WebConnection {
public:
  std::vector<CWebPeer*> m_Connected;
  int m_iDisconnected = 0;
  std::vector<tReceived> m_Packets;
  std::vector<std::vector<uint8_t>> m_Frames;
  bool m_bStopOnPacket = false;
  bool m_bActiveAfterStop = false;
  bool m_bDecodeFrames = true;

protected:
  void EventHandler(CWebPeer* pPeer, std::span<const uint8_t> payload) override {
    m_Frames.emplace_back(payload.begin(), payload.end());
    if (m_bDecodeFrames)
      WebConnection::EventHandler(pPeer, payload);
  }
  void ProcessPacket(CWebPeer*, uint32_t id, Stream* pBody) override {
    tReceived& received = m_Packets.emplace_back();
    received.m_uiId = id;
    received.m_Body.resize(pBody->GetRemaining());
    pBody->Read(received.m_Body.data(), received.m_Body.size());
    if (m_bStopOnPacket) {
      StopServer();
      m_bActiveAfterStop = IsActive();
    }
  }
  void OnPlayerConnect(CWebPeer* pPeer) override { m_Connected.push_back(pPeer); }
  void OnPlayerDisconnect(CWebPeer*) override { ++m_iDisconnected; }
};

bool PollUntil(const std::vector<WebConnection*>& connections, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    for (WebConnection* pConnection : connections)
      pConnection->UpdateNetwork();
    if (done())
      return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::vector<uint8_t> ClientFrame(uint32_t id, std::vector<uint8_t> body) {
  std::vector<uint8_t> frame{0x86};
  for (uint32_t word : {NET_MESSAGE_MAGIC, id})
    for (int i = 0; i < 4; ++i)
      frame.push_back(static_cast<uint8_t>(word >> (8 * i)));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

class WebConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_Server.StartServer(0));
    const std::string url = "ws://127.0.0.1:" + std::to_string(m_Server.GetPort()) + "/";
    ASSERT_TRUE(m_Client.Connect(url.c_str(), "test-protocol", "X-Extra: 1"));
    ASSERT_TRUE(PollUntil({&m_Server, &m_Client},
                          [&] { return !m_Server.m_Connected.empty() && !m_Client.m_Connected.empty(); }));
  }

  CRecordingConnection m_Server;
  CRecordingConnection m_Client;
};

TEST_F(WebConnectionTest, DecodesClientFramesAndDropsMalformedOnes) {
  CWebPeer* pToServer = m_Client.m_Connected.front();
  EXPECT_EQ(m_Server.m_Connected.front()->GetAddress(), "127.0.0.1");
  const std::vector<uint8_t> valid = ClientFrame(7, {1, 2, 3});
  std::vector<uint8_t> noId = ClientFrame(7, {});
  noId.resize(5);  // the marker and the magic only
  std::vector<uint8_t> wrongMarker = ClientFrame(8, {4});
  wrongMarker[0] = 0x87;
  std::vector<uint8_t> wrongMagic = ClientFrame(9, {5});
  wrongMagic[1] ^= 0xFF;
  for (const std::vector<uint8_t>* pFrame :
       std::initializer_list<const std::vector<uint8_t>*>{&noId, &wrongMarker, &wrongMagic, &valid})
    pToServer->Send(*pFrame);
  ASSERT_TRUE(PollUntil({&m_Server, &m_Client}, [&] { return m_Server.m_Frames.size() == 4; }));
  ASSERT_EQ(m_Server.m_Packets.size(), 1u);
  EXPECT_EQ(m_Server.m_Packets[0].m_uiId, 7u);
  EXPECT_EQ(m_Server.m_Packets[0].m_Body, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(WebConnectionTest, ServerPacketsArriveAsTheyStand) {
  Packet packet(3);
  CBinaryWriter(&packet).WriteString("hello");
  m_Server.SendPacket(&packet);
  m_Client.m_bDecodeFrames = false;
  ASSERT_TRUE(PollUntil({&m_Server, &m_Client}, [&] { return !m_Client.m_Frames.empty(); }));
  const auto bytes = packet.GetBytes();
  EXPECT_EQ(m_Client.m_Frames[0], std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST_F(WebConnectionTest, StopFromProcessPacketWaitsForTheEndOfThePoll) {
  m_Server.m_bStopOnPacket = true;
  m_Client.m_Connected.front()->Send(ClientFrame(1, {}));
  ASSERT_TRUE(PollUntil({&m_Server, &m_Client}, [&] { return !m_Server.m_Packets.empty(); }));
  EXPECT_TRUE(m_Server.m_bActiveAfterStop);  // still there inside the callback
  EXPECT_FALSE(m_Server.IsActive());         // gone once the poll was over
  EXPECT_EQ(m_Server.m_iDisconnected, 1);
  EXPECT_TRUE(PollUntil({&m_Client}, [&] { return m_Client.m_iDisconnected == 1; }));
}

TEST_F(WebConnectionTest, OversizedFramesCloseTheConnection) {
  m_Client.m_Connected.front()->Send(std::vector<uint8_t>(tWebLimits::MAX_FRAME + 1, 0x86));
  ASSERT_TRUE(PollUntil({&m_Server, &m_Client},
                        [&] { return m_Server.m_iDisconnected == 1 && m_Client.m_iDisconnected == 1; }));
  EXPECT_TRUE(m_Server.m_Frames.empty());
  EXPECT_EQ(m_Server.GetNext(nullptr), nullptr);
}

// Defined below with the HTTP listener tests.
int ConnectTo(uint16_t port);

TEST_F(WebConnectionTest, FailedServerHandshakesAreNoConnections) {
  const int fd = ConnectTo(m_Server.GetPort());
  ASSERT_GE(fd, 0);
  // An upgrade request without a key.
  const std::string request =
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  ASSERT_TRUE(PollUntil({&m_Server}, [&] {
    char buffer[512];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got > 0)
      answer.append(buffer, static_cast<size_t>(got));
    return got == 0;
  }));
  close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_EQ(m_Server.m_Connected.size(), 1u);  // only the fixture's client
  EXPECT_EQ(m_Server.m_iDisconnected, 0);
}

TEST(WebConnectionClient, FailedConnectionReachesOnPlayerDisconnect) {
  // A port nobody listens on: bind one, note it, close it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);

  CRecordingConnection client;
  EXPECT_FALSE(client.Connect("http://127.0.0.1/", "", ""));
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  ASSERT_TRUE(client.Connect(url.c_str(), "", ""));
  EXPECT_TRUE(PollUntil({&client}, [&] { return client.m_iDisconnected == 1; }));
  EXPECT_TRUE(client.m_Connected.empty());
}

// The client side's own guards: a server that accepts TCP but never answers the handshake is
// given up after the connect timeout; host names go through the system resolver off the poll,
// so neither a poll nor a stop waits for a name that does not resolve.
TEST(WebConnectionClient, SilentServersTimeOutAndNamesResolveOffThePoll) {
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t length = sizeof(address);
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

  CRecordingConnection client;
  client.SetConnectTimeout(300ms);
  const auto started = std::chrono::steady_clock::now();
  const std::string silentURL = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  ASSERT_TRUE(client.Connect(silentURL.c_str(), "", ""));
  EXPECT_TRUE(PollUntil({&client}, [&] { return client.m_iDisconnected == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_TRUE(client.m_Connected.empty());
  close(silent);

  CRecordingConnection server;
  ASSERT_TRUE(server.StartServer(0));
  CRecordingConnection named;
  const std::string namedURL = "ws://user:pw@localhost:" + std::to_string(server.GetPort()) + "/";
  ASSERT_TRUE(named.Connect(namedURL.c_str(), "", ""));
  EXPECT_TRUE(PollUntil({&server, &named}, [&] { return named.m_Connected.size() == 1; }));

  // Whatever the resolver makes of the name (an answer, a refusal or a long wait), the
  // event loop goes on at once and a stop does not wait for it.
  CRecordingConnection unresolved;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(unresolved.Connect("ws://listing.invalid/", "", ""));
  unresolved.UpdateNetwork();
  unresolved.StopServer();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  EXPECT_FALSE(unresolved.IsActive());

  for (const char* url :
       {"ws://127.0.0.1:0/", "ws://127.0.0.1:65536/", "ws://127.0.0.1:x/", "ws://:80/", "ws://user@/"})
    EXPECT_FALSE(named.Connect(url, "", "")) << url;
}

// A raw TCP client of the HTTP listener.
int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the server closes the connection within the timeout.
bool ClosedWithin(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&entry, 1, 50) > 0 && recv(fd, buffer, sizeof(buffer), 0) <= 0)
      return true;
  }
  return false;
}

TEST(HttpServerLimits, SilentAndIdleClientsAreDropped) {
  tWebLimits limits;
  limits.m_RequestTimeout = 200ms;
  limits.m_IdleTimeout = 200ms;
  CHttpServer server;
  ASSERT_TRUE(server.StartServer("127.0.0.1", 0, std::make_shared<CHttpFileService>("/nonexistent"), limits));

  const int silent = ConnectTo(server.GetPort());
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(ClosedWithin(silent, 3000));  // never sent a request
  close(silent);

  const int idle = ConnectTo(server.GetPort());
  const std::string request = "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(idle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char buffer[512];
  ASSERT_GT(recv(idle, buffer, sizeof(buffer), 0), 0);  // the 404, connection kept alive
  EXPECT_TRUE(ClosedWithin(idle, 3000));                // then idle too long
  close(idle);
  server.StopServer();
  EXPECT_FALSE(server.IsRunning());
}

TEST(HttpServerLimits, UnusableAddressFailsToStart) {
  CHttpServer server;
  EXPECT_FALSE(server.StartServer("not-an-address", 0, nullptr));
  EXPECT_FALSE(server.IsRunning());
}

}  // namespace

namespace {

// A self-signed certificate made with the openssl tool; empty paths when it is missing.
struct tSelfSigned {
  std::string m_Directory;
  std::string m_Certificate;
  std::string m_Key;

  tSelfSigned() {
    char pattern[] = "/tmp/ravlin-web-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return;
    m_Directory = pattern;
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                                m_Directory + "/key.pem -out " + m_Directory + "/cert.pem >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      m_Certificate = m_Directory + "/cert.pem";
      m_Key = m_Directory + "/key.pem";
    }
  }
  ~tSelfSigned() {
    if (!m_Directory.empty())
      std::system(("rm -rf " + m_Directory).c_str());
  }
};

TEST(WebConnectionTls, ClientsRefuseAnUntrustedCertificate) {
  const tSelfSigned certificate;
  if (certificate.m_Certificate.empty())
    GTEST_SKIP() << "the openssl tool is not installed";
  tWebServerOptions options;
  options.m_CertificateFile = certificate.m_Certificate;
  options.m_KeyFile = certificate.m_Key;
  CRecordingConnection server;
  std::string error;
  ASSERT_TRUE(server.StartServer(0, options, error)) << error;

  CRecordingConnection client;
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.GetPort()) + "/";
  ASSERT_TRUE(client.Connect(url.c_str(), "", ""));
  EXPECT_TRUE(PollUntil({&server, &client}, [&] { return client.m_iDisconnected == 1; }));
  EXPECT_TRUE(client.m_Connected.empty());
  EXPECT_TRUE(server.m_Connected.empty());
}

TEST(WebConnectionTls, MissingCertificateFilesFailToStart) {
  tWebServerOptions options;
  options.m_CertificateFile = "/nonexistent/cert.pem";
  CRecordingConnection server;
  std::string error;
  EXPECT_FALSE(server.StartServer(0, options, error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  EXPECT_FALSE(server.IsActive());
}

}  // namespace
