// The module view of engine objects: IBaseObject, and IFunction or IStream of
// objects that are functions or streams; the module user data with the private
// pointer and the destruction callback.

#include "Engine/Modules/ModuleWrappers.h"

#include "Engine/CorvelStream.h"

namespace Corvel3D {

namespace {

using CStreamObject = CObjectValue<Strong<Stream>>;

}  // namespace

namespace Interfaces {

CEventDestruction::~CEventDestruction() {
  if (!m_pfnDestructor || !m_pObject)
    return;
  // The object is being destroyed: the wrapper's reference does not keep it, and
  // a wrapper the module still holds afterwards is detached by the object.
  // The object has already let go of this record; the callback still reads the
  // private pointer through it.
  m_pObject->m_pUser = this;
  CBaseObjectImpl* pWrapper = CBaseObjectImpl::Wrap(m_pObject);
  try {
    m_pfnDestructor(pWrapper, m_pUserData);
  } catch (...) {
    if (Context* pContext = GetContext())
      pContext->LogError("A native module's destructor threw an exception");
  }
  pWrapper->Release();
  m_pObject->m_pUser = nullptr;
}

CBaseObjectImpl::CBaseObjectImpl(CBaseObject* pObject) : m_pObject(pObject) {}

CBaseObjectImpl::~CBaseObjectImpl() {
  if (m_pObject)
    m_pObject->m_pInterface = nullptr;
}

CBaseObjectImpl* CBaseObjectImpl::Wrap(CBaseObject* pObject) {
  if (auto* pWrapper = static_cast<CBaseObjectImpl*>(pObject->m_pInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CBaseObjectImpl(pObject);
  pObject->m_pInterface = pWrapper;
  return pWrapper;
}

void CBaseObjectImpl::Detach(CBaseObject* pObject) {
  auto* pWrapper = static_cast<CBaseObjectImpl*>(std::exchange(pObject->m_pInterface, nullptr));
  if (pWrapper)
    (void)pWrapper->m_pObject.Detach();  // the object is already going; no release
}

bool CBaseObjectImpl::IsFunction() const { return dynamic_cast<CFunction*>(m_pObject.Get()) != nullptr; }

bool CBaseObjectImpl::IsStream() const {
  CBaseObject* pObject = m_pObject.Get();
  return dynamic_cast<Stream*>(pObject) != nullptr || dynamic_cast<CStreamObject*>(pObject) != nullptr;
}

Stream* CBaseObjectImpl::GetStream() const {
  CBaseObject* pObject = m_pObject.Get();
  if (auto* pStream = dynamic_cast<Stream*>(pObject))
    return pStream;
  if (auto* pStreamObject = dynamic_cast<CStreamObject*>(pObject))
    return pStreamObject->m_Value.Get();
  return nullptr;
}

void* CBaseObjectImpl::Query(const tUUID& id) {
  if (!m_pObject)
    return nullptr;
  if (id == ID_BaseObject)
    return Give<IBaseObject>();
  if (id == ID_Function && IsFunction())
    return Give<IFunction>();
  if (id == ID_Stream && IsStream())
    return Give<IStream>();
  return nullptr;
}

CEventDestruction* CBaseObjectImpl::GetModuleData(bool bCreate) {
  if (!m_pObject)
    return nullptr;
  if (m_pObject->m_pUser)
    return dynamic_cast<CEventDestruction*>(m_pObject->m_pUser);
  if (!bCreate)
    return nullptr;
  auto* pData = new CEventDestruction();
  pData->m_pObject = m_pObject.Get();
  m_pObject->AddUserData(pData);
  return pData;
}

Result CBaseObjectImpl::SetPrivate(void* data) {
  if (!m_pObject)
    return RESULT_NOT_FOUND;
  CEventDestruction* pData = GetModuleData(true);
  if (!pData)
    return RESULT_NOT_SUPPORTED;  // the slot holds other user data
  pData->m_pPrivate = data;
  return RESULT_OK;
}

void* CBaseObjectImpl::GetPrivate() {
  CEventDestruction* pData = GetModuleData(false);
  return pData ? pData->m_pPrivate : nullptr;
}

Result CBaseObjectImpl::IsA(IReflectedClass* type) {
  ReflectedClass* pClass = CReflectedClassImpl::ToClass(type);
  if (!pClass)
    return RESULT_NULL_POINTER;
  if (!m_pObject)
    return RESULT_NOT_FOUND;
  return m_pObject->IsInstanceOf(pClass) ? RESULT_OK : RESULT_FALSE;
}

Result CBaseObjectImpl::AddDestructor(DestructorFunction function, void* userData) {
  if (!function)
    return RESULT_NULL_POINTER;
  if (!m_pObject)
    return RESULT_NOT_FOUND;
  CEventDestruction* pData = GetModuleData(true);
  if (!pData || pData->m_pfnDestructor)
    return RESULT_NOT_SUPPORTED;
  pData->m_pfnDestructor = function;
  pData->m_pUserData = userData;
  return RESULT_OK;
}

Result CBaseObjectImpl::AssignClass(IReflectedClass* type) {
  ReflectedClass* pClass = nullptr;
  if (type && !(pClass = CReflectedClassImpl::ToClass(type)))
    return RESULT_NULL_POINTER;
  if (!m_pObject)
    return RESULT_NOT_FOUND;
  m_pObject->SetReflectedClass(pClass);
  return RESULT_OK;
}

Result CBaseObjectImpl::GetReflectedClass(IReflectedClass** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  if (!m_pObject)
    return RESULT_NOT_FOUND;
  if (ReflectedClass* pClass = m_pObject->GetReflectedClass())
    *out = CReflectedClassImpl::Wrap(pClass);
  return RESULT_OK;
}

Result CBaseObjectImpl::Call(IArray* arguments, IArray* results) {
  auto* pFunction = dynamic_cast<CFunction*>(m_pObject.Get());
  if (!pFunction)
    return RESULT_NOT_FOUND;
  CArgumentArray* pArguments = nullptr;
  CArgumentArray* pResults = nullptr;
  if (arguments && !(pArguments = CArgumentImpl::ToArray(arguments)))
    return RESULT_NULL_POINTER;
  if (results && !(pResults = CArgumentImpl::ToArray(results)))
    return RESULT_NULL_POINTER;

  // Keeps the function while it runs (a script may drop its last reference).
  Strong<CFunction> pKeep(pFunction);
  const CArgumentArray noArguments;
  CReturnValue returned;
  if (!pFunction->Call(pArguments ? *pArguments : noArguments, &returned))
    return RESULT_FAILED;
  if (pResults)
    returned.Move(pResults);
  return RESULT_OK;
}

}  // namespace Interfaces

Interfaces::IBaseObject* CBaseObject::GetBaseObjectInterface() { return Interfaces::CBaseObjectImpl::Wrap(this); }

Interfaces::IStream* Stream::GetStreamInterface() { return Interfaces::CBaseObjectImpl::Wrap(this); }

namespace Modules {

void DetachObjectWrapper(CBaseObject* pObject) { Interfaces::CBaseObjectImpl::Detach(pObject); }

}  // namespace Modules

}  // namespace Corvel3D
