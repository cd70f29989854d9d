/*
 * Runs join-password checks on a worker thread and limits how often one address may try. Submit
 * queues a job under m_Mutex, Run hashes it with the mutex released, and the ticket comes back
 * with its verdict through TakeVerdicts. The attempt limiter has no lock, so it belongs to one
 * thread. A Begin that returned true must be paired with one Finish, or the attempt stays under
 * way and keeps counting against the address.
 */
#include "Server/PasswordCheck.h"

#include <algorithm>
#include <iterator>
#include <utility>

CPasswordVerifier::CPasswordVerifier() : m_Thread([this](std::stop_token stop) { Run(stop); }) {}

CPasswordVerifier::~CPasswordVerifier() {
  m_Thread.request_stop();
  m_Wake.notify_all();
}

bool CPasswordVerifier::Submit(std::uint64_t ticket, std::string password, const Corvel3D::tStoredPassword& stored) {
  {
    std::lock_guard lock(m_Mutex);
    if (m_Pending >= MAX_PENDING)
      return false;
    m_Jobs.push_back({ticket, std::move(password), stored});
    ++m_Pending;
  }
  m_Wake.notify_one();
  return true;
}

std::vector<CPasswordVerifier::tVerdict> CPasswordVerifier::TakeVerdicts() {
  std::lock_guard lock(m_Mutex);
  return std::exchange(m_Verdicts, {});
}

std::size_t CPasswordVerifier::GetPendingCount() {
  std::lock_guard lock(m_Mutex);
  return m_Pending;
}

void CPasswordVerifier::Run(std::stop_token stop) {
  // The wait returns true while jobs remain, even after a stop request, hence the separate stop
  // test in the loop.
  std::unique_lock lock(m_Mutex);
  // Queued work is dropped at shutdown: nobody waits for those verdicts any more.
  while (m_Wake.wait(lock, stop, [this] { return !m_Jobs.empty(); }) && !stop.stop_requested()) {
    tJob job = std::move(m_Jobs.front());
    m_Jobs.pop_front();
    // Hashing is slow, so the mutex is released to keep Submit and TakeVerdicts from waiting for
    // it.
    lock.unlock();
    const bool matches = Corvel3D::VerifyPassword(job.m_Password.c_str(), job.m_Stored);
    std::fill(job.m_Password.begin(), job.m_Password.end(), '\0');
    lock.lock();
    m_Verdicts.push_back({job.m_ullTicket, matches});
    --m_Pending;
  }
}

void CPasswordAttempts::Expire(tAddress& entry, std::uint64_t nowMs) {
  // A failure at 1000 ms still counts at 60999 and is dropped at 61000.
  const auto first = std::find_if(entry.m_Failures.begin(), entry.m_Failures.end(),
                                  [nowMs](std::uint64_t at) { return nowMs - at < WINDOW_MS; });
  entry.m_Failures.erase(entry.m_Failures.begin(), first);
}

void CPasswordAttempts::ForgetStale(std::uint64_t nowMs) {
  for (auto it = m_Addresses.begin(); it != m_Addresses.end();) {
    Expire(it->second, nowMs);
    const bool stale = it->second.m_Failures.empty() && it->second.m_uiUnderWay == 0;
    it = stale ? m_Addresses.erase(it) : std::next(it);
  }
}

bool CPasswordAttempts::Begin(const std::string& address, std::uint64_t nowMs) {
  if (m_uiLimit == 0)
    return true;
  auto it = m_Addresses.find(address);
  if (it == m_Addresses.end()) {
    if (m_Addresses.size() >= MAX_ADDRESSES)
      ForgetStale(nowMs);
    if (m_Addresses.size() >= MAX_ADDRESSES)
      return false;
    it = m_Addresses.emplace(address, tAddress{}).first;
  }
  tAddress& entry = it->second;
  Expire(entry, nowMs);
  // With a limit of 5, three failures and two checks under way refuse the next attempt.
  if (entry.m_Failures.size() + entry.m_uiUnderWay >= m_uiLimit)
    return false;
  ++entry.m_uiUnderWay;
  return true;
}

void CPasswordAttempts::Finish(const std::string& address, bool bMatched, std::uint64_t nowMs) {
  const auto it = m_Addresses.find(address);
  if (it == m_Addresses.end())
    return;
  tAddress& entry = it->second;
  if (entry.m_uiUnderWay > 0)
    --entry.m_uiUnderWay;
  if (!bMatched)
    entry.m_Failures.push_back(nowMs);
  else if (entry.m_Failures.empty() && entry.m_uiUnderWay == 0)
    m_Addresses.erase(it);
}
