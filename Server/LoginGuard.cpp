#include "Server/LoginGuard.h"

void CLoginGuard::Forget(tAddress& entry, Clock::time_point now) {
  while (!entry.m_Failures.empty() && now - entry.m_Failures.front() >= WINDOW)
    entry.m_Failures.pop_front();
}

bool CLoginGuard::Begin(const std::string& address, Clock::time_point now) {
  Sweep(now);
  tAddress& entry = m_Addresses[address];
  Forget(entry, now);
  if (now < entry.m_LockedUntil)
    return false;
  if (entry.m_Failures.size() + entry.m_uiInFlight >= MAX_FAILURES)
    return false;
  ++entry.m_uiInFlight;
  return true;
}

bool CLoginGuard::Finish(const std::string& address, bool bSuccess, Clock::time_point now) {
  tAddress& entry = m_Addresses[address];
  if (entry.m_uiInFlight > 0)
    --entry.m_uiInFlight;
  Forget(entry, now);
  if (bSuccess) {
    entry.m_Failures.clear();
    return false;
  }
  entry.m_Failures.push_back(now);
  if (entry.m_Failures.size() < MAX_FAILURES)
    return false;
  entry.m_Failures.clear();
  entry.m_LockedUntil = now + LOCKOUT;
  return true;
}

// Addresses with nothing to remember are dropped now and then, so the table stays small.
void CLoginGuard::Sweep(Clock::time_point now) {
  if (now < m_NextSweep)
    return;
  m_NextSweep = now + std::chrono::seconds(10);
  for (auto it = m_Addresses.begin(); it != m_Addresses.end();) {
    Forget(it->second, now);
    const bool bIdle = it->second.m_Failures.empty() && it->second.m_uiInFlight == 0 && now >= it->second.m_LockedUntil;
    it = bIdle ? m_Addresses.erase(it) : std::next(it);
  }
}
