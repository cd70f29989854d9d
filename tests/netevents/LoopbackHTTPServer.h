#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 and a free port, one thread per
// connection, every answer closing the connection. Routes:
//   /big       200, BIG_SIZE bytes (byte i is i % 251)
//   /final     200 "final"
//   /redirect  302 to /final
//   /loop      302 to /loop
//   /missing   404 "nope"
//   /echo      200 "<method>|<body>|<user agent>"
//   /hold      200 announcing 1000 bytes, sends 10, then waits for the client to go

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace NetEventTest {

class CLoopbackHTTPServer {
public:
  static constexpr size_t BIG_SIZE = 300000;

  struct tRequest {
    std::string m_Method;
    std::string m_Path;
    std::string m_UserAgent;
    std::string m_Body;
  };

  CLoopbackHTTPServer() {
    m_Listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_Listener, 64) != 0)
      return;
    socklen_t length = sizeof(address);
    getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_usPort = ntohs(address.sin_port);
    m_Acceptor = std::thread([this] { Accept(); });
  }

  ~CLoopbackHTTPServer() {
    m_bStop = true;
    if (m_Acceptor.joinable())
      m_Acceptor.join();
    for (std::thread& connection : m_Connections)
      connection.join();
    close(m_Listener);
  }

  CLoopbackHTTPServer(const CLoopbackHTTPServer&) = delete;
  CLoopbackHTTPServer& operator=(const CLoopbackHTTPServer&) = delete;

  uint16_t GetPort() const { return m_usPort; }
  std::string GetBase() const { return "http://127.0.0.1:" + std::to_string(m_usPort); }

  std::vector<tRequest> GetRequests() {
    std::lock_guard lock(m_Mutex);
    return m_Requests;
  }
  size_t CountRequests(const std::string& path) {
    std::lock_guard lock(m_Mutex);
    size_t n = 0;
    for (const tRequest& request : m_Requests)
      n += request.m_Path == path;
    return n;
  }
  // Connections that ended because the client went away while held.
  int GetHeldClosed() const { return m_iHeldClosed; }

  // A loopback port nobody listens on (bound once, then released).
  static uint16_t GetRefusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

private:
  void Accept() {
    while (!m_bStop) {
      pollfd entry{m_Listener, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0)
        continue;
      const int fd = accept(m_Listener, nullptr, nullptr);
      if (fd < 0)
        continue;
      m_Connections.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }

  // Waits up to 5 s for data; false when the peer closed or time ran out.
  bool WaitReadable(int fd) {
    for (int i = 0; i < 250 && !m_bStop; ++i) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 20) > 0)
        return true;
    }
    return false;
  }

  static std::string Header(const std::string& head, const char* name) {
    std::string lower = head;
    for (char& c : lower)
      c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::string key = std::string("\r\n") + name + ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos)
      return {};
    size_t start = at + key.size();
    while (start < head.size() && head[start] == ' ')
      ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  void Serve(int fd) {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > 65536 || !WaitReadable(fd))
        return;
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0)
        return;
      data.append(buffer, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    tRequest request;
    request.m_Method = head.substr(0, head.find(' '));
    const size_t pathStart = head.find(' ') + 1;
    request.m_Path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    request.m_UserAgent = Header(head, "user-agent");
    const std::string lengthText = Header(head, "content-length");
    const size_t bodyLength = lengthText.empty() ? 0 : std::stoul(lengthText);
    request.m_Body = data.substr(headEnd + 4);
    while (request.m_Body.size() < bodyLength) {
      if (!WaitReadable(fd))
        return;
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0)
        return;
      request.m_Body.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(m_Mutex);
      m_Requests.push_back(request);
    }
    Respond(fd, request);
  }

  static bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  static std::string Response(const char* status, const std::string& body, const std::string& extra = {}) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

  void Respond(int fd, const tRequest& request) {
    const std::string& path = request.m_Path;
    if (path == "/big") {
      std::string body(BIG_SIZE, '\0');
      for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i % 251);
      SendAll(fd, Response("200 OK", body));
    } else if (path == "/final") {
      SendAll(fd, Response("200 OK", "final"));
    } else if (path == "/redirect") {
      SendAll(fd, Response("302 Found", "", "Location: /final\r\n"));
    } else if (path == "/loop") {
      SendAll(fd, Response("302 Found", "", "Location: /loop\r\n"));
    } else if (path == "/echo") {
      SendAll(fd, Response("200 OK", request.m_Method + "|" + request.m_Body + "|" + request.m_UserAgent));
    } else if (path == "/hold") {
      SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
      char scratch[256];
      while (!m_bStop) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 20) > 0) {
          if (recv(fd, scratch, sizeof(scratch), 0) <= 0) {
            ++m_iHeldClosed;
            return;
          }
        }
      }
    } else {
      SendAll(fd, Response("404 Not Found", "nope"));
    }
  }

  int m_Listener = -1;
  uint16_t m_usPort = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_iHeldClosed{0};
  std::thread m_Acceptor;
  std::vector<std::thread> m_Connections;  // touched by the acceptor thread only, joined after it
  std::mutex m_Mutex;
  std::vector<tRequest> m_Requests;
};

}  // namespace NetEventTest
