#include "Server/GameConfig.h"

#include "Server/CommandLine.h"
#include "Server/Config.h"
#include "Server/FileVerification.h"
#include "Server/VehicleColours.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "Multiplayer/Games.h"

#include <cstdlib>

using Corvel3D::GetContext;

namespace {
// The vehicle colour table of the game in the archive, or null.
const char* GetVehicleColoursPath(int game) {
  const Corvel3D::tGame* pGame = Corvel3D::FindGame(game);
  return pGame != nullptr ? pGame->m_szVehicleColours : nullptr;
}

// Converted at the target's own width: a double beyond the float range must not be
// narrowed (that is undefined), strtof gives infinity for it instead.
void ReadNumber(const CServerConfiguration& config, const char* name, float& value) {
  if (const char* text = config.GetText(name))
    value = std::strtof(text, nullptr);
}

void ReadNumber(const CServerConfiguration& config, const char* name, double& value) {
  if (const char* text = config.GetText(name))
    value = std::strtod(text, nullptr);
}

// Base ten like every other integer setting ("010" is 10, "0x10" is 0).
void ReadInteger(const CServerConfiguration& config, const char* name, int& value) {
  if (const char* text = config.GetText(name))
    value = ParseLooseInteger(text);
}

// The anticheat list: its first "file" child and every element child after it.
void ReadAnticheat(const CServerConfiguration& config, const tGameConfigTargets& targets) {
  const Corvel3D::CElementChunk* pList = config.Find("anticheat");
  if (pList == nullptr)
    return;
  const Corvel3D::CChunk* pFirst = pList->FindChunk(Corvel3D::CHUNK_ELEMENT, 0, "file");
  if (pFirst == nullptr)
    return;
  for (std::size_t i = pFirst->GetIndex(); i < pList->GetChildCount(); ++i) {
    const Corvel3D::CChunk* pChild = pList->GetChild(i);
    if (pChild == nullptr || pChild->GetType() != Corvel3D::CHUNK_ELEMENT)
      continue;
    const auto& entry = static_cast<const Corvel3D::CElementChunk&>(*pChild);
    const char* path = entry.Attribute("path");
    const char* src = entry.Attribute("src");
    if (path == nullptr)
      GetContext()->LogError("Anticheat file in config without path attribute!");
    else if (src == nullptr)
      GetContext()->LogError("Anticheat file %s in config without src attribute!", path);
    else if (targets.m_pFileVerification != nullptr)
      targets.m_pFileVerification->AddFile(path, src, targets.m_pFileSystem);
  }
}
}  // namespace

bool IsValidMinuteDuration(double seconds) { return seconds >= MIN_MINUTE_DURATION && seconds <= MAX_MINUTE_DURATION; }

double GetDefaultMinuteDuration(int game) { return game == GAME_GTA_IV ? 2.0 : 1.0; }

bool ReadGameConfiguration(const CServerConfiguration& config, int game, const tGameConfigTargets& targets) {
  tGameSettings scratch;
  tGameSettings& settings = targets.m_pSettings != nullptr ? *targets.m_pSettings : scratch;
  settings = tGameSettings{};

  settings.m_bSyncLocalEntities = config.GetBoolValue("synclocalentities", settings.m_bSyncLocalEntities);
  if (const char* text = config.GetText("maxlocalentities");
      text != nullptr && !ParseWholeNumber(text, 1, MAX_MAX_LOCAL_ENTITIES, settings.m_iMaxLocalEntities)) {
    GetContext()->LogError("The maxlocalentities should be a number from 1 to %d!", MAX_MAX_LOCAL_ENTITIES);
    return false;
  }
  ReadAnticheat(config, targets);

  if (targets.m_pDefines != nullptr && targets.m_pFileSystem != nullptr)
    Corvel3D::LoadGameDefines(*targets.m_pDefines, *targets.m_pFileSystem, game);

  ReadNumber(config, "pickupstreamindistance", settings.m_fPickupStreamInDistance);
  ReadNumber(config, "pickupstreamoutdistance", settings.m_fPickupStreamOutDistance);
  settings.m_bTimeSync = config.GetBoolValue("timesync", settings.m_bTimeSync);
  settings.m_bWeatherSync = config.GetBoolValue("weathersync", settings.m_bWeatherSync);
  settings.m_bIVNativeMultiplayer = game == GAME_GTA_IV && config.GetBoolValue("iv_nativemultiplayer", true);
  ReadInteger(config, "iv_gamemode", settings.m_iIVGameMode);
  if (game != GAME_GTA_IV) {
    // Quick matches are IV's own multiplayer (a match request from another game is refused).
    for (const char* name : {"iv_nativemultiplayer", "iv_gamemode"})
      config.NoteWithoutEffect(name, "it applies to gta:iv only");
  }
  ReadInteger(config, "iv_episode", settings.m_iIVEpisode);

  Corvel3D::Strong<Corvel3D::Stream> pColours;
  if (const char* path = GetVehicleColoursPath(game); path != nullptr && targets.m_pFileSystem != nullptr)
    pColours = targets.m_pFileSystem->Open(path, false);
  if (pColours == nullptr) {
    GetContext()->LogError("Failed to load vehicle colours!");
    return false;
  }
  if (targets.m_pVehicleColours != nullptr)
    targets.m_pVehicleColours->Load(pColours.Get());

  settings.m_dMinuteDuration = GetDefaultMinuteDuration(game);
  ReadNumber(config, "minuteduration", settings.m_dMinuteDuration);
  if (!IsValidMinuteDuration(settings.m_dMinuteDuration)) {
    GetContext()->LogError("The minuteduration should be a number of seconds from %g to %g!", MIN_MINUTE_DURATION,
                           MAX_MINUTE_DURATION);
    return false;
  }
  return true;
}
