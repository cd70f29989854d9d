// ravlin-bot: connects N game clients to a server and keeps them serviced, printing
// what happened. With --join each client joins as a game client would (request, file
// verification answer, ready) and, once the server gives it its player element, sends
// that player's sync at --rate batches a second, walking it round a small circle.
// --chat and --command make every joined client say something or type a command once it
// has spawned (or a second after joining), so game-mode commands can be tried without a
// game client; the chat lines the first client receives are printed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Game.h"
#include "RavlinProtocol/Messages.h"
#include "RavlinProtocol/Query.h"
#include "RavlinProtocol/Sync.h"
#include "RavlinProtocol/Values.h"

#include "Network/NetMessages.h"

using namespace RavlinProtocol;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kMsgLocalPlayer = Corvel3D::NETMSG_LOCAL_PLAYER;
constexpr uint8_t kSyncChannel = 1;
constexpr int kGridColumns = 10;
constexpr double kLapSeconds = 4.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kRelayFirstElement = 1000000;
// The delivery window opens this long after every client is sending.
constexpr double kDeliveryWarmupSeconds = 1.0;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 22000;
  int clients = 1;
  int first = 0;
  double duration = 5.0;
  bool join = false;
  bool query = false;
  std::string name = "Bot";
  std::string password;
  int game = 1;
  int connectSpacingMs = 2;
  double rate = 10.0;
  float spread = 2.0f;
  bool throttle = true;
  std::vector<std::string> chats;     // --chat, in order
  std::vector<std::string> commands;  // --command, in order ("/car banshee")
  bool relay = false;
};

// How long a joined client waits for its player before it sends --chat and --command anyway.
constexpr auto kSayAfterJoin = std::chrono::seconds(1);

void Usage() {
  std::puts("usage: ravlin-bot [options]\n"
            "  --host H           server address (127.0.0.1)\n"
            "  --port P           game port (22000)\n"
            "  --clients N        number of clients (1)\n"
            "  --first N          number of the first client (0): several bot processes share one\n"
            "                     server with distinct names, places and elements\n"
            "  --duration S       seconds to stay connected (5)\n"
            "  --join             join each client and, once spawned, send its player's sync\n"
            "  --name NAME        name prefix for --join (Bot; the client number is appended)\n"
            "  --password TEXT    server password for --join\n"
            "  --game ID          game id for --join (1)\n"
            "  --rate HZ          player sync batches per second and client (10)\n"
            "  --spread M         metres between the players' walking circles (2)\n"
            "  --spacing MS       delay between connection attempts (2)\n"
            "  --no-throttle      switch off ENet's packet throttling, which drops unreliable sync\n"
            "                     when the round-trip time rises (on by default, as game clients run)\n"
            "  --relay            send sync as soon as connected, without joining: the load for a\n"
            "                     bare ENet relay (bench/relay)\n"
            "  --query            send one query datagram first and print the answer\n"
            "  --chat TEXT        with --join: each client says TEXT once spawned (repeatable)\n"
            "  --command LINE     with --join: each client types LINE (\"/car banshee\") once spawned (repeatable)\n"
            "exit status 0 when every client connected (with --join: joined) and stayed connected");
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
    } else if (a == "--relay") {
      o.relay = true;
    } else if (a == "--query") {
      o.query = true;
    } else if (a == "--throttle") {
      o.throttle = true;
    } else if (a == "--no-throttle") {
      o.throttle = false;
    } else if (a == "--host" && (v = value("--host"))) {
      o.host = v;
    } else if (a == "--port" && (v = value("--port"))) {
      o.port = static_cast<uint16_t>(std::atoi(v));
    } else if (a == "--clients" && (v = value("--clients"))) {
      o.clients = std::max(1, std::atoi(v));
    } else if (a == "--first" && (v = value("--first"))) {
      o.first = std::clamp(std::atoi(v), 0, 1000000);
    } else if (a == "--duration" && (v = value("--duration"))) {
      o.duration = std::atof(v);
    } else if (a == "--name" && (v = value("--name"))) {
      o.name = v;
    } else if (a == "--password" && (v = value("--password"))) {
      o.password = v;
    } else if (a == "--game" && (v = value("--game"))) {
      o.game = std::atoi(v);
    } else if (a == "--rate" && (v = value("--rate"))) {
      o.rate = std::clamp(std::atof(v), 0.1, 1000.0);
    } else if (a == "--spread" && (v = value("--spread"))) {
      o.spread = std::clamp(static_cast<float>(std::atof(v)), 0.0f, 1000.0f);
    } else if (a == "--chat" && (v = value("--chat"))) {
      o.chats.emplace_back(v);
    } else if (a == "--command" && (v = value("--command"))) {
      o.commands.emplace_back(v);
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
  std::unique_ptr<GameSession> session = std::make_unique<GameSession>(*client);
  int number = 0;
  bool counted = false;  // connected and not yet seen disconnected
  bool joined = false;
  bool lost = false;       // disconnected during the run
  size_t sessionSeen = 0;  // messages of the session's list already looked at

  // The player element the server gave this client, and the player creates it holds.
  int32_t player = -1;
  std::map<int32_t, Vec3> playerCreates;
  bool spawned = false;
  bool everSpawned = false;

  // The walk: a circle round `centre`, starting where the player was spawned.
  Vec3 centre{};
  PlayerSync sync;
  SteadyClock::time_point walkStart;
  SteadyClock::time_point nextSync;
  size_t batchesSent = 0;

  std::set<int32_t> syncedElements;  // ids whose sync the server relayed to this client

  SteadyClock::time_point joinedAt;
  bool said = false;  // --chat and --command sent
};

// "car banshee" out of "/car banshee": the command name and its parameters.
std::pair<std::string, std::string> SplitCommand(std::string line) {
  if (!line.empty() && line.front() == '/')
    line.erase(0, 1);
  const size_t blank = line.find(' ');
  if (blank == std::string::npos)
    return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

void Say(const Options& o, Bot& bot) {
  for (const std::string& text : o.chats)
    bot.client->Send(kMsgChat, BuildChat(text));
  for (const std::string& line : o.commands) {
    const auto [command, parameters] = SplitCommand(line);
    bot.client->Send(kMsgCommand, BuildCommand(command, parameters));
  }
  bot.client->Flush();
  bot.said = true;
}

struct Totals {
  std::map<uint32_t, size_t> received;
  std::map<uint32_t, size_t> disconnectReasons;
  size_t syncEntriesReceived = 0;
  size_t relayedOfBots = 0;    // relayed entries of other bots' players
  size_t relayedOnPath = 0;    // ... whose position lies on that bot's circle
  size_t relayedOfOthers = 0;  // relayed player entries (raw sync for --relay) of any other client,
                               // this process's or another's
  std::map<int32_t, const Bot*> playerOwners;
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

float Radius(const Options& o) { return 0.4f * o.spread; }

// Places the walk once both the player id and its create block are known.
void CheckSpawn(const Options& o, Bot& bot, Totals& totals) {
  if (bot.spawned || bot.player < 0)
    return;
  const auto it = bot.playerCreates.find(bot.player);
  if (it == bot.playerCreates.end())
    return;
  const float radius = Radius(o);
  const Vec3& spawn = it->second;
  bot.centre = {spawn[0] + o.spread * static_cast<float>(bot.number % kGridColumns) - radius,
                spawn[1] + o.spread * static_cast<float>(bot.number / kGridColumns), spawn[2]};
  bot.spawned = bot.everSpawned = true;
  bot.walkStart = bot.nextSync = SteadyClock::now();
  totals.playerOwners[bot.player] = &bot;
}

// Whether a relayed position lies on the walking circle of the bot that sent it.
bool OnPath(const Options& o, const Bot& owner, const Vec3& position) {
  const float dx = position[0] - owner.centre[0], dy = position[1] - owner.centre[1];
  const float distance = std::sqrt(dx * dx + dy * dy);
  return std::fabs(distance - Radius(o)) < 0.01f + 0.001f * Radius(o) &&
         std::fabs(position[2] - owner.centre[2]) < 0.01f;
}

void Handle(const Options& o, Bot& bot, const Message& message, Totals& totals) {
  ++totals.received[message.id];
  const uint8_t game = static_cast<uint8_t>(o.game);
  switch (message.id) {
    case kMsgLocalPlayer: {
      int32_t id = -1;
      BodyReader reader(message.body);
      if (!reader.I32(id))
        break;
      if (id != bot.player) {
        totals.playerOwners.erase(bot.player);
        bot.spawned = false;
      }
      bot.player = id;
      CheckSpawn(o, bot, totals);
      break;
    }
    case kMsgCreateElements:
      if (auto creates = ReadElementCreates(message.body)) {
        for (const ElementCreate& create : *creates) {
          if (auto state = ReadPlayerCreateSync(create, game))
            bot.playerCreates[create.id] = state->position;
        }
        CheckSpawn(o, bot, totals);
      }
      break;
    case kMsgDeleteElements:
      if (auto ids = ReadDeletedElements(message.body)) {
        for (int32_t id : *ids) {
          bot.playerCreates.erase(id);
          if (id == bot.player) {
            totals.playerOwners.erase(bot.player);
            bot.player = -1;
            bot.spawned = false;
          }
        }
      }
      break;
    case kMsgElementSync:
      if (auto blocks = ReadElementBlocks(message.body)) {
        for (const ElementBlock& block : *blocks) {
          ++totals.syncEntriesReceived;
          bot.syncedElements.insert(block.id);
          const auto owner = totals.playerOwners.find(block.id);
          totals.relayedOfOthers += block.id != bot.player && (o.relay || block.type == kElementPlayer);
          if (block.type != kElementPlayer || owner == totals.playerOwners.end() || owner->second == &bot)
            continue;
          ++totals.relayedOfBots;
          const auto state = ReadPlayerSync(std::span<const uint8_t>(block.bytes).subspan(8), game);
          totals.relayedOnPath += state && OnPath(o, *owner->second, state->position);
        }
      }
      break;
    case kMsgChat:
      if (bot.number == 0)
        if (auto chat = ReadChat(message.body))
          std::printf("client 0 chat: %s\n", chat->text.c_str());
      break;
    default: break;
  }
}

void SendSync(const Options& o, Bot& bot, SteadyClock::time_point now) {
  const double t = std::chrono::duration<double>(now - bot.walkStart).count();
  const double omega = 2.0 * kPi / kLapSeconds;
  const double angle = omega * t;
  const double radius = Radius(o);
  PlayerSync& s = bot.sync;
  s.position = {bot.centre[0] + static_cast<float>(radius * std::cos(angle)),
                bot.centre[1] + static_cast<float>(radius * std::sin(angle)), bot.centre[2]};
  s.velocity = {static_cast<float>(-radius * omega * std::sin(angle)),
                static_cast<float>(radius * omega * std::cos(angle)), 0.0f};
  s.heading = s.currentHeading = static_cast<float>(std::remainder(angle + kPi / 2.0, 2.0 * kPi));
  const SyncEntry entry{bot.player, BuildPlayerSync(s, static_cast<uint8_t>(o.game))};
  if (bot.client->Send(kMsgElementSync, BuildElementSync(std::span<const SyncEntry>(&entry, 1)), kSyncChannel,
                       kUnreliable))
    ++bot.batchesSent;
}

void Step(const Options& o, Bot& bot, Totals& totals, SteadyClock::time_point now) {
  Client& c = *bot.client;
  c.Service(0);
  if (c.IsConnected() && !bot.counted && !bot.lost) {
    bot.counted = true;
    // ENet drops unreliable packets on a peer whose round-trip time rises, on both
    // ends (the settings go to the server's peer too); without deceleration it never does.
    if (!o.throttle)
      enet_peer_throttle_configure(c.GetPeer(), ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                   ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
  }

  if (o.relay && c.IsConnected() && !bot.spawned) {
    // No server to give a player: walk a made-up element round a circle of the grid.
    bot.player = kRelayFirstElement + bot.number;
    bot.centre = {o.spread * static_cast<float>(bot.number % kGridColumns),
                  o.spread * static_cast<float>(bot.number / kGridColumns), 0.0f};
    bot.spawned = bot.everSpawned = true;
    bot.walkStart = bot.nextSync = now;
    totals.playerOwners[bot.player] = &bot;
  }

  if (o.join) {
    GameSession& session = *bot.session;
    if (c.IsConnected() && session.GetJoinState() == GameSession::JoinState::Idle) {
      ConnectRequest request;
      request.name = o.name + std::to_string(bot.number);
      request.password = o.password;
      request.game = static_cast<uint8_t>(o.game);
      session.BeginJoin(request);
    }
    const GameSession::JoinState state = session.UpdateJoin();
    for (; bot.sessionSeen < session.GetReceived().size(); ++bot.sessionSeen)
      Handle(o, bot, session.GetReceived()[bot.sessionSeen], totals);
    if (!bot.joined && state == GameSession::JoinState::Joined) {
      bot.joined = true;
      bot.joinedAt = now;
    }
  }
  if (!o.join || bot.joined) {
    while (auto message = c.Pop())
      Handle(o, bot, *message, totals);
  }

  if (bot.joined && !bot.said && c.IsConnected() && (bot.spawned || now - bot.joinedAt >= kSayAfterJoin))
    Say(o, bot);

  if (bot.spawned && c.IsConnected() && now >= bot.nextSync) {
    SendSync(o, bot, now);
    const auto period = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / o.rate));
    bot.nextSync += period;
    if (bot.nextSync < now)  // fell behind: no burst to catch up
      bot.nextSync = now + period;
  }

  if (c.IsDisconnected() && bot.counted) {
    ++totals.disconnectReasons[c.GetDisconnectReason()];
    bot.counted = false;
    bot.lost = true;
  }
}

// Sync sent and relayed sync received over the part of the run when every client was
// sending: the delivery ratio without the start-up (streaming in, joining).
struct DeliveryWindow {
  bool open = false;
  SteadyClock::time_point start;
  double startEpoch = 0;  // the same moment on the system clock, for outside measurements
  double end = 0;         // when sending stopped (system clock)
  size_t batches = 0, relayed = 0;
  uint64_t bytes = 0;
  size_t senders = 0;
};

struct DeliveryCount {
  size_t batches = 0, relayed = 0, spawned = 0;
  uint64_t bytes = 0;
};

double EpochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

DeliveryCount CountDelivery(const std::vector<Bot>& bots, const Totals& totals) {
  DeliveryCount count;
  for (const Bot& bot : bots) {
    count.batches += bot.batchesSent;
    count.spawned += bot.spawned && bot.client->IsConnected();
    if (bot.client->GetHost() != nullptr)
      count.bytes += bot.client->GetHost()->totalReceivedData;
  }
  count.relayed = totals.relayedOfOthers;
  return count;
}

void UpdateDeliveryWindow(const std::vector<Bot>& bots, const Totals& totals, DeliveryWindow& window,
                          SteadyClock::time_point& allSending, SteadyClock::time_point now) {
  if (window.open)
    return;
  const DeliveryCount count = CountDelivery(bots, totals);
  if (count.spawned != bots.size()) {
    allSending = SteadyClock::time_point{};
    return;
  }
  if (allSending == SteadyClock::time_point{})
    allSending = now;
  if (std::chrono::duration<double>(now - allSending).count() < kDeliveryWarmupSeconds)
    return;
  window = {true, now, EpochSeconds(), 0.0, count.batches, count.relayed, count.bytes, count.spawned};
}

void PrintDelivery(const std::vector<Bot>& bots, const Totals& totals, const DeliveryWindow& window) {
  if (!window.open || window.senders < 2) {
    std::puts("delivery: no window (not every client was sending for long enough)");
    return;
  }
  const DeliveryCount count = CountDelivery(bots, totals);
  const double seconds = window.end - window.startEpoch;
  const double expected = static_cast<double>(count.batches - window.batches) * static_cast<double>(window.senders - 1);
  const double received = static_cast<double>(count.relayed - window.relayed);
  std::printf("delivery over %.1f s: %.0f of %.0f relayed sync entries (%.2f %%), %.0f bytes/s received per client\n",
              seconds, received, expected, expected > 0 ? 100.0 * received / expected : 0.0,
              static_cast<double>(count.bytes - window.bytes) / seconds / static_cast<double>(bots.size()));
  // For tools that measure the server over the same window.
  std::printf("delivery window %.3f %.3f received %.0f expected %.0f bytes %llu batches %zu clients %zu\n",
              window.startEpoch, window.end, received, expected,
              static_cast<unsigned long long>(count.bytes - window.bytes), count.batches - window.batches, bots.size());
}

void PrintSummary(const Options& o, const std::vector<Bot>& bots, const Totals& totals) {
  size_t connected = 0, joined = 0, spawned = 0, batches = 0, sawAll = 0;
  std::vector<std::pair<const Bot*, int32_t>> missed;  // a client and a player it never saw synced
  uint64_t rttSum = 0;
  double bytesReceived = 0;
  for (const Bot& bot : bots) {
    if (const ENetPeer* pPeer = bot.client->GetPeer(); pPeer != nullptr && pPeer->host != nullptr)
      bytesReceived += pPeer->host->totalReceivedData;
    connected += bot.counted;
    joined += bot.joined;
    spawned += bot.everSpawned;
    batches += bot.batchesSent;
    if (bot.counted)
      rttSum += bot.client->GetRoundTripTime();
    // Every other spawned bot's player was relayed to this one.
    bool all = bot.joined;
    for (const auto& [id, owner] : totals.playerOwners) {
      if (owner != &bot && bot.syncedElements.count(id) == 0) {
        all = false;
        missed.push_back({&bot, id});
      }
    }
    sawAll += all;
  }
  std::printf("clients %d, connected %zu", o.clients, connected);
  if (o.join)
    std::printf(", joined %zu, spawned %zu", joined, spawned);
  if (connected != 0)
    std::printf(", mean rtt %.1f ms", static_cast<double>(rttSum) / static_cast<double>(connected));
  std::puts("");
  std::printf("bytes received per client and second %.0f\n",
              bytesReceived / static_cast<double>(bots.size()) / std::max(o.duration, 0.001));
  if (o.join) {
    std::printf("sync batches sent %zu, sync entries received %zu, relayed on path %zu/%zu\n", batches,
                totals.syncEntriesReceived, totals.relayedOnPath, totals.relayedOfBots);
    std::printf("clients that saw every other player synced %zu/%zu\n", sawAll, bots.size());
    for (const auto& [pBot, id] : missed)
      std::printf("  client %d saw no sync of client %d's player %d (%s)\n", pBot->number,
                  totals.playerOwners.at(id)->number, id,
                  pBot->playerCreates.count(id) != 0 ? "created for it" : "never created for it");
  }
  for (const auto& [id, count] : totals.received)
    std::printf("  received %s (id %u): %zu\n", Corvel3D::GetNetMessageName(id), id, count);
  for (const auto& [reason, count] : totals.disconnectReasons)
    std::printf("  disconnected with reason %u: %zu\n", reason, count);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    Usage();
    return 2;
  }
  if (o.query)
    PrintQuery(o);

  std::vector<Bot> bots(static_cast<size_t>(o.clients));
  Totals totals;
  for (size_t i = 0; i < bots.size(); ++i) {
    bots[i].number = o.first + static_cast<int>(i);
    if (!bots[i].client->StartConnect(o.host, o.port))
      std::fprintf(stderr, "client %zu: cannot start connecting\n", i);
    if (o.connectSpacingMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(o.connectSpacingMs));
    for (size_t k = 0; k <= i; ++k)
      Step(o, bots[k], totals, SteadyClock::now());
  }

  const auto end =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(o.duration));
  DeliveryWindow window;
  SteadyClock::time_point allSending{};
  while (SteadyClock::now() < end) {
    for (Bot& bot : bots)
      Step(o, bot, totals, SteadyClock::now());
    UpdateDeliveryWindow(bots, totals, window, allSending, SteadyClock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // What is on its way at the end of the window makes up for what was on its way at its
  // start: in a steady flow the count needs no correction.
  window.end = EpochSeconds();

  PrintSummary(o, bots, totals);
  PrintDelivery(bots, totals, window);
  size_t good = 0;
  for (const Bot& bot : bots)
    good += bot.counted && (!o.join || bot.joined);

  // Leave with the quit reason and wait (briefly) for the server to confirm.
  for (Bot& bot : bots)
    bot.client->StartDisconnect(kReasonQuit);
  const auto leaveBy = SteadyClock::now() + std::chrono::milliseconds(1000);
  while (SteadyClock::now() < leaveBy) {
    bool pending = false;
    for (Bot& bot : bots) {
      bot.client->Service(0);
      pending = pending || bot.client->IsConnected();
    }
    if (!pending)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return good == bots.size() ? 0 : 1;
}
