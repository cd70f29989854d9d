#include <cerrno>

#include "Engine/CorvelThreads.h"

namespace Corvel3D {

CLockable::CLockable() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_Mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

CLockable::~CLockable() { pthread_mutex_destroy(&m_Mutex); }
void CLockable::Lock() { pthread_mutex_lock(&m_Mutex); }
void CLockable::Unlock() { pthread_mutex_unlock(&m_Mutex); }
bool CLockable::TryLock() { return pthread_mutex_trylock(&m_Mutex) == 0; }

CSemaphore::CSemaphore(unsigned initial) { sem_init(&m_Semaphore, 0, initial); }
CSemaphore::~CSemaphore() { sem_destroy(&m_Semaphore); }
void CSemaphore::Post() { sem_post(&m_Semaphore); }

void CSemaphore::Wait() {
  while (sem_wait(&m_Semaphore) != 0 && errno == EINTR) {
  }
}

bool CSemaphore::TryWait() { return sem_trywait(&m_Semaphore) == 0; }

Signalable::Signalable(bool bAutoReset) : m_bAutoReset(bAutoReset) {}
Signalable::~Signalable() = default;

void Signalable::Signal() {
  CAutoLock eventLock(m_EventLock);
  m_bSignalled = true;

  m_WaiterLock.Lock();
  if (m_iWaiting > m_iReleased) {
    int32_t count = m_iWaiting - m_iReleased;
    m_iReleased = m_iWaiting;
    for (int32_t i = 0; i < count; ++i)
      m_Wake.Post();
    m_WaiterLock.Unlock();
    // Every released waiter acknowledges before the event lock is given up.
    for (int32_t i = 0; i < count; ++i)
      m_Acknowledge.Wait();
  } else {
    m_WaiterLock.Unlock();
  }
}

bool Signalable::Test() {
  CAutoLock eventLock(m_EventLock);
  bool signalled = m_bSignalled;
  if (signalled && m_bAutoReset)
    m_bSignalled = false;
  return signalled;
}

void Signalable::Reset() {
  CAutoLock eventLock(m_EventLock);
  m_bSignalled = false;
}

void Signalable::Wait() {
  m_EventLock.Lock();
  if (m_bSignalled) {
    if (m_bAutoReset)
      m_bSignalled = false;
    m_EventLock.Unlock();
    return;
  }
  m_WaiterLock.Lock();
  ++m_iWaiting;
  m_WaiterLock.Unlock();
  // Registered under the event lock, so a Signal after this point sees the waiter.
  m_EventLock.Unlock();

  m_Wake.Wait();
  m_Acknowledge.Post();
  // Signal still holds the event lock until every released waiter acknowledged;
  // an auto-reset event is consumed by this wake-up.
  if (m_bAutoReset) {
    CAutoLock eventLock(m_EventLock);
    m_bSignalled = false;
  }
}

}  // namespace Corvel3D
