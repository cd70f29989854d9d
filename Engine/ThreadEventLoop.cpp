#include "Engine/CorvelThreads.h"

namespace Corvel3D {

CPumpedEventLoop::CPumpedEventLoop(Finaliser finaliser) : m_pFinaliser(finaliser) {}

CPumpedEventLoop::~CPumpedEventLoop() { Clear(); }

void CPumpedEventLoop::Queue(void* pItem) {
  CAutoLock lock(m_Lock);
  m_Queued.push_back(pItem);
  m_ItemsQueued.Signal();
}

bool CPumpedEventLoop::HasQueued() {
  CAutoLock lock(m_Lock);
  return !m_Queued.empty();
}

size_t CPumpedEventLoop::Pump(const std::function<void(void*)>& handler) {
  {
    CAutoLock lock(m_Lock);
    if (!m_InWork.empty() || !m_ItemsQueued.Test())
      return 0;
    m_InWork.swap(m_Queued);
    m_ItemsQueued.Reset();
  }
  // Items are handled without the lock so the producer is never held up. A
  // handler may clear the queue, which finalises the rest of the work, so the list
  // is read by index.
  for (size_t i = 0; i < m_InWork.size(); ++i) {
    if (handler)
      handler(m_InWork[i]);
  }
  CAutoLock lock(m_Lock);
  size_t count = m_InWork.size();
  for (void* pItem : m_InWork) {
    if (m_pFinaliser)
      m_pFinaliser(pItem);
  }
  m_InWork.clear();
  return count;
}

void CPumpedEventLoop::Clear() {
  CAutoLock lock(m_Lock);
  if (m_pFinaliser) {
    for (void* pItem : m_Queued)
      m_pFinaliser(pItem);
    for (void* pItem : m_InWork)
      m_pFinaliser(pItem);
  }
  m_Queued.clear();
  m_InWork.clear();
  m_ItemsQueued.Reset();
}

}  // namespace Corvel3D
