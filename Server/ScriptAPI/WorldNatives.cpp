// The world of the `gta` namespace (weather, the bridge, the clock of `gta.time`), the
// camera fade and the native multiplayer sessions.

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/GameClient.h"
#include "Server/GameManager.h"
#include "Server/GameServer.h"
#include "Server/World.h"

#include "Network/NetTypes.h"
#include "Network/Packet.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
constexpr std::uint8_t FADE_IN = 1;
constexpr std::uint8_t FADE_COLOUR = 2;

CWorld* RequireWorld(CNativeState* pState, void* pUserData) {
  CGameServer* pGame = RequireGame(pState, pUserData);
  return pGame != nullptr ? &pGame->GetWorld() : nullptr;
}

// A world property bound to a field or accessor of the world (widened to TScript when given).
template <auto Member, class TScript = void>
bool GetWorld(CNativeState* pState, int, void* pUserData) {
  const CWorld* pWorld = RequireWorld(pState, pUserData);
  if (pWorld == nullptr)
    return false;
  ReturnMember<TScript, Member>(pState, *pWorld);
  return true;
}

// Its setter: the argument is checked as the type the accessor takes.
template <auto Setter>
bool SetWorld(CNativeState* pState, int, void* pUserData) {
  typename tSetterArgument<decltype(Setter)>::type value{};
  CWorld* pWorld = CheckArgument(pState, 0, value) ? RequireWorld(pState, pUserData) : nullptr;
  if (pWorld == nullptr)
    return false;
  std::invoke(Setter, *pWorld, value);
  return true;
}

// ---- weather and bridge ----

// Weather changes blend in; a forced one is there at once.
template <bool Force>
bool SetWeather(CNativeState* pState, int, void* pUserData) {
  std::uint8_t weather = 0;
  CWorld* pWorld = pState->CheckNumber(0, weather) ? RequireWorld(pState, pUserData) : nullptr;
  if (pWorld == nullptr)
    return false;
  pWorld->SetWeather(weather, Force);
  return true;
}

// ---- camera ----

bool FunctionFadeCamera(CNativeState* pState, int argc, void* pUserData) {
  CNetMachine* pClient = CheckClient(pState, pUserData, 0);
  bool fadeIn = false;
  float duration = 1.0f;
  std::uint32_t colour = 0;
  if (pClient == nullptr || !pState->CheckBoolean(1, fadeIn) || !OptionalNumber(pState, argc, 2, duration) ||
      (argc > 3 && !CheckColour(pState, 3, colour)))
    return false;
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  Packet packet(NETMSG_CAMERA_FADE);
  CBinaryWriter writer(&packet);
  writer.WriteUInt8(static_cast<std::uint8_t>((fadeIn ? FADE_IN : 0) | (colour != 0 ? FADE_COLOUR : 0)));
  writer.WriteSingle(duration);
  if (colour != 0)
    writer.WriteInt32(static_cast<std::int32_t>(colour));
  pGame->SendToClient(pClient, &packet);
  return true;
}

// ---- native multiplayer sessions ----

// Sessions are IV's own multiplayer: on any other game the call fails before its arguments are looked at.
bool RequireIV(CNativeState* pState, void* pUserData) {
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  if (pGame->GetManager().GetGame() != GAME_GTA_IV)
    return pState->Error("GTA IV specific function.");
  return true;
}

// Finding or hosting a session: the client, the game mode and the episode.
template <void (CGameClient::*Start)(std::int32_t, std::int32_t)>
bool StartSession(CNativeState* pState, int, void* pUserData) {
  if (!RequireIV(pState, pUserData))
    return false;
  CNetMachine* pClient = CheckClient(pState, pUserData, 0);
  std::int32_t gameMode = 0, episode = 0;
  if (pClient == nullptr || !pState->CheckNumber(1, gameMode) || !pState->CheckNumber(2, episode))
    return false;
  (static_cast<CGameClient*>(pClient)->*Start)(gameMode, episode);
  return true;
}

bool FunctionGameJoinSession(CNativeState* pState, int, void* pUserData) {
  if (!RequireIV(pState, pUserData))
    return false;
  CNetMachine* pClient = CheckClient(pState, pUserData, 0);
  CNetMachine* pHost = pClient != nullptr ? CheckClient(pState, pUserData, 1) : nullptr;
  if (pHost == nullptr)
    return false;
  static_cast<CGameClient*>(pClient)->JoinSession(static_cast<CGameClient*>(pHost));
  return true;
}
}  // namespace

void RegisterWorldFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal, ReflectedNamespace* pGame) {
  pGame->AddProperty(pAPI, "weather", PROPERTY_INTEGER, GetWorld<&CWorld::m_ucWeather, std::int32_t>,
                     SetWeather<false>);
  pGame->RegisterFunction("forceWeather", "i", SetWeather<true>, pAPI)
      ->Describe("weather", "Sets the weather for every player at once");
  pGame->AddProperty(pAPI, "ssvBridgeEnabled", PROPERTY_BOOL, GetWorld<&CWorld::IsSSVBridgeEnabled>,
                     SetWorld<&CWorld::SetSSVBridgeEnabled>);
  pGame->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, pAPI)
      ->Describe("client fadeIn duration colour", "Fades the client's screen in (true) or out over duration seconds");
  pGlobal->RegisterFunction("fadeCamera", "xb|fi", FunctionFadeCamera, pAPI, true)
      ->Describe("client fadeIn duration colour", "Fades the client's screen in (true) or out over duration seconds");
  pGame->RegisterFunction("quickMatch", "xii", StartSession<&CGameClient::QuickMatch>, pAPI);
  pGame->RegisterFunction("hostSession", "xii", StartSession<&CGameClient::HostSession>, pAPI);
  pGame->RegisterFunction("joinSession", "xx", FunctionGameJoinSession, pAPI);

  ReflectedNamespace* pTime = pGame->AddNamespace("time");
  pTime->AddProperty(pAPI, "minuteDuration", PROPERTY_INTEGER, GetWorld<&CWorld::GetMinuteDuration>,
                     SetWorld<&CWorld::SetMinuteDurationAndSync>);
  pTime->AddProperty(pAPI, "hour", PROPERTY_INTEGER, GetWorld<&CWorld::m_ucHour, std::int32_t>,
                     SetWorld<&CWorld::SetHour>);
  pTime->AddProperty(pAPI, "minute", PROPERTY_INTEGER, GetWorld<&CWorld::m_ucMinute, std::int32_t>,
                     SetWorld<&CWorld::SetMinute>);
  pTime->AddProperty(pAPI, "second", PROPERTY_NUMBER, GetWorld<&CWorld::GetSecond>, SetWorld<&CWorld::SetSecond>);
  pTime->AddProperty(pAPI, "day", PROPERTY_NUMBER, GetWorld<&CWorld::m_iDay>, SetWorld<&CWorld::SetDay>);
}
}  // namespace ScriptAPI
