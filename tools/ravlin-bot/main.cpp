// ravlin-bot: connects N game clients to a server and keeps them serviced, printing
// what happened. With --join each client also sends the connection request and, once
// accepted, reports ready.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Messages.h"
#include "RavlinProtocol/Query.h"

using namespace RavlinProtocol;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 22000;
  int clients = 1;
  double duration = 5.0;
  bool join = false;
  bool query = false;
  std::string name = "Bot";
  std::string password;
  int game = 1;
  int connectSpacingMs = 2;
};

void Usage() {
  std::puts(
      "usage: ravlin-bot [options]\n"
      "  --host H           server address (127.0.0.1)\n"
      "  --port P           game port (22000)\n"
      "  --clients N        number of clients (1)\n"
      "  --duration S       seconds to stay connected (5)\n"
      "  --join             send the connection request, then report ready when accepted\n"
      "  --name NAME        name prefix for --join (Bot; the client number is appended)\n"
      "  --password TEXT    server password for --join\n"
      "  --game ID          game id for --join (1)\n"
      "  --spacing MS       delay between connection attempts (2)\n"
      "  --query            send one query datagram first and print the answer");
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else if (a == "--join") {
      o.join = true;
    } else if (a == "--query") {
      o.query = true;
    } else if (a == "--host" && (v = value("--host"))) {
      o.host = v;
    } else if (a == "--port" && (v = value("--port"))) {
      o.port = static_cast<uint16_t>(std::atoi(v));
    } else if (a == "--clients" && (v = value("--clients"))) {
      o.clients = std::max(1, std::atoi(v));
    } else if (a == "--duration" && (v = value("--duration"))) {
      o.duration = std::atof(v);
    } else if (a == "--name" && (v = value("--name"))) {
      o.name = v;
    } else if (a == "--password" && (v = value("--password"))) {
      o.password = v;
    } else if (a == "--game" && (v = value("--game"))) {
      o.game = std::atoi(v);
    } else if (a == "--spacing" && (v = value("--spacing"))) {
      o.connectSpacingMs = std::max(0, std::atoi(v));
    } else {
      std::fprintf(stderr, "unknown or incomplete argument %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

struct Bot {
  std::unique_ptr<Client> client = std::make_unique<Client>();
  int number = 0;
  bool requested = false;
  bool accepted = false;
  bool counted = false;
};

void PrintQuery(const Options& o) {
  auto answer = ExchangeDatagram(o.host, o.port, BuildQuery({}), std::chrono::milliseconds(1000));
  QueryReply reply;
  if (!answer || !ParseQueryReply(*answer, reply)) {
    std::puts("query: no answer");
    return;
  }
  std::printf("query: \"%s\" mode \"%s\" map \"%s\" players %u/%u, %zu rules\n", reply.serverName.c_str(),
              reply.gameMode.c_str(), reply.mapName.c_str(), reply.players, reply.maxPlayers, reply.rules.size());
}

} // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  if (o.query)
    PrintQuery(o);

  std::vector<Bot> bots(static_cast<size_t>(o.clients));
  for (size_t i = 0; i < bots.size(); ++i) {
    bots[i].number = static_cast<int>(i);
    if (!bots[i].client->StartConnect(o.host, o.port))
      std::fprintf(stderr, "client %zu: cannot start connecting\n", i);
    if (o.connectSpacingMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(o.connectSpacingMs));
    for (size_t k = 0; k <= i; ++k)
      bots[k].client->Service(0);
  }

  std::map<uint32_t, size_t> received;
  std::map<uint32_t, size_t> disconnectReasons;
  size_t connected = 0, accepted = 0;
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  while (Clock::now() < end) {
    for (Bot& bot : bots) {
      Client& c = *bot.client;
      c.Service(0);
      if (c.IsConnected() && !bot.counted) {
        bot.counted = true;
        ++connected;
      }
      if (o.join && c.IsConnected() && !bot.requested) {
        ConnectRequest request;
        request.name = o.name + std::to_string(bot.number);
        request.password = o.password;
        request.game = static_cast<uint8_t>(o.game);
        bot.requested = c.Send(1, BuildConnectRequest(request));
      }
      while (auto message = c.Pop()) {
        ++received[message->id];
        if (message->id == 2 && !bot.accepted) {
          bot.accepted = true;
          ++accepted;
          c.Send(3);
        }
      }
      if (c.IsDisconnected() && bot.counted) {
        ++disconnectReasons[c.GetDisconnectReason()];
        bot.counted = false;
        --connected;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  uint64_t rttSum = 0;
  size_t rttCount = 0;
  for (Bot& bot : bots) {
    if (bot.client->IsConnected()) {
      rttSum += bot.client->GetRoundTripTime();
      ++rttCount;
    }
  }
  std::printf("clients %d, connected %zu, accepted %zu", o.clients, connected, accepted);
  if (rttCount != 0)
    std::printf(", mean rtt %.1f ms", static_cast<double>(rttSum) / static_cast<double>(rttCount));
  std::puts("");
  for (auto& [id, count] : received)
    std::printf("  received id %u: %zu\n", id, count);
  for (auto& [reason, count] : disconnectReasons)
    std::printf("  disconnected with reason %u: %zu\n", reason, count);

  for (Bot& bot : bots)
    bot.client->StartDisconnect(6);
  auto leaveBy = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < leaveBy) {
    for (Bot& bot : bots)
      bot.client->Service(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return connected == static_cast<size_t>(o.clients) ? 0 : 1;
}
