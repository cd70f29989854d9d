#pragma once
// A thin layer over POSIX threads: recursive locks, polled events, semaphores,
// thread objects with a virtual body, and a locked producer/consumer hand-off queue.
// Workers poll their stop event rather than block; a worker is stopped by raising
// its stop event and joining it.

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Corvel3D {

// A recursive mutex: the holder may lock it again (each lock needs its unlock).
class CLockable {
public:
  CLockable();
  ~CLockable();
  CLockable(const CLockable&) = delete;
  CLockable& operator=(const CLockable&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();

  // BasicLockable, so std::lock_guard / std::scoped_lock work too.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

private:
  pthread_mutex_t m_Mutex;
};

// Holds a CLockable for the life of the scope.
class CAutoLock {
public:
  explicit CAutoLock(CLockable& lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~CAutoLock() { m_Lock.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

private:
  CLockable& m_Lock;
};

// A counting semaphore.
class CSemaphore {
public:
  explicit CSemaphore(unsigned initial = 0);
  ~CSemaphore();
  CSemaphore(const CSemaphore&) = delete;
  CSemaphore& operator=(const CSemaphore&) = delete;

  void Post();
  void Wait();  // retried when interrupted by a signal
  bool TryWait();

private:
  sem_t m_Semaphore;
};

// An event that threads raise and poll. Manual reset unless constructed with auto-reset.
class Signalable {
public:
  explicit Signalable(bool bAutoReset = false);
  ~Signalable();
  Signalable(const Signalable&) = delete;
  Signalable& operator=(const Signalable&) = delete;

  // Raises the event and releases every thread blocked in Wait at this moment,
  // returning after each has acknowledged.
  void Signal();
  // Non-blocking: is the event raised? In auto-reset mode a true result clears it.
  bool Test();
  void Reset();
  // Blocks until the event is raised (consumed in auto-reset mode).
  void Wait();

  bool IsAutoReset() const { return m_bAutoReset; }
  // The event lock, for callers that must keep a test and a reset together.
  CLockable& GetLock() { return m_EventLock; }

private:
  CLockable m_EventLock;
  bool m_bSignalled = false;
  bool m_bAutoReset;
  CLockable m_WaiterLock;
  int32_t m_iWaiting = 0;
  int32_t m_iReleased = 0;
  CSemaphore m_Wake;
  CSemaphore m_Acknowledge;
};

// A system thread with a virtual body. Started once; stop it by making Main return
// and calling Join. Destroying an unjoined thread object detaches the thread, so the
// body must not touch the object once it may be destroyed (a CThreadCB's thread
// calls its callback without going through the object).
class Thread {
public:
  using Callback = int (*)(Thread* pThread, void* pUser);

  explicit Thread(const char* name);  // the name is not copied (at most 15 characters)
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  virtual int Main() = 0;

  // Creates the system thread. False on failure or when already started.
  bool Start();
  // Joins a started thread and clears the started state; false when there is none.
  bool Join(int* pExitCode = nullptr);

  // The entry handed to the system; its argument is the start record made by Start.
  static void* ThreadMain(void* pStart);

  const char* GetName() const { return m_szName; }
  // True from a successful Start until Join.
  bool IsStarted() const { return m_bThread; }
  // True while the body runs.
  bool IsRunning() { return m_pRunning->Test(); }

protected:
  // A body that the system thread can run without the object; false for Main.
  virtual bool GetStartCallback(Callback& callback, void*& pUser) const;

  const char* m_szName;
  pthread_t m_Thread{};
  // Shared with the system thread, which clears it after the body returned even
  // when this object is gone by then.
  std::shared_ptr<Signalable> m_pRunning;
  bool m_bThread = false;
};

// A thread whose body is a plain callback.
class CThreadCB : public Thread {
public:
  CThreadCB(const char* name, Callback callback, void* pUser) : Thread(name), m_pCallback(callback), m_pUser(pUser) {}

  int Main() override;

protected:
  bool GetStartCallback(Callback& callback, void*& pUser) const override;

private:
  Callback m_pCallback;
  void* m_pUser;
};

// A locked hand-off queue of untyped items from a producer thread to a consumer.
class CPumpedEventLoop {
public:
  using Finaliser = void (*)(void* pItem);

  explicit CPumpedEventLoop(Finaliser finaliser);
  ~CPumpedEventLoop();
  CPumpedEventLoop(const CPumpedEventLoop&) = delete;
  CPumpedEventLoop& operator=(const CPumpedEventLoop&) = delete;

  // Producer: append an item and raise the items-queued event.
  void Queue(void* pItem);
  // Consumer: when nothing is in work and items are queued, take them all, hand
  // each to the handler without holding the lock, then finalise them. Returns the
  // number of items handled.
  size_t Pump(const std::function<void(void*)>& handler);
  // Finalises every queued item, then every item in work; resets the event.
  void Clear();

  bool HasQueued();
  CLockable& GetLock() { return m_Lock; }
  Signalable& GetQueuedEvent() { return m_ItemsQueued; }

private:
  CLockable m_Lock;
  Signalable m_ItemsQueued;
  std::vector<void*> m_Queued;
  std::vector<void*> m_InWork;
  Finaliser m_pFinaliser;
};

}  // namespace Corvel3D
