// Reference counting, weak-slot tracking and destruction of engine objects.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelReference.h"

namespace Corvel3D {

int32_t CRefCounted::GetRefCount() const { return m_iRefCount.load(std::memory_order_acquire); }

int32_t CRefCounted::AddRef() { return m_iRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t CRefCounted::Release() {
  const int32_t previous = m_iRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (previous > 1)
    return previous - 1;
  delete this;
  return 0;
}

CBaseObject::~CBaseObject() {
  m_bDestroying = true;
  // Every weak slot reads null from now on; their own destruction then finds
  // nothing to unregister.
  for (CBaseObject** slot : m_WeakReferences)
    *slot = nullptr;
  m_WeakReferences.clear();
  // Attachment records do the per-engine clean-up in their destructors.
  delete std::exchange(m_pUser, nullptr);
  delete std::exchange(m_pScriptReference, nullptr);
  delete std::exchange(m_pJSScriptReference, nullptr);
  delete std::exchange(m_pSqScriptReference, nullptr);
  // A native module may still hold this object's wrapper: it now reports the object gone.
  if (m_pInterface)
    Modules::DetachObjectWrapper(this);
}

int32_t CBaseObject::Release() {
  const int32_t previous = m_iRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (previous > 1)
    return previous - 1;
  // A release from inside the destruction (a member dropping a back-reference).
  if (m_bDestroying)
    return 0;
  // The JavaScript wrapper may keep the object alive until it is finalised.
  if (m_pJSScriptReference && m_pJSScriptReference->Destruct())
    return 0;
  Obliterate();
  return 0;
}

void CBaseObject::Obliterate() {
  m_bDestroying = true;
  delete this;
}

ReflectedClass* CBaseObject::GetReflectedClass() { return m_pReflectedClass; }

CArgument* CBaseObject::CreateArgument() { return new CArgumentObject(this); }

void CBaseObject::CreateReference(CBaseObject** slot) { m_WeakReferences.insert(slot); }

void CBaseObject::RemoveReference(CBaseObject** slot) { m_WeakReferences.erase(slot); }

bool CBaseObject::AddUserData(IUserData* pData) {
  if (!CORVEL_ASSERT(!m_pUser))
    return false;
  m_pUser = pData;
  return true;
}

bool CBaseObject::AddScriptReference(IUserData* pData) {
  if (!CORVEL_ASSERT(!m_pScriptReference))
    return false;
  m_pScriptReference = pData;
  return true;
}

bool CBaseObject::AddJSScriptReference(IUserData* pData) {
  if (!CORVEL_ASSERT(!m_pJSScriptReference))
    return false;
  m_pJSScriptReference = pData;
  return true;
}

bool CBaseObject::AddSqScriptReference(IUserData* pData) {
  if (!CORVEL_ASSERT(!m_pSqScriptReference))
    return false;
  m_pSqScriptReference = pData;
  return true;
}

bool CBaseObject::IsInstanceOf(const ReflectedClass* pClass) { return IsReflectedClassOf(GetReflectedClass(), pClass); }

namespace {
ReflectedClassParentProc g_pfnReflectedClassParent = nullptr;
}

void SetReflectedClassParentProc(ReflectedClassParentProc proc) { g_pfnReflectedClassParent = proc; }

ReflectedClassParentProc GetReflectedClassParentProc() { return g_pfnReflectedClassParent; }

bool IsReflectedClassOf(const ReflectedClass* pClass, const ReflectedClass* pAncestor) {
  if (!pClass || !pAncestor)
    return false;
  // Bounded walk: a malformed (cyclic) class chain must not hang the caller.
  for (int depth = 0; pClass && depth < 256; ++depth) {
    if (pClass == pAncestor)
      return true;
    if (!g_pfnReflectedClassParent)
      return false;
    pClass = g_pfnReflectedClassParent(pClass);
  }
  return false;
}

}  // namespace Corvel3D
