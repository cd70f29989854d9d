#include "Scripting/ScriptTime.h"
#include "Scripting/Timers.h"

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/CScripting.h"
#include "Scripting/Resource.h"

using namespace Corvel3D;

CScriptTimer::CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, CFunction* pFunction, double dInterval,
                           int32_t iRemaining)
    : m_pOwner(pOwner), m_pResource(pResource), m_dInterval(dInterval), m_iRemaining(iRemaining),
      m_pFunction(pFunction) {
  SetReflectedClass(pOwner->m_pTimerClass);
}

CTimerHandlers::~CTimerHandlers() { RemoveTimers(nullptr); }

bool CTimerHandlers::AddTimer(CScriptTimer* pTimer) {
  if (pTimer == nullptr || m_Count >= MAX_TIMERS)
    return false;
  for (size_t i = 0; i < MAX_TIMERS; ++i) {
    if (m_rgbUsed[i])
      continue;
    m_rgbUsed[i] = true;
    m_rgpTimers[i] = pTimer;
    pTimer->m_iSlot = static_cast<int32_t>(i);
    ++m_Count;
    return true;
  }
  return false;
}

bool CTimerHandlers::RemoveTimer(CScriptTimer* pTimer) {
  if (pTimer == nullptr || pTimer->m_iSlot < 0 || static_cast<size_t>(pTimer->m_iSlot) >= MAX_TIMERS)
    return false;
  const auto slot = static_cast<size_t>(pTimer->m_iSlot);
  if (!m_rgbUsed[slot] || m_rgpTimers[slot].Get() != pTimer)
    return false;
  m_rgbUsed[slot] = false;
  --m_Count;
  pTimer->m_iSlot = -1;
  // The caller may hold the last other reference; release after the table is consistent.
  Strong<CScriptTimer> pDropped = std::move(m_rgpTimers[slot]);
  return true;
}

void CTimerHandlers::RemoveTimers(const CResource* pResource) {
  for (size_t i = 0; i < MAX_TIMERS; ++i) {
    if (!m_rgbUsed[i])
      continue;
    CScriptTimer* pTimer = m_rgpTimers[i].Get();
    if (pResource == nullptr || pTimer->m_pResource == pResource)
      RemoveTimer(pTimer);
  }
}

void CTimerHandlers::Process(double dDelta) {
  for (size_t i = 0; i < MAX_TIMERS; ++i) {
    if (!m_rgbUsed[i])
      continue;
    // The function may clear this timer (or every timer): keep it alive for the call.
    Strong<CScriptTimer> pTimer = m_rgpTimers[i];
    pTimer->m_dElapsed += dDelta;
    if (pTimer->m_dInterval > pTimer->m_dElapsed)
      continue;
    Strong<CFunction> pFunction = pTimer->m_pFunction;
    if (pFunction) {
      CScriptTimeScope timing(pTimer->m_pResource);
      pFunction->Call(pTimer->m_Arguments, nullptr);
    }
    pTimer->m_dElapsed = 0.0;
    if (pTimer->m_iRemaining > 0 && pTimer->m_iRemaining-- == 1)
      RemoveTimer(pTimer);
  }
}

// ---- script API ----

namespace {
CTimerHandlers* Timers(void* pUserData) { return static_cast<CTimerHandlers*>(pUserData); }

// Makes a timer from (function, [delay,] arguments...) and puts it in the table.
bool CreateTimer(CNativeState* pState, int argc, CTimerHandlers* pTimers, bool bHasDelay, int32_t iRemaining) {
  CFunction* pFunction = pState->CheckFunction(0);
  if (pFunction == nullptr)
    return false;
  uint32_t uiDelay = 0;
  if (bHasDelay && !pState->CheckNumber(1, uiDelay))
    return false;
  auto pTimer = MakeStrong<CScriptTimer>(pTimers, GetCallingResource(pState), pFunction, uiDelay / 1000.0, iRemaining);
  for (int i = bHasDelay ? 2 : 1; i < argc; ++i)
    pTimer->m_Arguments.Add(pState->GetArgument(i));
  if (!pTimers->AddTimer(pTimer)) {
    pState->m_RVal.AddNull();
    return true;
  }
  pState->m_RVal.AddObject(pTimer);
  return true;
}

bool FunctionTimerSetTimeout(CNativeState* pState, int argc, void* pUserData) {
  return CreateTimer(pState, argc, Timers(pUserData), true, 1);
}

bool FunctionTimerSetInterval(CNativeState* pState, int argc, void* pUserData) {
  return CreateTimer(pState, argc, Timers(pUserData), true, 0);
}

bool FunctionTimerSetImmediate(CNativeState* pState, int argc, void* pUserData) {
  return CreateTimer(pState, argc, Timers(pUserData), false, 1);
}

bool FunctionTimerClear(CNativeState* pState, int, void* pUserData) {
  CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(Timers(pUserData)->m_pTimerClass, 0, false, &pObject))
    return false;
  pState->m_RVal.AddBoolean(Timers(pUserData)->RemoveTimer(static_cast<CScriptTimer*>(pObject)));
  return true;
}
}  // namespace

void CTimerHandlers::RegisterFunctions(CScripting*, ReflectedNamespace* pNamespace) {
  m_pTimerClass = pNamespace->NewClass("Timer");
  pNamespace->RegisterFunction("setTimeout", "ci*", FunctionTimerSetTimeout, this)
      ->Describe("handler milliseconds",
                 "Runs handler once after the time, with the further arguments; returns the timer");
  pNamespace->RegisterFunction("setInterval", "ci*", FunctionTimerSetInterval, this)
      ->Describe("handler milliseconds", "Runs handler every interval, with the further arguments; returns the timer");
  pNamespace->RegisterFunction("setImmediate", "c*", FunctionTimerSetImmediate, this);
  pNamespace->RegisterFunction("clearTimeout", "x", FunctionTimerClear, this)
      ->Describe("timer", "Cancels a timer from setTimeout");
  pNamespace->RegisterFunction("clearInterval", "x", FunctionTimerClear, this)
      ->Describe("timer", "Cancels a timer from setInterval");
  pNamespace->RegisterFunction("clearImmediate", "x", FunctionTimerClear, this);
}
