// "players", "kick", "ban", "unban" and "bans".
#include "Server/OwnerCommands.h"

#include "Server/BanStore.h"
#include "Server/BaseServer.h"
#include "Server/GameClient.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"
#include "Network/CENetSystem.h"

#include <charconv>
#include <ctime>
#include <limits>

using Corvel3D::LOGTYPE_ERROR;
using Corvel3D::LOGTYPE_INFO;
using Corvel3D::LOGTYPE_NONE;
using Corvel3D::LOGTYPE_WARN;

namespace {
// That is 5,256,000 minutes. The cap also keeps the later conversion to milliseconds, at most
// 315,360,000,000, far from overflowing 64 bits.
constexpr std::uint64_t MAX_BAN_MINUTES = 10ull * 365 * 24 * 60;  // longer than this is a permanent ban

// The result is a view into the caller's text, so it must not outlive it. Text made only of blanks
// and tabs becomes empty.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string AddressOf(const CGameClient& client) {
  char address[64] = {};
  return client.GetIPText(address, sizeof(address)) ? std::string(address) : std::string();
}

// Base for the commands that work on the players of the running game server.
class CPlayerCommandHandler : public CCommandHandler {
public:
  explicit CPlayerCommandHandler(CBaseServer& server) : m_Server(server) {}

  // The game server is looked up on each call and not kept, so a command given while none is
  // running gets an error line, and Run can rely on a valid reference.
  void Execute(std::string_view, std::optional<std::string_view> parameters, CNetMachine*) final {
    CGameServer* pGame = m_Server.GetGameServer();
    if (pGame == nullptr) {
      Out(LOGTYPE_ERROR, "The game server is not running");
      return;
    }
    Run(*pGame, parameters);
  }

protected:
  virtual void Run(CGameServer& game, std::optional<std::string_view> parameters) = 0;

  // The values go to a printf-style format: a std::string needs c_str(), and a string_view needs
  // %.*s with its length cast to int.
  void Out(Corvel3D::eLogType type, const char* format, auto... values) {
    m_pOwner->GetOutputLogger()->LogFormatted(type, format, values...);
  }

  // Without a ban store this does nothing; the change then lives only in the game server's ban
  // list.
  void SaveBans(CGameServer& game) {
    if (CBanStore* pStore = m_Server.GetBanStore())
      pStore->Save(game.GetBanList());
  }

  // Tells the player why, then disconnects it (the message goes out first).
  void Disconnect(CGameServer& game, CGameClient& client, std::uint32_t reason, const std::string& message) {
    if (!message.empty())
      game.SendChat(&client, message.data(), message.size(), CGameServer::DEFAULT_MESSAGE_COLOUR);
    // The reason is recorded even for a client without a peer, for which there is no connection to
    // close.
    client.m_uiServerDisconnectReason = reason;
    if (client.m_pPeer != nullptr)
      game.GetNetSystem()->Disconnect(client.m_pPeer, reason);
  }

  CBaseServer& m_Server;
};

// Clients still joining are listed too, with a mark. The number in brackets is the index that kick
// and ban accept.
class CPlayersCommandHandler final : public CPlayerCommandHandler {
public:
  using CPlayerCommandHandler::CPlayerCommandHandler;

private:
  void Run(CGameServer& game, std::optional<std::string_view>) override {
    Out(LOGTYPE_NONE, "%d of %d players", game.GetPlayerCount(), m_Server.GetSettings().m_iMaxPlayers);
    for (const auto& pMachine : game.GetClients().m_rgpMachines) {
      if (pMachine == nullptr)
        continue;
      const auto& client = static_cast<const CGameClient&>(*pMachine);
      Out(LOGTYPE_NONE, "  [%d] %s  %s  ping %d ms%s", static_cast<int>(client.GetIndex()), client.GetName().c_str(),
          AddressOf(client).c_str(), static_cast<int>(client.GetPing()), client.IsJoined() ? "" : "  (joining)");
    }
  }
};

class CKickCommandHandler final : public CPlayerCommandHandler {
public:
  using CPlayerCommandHandler::CPlayerCommandHandler;

private:
  void Run(CGameServer& game, std::optional<std::string_view> parameters) override {
    // The name ends at the first blank, so a player whose name contains one has to be given by
    // index.
    const tCommandWords words = SplitFirstWord(parameters);
    if (words.m_First.empty()) {
      Out(LOGTYPE_ERROR, "Usage: kick NAME|INDEX [reason]");
      return;
    }
    CGameClient* pClient = FindClientByIndexOrName(game, words.m_First);
    if (pClient == nullptr) {
      Out(LOGTYPE_ERROR, "No player named or numbered '%.*s' (see 'players')", static_cast<int>(words.m_First.size()),
          words.m_First.data());
      return;
    }
    const std::string reason(TrimBlanks(words.m_Rest));
    // Logged first, so the name and index are read before the client is disconnected.
    Out(LOGTYPE_INFO, "Kicked %s [%d]%s%s", pClient->GetName().c_str(), static_cast<int>(pClient->GetIndex()),
        reason.empty() ? "" : ": ", reason.c_str());
    Disconnect(game, *pClient, DISCONNECT_KICKED, reason.empty() ? "You were kicked" : "You were kicked: " + reason);
  }
};

class CBanCommandHandler final : public CPlayerCommandHandler {
public:
  using CPlayerCommandHandler::CPlayerCommandHandler;

private:
  void Run(CGameServer& game, std::optional<std::string_view> parameters) override {
    const tCommandWords words = SplitFirstWord(parameters);
    if (words.m_First.empty()) {
      Out(LOGTYPE_ERROR, "Usage: ban NAME|INDEX|IP [minutes] [reason]   (no minutes or 0: permanent)");
      return;
    }
    // A player match comes before reading the word as an address. With "ban 3 60 spamming" and a
    // client in slot 3, that client's address is banned for 60 minutes with the reason "spamming".
    CGameClient* pClient = FindClientByIndexOrName(game, words.m_First);
    const std::string address = pClient != nullptr ? AddressOf(*pClient) : std::string(words.m_First);
    // A mistyped name ends here instead of being stored as a ban that matches nobody.
    if (!IsAddressLiteral(address)) {
      Out(LOGTYPE_ERROR, "'%.*s' is neither a player (see 'players') nor an IP address",
          static_cast<int>(words.m_First.size()), words.m_First.data());
      return;
    }

    // An optional number of minutes comes first; anything else is the reason.
    std::uint64_t minutes = 0;
    std::string_view reasonText = TrimBlanks(words.m_Rest);
    const tCommandWords rest = SplitFirstWord(reasonText);
    const auto parsed = std::from_chars(rest.m_First.data(), rest.m_First.data() + rest.m_First.size(), minutes);
    // The whole word must be digits. "60min" stops at the "m", so it becomes part of the reason;
    // minutes already holds 60 by then, which is why the other branch resets it.
    if (!rest.m_First.empty() && parsed.ptr == rest.m_First.data() + rest.m_First.size()) {
      // A number too big for 64 bits still ends at the end of the word, so it counts as a
      // duration, and like one above the cap it makes the ban permanent.
      if (parsed.ec != std::errc() || minutes > MAX_BAN_MINUTES)
        minutes = 0;
      reasonText = TrimBlanks(rest.m_Rest);
    } else {
      minutes = 0;
    }

    const std::string reason(reasonText.substr(0, CBanStore::MAX_REASON));
    // The ban list takes milliseconds: 30 minutes become 1,800,000, and 0 stays 0 for a permanent
    // ban.
    game.GetBanList().Ban(address, minutes * 60 * 1000);
    // The reason is set before SaveBans so that the store already has it when it saves.
    if (CBanStore* pStore = m_Server.GetBanStore())
      pStore->SetReason(address, reason);
    SaveBans(game);

    const std::string duration =
        minutes == 0 ? std::string("permanently") : "for " + std::to_string(minutes) + " minute(s)";
    Out(LOGTYPE_INFO, "Banned %s %s%s%s", address.c_str(), duration.c_str(), reason.empty() ? "" : ": ",
        reason.c_str());

    // Everyone playing from that address goes, not only the one named.
    for (const auto& pMachine : game.GetClients().m_rgpMachines) {
      if (pMachine == nullptr)
        continue;
      auto& client = static_cast<CGameClient&>(*pMachine);
      // Clients are compared by address text, so this also works when an address was given and no
      // player named, and it includes clients still joining.
      if (AddressOf(client) == address)
        Disconnect(game, client, DISCONNECT_BANNED, reason.empty() ? "You were banned" : "You were banned: " + reason);
    }
  }
};

class CUnbanCommandHandler final : public CPlayerCommandHandler {
public:
  using CPlayerCommandHandler::CPlayerCommandHandler;

private:
  void Run(CGameServer& game, std::optional<std::string_view> parameters) override {
    // The whole trimmed line is taken as the address, so any extra word makes the lookup fail.
    const std::string address(TrimBlanks(parameters.value_or(std::string_view())));
    if (address.empty()) {
      Out(LOGTYPE_ERROR, "Usage: unban IP   (see 'bans')");
      return;
    }
    // A failed lookup returns before the store is touched, so nothing is saved needlessly.
    if (!game.GetBanList().Unban(address)) {
      Out(LOGTYPE_ERROR, "%s is not banned", address.c_str());
      return;
    }
    if (CBanStore* pStore = m_Server.GetBanStore())
      pStore->ForgetReason(address);
    SaveBans(game);
    Out(LOGTYPE_INFO, "Unbanned %s", address.c_str());
  }
};

class CBansCommandHandler final : public CPlayerCommandHandler {
public:
  using CPlayerCommandHandler::CPlayerCommandHandler;

private:
  void Run(CGameServer& game, std::optional<std::string_view>) override {
    // Stands in when the server has no ban store, so the bans in the game server's list can still
    // be described.
    CBanStore fallback({});
    const CBanStore* pStore = m_Server.GetBanStore() != nullptr ? m_Server.GetBanStore() : &fallback;
    const std::vector<CBanStore::tEntry> entries = pStore->Describe(game.GetBanList());
    Out(LOGTYPE_NONE, "%zu ban(s)", entries.size());
    for (const CBanStore::tEntry& entry : entries) {
      char until[64] = "permanent";
      // An expiry of 0 keeps the preset "permanent". Other values are seconds since the epoch,
      // shown in the server's local time.
      if (entry.m_llExpiresAt != 0) {
        const std::time_t time = static_cast<std::time_t>(entry.m_llExpiresAt);
        std::tm local{};
        localtime_r(&time, &local);
        std::strftime(until, sizeof(until), "until %Y-%m-%d %H:%M", &local);
      }
      Out(LOGTYPE_NONE, "  %s  %s%s%s", entry.m_Address.c_str(), until, entry.m_Reason.empty() ? "" : "  ",
          entry.m_Reason.c_str());
    }
  }
};
}  // namespace

// "7" means slot 7 first, and a player named "7" only if that slot gives no client. "7a" or a
// number too big for an int is tried as a name only. When several players share a name, the first
// in slot order is returned.
CGameClient* FindClientByIndexOrName(CGameServer& game, std::string_view text) {
  int index = -1;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), index);
  if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size()) {
    if (CGameClient* pClient = game.GetClient(index))
      return pClient;
  }
  for (const auto& pMachine : game.GetClients().m_rgpMachines) {
    if (pMachine != nullptr && NamesEqual(pMachine->GetName(), text))
      return static_cast<CGameClient*>(pMachine.Get());
  }
  return nullptr;
}

// "  Bob   was  rude " gives "Bob" and "was  rude": only the ends of the rest are trimmed. Missing
// parameters give two empty views, which kick and ban answer with their usage line. Both views
// point into the caller's text.
tCommandWords SplitFirstWord(std::optional<std::string_view> parameters) {
  std::string_view text = TrimBlanks(parameters.value_or(std::string_view()));
  const std::size_t blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos)
    return {text, {}};
  return {text.substr(0, blank), TrimBlanks(text.substr(blank + 1))};
}

// Each handler keeps a reference to the server, so the server must outlive the command table that
// takes ownership of them.
void RegisterPlayerCommands(CCommandHandlers& commands, CBaseServer& server) {
  commands.AddConsoleCommandHandler(std::make_unique<CPlayersCommandHandler>(server), "players",
                                    "lists the players: index, name, address and ping");
  commands.AddConsoleCommandHandler(std::make_unique<CKickCommandHandler>(server), "kick",
                                    "kick NAME|INDEX [reason]: disconnects a player");
  commands.AddConsoleCommandHandler(
      std::make_unique<CBanCommandHandler>(server), "ban",
      "ban NAME|INDEX|IP [minutes] [reason]: bans an address (for good without minutes) and disconnects its players");
  commands.AddConsoleCommandHandler(std::make_unique<CUnbanCommandHandler>(server), "unban", "unban IP: lifts a ban");
  commands.AddConsoleCommandHandler(std::make_unique<CBansCommandHandler>(server), "bans",
                                    "lists the bans with their expiry and reason");
}
