// The members of the script classes "Entity", "Physical" and "Ped".

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Elements/ServerPed.h"
#include "Server/Elements/ServerVehicle.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
CServerEntity* ThisEntity(CNativeState* pState, void* pUserData) {
  return This<CServerEntity>(pState, API(pUserData)->m_pEntityClass);
}

CServerPhysical* ThisPhysical(CNativeState* pState, void* pUserData) {
  return This<CServerPhysical>(pState, API(pUserData)->m_pPhysicalClass);
}

CServerPed* ThisPed(CNativeState* pState, void* pUserData) {
  return This<CServerPed>(pState, API(pUserData)->m_pPedClass);
}

// Properties bound to a field or accessor of the receiver.
template <auto Member, class TScript = void>
constexpr auto GetEntity = &GetProperty<CServerEntity, &tScriptAPI::m_pEntityClass, Member, TScript>;
template <auto Member, class TValue>
constexpr auto SetEntity = &SetProperty<CServerEntity, &tScriptAPI::m_pEntityClass, Member, TValue>;

template <auto Member, class TScript = void>
constexpr auto GetPhysical = &GetProperty<CServerPhysical, &tScriptAPI::m_pPhysicalClass, Member, TScript>;
template <auto Member, class TValue>
constexpr auto SetPhysical = &SetProperty<CServerPhysical, &tScriptAPI::m_pPhysicalClass, Member, TValue>;

template <auto Member, class TScript = void>
constexpr auto GetPed = &GetProperty<CServerPed, &tScriptAPI::m_pPedClass, Member, TScript>;
template <auto Member, class TValue>
constexpr auto SetPed = &SetProperty<CServerPed, &tScriptAPI::m_pPedClass, Member, TValue>;

// ---- Entity ----

bool FunctionEntitySetMatrix(CNativeState* pState, int, void* pUserData) {
  CServerEntity* pEntity = ThisEntity(pState, pUserData);
  CMatrix4x4 matrix;
  if (pEntity == nullptr || !pState->CheckMatrix4x4(0, matrix))
    return false;
  pEntity->SetMatrix(matrix);
  return true;
}

// ---- Physical ----

bool FunctionPhysicalSetVelocity(CNativeState* pState, int, void* pUserData) {
  CServerPhysical* pPhysical = ThisPhysical(pState, pUserData);
  CVector3D velocity;
  if (pPhysical == nullptr || !pState->CheckVector3D(0, velocity))
    return false;
  pPhysical->m_vecVelocity = velocity;
  return true;
}

bool FunctionPhysicalSetTurnVelocity(CNativeState* pState, int, void* pUserData) {
  CServerPhysical* pPhysical = ThisPhysical(pState, pUserData);
  CVector3D velocity;
  if (pPhysical == nullptr || !pState->CheckVector3D(0, velocity))
    return false;
  pPhysical->m_vecTurnVelocity = velocity;
  return true;
}

// ---- Ped ----

bool FunctionPedGetIsEnteringVehicle(CNativeState* pState, int, void* pUserData) {
  CServerPed* pPed = ThisPed(pState, pUserData);
  if (pPed == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pPed->m_iEnteringState == VEHICLE_ENTERING_1 ||
                            pPed->m_iEnteringState == VEHICLE_ENTERING_2);
  return true;
}

bool FunctionPedGetIsExitingVehicle(CNativeState* pState, int, void* pUserData) {
  CServerPed* pPed = ThisPed(pState, pUserData);
  if (pPed == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pPed->m_iEnteringState == VEHICLE_ENTERING_EXITING);
  return true;
}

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
  pEntity->AddProperty(pAPI, "modelIndex", PROPERTY_INTEGER, GetEntity<&CServerEntity::GetModelIndex>,
                       SetEntity<&CServerEntity::SetModelIndex, std::int32_t>);
  pEntity->AddProperty(pAPI, "interior", PROPERTY_INTEGER, GetEntity<&CServerEntity::m_ucInterior, std::int32_t>,
                       SetEntity<&CServerEntity::SetInterior, std::uint8_t>);
  pEntity->AddProperty(pAPI, "matrix", PROPERTY_MATRIX, GetEntity<&CServerEntity::m_Matrix>, FunctionEntitySetMatrix);
  pEntity->AddProperty(pAPI, "heading", PROPERTY_NUMBER, GetEntity<&CServerEntity::GetHeading>,
                       SetEntity<&CServerEntity::SetHeading, float>);

  ReflectedClass* pPhysical = pAPI->m_pPhysicalClass;
  pPhysical->AddProperty(pAPI, "velocity", PROPERTY_VECTOR, GetPhysical<&CServerPhysical::m_vecVelocity>,
                         FunctionPhysicalSetVelocity);
  pPhysical->AddProperty(pAPI, "turnVelocity", PROPERTY_VECTOR, GetPhysical<&CServerPhysical::m_vecTurnVelocity>,
                         FunctionPhysicalSetTurnVelocity);

  ReflectedClass* pPed = pAPI->m_pPedClass;
  pPed->AddProperty(pAPI, "skin", PROPERTY_INTEGER, GetEntity<&CServerEntity::GetModelIndex>,
                    SetEntity<&CServerEntity::SetModelIndex, std::int32_t>);
  pPed->AddProperty(pAPI, "vehicle", PROPERTY_OBJECT, GetPed<&CServerPed::GetVehicle>, nullptr);
  pPed->AddProperty(pAPI, "seat", PROPERTY_INTEGER, GetPed<&CServerPed::m_ucSeat, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "health", PROPERTY_NUMBER, GetPed<&CServerPed::m_fHealth>, nullptr);
  pPed->AddProperty(pAPI, "armour", PROPERTY_NUMBER, GetPed<&CServerPed::m_fArmour>, nullptr);
  pPed->AddProperty(pAPI, "weapon", PROPERTY_INTEGER, GetPed<&CServerPed::m_usWeapon, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "weaponAmmunition", PROPERTY_INTEGER, GetPed<&CServerPed::m_usAmmunition, std::int32_t>,
                    nullptr);
  pPed->AddProperty(pAPI, "weaponClipAmmunition", PROPERTY_INTEGER,
                    GetPed<&CServerPed::m_usClipAmmunition, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "weaponState", PROPERTY_INTEGER, GetPed<&CServerPed::m_ucWeaponState, std::int32_t>, nullptr);
  pPed->AddProperty(pAPI, "isEnteringVehicle", PROPERTY_BOOL, FunctionPedGetIsEnteringVehicle, nullptr);
  pPed->AddProperty(pAPI, "isExitingVehicle", PROPERTY_BOOL, FunctionPedGetIsExitingVehicle, nullptr);
  pPed->RegisterFunction("warpIntoVehicle", "txi", FunctionPedWarpIntoVehicle, pAPI)
      ->Describe("vehicle seat", "Puts the ped into the vehicle's seat at once (null: takes it out)");
  pPed->RegisterFunction("giveWeapon", "tii|b", FunctionPedGiveWeapon, pAPI)
      ->Describe("weapon ammunition makeActive",
                 "Gives the ped a WEAPON_ weapon with ammunition (makeActive: it becomes the weapon in hand)");
}
}  // namespace ScriptAPI
