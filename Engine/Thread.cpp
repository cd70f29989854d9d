#include "Engine/CorvelThreads.h"

#include "Engine/CorvelContext.h"

namespace Corvel3D {

namespace {
// What the system thread receives: the object and its own share of the running event.
struct tThreadStart {
  Thread* pThread;
  std::shared_ptr<Signalable> pRunning;
  Thread::Callback callback;  // run instead of Main when set
  void* pUser;
};
}  // namespace

Thread::Thread(const char* name) : m_szName(name), m_pRunning(std::make_shared<Signalable>()) {}

Thread::~Thread() {
  // A thread nobody joined keeps running on its own; it must not touch this object.
  if (m_bThread)
    pthread_detach(m_Thread);
}

bool Thread::Start() {
  if (!CORVEL_ASSERT(!m_bThread))
    return false;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
  auto* pStart = new tThreadStart{this, m_pRunning, nullptr, nullptr};
  if (!GetStartCallback(pStart->callback, pStart->pUser))
    pStart->callback = nullptr;
  int result = pthread_create(&m_Thread, &attributes, &Thread::ThreadMain, pStart);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete pStart;
    return false;
  }

  if (m_szName)
    pthread_setname_np(m_Thread, m_szName);
  m_bThread = true;
  return true;
}

bool Thread::Join(int* pExitCode) {
  if (!m_bThread)
    return false;
  void* exitValue = nullptr;
  pthread_join(m_Thread, &exitValue);
  m_bThread = false;
  if (pExitCode)
    *pExitCode = static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
  return true;
}

void* Thread::ThreadMain(void* pStart) {
  std::unique_ptr<tThreadStart> start(static_cast<tThreadStart*>(pStart));
  start->pRunning->Signal();
  int result = start->callback ? start->callback(start->pThread, start->pUser) : start->pThread->Main();
  // The object may have been destroyed (detached) while the body ran.
  start->pRunning->Reset();
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

bool Thread::GetStartCallback(Callback&, void*&) const { return false; }

bool CThreadCB::GetStartCallback(Callback& callback, void*& pUser) const {
  callback = m_pCallback;
  pUser = m_pUser;
  return m_pCallback != nullptr;
}

int CThreadCB::Main() { return m_pCallback ? m_pCallback(this, m_pUser) : 0; }

}  // namespace Corvel3D
