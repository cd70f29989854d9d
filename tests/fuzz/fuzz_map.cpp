// Map loading: a map file (container or XML) turned into vehicles and pickups of a fresh
// game server.

#include "FuzzSupport.h"

#include "Server/BaseServer.h"
#include "Server/GameServer.h"

#include "Engine/CorvelCVars.h"
#include "Engine/CorvelHBF.h"
#include "Scripting/CommandHandlers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  std::unique_ptr<Corvel3D::CElementChunk> pMap = Corvel3D::CElementChunk::Load(fuzz::Bytes(data, size));
  if (pMap == nullptr)
    return 0;
  static tServerSettings settings;
  static tGameSettings gameSettings;
  static Corvel3D::CVarSystem cvars;
  static CCommandHandlers commands;
  CGameServer server(settings, &cvars, &commands);
  server.ApplySettings(gameSettings);
  (void)server.GetManager().LoadMap(pMap.get(), nullptr);
  return 0;
}
