// WebSocket traffic into the server's WebSocket endpoint (the one the remote console uses): a
// real listener in-process and a raw TCP client over loopback that has done the handshake.
// Input byte 0 chooses between raw bytes written to the stream as they are (frame headers,
// lengths, masks, opcodes, fragmentation, control frames) and a well-formed masked binary
// frame around the rest (the packet decoding behind the frames).

#include "Network/WebConnection.h"

#include "Engine/CorvelStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
class CReadingEndpoint : public Corvel3D::WebConnection {
protected:
  void ProcessPacket(Corvel3D::CWebPeer*, std::uint32_t, Corvel3D::Stream* pBody) override {
    char buffer[256];
    while (pBody != nullptr && pBody->Read(buffer, sizeof(buffer)) > 0) {
    }
  }
};

class CFixture {
public:
  CFixture() {
    if (!m_Endpoint.StartServer(0))
      std::abort();
  }
  ~CFixture() { Disconnect(); }

  void Run(const std::uint8_t* data, std::size_t size) {
    if (m_iSocket < 0 && !Connect()) {
      std::fprintf(stderr, "fuzz_websocket: cannot connect to the endpoint\n");
      std::abort();
    }
    if (size == 0)
      return;
    std::vector<std::uint8_t> bytes;
    if (data[0] & 1)
      bytes.assign(data + 1, data + size);
    else
      bytes = Frame(data + 1, size - 1);
    if (!Write(bytes)) {
      Disconnect();
      return;
    }
    Pump(std::chrono::milliseconds(2));
  }

private:
  static std::vector<std::uint8_t> Frame(const std::uint8_t* payload, std::size_t length) {
    std::vector<std::uint8_t> frame{0x82};
    if (length < 126)
      frame.push_back(static_cast<std::uint8_t>(0x80 | length));
    else {
      frame.push_back(0x80 | 126);
      frame.push_back(static_cast<std::uint8_t>(length >> 8));
      frame.push_back(static_cast<std::uint8_t>(length));
    }
    const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.insert(frame.end(), mask, mask + 4);
    for (std::size_t i = 0; i < length && i < 65535; ++i)
      frame.push_back(payload[i] ^ mask[i % 4]);
    return frame;
  }

  bool Connect() {
    m_Received.clear();
    m_iSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_Endpoint.GetPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)
      return false;
    const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    Pump(std::chrono::milliseconds(5));
    if (!Write({handshake.begin(), handshake.end()}))
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (m_Received.find("\r\n\r\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || m_iSocket < 0) {
        std::fprintf(stderr, "no handshake answer (socket %d): %s\n", m_iSocket, m_Received.c_str());
        return false;
      }
      Pump(std::chrono::milliseconds(1));
    }
    const bool upgraded = m_Received.rfind("HTTP/1.1 101", 0) == 0;
    if (!upgraded)
      std::fprintf(stderr, "handshake answer: %s\n", m_Received.c_str());
    m_Received.clear();
    return upgraded;
  }

  void Disconnect() {
    if (m_iSocket >= 0)
      close(m_iSocket);
    m_iSocket = -1;
    m_Received.clear();
    Pump(std::chrono::milliseconds(1));
  }

  bool Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sent < bytes.size()) {
      if (m_iSocket < 0 || std::chrono::steady_clock::now() > deadline)
        return false;
      const ssize_t n = send(m_iSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
      Pump(std::chrono::milliseconds(0));
    }
    return true;
  }

  // Lets the endpoint work and reads (and keeps) what it sends back, for a while.
  void Pump(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
      m_Endpoint.UpdateNetwork();
      if (m_iSocket < 0)
        continue;
      char buffer[4096];
      const ssize_t n = recv(m_iSocket, buffer, sizeof(buffer), 0);
      if (n > 0 && m_Received.size() < 65536)
        m_Received.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close(m_iSocket);
        m_iSocket = -1;
      }
    } while (std::chrono::steady_clock::now() < end);
  }

  CReadingEndpoint m_Endpoint;
  int m_iSocket = -1;
  std::string m_Received;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CFixture fixture;
  fixture.Run(data, size);
  return 0;
}
