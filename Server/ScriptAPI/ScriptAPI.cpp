// The registration order of the game server's script API, the constants, and the helpers
// the natives share.

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Chat.h"
#include "Server/GameManager.h"
#include "Server/GameServer.h"

#include "Engine/CorvelDefines.h"
#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"

#include <vector>

using Corvel3D::CNativeState;
using Corvel3D::ReflectedNamespace;

Corvel3D::ReflectedClass* tScriptAPI::GetElementClass(std::int32_t type) const {
  switch (type) {
    case ELEMENT_ENTITY: return m_pEntityClass;
    case ELEMENT_PHYSICAL: return m_pPhysicalClass;
    case ELEMENT_PED: return m_pPedClass;
    case ELEMENT_PLAYER: return m_pPlayerClass;
    case ELEMENT_VEHICLE: return m_pVehicleClass;
    case ELEMENT_TRAIN: return m_pTrainClass;
    case ELEMENT_BLIP: return m_pBlipClass;
    case ELEMENT_OBJECT: return m_pObjectClass;
    case ELEMENT_BUILDING: return m_pBuildingClass;
    case ELEMENT_PICKUP: return m_pPickupClass;
    case ELEMENT_MARKER: return m_pMarkerClass;
    default: return nullptr;
  }
}

namespace ScriptAPI {
CGameServer* RequireGame(CNativeState* pState, void* pUserData) {
  CGameServer* pGame = API(pUserData)->m_pGame;
  if (pGame == nullptr)
    pState->Error("The game server is not running");
  return pGame;
}

ZIDARovodoManager* RequireManager(CNativeState* pState, void* pUserData) {
  CGameServer* pGame = RequireGame(pState, pUserData);
  return pGame != nullptr ? &pGame->GetManager() : nullptr;
}

CNetMachine* CheckClient(CNativeState* pState, void* pUserData, int index, bool nullable) {
  Corvel3D::CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(API(pUserData)->m_pClientClass, index, nullable, &pObject))
    return nullptr;
  return static_cast<CNetMachine*>(pObject);
}

CNetObject* CheckElement(CNativeState* pState, ReflectedClass* pClass, int index, bool nullable) {
  Corvel3D::CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(pClass, index, nullable, &pObject))
    return nullptr;
  return static_cast<CNetObject*>(pObject);
}

bool OptionalBoolean(CNativeState* pState, int argc, int index, bool& value) {
  return argc <= index || pState->CheckBoolean(index, value);
}

void ReturnElementsOfType(CNativeState* pState, ZIDARovodoManager& manager, std::int32_t type) {
  std::vector<CNetObject*> elements;
  manager.GetObjectsByType(type, elements);
  auto* pArray = new Corvel3D::CArgumentArray(elements.size());
  for (CNetObject* pElement : elements)
    pArray->AddObject(pElement);
  pState->m_RVal.Append(pArray);
}

bool CheckColour(CNativeState* pState, int index, std::uint32_t& colour) {
  std::int64_t value = 0;
  if (!pState->CheckNumber(index, value))
    return false;
  colour = static_cast<std::uint32_t>(value);
  return true;
}
}  // namespace ScriptAPI

void RegisterServerScriptAPI(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  ScriptAPI::RegisterMessageFunctions(pAPI, pGlobal);
  ScriptAPI::RegisterServerNamespace(pAPI, pGlobal->AddNamespace("server"));
}

void RegisterManagerScriptAPI(tScriptAPI* pAPI, ReflectedNamespace* pGlobal, Corvel3D::CDefineHandlers* pDefines) {
  if (pDefines != nullptr) {
    pDefines->Define("INVALID_NETWORK_ID", INVALID_NETWORK_ID);
    pDefines->Define("INVALID_CLIENT_ID", -1);
    pDefines->Define("CHAT_TYPE_NONE", static_cast<int>(CHAT_TYPE_NONE));
    pDefines->Define("CHAT_TYPE_CHAT", static_cast<int>(CHAT_TYPE_CHAT));
    pDefines->Define("CHAT_TYPE_INFO", static_cast<int>(CHAT_TYPE_INFO));
    pDefines->Define("CHAT_TYPE_DEBUG", static_cast<int>(CHAT_TYPE_DEBUG));
  }
  ScriptAPI::RegisterElementFunctions(pAPI, pGlobal);
  ScriptAPI::RegisterClientFunctions(pAPI, pGlobal);
  ScriptAPI::RegisterClientClass(pAPI, pGlobal);
  ScriptAPI::RegisterElementClass(pAPI, pGlobal);

  // The game namespace and its classes; their members come with the game functions.
  ReflectedNamespace* pGame = pGlobal->AddNamespace("gta");
  pGame->AddAlias("game");
  pAPI->m_pEntityClass = pGame->NewClass("Entity", pAPI->m_pElementClass);
  pAPI->m_pPhysicalClass = pGame->NewClass("Physical", pAPI->m_pEntityClass);
  pAPI->m_pPedClass = pGame->NewClass("Ped", pAPI->m_pPhysicalClass);
  pAPI->m_pPlayerClass = pGame->NewClass("Player", pAPI->m_pPedClass);
  pAPI->m_pVehicleClass = pGame->NewClass("Vehicle", pAPI->m_pPhysicalClass);
  pAPI->m_pTrainClass = pGame->NewClass("Train", pAPI->m_pVehicleClass);
  pAPI->m_pBlipClass = pGame->NewClass("Blip", pAPI->m_pElementClass);
  pAPI->m_pObjectClass = pGame->NewClass("Object", pAPI->m_pPhysicalClass);
  pAPI->m_pBuildingClass = pGame->NewClass("Building", pAPI->m_pEntityClass);
  pAPI->m_pPickupClass = pGame->NewClass("Pickup", pAPI->m_pElementClass);
  pAPI->m_pMarkerClass = pGame->NewClass("Marker", pAPI->m_pElementClass);
  // Classes without script members of their own (the documentation lists them with the rest).
  pGame->NewClass("CarGenerator", pAPI->m_pElementClass);
  pGame->NewClass("World", nullptr);
}

void DefineGameConstants(Corvel3D::CDefineHandlers* pDefines) {
  struct tConstant {
    const char* m_pszName;
    int m_iValue;
  };
  static constexpr tConstant s_rgConstants[] = {
      {"SERVER_VERSION_MAJOR", 1},
      {"SERVER_VERSION_MINOR", 5},
      {"SERVER_VERSION_PATCH", 12},
      {"GAME_UNKNOWN", 0},
      {"GAME_GTA_III", 1},
      {"GAME_GTA_VC", 2},
      {"GAME_GTA_SA", 3},
      {"GAME_GTA_IV", 5},
      {"GAME_BULLY", 7},
      {"GAME_MAFIA_ONE", 10},
      {"GAME_MAFIA_TWO", 11},
      {"GAME_MAFIA_THREE", 12},
      {"GAME_MAFIA_ONE_DE", 13},
      {"ELEMENT_ELEMENT", ELEMENT_ELEMENT},
      {"ELEMENT_TRANSFORMABLE", ELEMENT_TRANSFORMABLE},
      {"ELEMENT_ENTITY", ELEMENT_ENTITY},
      {"ELEMENT_PHYSICAL", ELEMENT_PHYSICAL},
      {"ELEMENT_PED", ELEMENT_PED},
      {"ELEMENT_PLAYER", ELEMENT_PLAYER},
      {"ELEMENT_VEHICLE", ELEMENT_VEHICLE},
      {"ELEMENT_BLIP", ELEMENT_BLIP},
      {"ELEMENT_OBJECT", ELEMENT_OBJECT},
      {"ELEMENT_BUILDING", ELEMENT_BUILDING},
      {"ELEMENT_TRAIN", ELEMENT_TRAIN},
      {"ELEMENT_PICKUP", ELEMENT_PICKUP},
  };
  if (pDefines == nullptr)
    return;
  for (const tConstant& constant : s_rgConstants)
    pDefines->Define(constant.m_pszName, constant.m_iValue);
}

void RegisterGameScriptFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  ReflectedNamespace* pGame = pGlobal->AddNamespace("gta");
  ScriptAPI::RegisterEntityMembers(pAPI);
  ScriptAPI::RegisterVehicleMembers(pAPI);
  ScriptAPI::RegisterWorldFunctions(pAPI, pGlobal, pGame);
  ScriptAPI::RegisterCreatorFunctions(pAPI, pGlobal, pGame);
  ScriptAPI::RegisterElementListFunctions(pAPI, pGlobal);
  ScriptAPI::RegisterServerGameProperties(pAPI, pGlobal->AddNamespace("server"));
}

void AttachScriptClasses(const tScriptAPI& api, ZIDARovodoManager& manager) {
  manager.m_pClientClass = api.m_pClientClass;
  manager.m_pElementClass = api.m_pElementClass;
  manager.m_pNetObjectFlagsClass = api.m_pNetObjectFlagsClass;
  manager.SetElementClassLookup([pAPI = &api](std::int32_t type) { return pAPI->GetElementClass(type); });
}
