#pragma once
// Containment of runaway scripts. Every call from native code into script code
// is bracketed by the engine that runs it; the outermost call is timed by a
// watchdog thread, which asks the engines to interrupt it once it runs longer
// than the timeout. The engines keep raising the interrupt until that call has
// unwound. A resource caught running out of time or over the memory limit is
// recorded here and stopped by the resource manager at a safe point, never from
// inside its own call stack.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/CorvelReference.h"

namespace Corvel3D {

class CScriptEnvironment;

class CScriptWatchdog {
public:
  static constexpr uint32_t DEFAULT_TIMEOUT_MS = 5000;
  static constexpr uint32_t DEFAULT_MEMORY_MIB = 256;

  enum class eReason { TIMEOUT, OUT_OF_MEMORY };
  // A resource to stop, and why.
  struct tContained {
    Strong<CBaseObject> m_pResource;
    std::string m_Name;
    eReason m_Reason;
  };

  // interrupt asks every engine to interrupt its running script; it is called on
  // the watchdog thread and must be safe there.
  explicit CScriptWatchdog(std::function<void()> interrupt, std::function<void()> clear);
  ~CScriptWatchdog();
  CScriptWatchdog(const CScriptWatchdog&) = delete;
  CScriptWatchdog& operator=(const CScriptWatchdog&) = delete;

  // Ends the watchdog thread (before the engines go).
  void StopThread();
  // 0 disables the timeout.
  void SetTimeout(uint32_t milliseconds);
  uint32_t GetTimeout() const { return m_uiTimeout.load(std::memory_order_relaxed); }

  // Brackets a call into script code (main thread). Only the outermost is timed;
  // leaving it clears a pending interrupt in every engine.
  void Enter();
  void Leave();
  class CCall {
  public:
    explicit CCall(CScriptWatchdog& watchdog) : m_Watchdog(watchdog) { m_Watchdog.Enter(); }
    ~CCall() { m_Watchdog.Leave(); }
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

  private:
    CScriptWatchdog& m_Watchdog;
  };
  size_t GetDepth() const { return m_Depth; }

  // True from the moment the running call timed out until it has unwound (any thread).
  bool IsInterrupted() const { return m_bInterrupted.load(std::memory_order_acquire); }

  // An engine saw the interrupt while the environment ran, at the place `where`
  // (file and line, function): records the resource once and gives the error text.
  const std::string& ReportTimeout(const CScriptEnvironment* pEnvironment, const std::string& where);
  // An allocation of the environment's engine failed at the memory limit.
  void ReportOutOfMemory(const CScriptEnvironment* pEnvironment);
  // The error text of the current interrupt (empty when none was reported yet).
  const std::string& GetTimeoutMessage() const { return m_TimeoutMessage; }

  // The resources caught so far, oldest first; the list is emptied.
  std::vector<tContained> TakeContained();
  bool HasContained() const { return !m_Contained.empty(); }

private:
  void Record(const CScriptEnvironment* pEnvironment, eReason reason);
  void Run();

  std::function<void()> m_Interrupt;
  std::function<void()> m_Clear;
  std::atomic<uint32_t> m_uiTimeout{0};
  std::atomic<bool> m_bInterrupted{false};
  size_t m_Depth = 0;  // main thread only

  // Shared with the watchdog thread.
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bActive = false;
  uint64_t m_uiGeneration = 0;
  std::chrono::steady_clock::time_point m_Start;
  bool m_bStopping = false;
  std::thread m_Thread;

  std::string m_TimeoutMessage;
  std::vector<tContained> m_Contained;
};

}  // namespace Corvel3D
