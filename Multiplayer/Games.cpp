/*
 * Keeps a constant table of games, scanned by id or by name, whose rows live in static storage
 * that callers must not free, and uses a row's header path to feed that game's definitions to the
 * parser.
 */
#include "Multiplayer/Games.h"

#include "Engine/CorvelDefines.h"
#include "Engine/CorvelFileSystem.h"

#include <strings.h>

namespace Corvel3D {

namespace {

constexpr tGame g_Games[] = {
    {1, "gta:iii", "/GTAInterface/GTAIIIEnums.h", "/vehiclecolours.conf"},
    {2, "gta:vc", "/GTAInterface/GTAVCEnums.h", "/vehiclecolours_vc.conf"},
    {3, "gta:sa", "/GTAInterface/GTASAEnums.h", "/vehiclecolours_sa.conf"},
    {5, "gta:iv", "/GTAInterface/GTAIVEnums.h", "/vehiclecolours_iv.conf"},
    {7, "bully", nullptr, nullptr},
};

}  // namespace

std::span<const tGame> GetGames() { return g_Games; }

const tGame* FindGame(int32_t id) {
  for (const tGame& game : g_Games)
    if (game.m_iId == id)
      return &game;
  return nullptr;
}

const tGame* FindGameByName(std::string_view name) {
  // Sizes are compared first because the view need not end in a zero: "GTA:VC" finds gta:vc, while
  // "gta:v" finds nothing.
  for (const tGame& game : g_Games)
    if (std::string_view(game.m_szName).size() == name.size() &&
        strncasecmp(game.m_szName, name.data(), name.size()) == 0)
      return &game;
  return nullptr;
}

bool LoadGameDefines(CDefineHandlers& defines, CVirtualFileMgr& fileSystem, int32_t game) {
  const tGame* pGame = FindGame(game);
  // Id 4 has no row and id 7 has no header, so both end here before the archive is touched.
  if (!pGame || !pGame->m_szEnumHeader)
    return false;
  Strong<Stream> pStream = fileSystem.Open(pGame->m_szEnumHeader, false);
  if (!pStream)
    return false;
  return defines.Process(pStream.Get(), pGame->m_szEnumHeader);
}

}  // namespace Corvel3D
