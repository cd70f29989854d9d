// The members of the script classes "Vehicle" and "Train".

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Elements/ServerVehicle.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
constexpr std::int32_t MAX_LOCKED_STATUS = 6;
constexpr std::int32_t LOCKED_STATUS_UNLOCKED = 1;
constexpr std::int32_t LOCKED_STATUS_LOCKED = 2;

// The locked property: locked or unlocked doors, the other lock states aside.
constexpr auto LockDoors = [](CServerVehicle& vehicle, bool locked) {
  vehicle.SetDoorsLocked(locked ? LOCKED_STATUS_LOCKED : LOCKED_STATUS_UNLOCKED);
};

CServerVehicle* ThisVehicle(CNativeState* pState, void* pUserData) {
  return This<CServerVehicle>(pState, API(pUserData)->m_pVehicleClass);
}

bool FunctionVehicleSetLockedStatus(CNativeState* pState, int, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  std::int64_t status = 0;
  if (pVehicle == nullptr || !pState->CheckNumber(0, status))
    return false;
  if (status < 0 || status > MAX_LOCKED_STATUS)
    return pState->Error("invalid vehicle lock status");
  pVehicle->SetDoorsLocked(static_cast<std::uint32_t>(status));
  return true;
}

// The palette colour of a slot (0..3), whichever mode is in force (RGB colours are set,
// never read back), and its setter.
template <std::size_t Slot>
constexpr auto PaletteColour =
    [](const CServerVehicle& vehicle) { return static_cast<std::int32_t>(vehicle.m_rgucColours[Slot]); };
template <std::size_t Slot>
constexpr auto SetPaletteColour = [](CServerVehicle& vehicle, std::uint8_t colour) { vehicle.SetColour(Slot, colour); };

// The third and fourth colours are optional; absent ones take the defaults of the setters.
bool FunctionVehicleSetColours(CNativeState* pState, int argc, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  std::uint8_t colours[4] = {0, 0, 0, 0};
  if (pVehicle == nullptr || !pState->CheckNumber(0, colours[0]) || !pState->CheckNumber(1, colours[1]) ||
      !OptionalNumber(pState, argc, 2, colours[2]) || !OptionalNumber(pState, argc, 3, colours[3]))
    return false;
  pVehicle->SetColours(colours[0], colours[1], colours[2], colours[3]);
  return true;
}

bool FunctionVehicleSetRGBColours(CNativeState* pState, int argc, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  std::uint32_t colours[4] = {0, 0, CServerVehicle::DEFAULT_RGB_COLOUR, CServerVehicle::DEFAULT_RGB_COLOUR};
  if (pVehicle == nullptr || !CheckColour(pState, 0, colours[0]) || !CheckColour(pState, 1, colours[1]) ||
      (argc > 2 && !CheckColour(pState, 2, colours[2])) || (argc > 3 && !CheckColour(pState, 3, colours[3])))
    return false;
  pVehicle->SetRGBColours(colours[0], colours[1], colours[2], colours[3]);
  return true;
}

bool FunctionVehicleRandomiseColours(CNativeState* pState, int, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  if (pVehicle == nullptr)
    return false;
  pVehicle->RandomiseColours();
  pVehicle->ApplyColourChanges();
  return true;
}

bool FunctionVehicleGetOccupant(CNativeState* pState, int, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  std::int32_t seat = 0;
  if (pVehicle == nullptr || !pState->CheckNumber(0, seat))
    return false;
  pState->m_RVal.AddObject(seat < 0 ? nullptr : pVehicle->GetOccupant(static_cast<std::size_t>(seat)));
  return true;
}

bool FunctionVehicleGetOccupants(CNativeState* pState, int, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  if (pVehicle == nullptr)
    return false;
  auto* pArray = new CArgumentArray();
  for (std::size_t seat = 0; seat < MAX_VEHICLE_SEATS; ++seat) {
    if (CServerPed* pPed = pVehicle->GetOccupant(seat))
      pArray->AddObject(pPed);
  }
  pState->m_RVal.Append(pArray);
  return true;
}

using Vehicle = tBoundMembers<CServerVehicle, &tScriptAPI::m_pVehicleClass>;
using Train = tBoundMembers<CServerTrain, &tScriptAPI::m_pTrainClass>;

// ---- Train ----

}  // namespace

void RegisterVehicleMembers(tScriptAPI* pAPI) {
  ReflectedClass* pVehicle = pAPI->m_pVehicleClass;
  pVehicle->AddProperty(pAPI, "locked", PROPERTY_BOOL, Vehicle::Get<&CServerVehicle::IsLocked>,
                        Vehicle::Set<LockDoors, bool>);
  pVehicle->AddProperty(pAPI, "lockedStatus", PROPERTY_INTEGER, Vehicle::Get<&CServerVehicle::m_iLockedStatus>,
                        FunctionVehicleSetLockedStatus);
  pVehicle->AddProperty(pAPI, "engine", PROPERTY_BOOL, Vehicle::Get<&CServerVehicle::m_bEngine>,
                        Vehicle::Set<&CServerVehicle::SetEngine, bool>);

  pVehicle->AddProperty(pAPI, "colour1", PROPERTY_INTEGER, Vehicle::Get<PaletteColour<0>>,
                        Vehicle::Set<SetPaletteColour<0>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour2", PROPERTY_INTEGER, Vehicle::Get<PaletteColour<1>>,
                        Vehicle::Set<SetPaletteColour<1>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour3", PROPERTY_INTEGER, Vehicle::Get<PaletteColour<2>>,
                        Vehicle::Set<SetPaletteColour<2>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour4", PROPERTY_INTEGER, Vehicle::Get<PaletteColour<3>>,
                        Vehicle::Set<SetPaletteColour<3>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "strongGrip", PROPERTY_BOOL, Vehicle::Get<&CServerVehicle::m_bStrongGrip>,
                        Vehicle::Set<&CServerVehicle::m_bStrongGrip, bool>);
  pVehicle->RegisterFunction("setColours", "tii", FunctionVehicleSetColours, pAPI);
  pVehicle->RegisterFunction("setRGBColours", "tii", FunctionVehicleSetRGBColours, pAPI);
  pVehicle->RegisterFunction("randomiseColours", "t", FunctionVehicleRandomiseColours, pAPI);
  Vehicle::RegisterMethod<&CServerVehicle::Fix>(pVehicle, "fix", pAPI);
  pVehicle->RegisterFunction("getOccupant", "ti", FunctionVehicleGetOccupant, pAPI);
  pVehicle->RegisterFunction("getOccupants", "t", FunctionVehicleGetOccupants, pAPI);

  ReflectedClass* pTrain = pAPI->m_pTrainClass;
  pTrain->AddProperty(pAPI, "track", PROPERTY_INTEGER, Train::Get<&CServerTrain::m_ucTrack, std::int32_t>,
                      Train::Set<&CServerTrain::m_ucTrack, std::uint8_t>);
  pTrain->AddProperty(pAPI, "trackPosition", PROPERTY_NUMBER, Train::Get<&CServerTrain::m_fTrackPosition>,
                      Train::Set<&CServerTrain::m_fTrackPosition, float>);
  pTrain->AddProperty(pAPI, "speed", PROPERTY_NUMBER, Train::Get<&CServerTrain::m_fSpeed>,
                      Train::Set<&CServerTrain::m_fSpeed, float>);
  pTrain->AddProperty(pAPI, "derailed", PROPERTY_BOOL, Train::Get<&CServerTrain::m_bDerailed>,
                      Train::Set<&CServerTrain::m_bDerailed, bool>);
  pTrain->AddProperty(pAPI, "headlights", PROPERTY_BOOL, Train::Get<&CServerTrain::m_bHeadlights>,
                      Train::Set<&CServerTrain::m_bHeadlights, bool>);
  pTrain->AddProperty(pAPI, "taillights", PROPERTY_BOOL, Train::Get<&CServerTrain::m_bTaillights>,
                      Train::Set<&CServerTrain::m_bTaillights, bool>);
}
}  // namespace ScriptAPI
