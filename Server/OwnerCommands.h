#pragma once
// The console commands a server owner manages the server with: "help", "players", "kick",
// "ban", "unban", "bans", "resources" and "status". They answer through the command table's
// output logger, so the console, "/commandline.txt" and the remote console see the same.

#include <optional>
#include <string_view>

class CBaseServer;
class CCommandHandlers;
class CGameClient;
class CGameServer;

void RegisterOwnerCommands(CCommandHandlers& commands, CBaseServer& server);

// The client a console argument names: a slot index, else a name (ignoring case).
CGameClient* FindClientByIndexOrName(CGameServer& game, std::string_view text);

// "NAME rest of line" split at the first blank; the rest is empty when there is none.
struct tCommandWords {
  std::string_view m_First;
  std::string_view m_Rest;
};
tCommandWords SplitFirstWord(std::optional<std::string_view> parameters);
