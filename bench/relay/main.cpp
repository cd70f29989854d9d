// ravlin-relay: what the network benchmarks compare the server with.
//   relay  a bare ENet relay with the server's ENet settings (4095 peers, 255 channels,
//          range coder, 5 ms frames) that sends every received packet to every other
//          peer: the cost of relaying with no game work at all (load: ravlin-bot --relay)
//   echo   a plain UDP echo: the bound for query answers
//   query  a query load with a window of requests in flight; prints answers per second

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <enet/enet.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_Stop = 0;
void OnSignal(int) { g_Stop = 1; }

struct Options {
  std::string mode;
  uint16_t port = 0;
  int frameMs = 5;
  int window = 32;
  double seconds = 5.0;
};

void Usage() {
  std::puts("usage: ravlin-relay relay|echo|query --port P [options]\n"
            "  --frame-ms MS   relay: sleep between service rounds (5)\n"
            "  --window N      query: requests in flight (32)\n"
            "  --seconds S     query: how long to run (5); relay and echo run until SIGTERM");
}

bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2)
    return false;
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port")
      o.port = static_cast<uint16_t>(std::atoi(value));
    else if (name == "--frame-ms")
      o.frameMs = std::max(0, std::atoi(value));
    else if (name == "--window")
      o.window = std::max(1, std::atoi(value));
    else if (name == "--seconds")
      o.seconds = std::atof(value);
    else
      return false;
  }
  return o.port != 0 && (o.mode == "relay" || o.mode == "echo" || o.mode == "query");
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int RunRelay(const Options& o) {
  if (enet_initialize() != 0)
    return 1;
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = o.port;
  ENetHost* pHost = enet_host_create(&address, 4095, 255, 0, 0);
  if (pHost == nullptr) {
    std::fprintf(stderr, "relay: cannot listen on port %u\n", o.port);
    return 1;
  }
  enet_host_compress_with_range_coder(pHost);
  std::printf("relay: listening on port %u\n", o.port);
  std::fflush(stdout);

  size_t highWater = 0;
  uint64_t relayed = 0;
  ENetEvent event;
  while (!g_Stop) {
    while (enet_host_service(pHost, &event, 0) > 0) {
      if (event.type == ENET_EVENT_TYPE_CONNECT)
        highWater = std::max(highWater, static_cast<size_t>(event.peer - pHost->peers) + 1);
      if (event.type != ENET_EVENT_TYPE_RECEIVE)
        continue;
      // One packet, handed to every other peer (ENet counts the references).
      ENetPacket* pPacket = event.packet;
      for (size_t i = 0; i < highWater; ++i) {
        ENetPeer* pPeer = &pHost->peers[i];
        if (pPeer != event.peer && pPeer->state == ENET_PEER_STATE_CONNECTED) {
          enet_peer_send(pPeer, event.channelID, pPacket);
          ++relayed;
        }
      }
      if (pPacket->referenceCount == 0)
        enet_packet_destroy(pPacket);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(o.frameMs));
  }
  std::printf("relay: relayed %llu packets, sent %u bytes, cpu %.3f s\n", static_cast<unsigned long long>(relayed),
              pHost->totalSentData, CpuSeconds());
  enet_host_destroy(pHost);
  enet_deinitialize();
  return 0;
}

int Bound(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    std::fprintf(stderr, "cannot bind UDP port %u\n", port);
    return -1;
  }
  return fd;
}

int RunEcho(const Options& o) {
  const int fd = Bound(o.port);
  if (fd < 0)
    return 1;
  std::printf("echo: listening on port %u\n", o.port);
  std::fflush(stdout);
  // Blocking receives (woken now and then to see a stop): one system call per datagram
  // each way, the least any answer costs.
  timeval wake{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
  uint8_t buffer[2048];
  while (!g_Stop) {
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n > 0)
      sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender), length);
  }
  close(fd);
  return 0;
}

int RunQuery(const Options& o) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(o.port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A browser's usual request: server information, every field.
  const uint8_t request[] = {0xFF, 0xFF, 'T', 'G', 'P', 0, 1, 1, 0x01, 0x7F};
  auto send = [&] { sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)); };
  for (int i = 0; i < o.window; ++i)
    send();
  uint64_t answers = 0;
  uint8_t buffer[2048];
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(o.seconds));
  while (SteadyClock::now() < end && !g_Stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) {
      // Lost requests: refill the window.
      for (int i = 0; i < o.window; ++i)
        send();
      continue;
    }
    if (recv(fd, buffer, sizeof(buffer), 0) > 0) {
      ++answers;
      send();
    }
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  std::printf("query: %.0f answers/s\n", static_cast<double>(answers) / seconds);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  if (o.mode == "relay")
    return RunRelay(o);
  if (o.mode == "echo")
    return RunEcho(o);
  return RunQuery(o);
}
