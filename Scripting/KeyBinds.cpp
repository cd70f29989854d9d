#include "Scripting/KeyBinds.h"

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelStream.h"
#include "Multiplayer/CNetMachine.h"
#include "Scripting/CScripting.h"
#include "Scripting/Resource.h"

#include <vector>

using namespace Corvel3D;

CKeyEvent::CKeyEvent(CKeyBinds* pOwner) : m_pOwner(pOwner) { SetReflectedClass(pOwner->m_pKeyEventClass); }

CScriptKeyBind::CScriptKeyBind(CFunction* pFunction) : m_pFunction(pFunction) {}

CScriptKeyBind::~CScriptKeyBind() = default;

void CScriptKeyBind::Execute(CNetMachine* pClient, CKeyEvent* pEvent) {
  if (!m_pFunction)
    return;
  CArgumentArray arguments(2);
  arguments.AddObject(pEvent);
  if (m_pOwner != nullptr && m_pOwner->IsServerSide())
    arguments.AddObject(m_pOwner->GetClientObject(pClient));
  Strong<CFunction> pFunction = m_pFunction;
  pFunction->Call(arguments, nullptr);
}

Corvel3D::CBaseObject* CKeyBinds::GetClientObject(CNetMachine* pClient) const {
  if (pClient == nullptr)
    return nullptr;
  return m_GetClientObject ? m_GetClientObject(pClient) : pClient;
}

CKeyBinds::~CKeyBinds() {
  m_iDepth = 0;
  RemoveHandlers(nullptr);
}

void CKeyBinds::AddBind(std::unique_ptr<CKeyBind> pBind) {
  if (pBind == nullptr)
    return;
  pBind->m_pOwner = this;
  const int32_t iKey = pBind->m_iKey;
  m_Binds.emplace(iKey, std::move(pBind));
}

template <class Predicate>
bool CKeyBinds::RemoveIf(Predicate predicate) {
  bool bAny = false;
  for (auto& [iKey, pBind] : m_Binds) {
    if (pBind->m_bRemoved || !predicate(*pBind))
      continue;
    pBind->m_bRemoved = true;
    bAny = true;
  }
  CollectRemoved();
  return bAny;
}

void CKeyBinds::CollectRemoved() {
  if (m_iDepth > 0)
    return;
  // Out of the map first, destroyed afterwards: a script finaliser may come back here.
  std::vector<std::unique_ptr<CKeyBind>> removed;
  for (auto it = m_Binds.begin(); it != m_Binds.end();) {
    if (it->second->m_bRemoved) {
      removed.push_back(std::move(it->second));
      it = m_Binds.erase(it);
    } else
      ++it;
  }
}

bool CKeyBinds::RemoveBinds(int32_t iKey, const CResource* pResource) {
  return RemoveIf([iKey, pResource](const CKeyBind& bind) {
    return bind.m_iKey == iKey && (pResource == nullptr || bind.m_pResource == pResource);
  });
}

void CKeyBinds::RemoveHandlers(const CResource* pResource) {
  RemoveIf([pResource](const CKeyBind& bind) { return pResource == nullptr || bind.m_pResource == pResource; });
}

size_t CKeyBinds::GetCount() const {
  size_t count = 0;
  for (const auto& [iKey, pBind] : m_Binds)
    count += pBind->m_bRemoved ? 0 : 1;
  return count;
}

void CKeyBinds::Dispatch(CNetMachine* pClient, CKeyEvent* pEvent) {
  Strong<CKeyEvent> pHold = pEvent;
  const int32_t iKey = pEvent->m_iKeyCode;
  ++m_iDepth;
  // Binds added meanwhile may join this walk (the map keeps its iterators valid);
  // removed ones are only marked until the walk is over.
  for (auto it = m_Binds.lower_bound(iKey); it != m_Binds.end() && it->first == iKey; ++it) {
    CKeyBind* pBind = it->second.get();
    if (pBind->m_bRemoved || (!pBind->m_bRepeat && pEvent->m_iRepeat > 0))
      continue;
    const bool bRuns = pBind->m_iKeyState == KEY_STATE_BOTH ||
                       (pBind->m_iKeyState == KEY_STATE_DOWN && pEvent->m_bDown) ||
                       (pBind->m_iKeyState == KEY_STATE_UP && !pEvent->m_bDown);
    if (bRuns)
      pBind->Execute(pClient, pEvent);
  }
  --m_iDepth;
  CollectRemoved();
}

bool CKeyBinds::ProcessKeyPacket(CNetMachine* pClient, Stream* pBody) {
  CBinaryReader reader(pBody);
  uint8_t ucDown = 0;
  auto pEvent = MakeStrong<CKeyEvent>(this);
  if (!reader.ReadUInt8(ucDown) || !reader.ReadInt32(pEvent->m_iScanCode) || !reader.ReadInt32(pEvent->m_iKeyCode) ||
      !reader.ReadUInt16(pEvent->m_usModState) || !reader.ReadInt32(pEvent->m_iRepeat))
    return false;
  pEvent->m_bDown = (ucDown & 1) != 0;
  Dispatch(pClient, pEvent);
  return true;
}

// ---- script API ----

namespace {
CKeyBinds* Binds(void* pUserData) { return static_cast<CKeyBinds*>(pUserData); }

CKeyEvent* ThisEvent(CNativeState* pState, void* pUserData) {
  return pState->GetThisValue<CKeyEvent>(Binds(pUserData)->m_pKeyEventClass);
}

bool FunctionKeyBind(CNativeState* pState, int argc, void* pUserData) {
  int32_t iKey = 0;
  int32_t iState = 0;
  if (!pState->CheckNumber(0, iKey) || !pState->CheckNumber(1, iState))
    return false;
  CFunction* pFunction = pState->CheckFunction(2);
  if (pFunction == nullptr)
    return false;
  bool bRepeat = false;
  if (argc > 3 && !pState->CheckBoolean(3, bRepeat))
    return false;
  auto pBind = std::make_unique<CScriptKeyBind>(pFunction);
  pBind->m_pResource = GetCallingResource(pState);
  pBind->m_iKey = iKey;
  pBind->m_iKeyState = iState;
  pBind->m_bRepeat = bRepeat;
  Binds(pUserData)->AddBind(std::move(pBind));
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool FunctionKeyUnbind(CNativeState* pState, int, void* pUserData) {
  int32_t iKey = 0;
  if (!pState->CheckNumber(0, iKey))
    return false;
  pState->m_RVal.AddBoolean(Binds(pUserData)->RemoveBinds(iKey, GetCallingResource(pState)));
  return true;
}

bool FunctionKeyUnbindAll(CNativeState* pState, int, void* pUserData) {
  Binds(pUserData)->RemoveHandlers(GetCallingResource(pState));
  return true;
}

template <class Getter>
bool EventProperty(CNativeState* pState, void* pUserData, Getter getter) {
  CKeyEvent* pEvent = ThisEvent(pState, pUserData);
  if (pEvent == nullptr)
    return false;
  getter(*pEvent, pState->m_RVal);
  return true;
}

bool FunctionKeyEventGetKeyCode(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData, [](const CKeyEvent& e, CReturnValue& r) { r.AddNumber(e.m_iKeyCode); });
}

bool FunctionKeyEventGetScanCode(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData, [](const CKeyEvent& e, CReturnValue& r) { r.AddNumber(e.m_iScanCode); });
}

bool FunctionKeyEventGetMod(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData,
                       [](const CKeyEvent& e, CReturnValue& r) { r.AddNumber(static_cast<int32_t>(e.m_usModState)); });
}

bool FunctionKeyEventGetRepeat(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData, [](const CKeyEvent& e, CReturnValue& r) { r.AddNumber(e.m_iRepeat); });
}

bool FunctionKeyEventGetDown(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData, [](const CKeyEvent& e, CReturnValue& r) { r.AddBoolean(e.m_bDown); });
}

bool FunctionKeyEventPreventDefault(CNativeState* pState, int, void* pUserData) {
  CKeyEvent* pEvent = ThisEvent(pState, pUserData);
  if (pEvent == nullptr)
    return false;
  pEvent->m_bDefaultPrevented = true;
  return true;
}

bool FunctionKeyEventIsDefaultPrevented(CNativeState* pState, int, void* pUserData) {
  return EventProperty(pState, pUserData,
                       [](const CKeyEvent& e, CReturnValue& r) { r.AddBoolean(e.m_bDefaultPrevented); });
}
}  // namespace

void CKeyBinds::RegisterFunctions(CScripting*, ReflectedNamespace* pNamespace) {
  pNamespace->RegisterFunction("bindKey", "iic", FunctionKeyBind, this);
  pNamespace->RegisterFunction("unbindKey", "i", FunctionKeyUnbind, this);
  pNamespace->RegisterFunction("unbindAllKeys", "", FunctionKeyUnbindAll, this);

  m_pKeyEventClass = pNamespace->NewClass("KeyEvent");
  m_pKeyEventClass->AddProperty(this, "keyCode", ARGUMENT_INTEGER, FunctionKeyEventGetKeyCode, nullptr);
  m_pKeyEventClass->AddProperty(this, "scanCode", ARGUMENT_INTEGER, FunctionKeyEventGetScanCode, nullptr);
  m_pKeyEventClass->AddProperty(this, "mod", ARGUMENT_INTEGER, FunctionKeyEventGetMod, nullptr);
  m_pKeyEventClass->AddProperty(this, "repeat", ARGUMENT_INTEGER, FunctionKeyEventGetRepeat, nullptr);
  m_pKeyEventClass->AddProperty(this, "down", ARGUMENT_BOOLEAN, FunctionKeyEventGetDown, nullptr);
  m_pKeyEventClass->RegisterFunction("preventDefault", "t", FunctionKeyEventPreventDefault, this);
  m_pKeyEventClass->RegisterFunction("isDefaultPrevented", "t", FunctionKeyEventIsDefaultPrevented, this);
}
