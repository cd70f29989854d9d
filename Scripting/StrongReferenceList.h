#pragma once
// The script values native code keeps alive in one engine. The engine lists
// every reference that is set, so that it can empty them all before it closes:
// a reference that outlives its engine must never reach into it.

namespace Corvel3D {

// What a listed reference carries; TReference derives from it.
template <class THost, class TReference>
struct tListedReference {
  THost* m_pHost = nullptr;  // the engine that lists it; null while the reference is empty
  TReference* m_pPrev = nullptr;
  TReference* m_pNext = nullptr;
};

template <class THost, class TReference>
class CStrongReferenceList {
public:
  // Lists the reference, newest first, as one of the host's.
  void Add(THost* pHost, TReference* pReference) {
    pReference->m_pHost = pHost;
    pReference->m_pPrev = nullptr;
    pReference->m_pNext = m_pFirst;
    if (m_pFirst)
      m_pFirst->m_pPrev = pReference;
    m_pFirst = pReference;
  }

  // Takes the reference off the list; it no longer has a host.
  void Remove(TReference* pReference) {
    if (pReference->m_pPrev)
      pReference->m_pPrev->m_pNext = pReference->m_pNext;
    else if (m_pFirst == pReference)
      m_pFirst = pReference->m_pNext;
    if (pReference->m_pNext)
      pReference->m_pNext->m_pPrev = pReference->m_pPrev;
    pReference->m_pPrev = pReference->m_pNext = nullptr;
    pReference->m_pHost = nullptr;
  }

  // The newest listed reference, or null.
  TReference* First() const { return m_pFirst; }

private:
  TReference* m_pFirst = nullptr;
};

}  // namespace Corvel3D
