// Reusable call states and argument values for the script engines.

#include "Scripting/CNativeCall.h"

#include "Engine/CorvelContext.h"

#include <typeinfo>

namespace Corvel3D {

CArgumentPool::~CArgumentPool() {
  for (auto& list : m_Free)
    for (CArgument* pValue : list)
      pValue->Release();
}

template <class T>
T* CArgumentPool::Take(uint8_t type) {
  std::vector<CArgument*>& list = m_Free[type];
  if (list.empty())
    return nullptr;
  CArgument* pValue = list.back();
  list.pop_back();
  pValue->m_pNetObjectMgr = nullptr;
  return static_cast<T*>(pValue);
}

CArgument* CArgumentPool::Nil() {
  if (CArgument* p = Take<CArgument>(ARGUMENT_NIL))
    return p;
  return new CArgument();
}

CArgument* CArgumentPool::Undefined() {
  if (CArgument* p = Take<CArgument>(ARGUMENT_UNDEFINED))
    return p;
  return MakeUndefinedArgument();
}

CArgument* CArgumentPool::Boolean(bool value) {
  if (auto* p = Take<CArgumentBoolean>(ARGUMENT_BOOLEAN)) {
    p->m_bValue = value;
    return p;
  }
  return new CArgumentBoolean(value);
}

CArgument* CArgumentPool::Integer(int32_t value) {
  if (auto* p = Take<CArgumentInteger>(ARGUMENT_INTEGER)) {
    p->m_iValue = value;
    return p;
  }
  return new CArgumentInteger(value);
}

CArgument* CArgumentPool::LongInteger(int64_t value) {
  if (auto* p = Take<CArgumentLongInteger>(ARGUMENT_LONGINTEGER)) {
    p->m_iValue = value;
    return p;
  }
  return new CArgumentLongInteger(value);
}

CArgument* CArgumentPool::Double(double value) {
  if (auto* p = Take<CArgumentDouble>(ARGUMENT_DOUBLE)) {
    p->m_dValue = value;
    return p;
  }
  return new CArgumentDouble(value);
}

CArgument* CArgumentPool::String(const char* text, size_t length) {
  if (auto* p = Take<CArgumentString>(ARGUMENT_STRING)) {
    p->SetString(text, length);
    return p;
  }
  return new CArgumentString(text, length);
}

CArgument* CArgumentPool::Vector2D(const CVector2D& value) {
  if (auto* p = Take<CArgumentVector2D>(ARGUMENT_VECTOR2D)) {
    p->m_Value = value;
    return p;
  }
  return new CArgumentVector2D(value);
}

CArgument* CArgumentPool::Vector3D(const CVector3D& value) {
  if (auto* p = Take<CArgumentVector3D>(ARGUMENT_VECTOR3D)) {
    p->m_Value = value;
    return p;
  }
  return new CArgumentVector3D(value);
}

CArgument* CArgumentPool::Matrix4x4(const CMatrix4x4& value) {
  if (auto* p = Take<CArgumentMatrix4x4>(ARGUMENT_MATRIX4X4)) {
    p->m_Value = value;
    return p;
  }
  return new CArgumentMatrix4x4(value);
}

namespace {

// Only values of exactly these classes are reused, so that a reused value is
// indistinguishable from a new one.
bool IsPoolable(const CArgument* pValue) {
  const std::type_info& type = typeid(*pValue);
  switch (pValue->m_Type) {
  case ARGUMENT_NIL:
  case ARGUMENT_UNDEFINED:
    return type == typeid(CArgument);
  case ARGUMENT_BOOLEAN:
    return type == typeid(CArgumentBoolean);
  case ARGUMENT_INTEGER:
    return type == typeid(CArgumentInteger);
  case ARGUMENT_LONGINTEGER:
    return type == typeid(CArgumentLongInteger);
  case ARGUMENT_DOUBLE:
    return type == typeid(CArgumentDouble);
  case ARGUMENT_STRING:
    return type == typeid(CArgumentString);
  case ARGUMENT_VECTOR2D:
    return type == typeid(CArgumentVector2D);
  case ARGUMENT_VECTOR3D:
    return type == typeid(CArgumentVector3D);
  case ARGUMENT_MATRIX4X4:
    return type == typeid(CArgumentMatrix4x4);
  default:
    return false;
  }
}

} // namespace

void CArgumentPool::Recycle(CArgumentArray& array) {
  for (Strong<CArgument>& element : array.m_Elements) {
    CArgument* pValue = element.Get();
    if (!pValue || pValue->m_iRefCount.load(std::memory_order_relaxed) != 1 || pValue->m_pInterface ||
        !IsPoolable(pValue))
      continue;
    std::vector<CArgument*>& list = m_Free[pValue->m_Type];
    if (list.size() >= MAX_FREE_PER_TYPE)
      continue;
    list.push_back(element.Detach());
  }
  array.m_Elements.clear();
}

void CNativeCallStack::Grow() { m_Frames.push_back(std::make_unique<tFrame>(m_pScripting, m_pGlobal)); }

} // namespace Corvel3D
