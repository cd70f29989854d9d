/*
 * Checks passwords against one stored hash on a worker thread. Submit moves a job into m_Jobs, Run
 * takes it out and hashes it without holding m_Lock, and TakeResults hands over what has finished.
 */
#include "Server/PasswordChecker.h"

#include <cstring>
#include <utility>

namespace {
// The plain password is wiped as soon as it has been checked.
void Wipe(std::string& text) {
  // A plain memset could be optimised away here, as the text is not read again.
  explicit_bzero(text.data(), text.size());
  text.clear();
}
}  // namespace

CPasswordChecker::CPasswordChecker(const Corvel3D::tStoredPassword& stored)
    : m_Stored(stored), m_Worker([this](std::stop_token stop) { Run(stop); }) {}

CPasswordChecker::~CPasswordChecker() {
  m_Worker.request_stop();
  m_Wake.notify_all();
  m_Worker.join();
  for (tJob& job : m_Jobs)
    Wipe(job.m_Password);
}

bool CPasswordChecker::Submit(std::uint64_t ullTicket, std::string password) {
  {
    std::lock_guard lock(m_Lock);
    if (m_Jobs.size() >= MAX_QUEUED) {
      Wipe(password);
      return false;
    }
    m_Jobs.push_back({ullTicket, std::move(password)});
  }
  m_Wake.notify_one();
  return true;
}

std::vector<CPasswordChecker::tResult> CPasswordChecker::TakeResults() {
  std::lock_guard lock(m_Lock);
  return std::exchange(m_Results, {});
}

void CPasswordChecker::Run(std::stop_token stop) {
  while (true) {
    tJob job;
    {
      std::unique_lock lock(m_Lock);
      // After a stop request this still returns true while jobs are queued, so they are checked
      // before the thread ends.
      if (!m_Wake.wait(lock, stop, [this] { return !m_Jobs.empty(); }))
        return;
      job = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    const bool bMatch = m_Stored.IsSet() && Corvel3D::VerifyPassword(job.m_Password.c_str(), m_Stored);
    Wipe(job.m_Password);
    std::lock_guard lock(m_Lock);
    m_Results.push_back({job.m_ullTicket, bMatch});
  }
}
