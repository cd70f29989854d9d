#pragma once
// Join passwords are checked with bcrypt, which takes tens of milliseconds by design. Run on
// the main loop, a dozen connection requests a second would freeze the game for everyone,
// so the hashing runs on a worker thread and admission finishes on the main thread once the
// verdict is back. Failed attempts are limited per address.

#include "Engine/CorvelHash.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Verifies passwords against stored hashes, one after another, on its own thread.
class CPasswordVerifier {
public:
  // Verifications waiting or running at once; a request beyond it is refused at once.
  static constexpr std::size_t MAX_PENDING = 16;

  struct tVerdict {
    std::uint64_t m_ullTicket = 0;
    bool m_bMatches = false;
  };

  CPasswordVerifier();
  ~CPasswordVerifier();
  CPasswordVerifier(const CPasswordVerifier&) = delete;
  CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

  // Queues a verification; false when MAX_PENDING are already pending.
  bool Submit(std::uint64_t ticket, std::string password, const Corvel3D::tStoredPassword& stored);
  // The verdicts finished since the last call (main thread).
  std::vector<tVerdict> TakeVerdicts();
  std::size_t GetPendingCount();

private:
  struct tJob {
    std::uint64_t m_ullTicket;
    std::string m_Password;
    Corvel3D::tStoredPassword m_Stored;
  };
  void Run(std::stop_token stop);

  std::mutex m_Mutex;
  std::condition_variable_any m_Wake;
  std::deque<tJob> m_Jobs;
  std::vector<tVerdict> m_Verdicts;
  std::size_t m_Pending = 0;  // queued or being verified
  std::jthread m_Thread;      // last: it starts once everything above exists
};

// Failed password attempts per address over a sliding minute, counting the ones still being
// verified. Main thread only.
class CPasswordAttempts {
public:
  static constexpr std::uint64_t WINDOW_MS = 60000;
  // Addresses remembered at once; beyond it (after forgetting stale ones) attempts wait.
  static constexpr std::size_t MAX_ADDRESSES = 4096;

  // At most limit failures (and verifications under way) per address in the window;
  // 0: no limit.
  void SetLimit(unsigned limit) { m_uiLimit = limit; }

  // Whether the address may try a password now; when it may, the attempt is counted as
  // under way until Finish.
  bool Begin(const std::string& address, std::uint64_t nowMs);
  void Finish(const std::string& address, bool bMatched, std::uint64_t nowMs);

private:
  struct tAddress {
    std::vector<std::uint64_t> m_Failures;  // times, oldest first
    unsigned m_uiUnderWay = 0;
  };
  static void Expire(tAddress& entry, std::uint64_t nowMs);
  void ForgetStale(std::uint64_t nowMs);

  unsigned m_uiLimit = 5;
  std::unordered_map<std::string, tAddress> m_Addresses;
};
