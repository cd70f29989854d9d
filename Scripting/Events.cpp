#include "Scripting/ScriptTime.h"
#include "Scripting/Events.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/CScripting.h"
#include "Scripting/ResourceLog.h"
#include "Scripting/Resource.h"

#include <algorithm>

using namespace Corvel3D;

CEvent::CEvent(CEventType* pType) : m_pType(pType) { SetReflectedClass(pType->m_pOwner->m_pEventClass); }

CCancellableEvent::CCancellableEvent(CEventType* pType) : CEvent(pType) {
  SetReflectedClass(pType->m_pOwner->m_pCancellableEventClass);
}

bool CEventHandler::Accepts(CBaseObject* pSource) const {
  if (m_bRemoved)
    return false;
  if (!m_bBound)
    return true;
  CBaseObject* pBound = m_pSource.Get();
  return pBound != nullptr && pBound == pSource;
}

void CEventHandler::Bind(CBaseObject* pSource) {
  m_pSource = pSource;
  m_bBound = pSource != nullptr;
}

void CScriptEventHandler::Execute(CEvent* pEvent, const char*, const CArgumentArray& arguments) {
  if (!m_pFunction)
    return;
  CArgumentArray callArguments(arguments.GetCount() + 1);
  callArguments.AddObject(pEvent);
  // The trigger's values are shared, not copied.
  for (const Strong<CArgument>& pValue : arguments)
    callArguments.m_Elements.push_back(pValue);
  Strong<CFunction> pFunction = m_pFunction;  // the handler may be removed while it runs
  CScriptTimeScope timing(m_pResource);
  pFunction->Call(callArguments, nullptr);
}

// ---- event types ----

CEventType::CEventType(CEventHandlers* pOwner, std::string_view name, std::string_view description,
                       int32_t iArgumentCount, bool bCancellable)
    : m_pOwner(pOwner), m_uiHash(CEventHandlers::HashName(name)), m_Name(name), m_Description(description),
      m_iArgumentCount(iArgumentCount), m_bCancellable(bCancellable) {}

CEventType::~CEventType() = default;

bool CEventType::Trigger(const CArgumentArray& arguments) {
  Strong<CEvent> pEvent = MakeStrong<CEvent>(this);
  return TriggerWithEvent(pEvent, arguments);
}

bool CEventType::Trigger(const CArgumentArray& arguments, bool& bPrevented) {
  if (!m_bCancellable)
    ResourceLog(LOGTYPE_WARN, "Trigger: Event '%s' used with 'preventDefault' but not registered that way",
                m_Name.c_str());
  Strong<CCancellableEvent> pEvent = MakeStrong<CCancellableEvent>(this);
  const bool bResult = TriggerWithEvent(pEvent, arguments);
  bPrevented = pEvent->m_bDefaultPrevented;
  return bResult;
}

bool CEventType::TriggerWithEvent(CEvent* pEvent, const CArgumentArray& arguments) {
  const int32_t iGiven = static_cast<int32_t>(arguments.GetCount());
  if (m_iArgumentCount != -1 && iGiven < m_iArgumentCount)
    ResourceLog(LOGTYPE_WARN, "TriggerWithEvent: Event '%s' triggered with %d arguments but requires %d arguments",
                m_Name.c_str(), iGiven, m_iArgumentCount);

  CBaseObject* pSource = nullptr;
  if (m_iSourceArgument >= 0 && m_iSourceArgument < iGiven) {
    const CArgument* pSourceArgument = arguments.Get(static_cast<size_t>(m_iSourceArgument));
    if (pSourceArgument != nullptr && !pSourceArgument->IsNull()) {
      if (CORVEL_ASSERT(pSourceArgument->IsObject()))
        pSource = pSourceArgument->ToObject();
    }
  }

  // Handlers added meanwhile are not run by this trigger; removed ones are only marked
  // until the outermost trigger of this type has finished.
  Strong<CEvent> pHold = pEvent;
  bool bRan = false;
  ++m_iTriggerDepth;
  const size_t count = m_Handlers.size();
  for (size_t i = 0; i < count; ++i) {
    CEventHandler* pHandler = m_Handlers[i].get();
    if (!pHandler->Accepts(pSource))
      continue;
    bRan = true;
    pHandler->Execute(pEvent, nullptr, arguments);
  }
  --m_iTriggerDepth;
  Compact();
  return bRan;
}

void CEventType::AddHandler(std::unique_ptr<CEventHandler> pHandler) {
  if (pHandler == nullptr)
    return;
  pHandler->m_pOwner = m_pOwner;
  m_Handlers.push_back(std::move(pHandler));
}

template <class Predicate>
size_t CEventType::RemoveIf(Predicate predicate) {
  size_t removed = 0;
  for (auto& pHandler : m_Handlers) {
    if (pHandler->m_bRemoved || !predicate(*pHandler))
      continue;
    pHandler->m_bRemoved = true;
    ++removed;
  }
  if (removed != 0) {
    m_bNeedsCompact = true;
    Compact();
  }
  return removed;
}

void CEventType::Compact() {
  if (m_iTriggerDepth != 0 || !m_bNeedsCompact)
    return;
  m_bNeedsCompact = false;
  // Destroying a handler can release script objects whose finalisers reach back here,
  // so the removed handlers leave the list before they are destroyed.
  std::vector<std::unique_ptr<CEventHandler>> removed;
  auto it = std::stable_partition(m_Handlers.begin(), m_Handlers.end(), [](const auto& p) { return !p->m_bRemoved; });
  std::move(it, m_Handlers.end(), std::back_inserter(removed));
  m_Handlers.erase(it, m_Handlers.end());
}

size_t CEventType::RemoveHandlers(const CResource* pResource) {
  return RemoveIf(
      [pResource](const CEventHandler& handler) { return pResource == nullptr || handler.m_pResource == pResource; });
}

size_t CEventType::RemoveOwnedHandlers(const CResource* pResource) {
  return RemoveIf([pResource](const CEventHandler& handler) { return handler.m_pResource == pResource; });
}

size_t CEventType::RemoveHandlersWithSource(const CBaseObject* pSource, const CResource* pResource) {
  if (pSource == nullptr)
    return 0;
  return RemoveIf([pSource, pResource](const CEventHandler& handler) {
    return handler.m_bBound && handler.m_pSource.Get() == pSource &&
           (pResource == nullptr || handler.m_pResource == pResource);
  });
}

size_t CEventType::GetHandlerCount() const {
  return static_cast<size_t>(
      std::count_if(m_Handlers.begin(), m_Handlers.end(), [](const auto& p) { return !p->m_bRemoved; }));
}

bool CEventType::HasHandlers() const {
  return std::any_of(m_Handlers.begin(), m_Handlers.end(), [](const auto& p) { return !p->m_bRemoved; });
}

// ---- registry ----

CEventHandlers::CEventHandlers() = default;

CEventHandlers::~CEventHandlers() {
  // Handler functions may hold the last reference to objects whose destruction triggers
  // nothing here any more: the types go first, then the map.
  m_Order.clear();
  m_Types.clear();
}

uint32_t CEventHandlers::HashName(std::string_view name) { return CRC32Hash::GetHash(name, true); }

void CEventHandlers::CreateEventTypes(std::span<const tEventTypeInfo> types) {
  for (const tEventTypeInfo& type : types) {
    CEventType* pType = CreateEventType(type.m_pszName, type.m_pszDescription, type.m_iArguments, type.m_bCancellable);
    if (pType != nullptr) {
      pType->m_iSourceArgument = type.m_iSourceArgument;
      pType->m_ArgumentNames = type.m_pszArgumentNames != nullptr ? type.m_pszArgumentNames : "";
    }
  }
}

CEventType* CEventHandlers::CreateEventType(std::string_view name, std::string_view description, int32_t iArgumentCount,
                                            bool bCancellable) {
  const uint32_t uiHash = HashName(name);
  if (m_Types.contains(uiHash))
    return nullptr;
  auto pType = std::make_unique<CEventType>(this, name, description, iArgumentCount, bCancellable);
  CEventType* pResult = pType.get();
  m_Types.emplace(uiHash, std::move(pType));
  m_Order.push_back(pResult);
  return pResult;
}

CEventType* CEventHandlers::GetEventType(std::string_view name) const {
  const auto it = m_Types.find(HashName(name));
  return it != m_Types.end() ? it->second.get() : nullptr;
}

void CEventHandlers::RemoveHandlers(const CResource* pResource) {
  for (CEventType* pType : m_Order)
    pType->RemoveHandlers(pResource);
}

void CEventHandlers::RemoveHandlersWithSource(const CBaseObject* pSource, const CResource* pResource) {
  for (CEventType* pType : m_Order)
    pType->RemoveHandlersWithSource(pSource, pResource);
}

// ---- script API ----

namespace {
CEventHandlers* Events(void* pUserData) { return static_cast<CEventHandlers*>(pUserData); }

bool FunctionEventAdd(CNativeState* pState, int argc, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  int32_t iArguments = -1;
  if (argc > 1 && !pState->CheckNumber(1, iArguments))
    return false;
  if (Events(pUserData)->GetEventType(pszName) != nullptr) {
    pState->m_RVal.AddBoolean(true);
    return true;
  }
  pState->m_RVal.AddBoolean(Events(pUserData)->CreateEventType(pszName, "", iArguments, true) != nullptr);
  return true;
}

bool FunctionEventAddHandler(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CFunction* pFunction = pState->CheckFunction(1);
  if (pFunction == nullptr)
    return false;
  CEventType* pType = Events(pUserData)->GetEventType(pszName);
  if (pType == nullptr) {
    ResourceLog(LOGTYPE_WARN, "AddEventHandler: Event '%s' doesn't exist", pszName);
    pState->m_RVal.AddBoolean(false);
    return true;
  }
  auto pHandler = std::make_unique<CScriptEventHandler>(pFunction);
  pHandler->m_pResource = GetCallingResource(pState);
  pType->AddHandler(std::move(pHandler));
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool FunctionEventRemoveHandler(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CEventType* pType = Events(pUserData)->GetEventType(pszName);
  const bool bRemoved = pType != nullptr && pType->RemoveOwnedHandlers(GetCallingResource(pState)) != 0;
  pState->m_RVal.AddBoolean(bRemoved);
  return true;
}

bool FunctionEventBindHandler(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CBaseObject* pSource = pState->CheckReferenceable(1);
  if (pSource == nullptr)
    return false;
  CFunction* pFunction = pState->CheckFunction(2);
  if (pFunction == nullptr)
    return false;
  CEventType* pType = Events(pUserData)->GetEventType(pszName);
  if (pType == nullptr)
    return pState->Error("Event '%s' doesn't exist", pszName);
  if (!pType->IsBindable())
    return pState->Error("Event '%s' is not bindable", pszName);
  auto pHandler = std::make_unique<CScriptEventHandler>(pFunction);
  pHandler->m_pResource = GetCallingResource(pState);
  pHandler->Bind(pSource);
  pType->AddHandler(std::move(pHandler));
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool FunctionEventUnbindHandler(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CBaseObject* pSource = pState->CheckReferenceable(1);
  if (pSource == nullptr)
    return false;
  CEventType* pType = Events(pUserData)->GetEventType(pszName);
  const bool bRemoved = pType != nullptr && pType->RemoveHandlersWithSource(pSource, GetCallingResource(pState)) != 0;
  pState->m_RVal.AddBoolean(bRemoved);
  return true;
}

bool FunctionEventTrigger(CNativeState* pState, int argc, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CEventType* pType = Events(pUserData)->GetEventType(pszName);
  if (pType == nullptr)
    return pState->Error("Event '%s' doesn't exist", pszName);
  if (argc > 1) {
    const CArgument* pSecond = pState->GetArgument(1);
    if (pSecond != nullptr && !pSecond->IsNull() && pState->CheckReferenceable(1) == nullptr)
      return false;
  }
  CArgumentArray arguments(argc > 2 ? static_cast<size_t>(argc - 2) : 0);
  for (int i = 2; i < argc; ++i)
    arguments.m_Elements.push_back(Strong<CArgument>(pState->GetArgument(i)));
  bool bPrevented = false;
  pType->Trigger(arguments, bPrevented);
  pState->m_RVal.AddBoolean(bPrevented);
  return true;
}

bool FunctionCancellableEventPreventDefault(CNativeState* pState, int, void* pUserData) {
  auto* pEvent = pState->GetThisValue<CCancellableEvent>(Events(pUserData)->m_pCancellableEventClass);
  if (pEvent == nullptr)
    return false;
  pEvent->m_bDefaultPrevented = true;
  return true;
}

bool FunctionCancellableEventIsDefaultPrevented(CNativeState* pState, int, void* pUserData) {
  auto* pEvent = pState->GetThisValue<CCancellableEvent>(Events(pUserData)->m_pCancellableEventClass);
  if (pEvent == nullptr)
    return false;
  pState->m_RVal.AddBoolean(pEvent->m_bDefaultPrevented);
  return true;
}
}  // namespace

void CEventHandlers::RegisterFunctions(CScripting*, ReflectedNamespace* pNamespace) {
  m_pEventClass = pNamespace->NewClass("Event");
  m_pCancellableEventClass = pNamespace->NewClass("CancellableEvent", m_pEventClass);
  m_pCancellableEventClass->RegisterFunction("preventDefault", "t", FunctionCancellableEventPreventDefault, this);
  m_pCancellableEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionCancellableEventIsDefaultPrevented,
                                             this);

  pNamespace->RegisterFunction("addEvent", "s|i", FunctionEventAdd, this)
      ->Describe("name argumentCount", "Adds an event type that scripts can trigger");
  pNamespace->RegisterFunction("addEventHandler", "sf", FunctionEventAddHandler, this)
      ->Describe("name handler", "Runs handler(event, ...) whenever the event fires (see events.md)");
  pNamespace->RegisterFunction("removeEventHandler", "s", FunctionEventRemoveHandler, this)
      ->Describe("name", "Removes this resource's handlers of the event");
  pNamespace->RegisterFunction("bindEventHandler", "sxf", FunctionEventBindHandler, this);
  pNamespace->RegisterFunction("unbindEventHandler", "sx", FunctionEventUnbindHandler, this);
  pNamespace->RegisterFunction("triggerEvent", "s|x*", FunctionEventTrigger, this)
      ->Describe("name source", "Fires an event with the further arguments");
}
