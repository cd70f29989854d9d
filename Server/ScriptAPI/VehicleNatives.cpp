// The members of the script classes "Vehicle" and "Train".

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/Elements/ServerVehicle.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
constexpr std::int32_t MAX_LOCKED_STATUS = 6;
constexpr std::int32_t LOCKED_STATUS_UNLOCKED = 1;
constexpr std::int32_t LOCKED_STATUS_LOCKED = 2;

CServerVehicle* ThisVehicle(CNativeState* pState, void* pUserData) {
  return This<CServerVehicle>(pState, API(pUserData)->m_pVehicleClass);
}

bool FunctionVehicleSetLocked(CNativeState* pState, int, void* pUserData) {
  CServerVehicle* pVehicle = ThisVehicle(pState, pUserData);
  bool locked = false;
  if (pVehicle == nullptr || !pState->CheckBoolean(0, locked))
    return false;
  pVehicle->SetDoorsLocked(locked ? LOCKED_STATUS_LOCKED : LOCKED_STATUS_UNLOCKED);
  return true;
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

// Properties bound to a field or accessor of the receiver.
template <auto Member, class TScript = void>
constexpr auto GetVehicle = &GetProperty<CServerVehicle, &tScriptAPI::m_pVehicleClass, Member, TScript>;
template <auto Member, class TValue>
constexpr auto SetVehicle = &SetProperty<CServerVehicle, &tScriptAPI::m_pVehicleClass, Member, TValue>;
template <auto Method>
constexpr auto CallVehicle = &CallMethod<CServerVehicle, &tScriptAPI::m_pVehicleClass, Method>;

template <auto Member, class TScript = void>
constexpr auto GetTrain = &GetProperty<CServerTrain, &tScriptAPI::m_pTrainClass, Member, TScript>;
template <auto Member, class TValue>
constexpr auto SetTrain = &SetProperty<CServerTrain, &tScriptAPI::m_pTrainClass, Member, TValue>;

// ---- Train ----

}  // namespace

void RegisterVehicleMembers(tScriptAPI* pAPI) {
  ReflectedClass* pVehicle = pAPI->m_pVehicleClass;
  pVehicle->AddProperty(pAPI, "locked", PROPERTY_BOOL, GetVehicle<&CServerVehicle::IsLocked>, FunctionVehicleSetLocked);
  pVehicle->AddProperty(pAPI, "lockedStatus", PROPERTY_INTEGER, GetVehicle<&CServerVehicle::m_iLockedStatus>,
                        FunctionVehicleSetLockedStatus);
  pVehicle->AddProperty(pAPI, "engine", PROPERTY_BOOL, GetVehicle<&CServerVehicle::m_bEngine>,
                        SetVehicle<&CServerVehicle::SetEngine, bool>);

  pVehicle->AddProperty(pAPI, "colour1", PROPERTY_INTEGER, GetVehicle<PaletteColour<0>>,
                        SetVehicle<SetPaletteColour<0>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour2", PROPERTY_INTEGER, GetVehicle<PaletteColour<1>>,
                        SetVehicle<SetPaletteColour<1>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour3", PROPERTY_INTEGER, GetVehicle<PaletteColour<2>>,
                        SetVehicle<SetPaletteColour<2>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "colour4", PROPERTY_INTEGER, GetVehicle<PaletteColour<3>>,
                        SetVehicle<SetPaletteColour<3>, std::uint8_t>);
  pVehicle->AddProperty(pAPI, "strongGrip", PROPERTY_BOOL, GetVehicle<&CServerVehicle::m_bStrongGrip>,
                        SetVehicle<&CServerVehicle::m_bStrongGrip, bool>);
  pVehicle->RegisterFunction("setColours", "tii", FunctionVehicleSetColours, pAPI);
  pVehicle->RegisterFunction("setRGBColours", "tii", FunctionVehicleSetRGBColours, pAPI);
  pVehicle->RegisterFunction("randomiseColours", "t", FunctionVehicleRandomiseColours, pAPI);
  pVehicle->RegisterFunction("fix", "t", CallVehicle<&CServerVehicle::Fix>, pAPI);
  pVehicle->RegisterFunction("getOccupant", "ti", FunctionVehicleGetOccupant, pAPI);
  pVehicle->RegisterFunction("getOccupants", "t", FunctionVehicleGetOccupants, pAPI);

  ReflectedClass* pTrain = pAPI->m_pTrainClass;
  pTrain->AddProperty(pAPI, "track", PROPERTY_INTEGER, GetTrain<&CServerTrain::m_ucTrack, std::int32_t>,
                      SetTrain<&CServerTrain::m_ucTrack, std::uint8_t>);
  pTrain->AddProperty(pAPI, "trackPosition", PROPERTY_NUMBER, GetTrain<&CServerTrain::m_fTrackPosition>,
                      SetTrain<&CServerTrain::m_fTrackPosition, float>);
  pTrain->AddProperty(pAPI, "speed", PROPERTY_NUMBER, GetTrain<&CServerTrain::m_fSpeed>,
                      SetTrain<&CServerTrain::m_fSpeed, float>);
  pTrain->AddProperty(pAPI, "derailed", PROPERTY_BOOL, GetTrain<&CServerTrain::m_bDerailed>,
                      SetTrain<&CServerTrain::m_bDerailed, bool>);
  pTrain->AddProperty(pAPI, "headlights", PROPERTY_BOOL, GetTrain<&CServerTrain::m_bHeadlights>,
                      SetTrain<&CServerTrain::m_bHeadlights, bool>);
  pTrain->AddProperty(pAPI, "taillights", PROPERTY_BOOL, GetTrain<&CServerTrain::m_bTaillights>,
                      SetTrain<&CServerTrain::m_bTaillights, bool>);
}
}  // namespace ScriptAPI
