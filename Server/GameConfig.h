#pragma once
// The game server's own keys of server.xml and the per-game data files.

#include <string>
#include <vector>

namespace Corvel3D {
class CDefineHandlers;
class CVirtualFileMgr;
}  // namespace Corvel3D

class CServerConfiguration;
class CVehicleColours;
class CFileVerification;

// Game identifiers.
enum eGameId : int {
  GAME_GTA_III = 1,
  GAME_GTA_VC = 2,
  GAME_GTA_SA = 3,
  GAME_GTA_IV = 5,
  GAME_BULLY = 7,
};

// Client-created entities one client may hold at once: room for the traffic a game keeps
// around a player, while 127 players still leave thousands of the 16384 element slots free.
inline constexpr int DEFAULT_MAX_LOCAL_ENTITIES = 100;
inline constexpr int MAX_MAX_LOCAL_ENTITIES = 16384;

struct tGameSettings {
  bool m_bSyncLocalEntities = false;                     // client-created vehicles and peds become elements
  int m_iMaxLocalEntities = DEFAULT_MAX_LOCAL_ENTITIES;  // of them at once per client
  float m_fPickupStreamInDistance = 50.0f;
  float m_fPickupStreamOutDistance = 100.0f;
  bool m_bTimeSync = true;              // clock packets
  bool m_bWeatherSync = true;           // weather packets
  bool m_bIVNativeMultiplayer = false;  // the native multiplayer packets of GTA IV
  int m_iIVGameMode = 8;                // quick-match game mode; -1 turns quick matches off
  int m_iIVEpisode = -1;                // episode forced on match requests; -1 none
  double m_dMinuteDuration = 1.0;       // real seconds per game minute
};

// What the game configuration fills in besides the settings. Null members are skipped.
struct tGameConfigTargets {
  tGameSettings* m_pSettings = nullptr;
  Corvel3D::CDefineHandlers* m_pDefines = nullptr;
  CVehicleColours* m_pVehicleColours = nullptr;
  CFileVerification* m_pFileVerification = nullptr;
  Corvel3D::CVirtualFileMgr* m_pFileSystem = nullptr;
};

// Reads the game keys in their order, loads the game's enumeration header and its vehicle
// colour table. False (after "Failed to load vehicle colours!") when the game has no colour
// table or it cannot be opened, and (after its message) for a minuteduration or
// maxlocalentities out of range;
// every other problem is logged and skipped.
bool ReadGameConfiguration(const CServerConfiguration& config, int game, const tGameConfigTargets& targets);

// The minute durations the configuration accepts: clients get the duration in whole
// milliseconds as a signed 32-bit number, and a shorter one would race the clock through
// thousands of minutes a frame. NaN fails the test too.
inline constexpr double MIN_MINUTE_DURATION = 0.001;
inline constexpr double MAX_MINUTE_DURATION = 2147483.0;
bool IsValidMinuteDuration(double seconds);

// Minute duration when the configuration does not give one.
double GetDefaultMinuteDuration(int game);
