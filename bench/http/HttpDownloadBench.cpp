// Serves the same 64 MiB file and the same 4 KiB file from the server's HTTP file server and
// from nginx (started here on a free loopback port with a generated configuration), loads
// each with the same number of keep-alive connections for a fixed time, and prints the
// throughputs and their ratio. Both servers get one worker thread.

#include "Network/CHttpServer.h"
#include "Network/HttpFileService.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int CONNECTIONS = 50;
// Length of one load. Two files on two servers make four loads, so a run takes at least 16
// seconds.
constexpr auto DURATION = 4s;
constexpr std::size_t LARGE_SIZE = 64u << 20;
constexpr std::size_t SMALL_SIZE = 4u << 10;

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed again so that nginx can listen there.
std::uint16_t FreePort() {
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

// Returns a connected socket the caller must close, or -1. TCP_NODELAY sends each small request at
// once instead of holding it back to join later data.
int ConnectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

struct tResult {
  std::uint64_t m_ullBytes = 0;
  std::uint64_t m_ullRequests = 0;
  // Counts failed connections, failed sends and bad or cut-off responses.
  std::uint64_t m_ullErrors = 0;
  double m_dSeconds = 0;
};

// One keep-alive connection requesting the path again and again until the deadline.
void Client(std::uint16_t port, const std::string& path, std::size_t expectedSize,
            std::chrono::steady_clock::time_point deadline, std::atomic<std::uint64_t>& bytes,
            std::atomic<std::uint64_t>& requests, std::atomic<std::uint64_t>& errors) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<char> buffer(256 * 1024);
  int fd = -1;
  // The deadline is checked only between requests, so a download under way is completed and may
  // end after it.
  while (std::chrono::steady_clock::now() < deadline) {
    // Connects at the start and after a failure. The short sleep keeps a refused connection from
    // turning into a busy loop.
    if (fd < 0 && (fd = ConnectTo(port)) < 0) {
      ++errors;
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      close(fd);
      fd = -1;
      ++errors;
      continue;
    }
    // The head, then exactly the body.
    std::string head;
    std::size_t bodyHave = 0;
    bool bFailed = false;
    // Reads until the blank line that ends the head. One recv may also bring the start of the
    // body, so the surplus counts below: 1000 bytes with a 200-byte head leave bodyHave at 800.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) {
        bFailed = true;
        break;
      }
      head.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (!bFailed) {
      const std::size_t end = head.find("\r\n\r\n") + 4;
      bodyHave = head.size() - end;
      bFailed = head.compare(0, 12, "HTTP/1.1 200") != 0;
      while (!bFailed && bodyHave < expectedSize) {
        // Asks for no more than the rest of the body. The next request goes out only after it, so
        // the following response starts at a clean boundary.
        const ssize_t got = recv(fd, buffer.data(), std::min(buffer.size(), expectedSize - bodyHave), 0);
        if (got <= 0)
          bFailed = true;
        else
          bodyHave += static_cast<std::size_t>(got);
      }
    }
    // Part of a body counts as bytes even when the download fails, while requests counts complete
    // ones only.
    bytes += bodyHave;
    if (bFailed) {
      ++errors;
      // What is left of a broken response could be taken for the next head, so the connection is
      // not used again.
      close(fd);
      fd = -1;
      continue;
    }
    ++requests;
  }
  if (fd >= 0)
    close(fd);
}

// The threads hold references to the three local counters, so all of them must be joined before
// this returns.
tResult Load(std::uint16_t port, const std::string& path, std::size_t size) {
  std::atomic<std::uint64_t> bytes{0}, requests{0}, errors{0};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + DURATION;
  std::vector<std::thread> clients;
  for (int i = 0; i < CONNECTIONS; ++i)
    clients.emplace_back(Client, port, path, size, deadline, std::ref(bytes), std::ref(requests), std::ref(errors));
  for (std::thread& client : clients)
    client.join();
  tResult result;
  result.m_ullBytes = bytes;
  result.m_ullRequests = requests;
  result.m_ullErrors = errors;
  // Measured after the joins, so the time spent on downloads that ran past the deadline is counted
  // along with their bytes.
  result.m_dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// Tries 200 times with 25 ms between, about five seconds in all, before giving up.
bool WaitUntilListening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = ConnectTo(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

void WriteFile(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131 + 7);
  // The last write is cut to what remains: 4 KiB takes one write of 4096 bytes, 64 MiB takes 64
  // full blocks.
  for (std::size_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
}

// nginx with one worker, sendfile and keep-alive, logging into the work directory.
pid_t StartNginx(const char* binary, const fs::path& work, const fs::path& root, std::uint16_t port) {
  const fs::path config = work / "nginx.conf";
  // The temporary stream is closed at the end of this statement, so the configuration is on disk
  // before nginx starts. The temp paths point into the work directory, where nginx may write.
  std::ofstream(config) << "worker_processes 1;\n"
                        << "pid " << (work / "nginx.pid").string() << ";\n"
                        << "error_log " << (work / "error.log").string() << ";\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n"
                        << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
                        << "  client_body_temp_path " << (work / "body").string() << ";\n"
                        << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                        << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                        << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                        << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                        << "  types { application/octet-stream bin; }\n"
                        << "  server { listen 127.0.0.1:" << port << "; root " << root.string() << "; }\n"
                        << "}\n";
  const pid_t pid = fork();
  if (pid == 0) {
    // "daemon off;" keeps nginx in the foreground, so the returned pid is the process that main
    // later signals and waits for. execl returns only on failure, and _exit then ends the child
    // without running the parent's exit handlers or flushing its copied output.
    execl(binary, binary, "-p", work.c_str(), "-c", config.c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// 100 downloads of 64 MiB in 4 seconds print as 1600.0 MiB/s and 25 requests/s.
void Print(const char* server, const char* file, const tResult& result) {
  std::printf("  %-7s %-6s %9.1f MiB/s %9.0f requests/s  (%llu requests, %llu errors)\n", server, file,
              static_cast<double>(result.m_ullBytes) / result.m_dSeconds / (1 << 20),
              static_cast<double>(result.m_ullRequests) / result.m_dSeconds,
              static_cast<unsigned long long>(result.m_ullRequests),
              static_cast<unsigned long long>(result.m_ullErrors));
}
}  // namespace

int main() {
  // Writing to a connection the other side has closed then returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const char* nginx = nullptr;
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(candidate, X_OK) == 0)
      nginx = candidate;
  if (nginx == nullptr) {
    std::printf("bench_http: nginx is not installed (scripts/install-deps installs it); skipped\n");
    // A missing nginx counts as skipped, not failed, hence the exit status 0.
    return 0;
  }

  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/ravlin-bench-http-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const fs::path work = pattern;
  const fs::path root = work / "htdocs";
  fs::create_directories(root);
  WriteFile(root / "large.bin", LARGE_SIZE);
  WriteFile(root / "small.bin", SMALL_SIZE);
  // nginx's worker may run as another user: everything must be readable.
  for (const fs::path& path : {work, root})
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  Corvel3D::CHttpServer server;
  // Port 0 leaves the port open; the loads below ask GetPort for the one in use.
  if (!server.StartServer("127.0.0.1", 0, std::make_shared<Corvel3D::CHttpFileService>(root.string()))) {
    std::printf("bench_http: the HTTP server did not start\n");
    return 1;
  }
  const std::uint16_t nginxPort = FreePort();
  const pid_t nginxPid = StartNginx(nginx, work, root, nginxPort);
  // A failed fork gives -1 and is caught at once. A failed execl still gives a valid pid and shows
  // only when nothing starts listening.
  if (nginxPid <= 0 || !WaitUntilListening(nginxPort)) {
    std::printf("bench_http: nginx did not start (see %s)\n", (work / "error.log").c_str());
    if (nginxPid > 0)
      kill(nginxPid, SIGTERM);
    return 1;
  }

  std::printf("HTTP downloads, %d keep-alive connections, %lld s each, one worker thread per server:\n", CONNECTIONS,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(DURATION).count()));
  int status = 0;
  // The loads run one after another, so the two servers do not compete for the machine.
  for (const auto& [file, size] : {std::pair<const char*, std::size_t>{"large", LARGE_SIZE}, {"small", SMALL_SIZE}}) {
    const std::string path = std::string("/") + file + ".bin";
    const tResult ours = Load(server.GetPort(), path, size);
    Print("ravlin", file, ours);
    const tResult theirs = Load(nginxPort, path, size);
    Print("nginx", file, theirs);
    const double ratio = (static_cast<double>(ours.m_ullBytes) / ours.m_dSeconds) /
                         (static_cast<double>(theirs.m_ullBytes) / theirs.m_dSeconds);
    // For the large file 900 against 1000 MiB/s gives 0.90 and passes, while 700 gives 0.70 and
    // prints the note. A missed target leaves the exit status alone; errors from our own server
    // set it to 1.
    const double target = size == LARGE_SIZE ? 0.8 : 0.5;
    std::printf("  %s file: ravlin/nginx = %.2f (target %.1f)%s\n", file, ratio, target,
                ratio >= target ? "" : "  BELOW TARGET");
    if (ours.m_ullErrors != 0)
      status = 1;
  }

  kill(nginxPid, SIGTERM);
  // Waits for nginx to exit before its work directory is removed.
  waitpid(nginxPid, nullptr, 0);
  server.StopServer();
  fs::remove_all(work);
  return status;
}
