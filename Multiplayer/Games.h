#pragma once
// The games the server runs: each game's identifier, the name configurations,
// clients and the server listing use for it, and where the server's archive
// keeps its data files. Everything that needs one of these facts asks here.

#include <cstdint>
#include <span>
#include <string_view>

namespace Corvel3D {

class CDefineHandlers;
class CVirtualFileMgr;

struct tGame {
  int32_t m_iId;
  const char* m_szName;            // "gta:iii", ...
  const char* m_szEnumHeader;      // enumeration header in the archive, or null
  const char* m_szVehicleColours;  // vehicle colour table in the archive, or null
};

// Every known game, by identifier.
std::span<const tGame> GetGames();
// The game with the identifier, or null.
const tGame* FindGame(int32_t id);
// The game whose name equals the text ignoring case, or null.
const tGame* FindGameByName(std::string_view name);

// Opens the game's enumeration header and parses it into the table. False when the
// game has no header, the file is missing (nothing is logged) or it did not parse.
bool LoadGameDefines(CDefineHandlers& defines, CVirtualFileMgr& fileSystem, int32_t game);

}  // namespace Corvel3D
