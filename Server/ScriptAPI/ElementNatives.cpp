// The script classes "Element" and "NetObjectFlags" and the global element functions.

#include "Server/ScriptAPI/NativeSupport.h"

#include "Server/BaseServer.h"
#include "Server/GameServer.h"

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"
#include "Multiplayer/CNetObjectMgr.h"
#include "Scripting/ResourceManager.h"

using namespace Corvel3D;

namespace ScriptAPI {
namespace {
// What the netFlags property hands out: a view of one element's flags that does not
// keep the element alive.
class CNetObjectFlagsObject : public CBaseObject {
public:
  CNetObjectFlagsObject(CNetObject* pElement, ReflectedClass* pClass) : m_pElement(pElement) {
    SetReflectedClass(pClass);
  }

  Weak<CNetObject> m_pElement;
};

// The flag bit of each NetObjectFlags property (the property's user data).
constexpr std::uint8_t s_rgFlagBits[NETOBJECT_FLAG_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

CNetObject* ThisElement(CNativeState* pState, void* pUserData) {
  return This<CNetObject>(pState, API(pUserData)->m_pElementClass);
}

using Element = tBoundMembers<CNetObject, &tScriptAPI::m_pElementClass>;
constexpr auto GetElementData = &GetData<CNetObject, &tScriptAPI::m_pElementClass>;
constexpr auto SetElementData = &SetData<CNetObject, &tScriptAPI::m_pElementClass>;
constexpr auto RemoveElementData = &RemoveData<CNetObject, &tScriptAPI::m_pElementClass>;

CNetObjectMgr* ElementManager(CNetObject* pElement) { return pElement->GetManager(); }

ReflectedClass* ResourceClass(void* pUserData) {
  CBaseServer* pServer = API(pUserData)->m_pServer;
  return pServer != nullptr && pServer->GetResourceManager() != nullptr
             ? pServer->GetResourceManager()->m_pResourceClass
             : nullptr;
}

// ---- properties ----

// The server owns every element it knows.
constexpr auto OwnedByServer = [](const CNetObject& element) { return element.GetManager()->IsServer(); };

bool FunctionElementGetNetFlags(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  pState->ReturnNewObject(new CNetObjectFlagsObject(pElement, API(pUserData)->m_pNetObjectFlagsClass));
  return true;
}

bool FunctionElementGetIsSyncer(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  // The server has no local client, so it counts as the syncer of everything.
  CNetMachines* pClients = ElementManager(pElement)->GetNetMachines();
  CNetMachine* pLocal = pClients != nullptr ? pClients->GetLocalMachine() : nullptr;
  pState->m_RVal.AddBoolean(pLocal == nullptr || pElement->IsLocal() || pElement->GetSyncer() == pLocal);
  return true;
}

bool FunctionElementSetSyncerProperty(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  const CArgument* pValue = pState->GetArgument(0);
  if (pValue != nullptr && pValue->IsNumber()) {
    std::int32_t index = -1;
    pState->CheckNumber(0, index);
    pElement->SetSyncerId(index);
    return true;
  }
  CNetMachine* pClient = CheckClient(pState, pUserData, 0, true);
  if (pClient == nullptr && pState->m_bHasError)
    return false;
  if (!pElement->HasFlag(NETOBJECT_FORCED_SYNCER))
    pElement->SetSyncer(pClient, false);
  return true;
}

bool FunctionElementSetSyncer(CNativeState* pState, int argc, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  CNetMachine* pClient = CheckClient(pState, pUserData, 0, true);
  bool forced = false;
  if ((pClient == nullptr && pState->m_bHasError) || !OptionalBoolean(pState, argc, 1, forced))
    return false;
  pElement->SetSyncer(pClient, forced);
  return true;
}

bool FunctionElementSetParent(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  CNetObject* pParent = CheckElement(pState, API(pUserData)->m_pElementClass, 0, true);
  if (pParent == nullptr && pState->m_bHasError)
    return false;
  if (pParent == pElement)
    return pState->Error("An element cannot be its own parent");
  pElement->SetParent(pParent);
  return true;
}

bool FunctionElementGetChildren(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  auto* pArray = new CArgumentArray(pElement->GetChildCount());
  for (size_t i = 0; i < CNetObject::MAX_CHILDREN; ++i) {
    if (CNetObject* pChild = pElement->GetChildSlot(i))
      pArray->AddObject(pChild);
  }
  pState->m_RVal.Append(pArray);
  return true;
}

bool FunctionElementGetName(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  if (pElement->GetName().empty())
    pState->m_RVal.AddNull();
  else
    pState->m_RVal.AddString(pElement->GetName());
  return true;
}

bool FunctionElementSetName(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  const CArgument* pValue = pState->GetArgument(0);
  if (pValue == nullptr || pValue->IsNull()) {
    pElement->SetName(static_cast<const char*>(nullptr));
    return true;
  }
  size_t length = 0;
  const char* name = pState->CheckString(0, &length);
  if (name == nullptr)
    return false;
  pElement->SetName(std::string_view(name, length));
  return true;
}

// The place of the element, which one without a place cannot give or take; the failure
// names which.
template <bool (CNetObject::*Get)(CVector3D&) const, const char* Failure>
bool GetPlace(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  if (pElement == nullptr)
    return false;
  CVector3D value;
  if (!(pElement->*Get)(value))
    return pState->Error("%s", Failure);
  pState->m_RVal.AddVector3D(value);
  return true;
}

template <bool (CNetObject::*Set)(const CVector3D&), const char* Failure>
bool SetPlace(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  CVector3D value;
  if (pElement == nullptr || !pState->CheckVector3D(0, value))
    return false;
  if (!(pElement->*Set)(value))
    return pState->Error("%s", Failure);
  return true;
}

constexpr char s_szNoPosition[] = "Unable to get position";
constexpr char s_szPositionRefused[] = "Unable to set position";
constexpr char s_szNoRotation[] = "Unable to get rotation";
constexpr char s_szRotationRefused[] = "Unable to set the rotation";
constexpr auto GetElementPosition = &GetPlace<&CNetObject::GetPosition, s_szNoPosition>;
constexpr auto SetElementPosition = &SetPlace<&CNetObject::SetPosition, s_szPositionRefused>;
constexpr auto GetElementRotation = &GetPlace<&CNetObject::GetRotation, s_szNoRotation>;
constexpr auto SetElementRotation = &SetPlace<&CNetObject::SetRotation, s_szRotationRefused>;

// ---- data ----

// ---- per-client state ----

// What the element is for one client.
template <bool (CNetObject::*Ask)(const CNetMachine*) const>
bool AskForClient(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  CNetMachine* pClient = pElement != nullptr ? CheckClient(pState, pUserData, 0) : nullptr;
  if (pClient == nullptr)
    return false;
  pState->m_RVal.AddBoolean((pElement->*Ask)(pClient));
  return true;
}

bool FunctionElementSetExistsFor(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = ThisElement(pState, pUserData);
  CNetMachine* pClient = pElement != nullptr ? CheckClient(pState, pUserData, 0) : nullptr;
  bool exists = true;
  if (pClient == nullptr || !pState->CheckBoolean(1, exists))
    return false;
  pElement->SetExistsFor(pClient, exists);
  return true;
}

// ---- NetObjectFlags ----

CNetObject* FlagsElement(CNativeState* pState) {
  CBaseObject* pThis = nullptr;
  if (!pState->GetThis(nullptr, &pThis))
    return nullptr;
  auto* pFlags = dynamic_cast<CNetObjectFlagsObject*>(pThis);
  if (pFlags == nullptr) {
    pState->Error("NetObjectFlags expected for 'this'");
    return nullptr;
  }
  CNetObject* pElement = pFlags->m_pElement.Get();
  if (pElement == nullptr)
    pState->Error("The element no longer exists");
  return pElement;
}

bool FunctionNetObjectFlagsGet(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = FlagsElement(pState);
  if (pElement == nullptr)
    return false;
  pState->m_RVal.AddBoolean(
      pElement->HasFlag(static_cast<eNetObjectFlag>(*static_cast<const std::uint8_t*>(pUserData))));
  return true;
}

bool FunctionNetObjectFlagsSet(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = FlagsElement(pState);
  bool value = false;
  if (pElement == nullptr || !pState->CheckBoolean(0, value))
    return false;
  pElement->SetFlag(static_cast<eNetObjectFlag>(*static_cast<const std::uint8_t*>(pUserData)), value);
  return true;
}

// ---- global functions ----

bool FunctionGetElementsByType(CNativeState* pState, int, void* pUserData) {
  std::int32_t type = 0;
  if (!pState->CheckNumber(0, type))
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  ReturnElementsOfType(pState, *pManager, type);
  return true;
}

bool FunctionGetElementFromId(CNativeState* pState, int, void* pUserData) {
  std::int32_t id = 0;
  if (!pState->CheckNumber(0, id))
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  pState->m_RVal.AddObject(id < 0 ? nullptr : pManager->GetObjectFromId(id));
  return true;
}

bool FunctionGetElementFromName(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* name = pState->CheckString(0, &length);
  if (name == nullptr)
    return false;
  ZIDARovodoManager* pManager = RequireManager(pState, pUserData);
  if (pManager == nullptr)
    return false;
  pState->m_RVal.AddObject(pManager->GetObjectFromName(std::string_view(name, length)));
  return true;
}

bool FunctionDestroyElement(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = CheckElement(pState, API(pUserData)->m_pElementClass, 0);
  if (pElement == nullptr)
    return false;
  Strong<CNetObject> pHold(pElement);
  pState->m_RVal.AddBoolean(ElementManager(pElement)->DestroyObject(pElement, true, false));
  return true;
}

bool FunctionRegisterNetObject(CNativeState* pState, int, void* pUserData) {
  CNetObject* pElement = CheckElement(pState, API(pUserData)->m_pElementClass, 0);
  if (pElement == nullptr)
    return false;
  pState->m_RVal.AddBoolean(ElementManager(pElement)->RegisterNetObject(pElement));
  return true;
}
}  // namespace

void RegisterElementFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  pGlobal->RegisterFunction("destroyElement", "x", FunctionDestroyElement, pAPI)
      ->Describe("element", "Destroys the element and tells every client");
  pGlobal->RegisterFunction("getElementsByType", "i", FunctionGetElementsByType, pAPI)
      ->Describe("type", "Returns an array of every element of an ELEMENT_ type");
  pGlobal->RegisterFunction("getElementFromId", "i", FunctionGetElementFromId, pAPI)
      ->Describe("id", "Returns the element with the network id, or null");
  pGlobal->RegisterFunction("getElementFromName", "s", FunctionGetElementFromName, pAPI)
      ->Describe("name", "Returns the element with the name, or null");
  pGlobal->RegisterFunction("registerNetObject", "x", FunctionRegisterNetObject, pAPI)
      ->Describe("element", "Registers an element so that clients get it");
  pGlobal->RegisterFunction("addToWorld", "x", FunctionRegisterNetObject, pAPI, true);
}

void RegisterElementClass(tScriptAPI* pAPI, ReflectedNamespace* pGlobal) {
  ReflectedClass* pClass = pGlobal->NewClass("Element", nullptr);
  pAPI->m_pElementClass = pClass;
  pClass->AddProperty(pAPI, "id", PROPERTY_INTEGER, Element::Get<&CNetObject::GetId>, nullptr);
  pClass->AddProperty(pAPI, "type", PROPERTY_INTEGER, Element::Get<&CNetObject::GetType>, nullptr);
  Element::RegisterMethod<&CNetObject::IsType>(pClass, "isType", pAPI)
      ->Describe("type", "Whether the element is of the ELEMENT_ type (or derives from it)");
  pClass->AddProperty(pAPI, "netFlags", PROPERTY_OBJECT, FunctionElementGetNetFlags, nullptr);
  pClass->AddProperty(pAPI, "isLocal", PROPERTY_BOOL, Element::Get<&CNetObject::IsLocal>, nullptr);
  pClass->AddProperty(pAPI, "isSyncer", PROPERTY_BOOL, FunctionElementGetIsSyncer, nullptr);
  pClass->AddProperty(pAPI, "isOwner", PROPERTY_BOOL, Element::Get<OwnedByServer>, nullptr);
  pClass->AddProperty(pAPI, "syncer", PROPERTY_OBJECT, Element::Get<&CNetObject::GetSyncer>,
                      FunctionElementSetSyncerProperty);
  pClass->AddProperty(pAPI, "syncerId", PROPERTY_INTEGER, Element::Get<&CNetObject::GetSyncerIndex>,
                      Element::Set<&CNetObject::SetSyncerId, std::int32_t>);
  pClass->RegisterFunction("setSyncer", "tx|b", FunctionElementSetSyncer, pAPI)
      ->Describe("client forced", "Makes the client sync the element");
  pClass->AddProperty(pAPI, "dimension", PROPERTY_INTEGER, Element::Get<&CNetObject::GetOwnDimension>,
                      Element::Set<&CNetObject::SetDimension, std::int32_t>);
  pClass->AddProperty(pAPI, "parent", PROPERTY_OBJECT, Element::Get<&CNetObject::GetParent>, FunctionElementSetParent);
  pClass->AddProperty(pAPI, "children", PROPERTY_ARRAY, FunctionElementGetChildren, nullptr);
  pClass->AddProperty(pAPI, "name", PROPERTY_STRING, FunctionElementGetName, FunctionElementSetName);
  pClass->AddProperty(pAPI, "resource", PROPERTY_OBJECT, Element::Get<&CNetObject::GetResource>,
                      Element::SetObject<&CNetObject::SetResource, &ResourceClass>);
  pClass->AddProperty(pAPI, "streamInDistance", PROPERTY_NUMBER, Element::Get<&CNetObject::GetStreamInDistance>,
                      Element::Set<&CNetObject::SetStreamInDistance, float>);
  pClass->AddProperty(pAPI, "streamOutDistance", PROPERTY_NUMBER, Element::Get<&CNetObject::GetStreamOutDistance>,
                      Element::Set<&CNetObject::SetStreamOutDistance, float>);
  pClass->AddProperty(pAPI, "position", PROPERTY_VECTOR, GetElementPosition, SetElementPosition);
  pClass->AddProperty(pAPI, "rotation", PROPERTY_VECTOR, GetElementRotation, SetElementRotation);
  pClass->RegisterFunction("getRotation", "t", GetElementRotation, pAPI, true);
  pClass->RegisterFunction("setRotation", "tv", SetElementRotation, pAPI, true);
  pClass->RegisterFunction("getData", "ts", GetElementData, pAPI)
      ->Describe("key", "Returns the element's value under the key, or null");
  pClass->RegisterFunction("setData", "ts.|b", SetElementData, pAPI)
      ->Describe("key value sync", "Stores a value under the key (sync: also on every game client)");
  pClass->RegisterFunction("removeData", "ts", RemoveElementData, pAPI)
      ->Describe("key", "Removes the value under the key");
  Element::RegisterMethod<&CNetObject::ClearData>(pClass, "removeAllData", pAPI)
      ->Describe("", "Removes every value of the element");
  pClass->RegisterFunction("isCreatedFor", "tx", AskForClient<&CNetObject::IsCreatedFor>, pAPI)
      ->Describe("client", "Whether the client has the element now");
  Element::RegisterMethod<&CNetObject::ClearExistsFor>(pClass, "clearExistsFor", pAPI)
      ->Describe("", "Forgets every per-client choice of setExistsFor");
  pClass->RegisterFunction("setExistsFor", "txb", FunctionElementSetExistsFor, pAPI)
      ->Describe("client exists", "Whether the element may exist for the client");
  pClass->RegisterFunction("existsFor", "tx", AskForClient<&CNetObject::ExistsFor>, pAPI)
      ->Describe("client", "Whether the element may exist for the client");

  ReflectedClass* pFlags = pGlobal->NewClass("NetObjectFlags", nullptr);
  pAPI->m_pNetObjectFlagsClass = pFlags;
  for (unsigned bit = 0; bit < NETOBJECT_FLAG_COUNT; ++bit) {
    void* pBit = const_cast<std::uint8_t*>(&s_rgFlagBits[bit]);
    pFlags->AddProperty(pBit, g_rgpszNetObjectFlagNames[bit], PROPERTY_BOOL, FunctionNetObjectFlagsGet,
                        IsNetObjectFlagReadOnly(bit) ? nullptr : FunctionNetObjectFlagsSet);
  }
}
}  // namespace ScriptAPI
