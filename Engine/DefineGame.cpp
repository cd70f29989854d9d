// Where each game's enumeration header and vehicle colour table live in the
// virtual file system (the embedded archive, unless shadowed by a host file).

#include "Engine/CorvelDefines.h"
#include "Engine/CorvelFileSystem.h"

namespace Corvel3D {

namespace {

struct tGameFiles {
  int m_iGame;
  const char* m_szEnumHeader;
  const char* m_szVehicleColours;
};

constexpr tGameFiles g_GameFiles[] = {
  {1, "/GTAInterface/GTAIIIEnums.h", "/vehiclecolours.conf"},
  {2, "/GTAInterface/GTAVCEnums.h", "/vehiclecolours_vc.conf"},
  {3, "/GTAInterface/GTASAEnums.h", "/vehiclecolours_sa.conf"},
  {5, "/GTAInterface/GTAIVEnums.h", "/vehiclecolours_iv.conf"},
};

const tGameFiles* FindGame(int game) {
  for (const tGameFiles& files : g_GameFiles)
    if (files.m_iGame == game)
      return &files;
  return nullptr;
}

} // namespace

const char* GetGameEnumHeaderPath(int game) {
  const tGameFiles* files = FindGame(game);
  return files ? files->m_szEnumHeader : nullptr;
}

const char* GetGameVehicleColoursPath(int game) {
  const tGameFiles* files = FindGame(game);
  return files ? files->m_szVehicleColours : nullptr;
}

bool LoadGameDefines(CDefineHandlers& defines, CVirtualFileMgr& fileSystem, int game) {
  const char* path = GetGameEnumHeaderPath(game);
  if (!path)
    return false;
  Strong<Stream> pStream = fileSystem.Open(path, false);
  if (!pStream)
    return false;
  return defines.Process(pStream.Get(), path);
}

} // namespace Corvel3D
