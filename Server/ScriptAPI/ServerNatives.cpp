// The message functions and the `server` namespace: settings, rules, bans, console
// variables, the password and shutting down.

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/BaseServer.h"
#include "Server/GameServer.h"
#include "Server/MasterlistAnnouncer.h"

#include "Engine/CorvelCVars.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelHash.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
tServerSettings* Settings(void* pUserData) {
  CBaseServer* pServer = API(pUserData)->m_pServer;
  return pServer != nullptr ? &pServer->GetSettings() : nullptr;
}

// A read-only property of a server setting (widened to TScript when given).
template <auto Member, class TScript = void>
bool GetSetting(CNativeState* pState, int, void* pUserData) {
  ReturnMember<TScript, Member>(pState, *Settings(pUserData));
  return true;
}

// A property of a setting the game manager keeps; an error before the game exists.
template <auto Member>
bool GetGameSetting(CNativeState* pState, int, void* pUserData) {
  const ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  ReturnMember<void, Member>(pState, pManager->GetGameSettings());
  return true;
}

// The server listing hears of a new name or game mode while it is announced to.
void NotifyListing(void* pUserData, void (CMasterlistAnnouncer::*pSet)(std::string_view), const std::string& text) {
  CBaseServer* pServer = API(pUserData)->m_pServer;
  if (pServer != nullptr && pServer->GetSettings().m_bServerBrowser && pServer->GetMasterlist() != nullptr)
    (pServer->GetMasterlist()->*pSet)(text);
}

// ---- messages ----

bool FunctionMessage(CNativeState* pState, int argc, void* pUserData) {
  size_t length = 0;
  const char* text = pState->CheckString(0, &length);
  std::uint32_t colour = CGameServer::DEFAULT_MESSAGE_COLOUR;
  if (text == nullptr || (argc > 1 && !CheckColour(pState, 1, colour)))
    return false;
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  pGame->SendChat(nullptr, text, length, colour);
  return true;
}

// A message to one client, or to everyone but that client.
template <bool AllExcept>
bool MessageAroundClient(CNativeState* pState, int argc, void* pUserData) {
  size_t length = 0;
  const char* text = pState->CheckString(0, &length);
  CNetMachine* pClient = text != nullptr ? CheckClient(pState, pUserData, 1) : nullptr;
  std::uint32_t colour = CGameServer::DEFAULT_MESSAGE_COLOUR;
  if (pClient == nullptr || (argc > 2 && !CheckColour(pState, 2, colour)))
    return false;
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  if constexpr (AllExcept)
    pGame->SendChatExcept(pClient, text, length, colour);
  else
    pGame->SendChat(pClient, text, length, colour);
  return true;
}

// ---- base properties ----

// A text setting the clients and the server listing are told of when it changes.
template <std::string tServerSettings::*Member, void (CGameServer::*Send)(CNetMachine*),
          void (CMasterlistAnnouncer::*Listing)(std::string_view)>
bool SetAnnouncedText(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* text = pState->CheckString(0, &length);
  if (text == nullptr)
    return false;
  std::string& value = Settings(pUserData)->*Member;
  value.assign(text, std::min(length, tServerSettings::MAX_TEXT));
  if (CGameServer* pGame = API(pUserData)->m_pGame)
    (pGame->*Send)(nullptr);
  NotifyListing(pUserData, Listing, value);
  return true;
}
constexpr auto SetServerName =
    &SetAnnouncedText<&tServerSettings::m_ServerName, &CGameServer::SendServerName, &CMasterlistAnnouncer::SetName>;
constexpr auto SetGameMode =
    &SetAnnouncedText<&tServerSettings::m_GameMode, &CGameServer::SendGameMode, &CMasterlistAnnouncer::SetGameMode>;

// ---- rules ----

bool FunctionServerSetRule(CNativeState* pState, int, void* pUserData) {
  size_t nameLength = 0, valueLength = 0;
  const char* name = pState->CheckString(0, &nameLength);
  const char* value = name != nullptr ? pState->CheckString(1, &valueLength) : nullptr;
  if (value == nullptr)
    return false;
  API(pUserData)->m_pServer->SetRule(std::string_view(name, nameLength), std::string_view(value, valueLength));
  return true;
}

bool FunctionServerGetRule(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* name = pState->CheckString(0, &length);
  if (name == nullptr)
    return false;
  if (const std::string* pValue = API(pUserData)->m_pServer->GetRule(std::string_view(name, length)))
    pState->m_RVal.AddString(*pValue);
  else
    pState->m_RVal.AddNull();
  return true;
}

// ---- bans ----

bool FunctionServerBanIP(CNativeState* pState, int argc, void* pUserData) {
  const char* address = pState->CheckString(0);
  std::int64_t duration = 0;
  if (address == nullptr || !OptionalNumber(pState, argc, 1, duration))
    return false;
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  pGame->GetBanList().Ban(address, duration > 0 ? static_cast<std::uint64_t>(duration) : 0);
  return true;
}

// A question about one address, answered by the ban list.
template <bool (CBanList::*Ask)(const std::string&)>
bool AskBanList(CNativeState* pState, int, void* pUserData) {
  const char* address = pState->CheckString(0);
  CGameServer* pGame = address != nullptr ? RequireGame(pState, pUserData) : nullptr;
  if (pGame == nullptr)
    return false;
  pState->m_RVal.AddBoolean((pGame->GetBanList().*Ask)(address));
  return true;
}

bool FunctionServerUnbanAllIPs(CNativeState* pState, int, void* pUserData) {
  CGameServer* pGame = RequireGame(pState, pUserData);
  if (pGame == nullptr)
    return false;
  pGame->GetBanList().UnbanAll();
  return true;
}

bool FunctionServerShutdown(CNativeState*, int, void* pUserData) {
  GetContext()->Log("Script requested server shutdown!");
  API(pUserData)->m_pServer->RequestQuit();
  return true;
}

// ---- game server settings ----

bool FunctionServerGetMinClientVersion(CNativeState* pState, int, void* pUserData) {
  const tClientVersion& version = Settings(pUserData)->m_MinClientVersion;
  char text[64];
  std::snprintf(text, sizeof(text), "%u.%u.%u", static_cast<unsigned>(version.m_iMajor),
                static_cast<unsigned>(version.m_iMinor), static_cast<unsigned>(version.m_iPatch));
  pState->m_RVal.AddString(text);
  return true;
}

// The element defaults live in the settings and, as copies, in the game manager.
void ApplyElementDefaults(void* pUserData, const tGameSettings* pGameSettings = nullptr) {
  CGameServer* pGame = API(pUserData)->m_pGame;
  if (pGame == nullptr)
    return;
  ZIDARovodoManager& manager = pGame->GetManager();
  tGameSettings settings = pGameSettings != nullptr ? *pGameSettings : manager.GetGameSettings();
  // Keep the clock as scripts left it.
  settings.m_dMinuteDuration = manager.GetWorld().GetMinuteDuration();
  const tServerSettings* pSettings = Settings(pUserData);
  manager.ApplySettings(pSettings->m_fStreamInDistance, pSettings->m_fStreamOutDistance, settings);
}

// A stream distance of the server settings; the game manager gets the new defaults.
template <float tServerSettings::*Member>
bool SetStreamDistance(CNativeState* pState, int, void* pUserData) {
  float distance = 0.0f;
  if (!pState->CheckNumber(0, distance))
    return false;
  Settings(pUserData)->*Member = distance;
  ApplyElementDefaults(pUserData);
  return true;
}

// A pickup stream distance, kept by the game manager only.
template <float tGameSettings::*Member>
bool SetPickupDistance(CNativeState* pState, int, void* pUserData) {
  float distance = 0.0f;
  ZIDARovodoManager* pManager = pState->CheckNumber(0, distance) ? RequireManager(pState, pUserData) : nullptr;
  if (pManager == nullptr)
    return false;
  tGameSettings settings = pManager->GetGameSettings();
  settings.*Member = distance;
  ApplyElementDefaults(pUserData, &settings);
  return true;
}

bool FunctionServerGetCVar(CNativeState* pState, int, void* pUserData) {
  const char* name = pState->CheckString(0);
  if (name == nullptr)
    return false;
  if (const char* value = API(pUserData)->m_pServer->GetCVars().Find(name))
    pState->m_RVal.AddString(value);
  else
    pState->m_RVal.AddNull();
  return true;
}

bool FunctionServerSetPassword(CNativeState* pState, int, void* pUserData) {
  const char* password = pState->CheckString(0);
  if (password == nullptr)
    return false;
  // The plain text is never kept: only its hash (or nothing, for an empty text).
  if (!MakePasswordHash(password, Settings(pUserData)->m_Password))
    return pState->Error("Failed to change the server password.");
  pState->m_RVal.AddBoolean(true);
  return true;
}
}  // namespace

void RegisterMessageFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  pGlobal->RegisterFunction("message", "s|i", FunctionMessage, pAPI)
      ->Describe("text colour", "Sends a chat line to every player (colour from toColour)");
  pGlobal->RegisterFunction("messageClient", "sx|i", MessageAroundClient<false>, pAPI)
      ->Describe("text client colour", "Sends a chat line to one client");
  pGlobal->RegisterFunction("messageAllExcept", "sx|i", MessageAroundClient<true>, pAPI)
      ->Describe("text client colour", "Sends a chat line to every player but one");
}

void RegisterServerNamespace(tScriptAPI* pAPI, ReflectedNamespace* pServer) {
  pServer->AddProperty(pAPI, "game", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_iGame>, nullptr);
  pServer->AddProperty(pAPI, "name", PROPERTY_STRING, GetSetting<&tServerSettings::m_ServerName>, SetServerName);
  pServer->AddProperty(pAPI, "gameMode", PROPERTY_STRING, GetSetting<&tServerSettings::m_GameMode>, SetGameMode);
  pServer->AddProperty(pAPI, "port", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_usPort, std::int32_t>, nullptr);
  pServer->AddProperty(pAPI, "maxClients", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_iMaxPlayers, std::int64_t>,
                       nullptr);
  pServer->RegisterFunction("setRule", "ss", FunctionServerSetRule, pAPI)
      ->Describe("name value", "Sets a rule shown to server browsers");
  pServer->RegisterFunction("getRule", "s", FunctionServerGetRule, pAPI)
      ->Describe("name", "Returns the rule's value, or null");
  pServer->RegisterFunction("banIP", "s|i", FunctionServerBanIP, pAPI)
      ->Describe("address milliseconds", "Bans an address (0 or no time: for good); does not disconnect");
  pServer->RegisterFunction("unbanIP", "s", AskBanList<&CBanList::Unban>, pAPI)
      ->Describe("address", "Lifts a ban; whether there was one");
  pServer->RegisterFunction("unbanAllIPs", "", FunctionServerUnbanAllIPs, pAPI)->Describe("", "Lifts every ban");
  pServer->RegisterFunction("isIPBanned", "s", AskBanList<&CBanList::IsBanned>, pAPI)
      ->Describe("address", "Whether the address is banned");
  pServer->RegisterFunction("shutdown", "", FunctionServerShutdown, pAPI)
      ->Describe("", "Stops the server as \"quit\" does");
}

void RegisterServerGameProperties(tScriptAPI* pAPI, ReflectedNamespace* pServer) {
  pServer->AddProperty(pAPI, "rcon", PROPERTY_BOOL, GetSetting<&tServerSettings::m_bRCon>, nullptr);
  pServer->AddProperty(pAPI, "rconPort", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_usRConPort, std::int32_t>,
                       nullptr);
  pServer->AddProperty(pAPI, "listed", PROPERTY_BOOL, GetSetting<&tServerSettings::m_bServerBrowser>, nullptr);
  pServer->AddProperty(pAPI, "httpServer", PROPERTY_BOOL, GetSetting<&tServerSettings::m_bHTTPServer>, nullptr);
  pServer->AddProperty(pAPI, "httpPort", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_usHTTPPort, std::int32_t>,
                       nullptr);
  pServer->AddProperty(pAPI, "httpURL", PROPERTY_STRING, GetSetting<&tServerSettings::m_HTTPURL>, nullptr);
  pServer->AddProperty(pAPI, "minClientVersion", PROPERTY_STRING, FunctionServerGetMinClientVersion, nullptr);
  pServer->AddProperty(pAPI, "syncInterval", PROPERTY_INTEGER,
                       GetSetting<&tServerSettings::m_usSyncInterval, std::int32_t>, nullptr);
  pServer->AddProperty(pAPI, "syncMethod", PROPERTY_INTEGER, GetSetting<&tServerSettings::m_SyncMethod, std::int32_t>,
                       nullptr);
  pServer->AddProperty(pAPI, "duplicateNames", PROPERTY_BOOL, GetSetting<&tServerSettings::m_bDuplicateNames>, nullptr);
  pServer->AddProperty(pAPI, "streamInDistance", PROPERTY_NUMBER, GetSetting<&tServerSettings::m_fStreamInDistance>,
                       SetStreamDistance<&tServerSettings::m_fStreamInDistance>);
  pServer->AddProperty(pAPI, "streamOutDistance", PROPERTY_NUMBER, GetSetting<&tServerSettings::m_fStreamOutDistance>,
                       SetStreamDistance<&tServerSettings::m_fStreamOutDistance>);
  pServer->AddProperty(pAPI, "pickupStreamInDistance", PROPERTY_NUMBER,
                       GetGameSetting<&tGameSettings::m_fPickupStreamInDistance>,
                       SetPickupDistance<&tGameSettings::m_fPickupStreamInDistance>);
  pServer->AddProperty(pAPI, "pickupStreamOutDistance", PROPERTY_NUMBER,
                       GetGameSetting<&tGameSettings::m_fPickupStreamOutDistance>,
                       SetPickupDistance<&tGameSettings::m_fPickupStreamOutDistance>);
  pServer->AddProperty(pAPI, "logPath", PROPERTY_STRING, GetSetting<&tServerSettings::m_LogPath>, nullptr);
  pServer->AddProperty(pAPI, "syncLocalEntities", PROPERTY_BOOL, GetGameSetting<&tGameSettings::m_bSyncLocalEntities>,
                       nullptr);
  pServer->AddProperty(pAPI, "bindIP", PROPERTY_STRING, GetSetting<&tServerSettings::m_BindIP>, nullptr);
  pServer->RegisterFunction("getCVar", "s", FunctionServerGetCVar, pAPI);
  pServer->RegisterFunction("setPassword", "s", FunctionServerSetPassword, pAPI);
}
}  // namespace ScriptAPI
