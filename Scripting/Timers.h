#pragma once

// Script timers: functions called after a delay, repeatedly, or at the next timer pass. The
// live timers sit in a fixed table of 4096 slots; the main loop runs one pass per frame with
// the frame's delta time, so timers follow frame time rather than the wall clock.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"

#include <array>
#include <cstdint>

namespace Corvel3D {
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
}  // namespace Corvel3D

class CResource;
class CTimerHandlers;

// Script class "Timer" (no members).
class CScriptTimer : public Corvel3D::CBaseObject {
public:
  CScriptTimer(CTimerHandlers* pOwner, CResource* pResource, Corvel3D::CFunction* pFunction, double dInterval,
               int32_t iRemaining);

  CTimerHandlers* m_pOwner;
  CResource* m_pResource;
  int32_t m_iSlot = -1;
  double m_dInterval;
  double m_dElapsed = 0.0;
  int32_t m_iRemaining;  // 1 for a one-shot timer, 0 to repeat for ever
  Corvel3D::CArgumentArray m_Arguments;
  Corvel3D::Strong<Corvel3D::CFunction> m_pFunction;
};

class CTimerHandlers {
public:
  static constexpr size_t MAX_TIMERS = 4096;

  CTimerHandlers() = default;
  ~CTimerHandlers();
  CTimerHandlers(const CTimerHandlers&) = delete;
  CTimerHandlers& operator=(const CTimerHandlers&) = delete;

  // Puts the timer into the lowest free slot; false when the table is full.
  bool AddTimer(CScriptTimer* pTimer);
  // False when the timer is not (or no longer) in the table.
  bool RemoveTimer(CScriptTimer* pTimer);
  // Every timer of the resource (every timer for null).
  void RemoveTimers(const CResource* pResource);

  // One timer pass: delta is the frame's time in seconds.
  void Process(double dDelta);

  size_t GetCount() const { return m_Count; }

  // The class "Timer" and the timer functions, in pNamespace.
  void RegisterFunctions(Corvel3D::CScripting* pScripting, Corvel3D::ReflectedNamespace* pNamespace);

  Corvel3D::ReflectedClass* m_pTimerClass = nullptr;

private:
  std::array<bool, MAX_TIMERS> m_rgbUsed{};
  std::array<Corvel3D::Strong<CScriptTimer>, MAX_TIMERS> m_rgpTimers;
  size_t m_Count = 0;
};
