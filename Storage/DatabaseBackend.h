#pragma once
// A database reached by worker threads: jobs wait in one queue, each worker runs one job at
// a time on its own connection, and every reply goes to the shared reply queue that the main
// thread drains once per frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Storage/DatabaseTypes.h"

namespace Corvel3D {

class CDatabaseReplyQueue {
public:
  void Push(tReply reply);
  // Everything that arrived, oldest first. Takes no lock when nothing did.
  std::vector<tReply> TakeAll();

private:
  std::mutex m_Mutex;
  std::vector<tReply> m_Replies;
  std::atomic<size_t> m_uiCount{0};
};

// Counts the rows and bytes of one job's results against its limits.
class CResultBudget {
public:
  explicit CResultBudget(const tJob& job) : m_uiRowLimit(job.m_uiRowLimit), m_uiByteLimit(job.m_uiByteLimit) {}
  // False (with the error set) once a limit is passed.
  bool AddRow();
  bool AddBytes(std::size_t bytes);
  const std::string& GetError() const { return m_Error; }

private:
  std::size_t m_uiRowLimit;
  std::size_t m_uiByteLimit;
  std::size_t m_uiRows = 0;
  std::size_t m_uiBytes = 0;
  std::string m_Error;
};

class CDatabaseBackend {
public:
  explicit CDatabaseBackend(std::shared_ptr<CDatabaseReplyQueue> pReplies) : m_pReplies(std::move(pReplies)) {}
  // Derived classes call Shutdown(0) in their own destructor, while their workers can still run.
  virtual ~CDatabaseBackend() = default;
  CDatabaseBackend(const CDatabaseBackend&) = delete;
  CDatabaseBackend& operator=(const CDatabaseBackend&) = delete;

  void Submit(tJob job);
  // No job queued or running.
  bool IsIdle();
  // Stops the workers once the queue is done or the grace period is over: then running
  // statements are interrupted and jobs still queued are answered with an error.
  void Shutdown(std::chrono::milliseconds grace);

protected:
  // Starts the workers; worker i calls RunJob(i, ...). A worker out of work looks at the queue
  // for a moment before it sleeps: scripts often queue the next query from the callback of
  // the last one, and taking it then saves the cost of being woken.
  void StartWorkers(std::size_t count);
  // Runs every statement of the job on worker i's connection and fills the reply.
  virtual void RunJob(std::size_t worker, const tJob& job, tReply& reply) = 0;
  // Asks the running statements to end now (called from the main thread at shutdown). A
  // backend whose statements watch the stopping flag (SQLite's progress handler) needs nothing more.
  virtual void InterruptAll() {}
  const std::atomic<bool>* GetStoppingFlag() const { return &m_bStopping; }

private:
  void WorkerLoop(std::size_t worker);
  // The next job (counted as running), waiting for one; false once the workers stop.
  bool TakeJob(tJob& job);

  std::shared_ptr<CDatabaseReplyQueue> m_pReplies;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::condition_variable m_Idle;
  std::deque<tJob> m_Queue;
  // The queue's length, readable without the lock by workers that look before they sleep.
  std::atomic<size_t> m_uiQueued{0};
  std::size_t m_uiRunning = 0;
  std::atomic<bool> m_bStopping{false};
  std::vector<std::thread> m_Workers;
};

}  // namespace Corvel3D
