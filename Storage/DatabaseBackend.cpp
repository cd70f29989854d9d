/*
 * Moves jobs from the submitting thread to the worker threads and their replies back. Submit puts
 * a job in a queue, a worker sleeping or spinning in TakeJob picks it up, WorkerLoop has the
 * derived class run it, and the reply goes to the queue that TakeAll empties. One mutex guards the
 * job queue, the running count and the change of the stopping flag, while the atomics beside them
 * allow a look without the lock. Shutdown must come before the derived class loses what RunJob
 * uses.
 */
#include "Storage/DatabaseBackend.h"

#include <utility>

namespace {

// How long a worker out of work keeps looking at the queue before it sleeps.
constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{100};

}  // namespace

namespace Corvel3D {

// With a limit of 3 the third row still passes and the fourth sets the error.
bool CResultBudget::AddRow() {
  if (++m_uiRows <= m_uiRowLimit)
    return true;
  m_Error = "The result has more than " + std::to_string(m_uiRowLimit) + " rows";
  return false;
}

bool CResultBudget::AddBytes(std::size_t bytes) {
  m_uiBytes += bytes;
  if (m_uiBytes <= m_uiByteLimit)
    return true;
  m_Error = "The result is larger than " + std::to_string(m_uiByteLimit) + " bytes";
  return false;
}

void CDatabaseReplyQueue::Push(tReply reply) {
  std::lock_guard lock(m_Mutex);
  m_Replies.push_back(std::move(reply));
  // Stored under the lock, so the count matches the vector; a push that TakeAll just misses is
  // picked up by its next call.
  m_uiCount.store(m_Replies.size(), std::memory_order_release);
}

std::vector<tReply> CDatabaseReplyQueue::TakeAll() {
  if (m_uiCount.load(std::memory_order_acquire) == 0)
    return {};
  std::lock_guard lock(m_Mutex);
  m_uiCount.store(0, std::memory_order_relaxed);
  return std::exchange(m_Replies, {});
}

void CDatabaseBackend::Submit(tJob job) {
  {
    std::lock_guard lock(m_Mutex);
    m_Queue.push_back(std::move(job));
    m_uiQueued.store(m_Queue.size(), std::memory_order_release);
  }
  // Notified after the lock is released, so the woken worker does not run straight into a held
  // mutex.
  m_Wake.notify_one();
}

bool CDatabaseBackend::IsIdle() {
  std::lock_guard lock(m_Mutex);
  // TakeJob moves a job from the queue to the running count under one lock, so a job is never
  // missed between the two.
  return m_Queue.empty() && m_uiRunning == 0;
}

void CDatabaseBackend::StartWorkers(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    m_Workers.emplace_back([this, i] { WorkerLoop(i); });
}

void CDatabaseBackend::Shutdown(std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(m_Mutex);
    // A second call returns here, which lets a destructor call Shutdown again after an earlier
    // one.
    if (m_bStopping.load())
      return;
    m_Idle.wait_for(lock, grace, [this] { return m_Queue.empty() && m_uiRunning == 0; });
    // Set under the mutex: a worker that has tested its condition but is not yet asleep would
    // otherwise miss the wake-up below.
    m_bStopping.store(true);
  }
  m_Wake.notify_all();
  InterruptAll();
  for (std::thread& worker : m_Workers)
    worker.join();
  m_Workers.clear();
  // The workers are joined, so the queue is read without the lock; each leftover job still gets
  // its one reply.
  for (tJob& job : m_Queue) {
    tReply reply;
    reply.m_uiId = job.m_uiId;
    reply.m_bFailed = true;
    reply.m_Error = "The database was closed";
    m_pReplies->Push(std::move(reply));
  }
  m_Queue.clear();
  m_uiQueued.store(0);
}

bool CDatabaseBackend::TakeJob(tJob& job) {
  const auto spinUntil = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
  for (;;) {
    while (m_uiQueued.load(std::memory_order_acquire) == 0 && !m_bStopping.load() &&
           std::chrono::steady_clock::now() < spinUntil)
      std::this_thread::yield();
    std::unique_lock lock(m_Mutex);
    // Another worker may have been quicker: keep looking until the moment is over.
    if (m_Queue.empty() && !m_bStopping.load() && std::chrono::steady_clock::now() < spinUntil)
      continue;
    m_Wake.wait(lock, [this] { return m_bStopping.load() || !m_Queue.empty(); });
    // Stopping wins over queued jobs, which stay in the queue for Shutdown to answer.
    if (m_bStopping.load())
      return false;
    job = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_uiQueued.store(m_Queue.size(), std::memory_order_release);
    ++m_uiRunning;
    return true;
  }
}

void CDatabaseBackend::WorkerLoop(std::size_t worker) {
  tJob job;
  while (TakeJob(job)) {
    tReply reply;
    reply.m_uiId = job.m_uiId;
    RunJob(worker, job, reply);
    // Pushed before the running count drops, so an idle database has already handed over its
    // replies.
    m_pReplies->Push(std::move(reply));
    std::lock_guard lock(m_Mutex);
    if (--m_uiRunning == 0 && m_Queue.empty())
      m_Idle.notify_all();
  }
}

}  // namespace Corvel3D
