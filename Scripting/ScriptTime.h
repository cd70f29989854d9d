#pragma once

// Time spent in each resource's script handlers (events, timers, commands), for the metrics.
// A handler that triggers another resource's handler does not count that one's time as its
// own: the inner scope pauses the outer.

#include "Engine/CorvelReference.h"
#include "Scripting/Resource.h"

#include <chrono>

class CScriptTimeScope {
public:
  explicit CScriptTimeScope(CResource* pResource) : m_pResource(pResource), m_pOuter(Top()) {
    const auto now = Clock::now();
    if (m_pOuter != nullptr)
      m_pOuter->Charge(now);
    m_Start = now;
    Top() = this;
  }
  ~CScriptTimeScope() {
    const auto now = Clock::now();
    Charge(now);
    Top() = m_pOuter;
    if (m_pOuter != nullptr)
      m_pOuter->m_Start = now;
  }
  CScriptTimeScope(const CScriptTimeScope&) = delete;
  CScriptTimeScope& operator=(const CScriptTimeScope&) = delete;

private:
  using Clock = std::chrono::steady_clock;

  void Charge(Clock::time_point now) {
    if (CResource* pResource = m_pResource.Get())
      pResource->m_dScriptSeconds += std::chrono::duration<double>(now - m_Start).count();
    m_Start = now;
  }

  static CScriptTimeScope*& Top() {
    thread_local CScriptTimeScope* s_pTop = nullptr;
    return s_pTop;
  }

  // Weak: a handler may stop and drop its own resource.
  Corvel3D::Weak<CResource> m_pResource;
  CScriptTimeScope* m_pOuter;
  Clock::time_point m_Start;
};
