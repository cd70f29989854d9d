// The element lists and counts (getVehicles, getVehicleCount, ...).

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/GameManager.h"

#include "Multiplayer/CNetObject.h"

#include <iterator>
#include <tuple>

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
// The type code each list and count function filters by (its user data).
struct tElementList {
  const char* m_pszList;
  const char* m_pszCount;
  std::int32_t m_iType;
};

constexpr tElementList s_rgLists[] = {
    {"getBlips", "getBlipCount", ELEMENT_BLIP},
    {"getBuildings", "getBuildingCount", ELEMENT_BUILDING},
    {"getElements", "getElementCount", ELEMENT_ELEMENT},
    {"getMarkers", "getMarkerCount", ELEMENT_MARKER},
    {"getObjects", "getObjectCount", ELEMENT_OBJECT},
    {"getPeds", "getPedCount", ELEMENT_PED},
    {"getPhysicals", "getPhysicalCount", ELEMENT_PHYSICAL},
    {"getPickups", "getPickupCount", ELEMENT_PICKUP},
    {"getPlayers", "getPlayerCount", ELEMENT_PLAYER},
    {"getTrains", "getTrainCount", ELEMENT_TRAIN},
    {"getVehicles", "getVehicleCount", ELEMENT_VEHICLE},
};

bool FunctionGetElementList(CNativeState* pState, int, void* pUserData) {
  const auto* pList = static_cast<const tScriptAPI::tIndexedProperty*>(pUserData);
  ZIDARovodoManager* pManager = RequireManager(pState, pList->m_pAPI);
  if (pManager == nullptr)
    return false;
  ReturnElementsOfType(pState, *pManager, s_rgLists[pList->m_Index].m_iType);
  return true;
}

bool FunctionGetElementCount(CNativeState* pState, int, void* pUserData) {
  const auto* pList = static_cast<const tScriptAPI::tIndexedProperty*>(pUserData);
  ZIDARovodoManager* pManager = RequireManager(pState, pList->m_pAPI);
  if (pManager == nullptr)
    return false;
  const std::int32_t type = s_rgLists[pList->m_Index].m_iType;
  std::int32_t count = 0;
  for (CNetObject* pElement : pManager->GetRegisteredObjects())
    count += pElement->IsType(type) ? 1 : 0;
  pState->m_RVal.AddNumber(count);
  return true;
}
}  // namespace

void RegisterElementListFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  static_assert(std::size(s_rgLists) == std::tuple_size_v<decltype(pAPI->m_ElementLists)>);
  for (std::size_t i = 0; i < std::size(s_rgLists); ++i) {
    pAPI->m_ElementLists[i] = {pAPI, i};
    pGlobal->RegisterFunction(s_rgLists[i].m_pszList, "", FunctionGetElementList, &pAPI->m_ElementLists[i]);
  }
  for (std::size_t i = 0; i < std::size(s_rgLists); ++i)
    pGlobal->RegisterFunction(s_rgLists[i].m_pszCount, "", FunctionGetElementCount, &pAPI->m_ElementLists[i]);
}
}  // namespace ScriptAPI
