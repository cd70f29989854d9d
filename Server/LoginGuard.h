#pragma once

// Slows down password guessing against the remote console: after five failed logins from
// one address within a minute, that address's logins are refused unchecked for a minute.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

class CLoginGuard {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t MAX_FAILURES = 5;
  static constexpr std::chrono::seconds WINDOW{60};
  static constexpr std::chrono::seconds LOCKOUT{60};

  // True when a login from the address may be checked now; it then counts as in flight
  // until Finish. Checks in flight count against the limit, so a burst of logins cannot
  // run more checks than the limit allows.
  bool Begin(const std::string& address, Clock::time_point now);
  // The result of a check started with Begin. True when this failure locked the address.
  bool Finish(const std::string& address, bool bSuccess, Clock::time_point now);

private:
  struct tAddress {
    std::deque<Clock::time_point> m_Failures;  // within the window
    std::size_t m_uiInFlight = 0;
    Clock::time_point m_LockedUntil{};
  };

  static void Forget(tAddress& entry, Clock::time_point now);
  void Sweep(Clock::time_point now);

  std::unordered_map<std::string, tAddress> m_Addresses;
  Clock::time_point m_NextSweep{};
};
