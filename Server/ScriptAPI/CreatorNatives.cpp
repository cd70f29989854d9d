// The element creators of the `gta` namespace and spawnPlayer.

#include "Server/ScriptAPI/NativeSupport.h"
#include "Server/ScriptAPI/VehicleModels.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameManager.h"
#include "Server/BaseServer.h"
#include "Server/GameServer.h"

#include "Multiplayer/CNetMachine.h"
#include "Scripting/Resource.h"
#include "Scripting/ResourceManager.h"

#include <utility>

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
constexpr std::int32_t TRAIN_MODEL = 124;
constexpr std::int32_t PED_TYPE_SCRIPT = 21;
constexpr std::int32_t PED_TYPE_PLAYER = 0;
constexpr float DEFAULT_SPHERE_RADIUS = 3.0f;
constexpr std::uint8_t DEFAULT_PICKUP_TYPE = 2;
constexpr std::uint8_t DEFAULT_BLIP_SIZE = 2;
constexpr std::uint8_t BLIP_FLAG_ATTACHED_1 = 1;
constexpr std::uint8_t BLIP_FLAG_ATTACHED_2 = 2;

// A new element of the type (the creation reference is the caller's), or null.
template <class T>
Strong<T> NewElement(ZIDARovodoManager& manager, std::int32_t type) {
  return Strong<T>::Adopt(static_cast<T*>(manager.Create(type)));
}

// Hands the element to the calling resource and registers it; false when the
// registry is full.
bool Adopt(CNativeState* pState, ZIDARovodoManager& manager, CNetObject* pElement) {
  pElement->SetResource(GetCallingResource(pState));
  return manager.RegisterNetObject(pElement);
}

// Creates an element of the type, lets `configure` fill it in, registers it for the calling
// resource, runs `registered` and returns it to the script; `failure` is the error text
// when the element cannot be made or the registry is full.
template <class T, class Configure, class Registered>
bool CreateElement(CNativeState* pState, ZIDARovodoManager& manager, std::int32_t type, const char* failure,
                   Configure&& configure, Registered&& registered) {
  Strong<T> pElement = NewElement<T>(manager, type);
  if (!pElement)
    return pState->Error("%s", failure);
  configure(*pElement);
  if (!Adopt(pState, manager, pElement.Get()))
    return pState->Error("%s", failure);
  registered(*pElement);
  pState->m_RVal.AddObject(pElement.Get());
  return true;
}

template <class T, class Configure>
bool CreateElement(CNativeState* pState, ZIDARovodoManager& manager, std::int32_t type, const char* failure,
                   Configure&& configure) {
  return CreateElement<T>(pState, manager, type, failure, std::forward<Configure>(configure), [](T&) {});
}

bool OptionalPosition(CNativeState* pState, int argc, int index, CVector3D& position) {
  return argc <= index || pState->CheckVector3D(index, position);
}

// The model and optional position most creators take, then the manager that makes the
// element; null after an error.
ZIDARovodoManager* CheckModelAndPosition(CNativeState* pState, int argc, void* pUserData, std::int32_t& model,
                                         CVector3D& position) {
  if (!pState->CheckNumber(0, model) || !OptionalPosition(pState, argc, 1, position))
    return nullptr;
  return RequireManager(pState, pUserData);
}

bool FunctionCreateVehicle(CNativeState* pState, int argc, void* pUserData) {
  std::int32_t model = 0;
  CVector3D position;
  ZIDARovodoManager* pManager = CheckModelAndPosition(pState, argc, pUserData, model, position);
  if (pManager == nullptr)
    return false;
  const tScriptAPI* pAPI = static_cast<const tScriptAPI*>(pUserData);
  if (pAPI->m_pServer != nullptr && !IsVehicleModelOfGame(pAPI->m_pServer->GetResourceManager()->GetDefines(), model))
    return pState->Error("createVehicle: %d is no vehicle model of this game (use a VEHICLE_ constant)", model);
  return CreateElement<CServerVehicle>(pState, *pManager, model == TRAIN_MODEL ? ELEMENT_TRAIN : ELEMENT_VEHICLE,
                                       "Failed to create vehicle", [&](CServerVehicle& vehicle) {
                                         vehicle.SetModelIndex(model);
                                         vehicle.SetPosition(position);
                                       });
}

// Peds and players: a model, a position, and "OnPedSpawn" once registered.
bool CreatePed(CNativeState* pState, int argc, void* pUserData, std::int32_t type, std::int32_t pedType,
               const char* failure) {
  std::int32_t model = 0;
  CVector3D position;
  ZIDARovodoManager* pManager = CheckModelAndPosition(pState, argc, pUserData, model, position);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerPed>(
      pState, *pManager, type, failure,
      [&](CServerPed& ped) {
        ped.m_iPedType = pedType;
        ped.SetModelIndex(model);
        ped.SetPosition(position);
      },
      [](CServerPed& ped) { ped.OnSpawned(); });
}

bool FunctionCreatePed(CNativeState* pState, int argc, void* pUserData) {
  return CreatePed(pState, argc, pUserData, ELEMENT_PED, PED_TYPE_SCRIPT, "Failed to create ped");
}

bool FunctionCreatePlayer(CNativeState* pState, int argc, void* pUserData) {
  return CreatePed(pState, argc, pUserData, ELEMENT_PLAYER, PED_TYPE_PLAYER, "Failed to create player");
}

// Buildings and objects: a model and a position.
bool CreateEntity(CNativeState* pState, int argc, void* pUserData, std::int32_t type, const char* failure) {
  std::int32_t model = 0;
  CVector3D position;
  ZIDARovodoManager* pManager = CheckModelAndPosition(pState, argc, pUserData, model, position);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerEntity>(pState, *pManager, type, failure, [&](CServerEntity& entity) {
    entity.SetModelIndex(model);
    entity.SetPosition(position);
  });
}

bool FunctionCreateBuilding(CNativeState* pState, int argc, void* pUserData) {
  return CreateEntity(pState, argc, pUserData, ELEMENT_BUILDING, "Failed to create building");
}

bool FunctionCreateObject(CNativeState* pState, int argc, void* pUserData) {
  return CreateEntity(pState, argc, pUserData, ELEMENT_OBJECT, "Failed to create object");
}

bool FunctionCreateSphere(CNativeState* pState, int argc, void* pUserData) {
  CVector3D position;
  float radius = DEFAULT_SPHERE_RADIUS;
  if (!pState->CheckVector3D(0, position) || !OptionalNumber(pState, argc, 1, radius))
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerMarker>(pState, *pManager, ELEMENT_MARKER, "Failed to create marker",
                                      [&](CServerMarker& marker) {
                                        marker.SetPosition(position);
                                        marker.m_fRadius = radius;
                                      });
}

bool FunctionCreatePickup(CNativeState* pState, int argc, void* pUserData) {
  std::int32_t model = 0;
  CVector3D position;
  std::uint8_t type = DEFAULT_PICKUP_TYPE;
  if (!pState->CheckNumber(0, model) || !OptionalPosition(pState, argc, 1, position) ||
      !OptionalNumber(pState, argc, 2, type))
    return false;
  if (type == 0)
    return pState->Error("Pickup type 0 is invalid");
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerPickup>(pState, *pManager, ELEMENT_PICKUP, "Failed to create pickup",
                                      [&](CServerPickup& pickup) {
                                        pickup.m_iModel = model;
                                        pickup.m_ucPickupType = type;
                                        pickup.SetPosition(position);
                                      });
}

// A non-zero icon makes an icon blip; otherwise the field holds the colour.
void SetBlipLook(CServerBlip* pBlip, std::int32_t icon, std::uint8_t size, std::uint32_t colour) {
  pBlip->m_ucSize = size;
  if (icon != 0) {
    pBlip->m_ucFlags = static_cast<std::uint8_t>(pBlip->m_ucFlags | CServerBlip::FLAG_ICON);
    pBlip->m_iIconOrColour = icon;
  } else {
    pBlip->m_ucFlags = static_cast<std::uint8_t>(pBlip->m_ucFlags & ~CServerBlip::FLAG_ICON);
    pBlip->m_iIconOrColour = static_cast<std::int32_t>(colour);
  }
}

bool FunctionCreateBlip(CNativeState* pState, int argc, void* pUserData) {
  std::int32_t icon = 0;
  CVector3D position;
  std::uint8_t size = DEFAULT_BLIP_SIZE;
  std::uint32_t colour = 0;
  if (!pState->CheckNumber(0, icon) || !OptionalPosition(pState, argc, 1, position) ||
      !OptionalNumber(pState, argc, 2, size) || (argc > 3 && !CheckColour(pState, 3, colour)))
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerBlip>(pState, *pManager, ELEMENT_BLIP, "Failed to create blip", [&](CServerBlip& blip) {
    blip.SetPosition(position);
    SetBlipLook(&blip, icon, size, colour);
  });
}

bool FunctionCreateBlipAttachedTo(CNativeState* pState, int argc, void* pUserData) {
  CNetObject* pTarget = CheckElement(pState, API(pUserData)->m_pElementClass, 0);
  std::int32_t icon = 0;
  std::uint8_t size = DEFAULT_BLIP_SIZE;
  std::uint32_t colour = 0;
  bool flag1 = true, flag2 = false;
  if (pTarget == nullptr || !pState->CheckNumber(1, icon) || !OptionalNumber(pState, argc, 2, size) ||
      (argc > 3 && !CheckColour(pState, 3, colour)) || !OptionalBoolean(pState, argc, 4, flag1) ||
      !OptionalBoolean(pState, argc, 5, flag2))
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  return CreateElement<CServerBlip>(
      pState, *pManager, ELEMENT_BLIP, "Failed to create blip",
      [&](CServerBlip& blip) {
        blip.m_ucFlags =
            static_cast<std::uint8_t>((flag1 ? BLIP_FLAG_ATTACHED_1 : 0) | (flag2 ? BLIP_FLAG_ATTACHED_2 : 0));
        SetBlipLook(&blip, icon, size, colour);
      },
      // A target that already has 8 children leaves the blip on its own.
      [&](CServerBlip& blip) { blip.SetParent(pTarget); });
}

bool FunctionSpawnPlayer(CNativeState* pState, int argc, void* pUserData) {
  CNetMachine* pClient = CheckClient(pState, pUserData, 0);
  CVector3D position;
  float heading = 0.0f;
  std::int32_t model = 0, dimension = 0;
  std::uint8_t interior = 0;
  if (pClient == nullptr || !pState->CheckVector3D(1, position) || !OptionalNumber(pState, argc, 2, heading) ||
      !OptionalNumber(pState, argc, 3, model) || !OptionalNumber(pState, argc, 4, interior) ||
      !OptionalNumber(pState, argc, 5, dimension))
    return false;
  if (pClient->IsConsole())
    return pState->Error("Cannot spawn the console");
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;

  if (CNetObject* pOld = pClient->GetPlayer()) {
    Strong<CNetObject> pHold(pOld);
    pManager->DestroyObject(pOld, true, false);
    pClient->SetPlayer(nullptr);
  }

  Strong<CServerPlayer> pPlayer = NewElement<CServerPlayer>(*pManager, ELEMENT_PLAYER);
  if (!pPlayer)
    return pState->Error("Failed to create player");
  pPlayer->SetModelIndex(model);
  pPlayer->SetSyncer(pClient, true);
  pPlayer->SetHeading(heading);
  pPlayer->SetPosition(position);
  pPlayer->SetInterior(interior);
  pPlayer->SetDimension(dimension);
  if (!Adopt(pState, *pManager, pPlayer.Get()))
    return pState->Error("Failed to create player");
  // The client's dimension comes from its player element, so it must be the
  // player before its create packet can pass the stream-in decision.
  pClient->SetPlayer(pPlayer.Get());
  pManager->SendCreatePacket(pClient, pPlayer.Get());
  pPlayer->OnSpawned();
  pState->m_RVal.AddObject(pPlayer.Get());
  return true;
}
}  // namespace

void RegisterCreatorFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal, ReflectedNamespace* pGame) {
  pGame->RegisterFunction("createVehicle", "i|v", FunctionCreateVehicle, pAPI)
      ->Describe(
          "model position",
          "Creates a vehicle of a VEHICLE_ model (the train model makes a train) at the position (default 0, 0, 0)");
  pGame->RegisterFunction("createBuilding", "i|v", FunctionCreateBuilding, pAPI)
      ->Describe("model position", "Creates a building of the model at the position");
  pGame->RegisterFunction("createObject", "i|v", FunctionCreateObject, pAPI)
      ->Describe("model position", "Creates an object of the model at the position");
  pGame->RegisterFunction("createPlayer", "i|v", FunctionCreatePlayer, pAPI)
      ->Describe("model position", "Creates a player element of a PED_ model at the position");
  pGame->RegisterFunction("createPed", "i|v", FunctionCreatePed, pAPI)
      ->Describe("model position", "Creates a ped of a PED_ model at the position");
  pGame->RegisterFunction("createBlip", "iv|ii", FunctionCreateBlip, pAPI)
      ->Describe("icon position size colour", "Creates a radar blip with a BLIP_ icon at the position");
  pGame->RegisterFunction("createBlipAttachedTo", "xi|iibb", FunctionCreateBlipAttachedTo, pAPI)
      ->Describe("element icon size colour flag1 flag2",
                 "Creates a radar blip attached to the element (flag1 default true, flag2 default false)");
  pGame->RegisterFunction("createPickup", "i|vi", FunctionCreatePickup, pAPI)
      ->Describe("model position type", "Creates a pickup of the model at the position");
  pGame->RegisterFunction("createSphere", "v|f", FunctionCreateSphere, pAPI)
      ->Describe("position radius", "Creates a sphere marker at the position");
  pGlobal->RegisterFunction("spawnPlayer", "xv|fiii", FunctionSpawnPlayer, pAPI)
      ->Describe("client position heading model interior dimension",
                 "Spawns the client's player (replacing its current one) at the position");
}
}  // namespace ScriptAPI
