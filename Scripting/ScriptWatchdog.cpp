// The script watchdog: times the outermost call into script code on its own
// thread and records the resources that have to be stopped.

#include "Scripting/ScriptWatchdog.h"

#include "Scripting/CScripting.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace Corvel3D {

namespace {

// How often the thread looks at the running call: a tenth of the timeout, within bounds.
std::chrono::milliseconds PollInterval(uint32_t timeout) {
  return std::chrono::milliseconds(std::clamp<uint32_t>(timeout / 10, 5, 100));
}

}  // namespace

CScriptWatchdog::CScriptWatchdog(std::function<void()> interrupt, std::function<void()> clear)
    : m_Interrupt(std::move(interrupt)), m_Clear(std::move(clear)) {}

CScriptWatchdog::~CScriptWatchdog() { StopThread(); }

void CScriptWatchdog::StopThread() {
  {
    std::lock_guard lock(m_Mutex);
    m_bStopping = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable())
    m_Thread.join();
}

void CScriptWatchdog::SetTimeout(uint32_t milliseconds) {
  m_uiTimeout.store(milliseconds, std::memory_order_relaxed);
  if (milliseconds > 0 && !m_Thread.joinable() && !m_bStopping)
    m_Thread = std::thread([this] { Run(); });
  m_Wake.notify_all();
}

void CScriptWatchdog::Enter() {
  if (m_Depth++ > 0 || !m_Thread.joinable())
    return;
  std::lock_guard lock(m_Mutex);
  m_bActive = true;
  ++m_uiGeneration;
  m_Start = std::chrono::steady_clock::now();
}

void CScriptWatchdog::Leave() {
  if (m_Depth == 0 || --m_Depth > 0)
    return;
  std::lock_guard lock(m_Mutex);
  m_bActive = false;
  if (m_bInterrupted.load(std::memory_order_relaxed)) {
    // Under the lock, so that the thread cannot interrupt again meanwhile.
    if (m_Clear)
      m_Clear();
    m_bInterrupted.store(false, std::memory_order_release);
  }
  m_TimeoutMessage.clear();
}

void CScriptWatchdog::Run() {
  std::unique_lock lock(m_Mutex);
  while (!m_bStopping) {
    const uint32_t timeout = m_uiTimeout.load(std::memory_order_relaxed);
    m_Wake.wait_for(lock, PollInterval(timeout));
    if (m_bStopping || timeout == 0 || !m_bActive || m_bInterrupted.load(std::memory_order_relaxed))
      continue;
    if (std::chrono::steady_clock::now() - m_Start < std::chrono::milliseconds(timeout))
      continue;
    m_bInterrupted.store(true, std::memory_order_release);
    if (m_Interrupt)
      m_Interrupt();
  }
}

void CScriptWatchdog::Record(const CScriptEnvironment* pEnvironment, eReason reason) {
  CBaseObject* pResource = pEnvironment ? pEnvironment->m_pResource : nullptr;
  if (!pResource)
    return;
  for (const tContained& entry : m_Contained)
    if (entry.m_pResource.Get() == pResource)
      return;
  m_Contained.push_back({pResource, pEnvironment->m_Name, reason});
}

const std::string& CScriptWatchdog::ReportTimeout(const CScriptEnvironment* pEnvironment, const std::string& where) {
  if (m_TimeoutMessage.empty()) {
    const std::string name = pEnvironment ? pEnvironment->m_Name : std::string();
    char text[512];
    snprintf(text, sizeof(text), "Script timed out after %u ms in resource '%s' (%s)", GetTimeout(), name.c_str(),
             where.c_str());
    m_TimeoutMessage = text;
    Record(pEnvironment, eReason::TIMEOUT);
  }
  return m_TimeoutMessage;
}

void CScriptWatchdog::ReportOutOfMemory(const CScriptEnvironment* pEnvironment) {
  // Until the first culprit is stopped and collected, every other allocation
  // fails as well: those resources are not to blame.
  for (const tContained& entry : m_Contained)
    if (entry.m_Reason == eReason::OUT_OF_MEMORY)
      return;
  Record(pEnvironment, eReason::OUT_OF_MEMORY);
}

std::vector<CScriptWatchdog::tContained> CScriptWatchdog::TakeContained() { return std::exchange(m_Contained, {}); }

}  // namespace Corvel3D
