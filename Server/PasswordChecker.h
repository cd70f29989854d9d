#pragma once

// Checks passwords against a stored bcrypt hash on a worker thread. A check takes tens of
// milliseconds by design, far too long for the main loop; the main loop submits checks and
// collects the results between frames.

#include "Engine/CorvelHash.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPasswordChecker {
public:
  static constexpr std::size_t MAX_QUEUED = 64;  // checks waiting at once

  struct tResult {
    std::uint64_t m_ullTicket;
    bool m_bMatch;
  };

  explicit CPasswordChecker(const Corvel3D::tStoredPassword& stored);
  ~CPasswordChecker();
  CPasswordChecker(const CPasswordChecker&) = delete;
  CPasswordChecker& operator=(const CPasswordChecker&) = delete;

  // Queues a check of the password; the result comes back with the ticket. False when
  // too many checks wait already (nothing is queued then).
  bool Submit(std::uint64_t ullTicket, std::string password);
  // The results finished since the last call, in the order they finished.
  std::vector<tResult> TakeResults();

private:
  struct tJob {
    std::uint64_t m_ullTicket;
    std::string m_Password;
  };

  void Run(std::stop_token stop);

  const Corvel3D::tStoredPassword m_Stored;
  std::mutex m_Lock;
  std::condition_variable_any m_Wake;
  std::deque<tJob> m_Jobs;
  std::vector<tResult> m_Results;
  std::jthread m_Worker;  // last: it starts once everything above exists
};
