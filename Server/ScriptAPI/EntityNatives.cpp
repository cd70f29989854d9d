// The members of the script classes "Entity", "Physical" and "Ped".

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerVehicle.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
CServerPed* ThisPed(CNativeState* pState, void* pUserData) {
  return This<CServerPed>(pState, API(pUserData)->m_pPedClass);
}

using Entity = tBoundMembers<CServerEntity, &tScriptAPI::m_pEntityClass>;
using Physical = tBoundMembers<CServerPhysical, &tScriptAPI::m_pPhysicalClass>;
using Ped = tBoundMembers<CServerPed, &tScriptAPI::m_pPedClass>;

// ---- Entity ----

// ---- Physical ----

// ---- Ped ----

bool FunctionPedWarpIntoVehicle(CNativeState* pState, int, void* pUserData) {
  CServerPed* pPed = ThisPed(pState, pUserData);
  if (pPed == nullptr)
    return false;
  auto* pVehicle = static_cast<CServerVehicle*>(CheckElement(pState, API(pUserData)->m_pVehicleClass, 0, true));
  if (pVehicle == nullptr && pState->m_bHasError)
    return false;
  std::int32_t seat = 0;
  if (pState->GetArgumentCount() > 1 && !pState->CheckNumber(1, seat))
    return false;
  if (pVehicle == nullptr) {
    if (CServerVehicle* pOld = pPed->GetVehicle(); pOld != nullptr && pOld->GetOccupant(pPed->m_ucSeat) == pPed)
      pOld->SetOccupant(pPed->m_ucSeat, nullptr);
    pPed->SetVehicleEnteringState(nullptr, 0, VEHICLE_ENTERING_NONE);
    return true;
  }
  if (seat < 0 || seat >= static_cast<std::int32_t>(MAX_VEHICLE_SEATS))
    return pState->Error("invalid seat");
  pPed->SetVehicleEnteringState(pVehicle, static_cast<std::uint8_t>(seat), VEHICLE_ENTERING_IN_VEHICLE);
  pVehicle->SetOccupant(static_cast<std::size_t>(seat), pPed);
  return true;
}

bool FunctionPedGiveWeapon(CNativeState* pState, int argc, void* pUserData) {
  CServerPed* pPed = ThisPed(pState, pUserData);
  std::uint32_t weapon = 0, ammunition = 0;
  bool makeActive = false;
  if (pPed == nullptr || !pState->CheckNumber(0, weapon) || !pState->CheckNumber(1, ammunition) ||
      !OptionalBoolean(pState, argc, 2, makeActive))
    return false;
  pPed->GiveWeapon(weapon, ammunition, makeActive);
  return true;
}
}  // namespace

void RegisterEntityMembers(tScriptAPI* pAPI) {
  RegisterClientGameMembers(pAPI);

  ReflectedClass* pEntity = pAPI->m_pEntityClass;
  pEntity->AddProperty(pAPI, "modelIndex", PROPERTY_INTEGER, Entity::Get<&CServerEntity::GetModelIndex>,
                       Entity::Set<&CServerEntity::SetModelIndex, std::int32_t>);
  pEntity->AddProperty(pAPI, "interior", PROPERTY_INTEGER, Entity::Get<&CServerEntity::m_ucInterior, std::int32_t>,
                       Entity::Set<&CServerEntity::SetInterior, std::uint8_t>);
  pEntity->AddProperty(pAPI, "matrix", PROPERTY_MATRIX, Entity::Get<&CServerEntity::m_Matrix>,
                       Entity::Set<&CServerEntity::SetMatrix, CMatrix4x4>);
  pEntity->AddProperty(pAPI, "heading", PROPERTY_NUMBER, Entity::Get<&CServerEntity::GetHeading>,
                       Entity::Set<&CServerEntity::SetHeading, float>);

  ReflectedClass* pPhysical = pAPI->m_pPhysicalClass;
  pPhysical->AddProperty(pAPI, "velocity", PROPERTY_VECTOR, Physical::Get<&CServerPhysical::m_vecVelocity>,
                         Physical::Set<&CServerPhysical::m_vecVelocity, CVector3D>);
  pPhysical->AddProperty(pAPI, "turnVelocity", PROPERTY_VECTOR, Physical::Get<&CServerPhysical::m_vecTurnVelocity>,
                         Physical::Set<&CServerPhysical::m_vecTurnVelocity, CVector3D>);

  ReflectedClass* pPed = pAPI->m_pPedClass;
  pPed->AddProperty(pAPI, "skin", PROPERTY_INTEGER, Entity::Get<&CServerEntity::GetModelIndex>,
                    Entity::Set<&CServerEntity::SetModelIndex, std::int32_t>);
  pPed->AddProperty(pAPI, "vehicle", PROPERTY_OBJECT, Ped::Get<&CServerPed::GetVehicle>, nullptr);
  pPed->AddProperty(pAPI, "seat", PROPERTY_INTEGER, Ped::Get<&CServerPed::m_ucSeat, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "health", PROPERTY_NUMBER, Ped::Get<&CServerPed::m_fHealth>, nullptr);
  pPed->AddProperty(pAPI, "armour", PROPERTY_NUMBER, Ped::Get<&CServerPed::m_fArmour>, nullptr);
  pPed->AddProperty(pAPI, "weapon", PROPERTY_INTEGER, Ped::Get<&CServerPed::m_usWeapon, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "weaponAmmunition", PROPERTY_INTEGER, Ped::Get<&CServerPed::m_usAmmunition, std::int32_t>,
                    nullptr);
  pPed->AddProperty(pAPI, "weaponClipAmmunition", PROPERTY_INTEGER,
                    Ped::Get<&CServerPed::m_usClipAmmunition, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "weaponState", PROPERTY_INTEGER, Ped::Get<&CServerPed::m_ucWeaponState, std::int32_t>,
                    nullptr);
  pPed->AddProperty(pAPI, "isEnteringVehicle", PROPERTY_BOOL, Ped::Get<&CServerPed::IsEnteringVehicle>, nullptr);
  pPed->AddProperty(pAPI, "isExitingVehicle", PROPERTY_BOOL, Ped::Get<&CServerPed::IsExitingVehicle>, nullptr);
  pPed->RegisterFunction("warpIntoVehicle", "txi", FunctionPedWarpIntoVehicle, pAPI)
      ->Describe("vehicle seat", "Puts the ped into the vehicle's seat at once (null: takes it out)");
  pPed->RegisterFunction("giveWeapon", "tii|b", FunctionPedGiveWeapon, pAPI)
      ->Describe("weapon ammunition makeActive",
                 "Gives the ped a WEAPON_ weapon with ammunition (makeActive: it becomes the weapon in hand)");
}
}  // namespace ScriptAPI
