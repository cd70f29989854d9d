// Argument checks and error reporting of a native call.

#include "Engine/CorvelNative.h"

#include "Engine/CorvelStream.h"

#include <cstdarg>
#include <cstdio>
#include <typeinfo>
#include <utility>

namespace Corvel3D {

using CStreamObject = CObjectValue<Strong<Stream>>;

CNativeState::CNativeState(CScripting* pScripting, ReflectedNamespace* pGlobal, CBaseObject* pResource,
                           CArgumentArray* pArguments)
    : m_pScripting(pScripting), m_pGlobal(pGlobal), m_pResource(pResource), m_pArguments(pArguments) {}

void CNativeState::Reset(CBaseObject* pResource, CArgumentArray* pArguments) {
  m_pResource = pResource;
  m_pArguments = pArguments;
  m_RVal.KeepSpares();
  m_RVal.Clear();
  m_bHasError = false;
  m_pThis = nullptr;
}

// CNativeReturnValue

CNativeReturnValue::~CNativeReturnValue() {
  for (CArgument*& pSpare : m_rgSpares)
    if (CArgument* pValue = std::exchange(pSpare, nullptr))
      pValue->Release();
}

template <class T>
T* CNativeReturnValue::TakeSpare(eSpare slot) {
  CArgument* pValue = std::exchange(m_rgSpares[slot], nullptr);
  if (pValue)
    pValue->m_pNetObjectMgr = nullptr;
  return static_cast<T*>(pValue);
}

void CNativeReturnValue::AddNull() {
  if (CArgument* p = TakeSpare<CArgument>(SPARE_NIL))
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  else
    CReturnValue::AddNull();
}

void CNativeReturnValue::AddBoolean(bool value) {
  if (auto* p = TakeSpare<CArgumentBoolean>(SPARE_BOOLEAN)) {
    p->m_bValue = value;
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddBoolean(value);
  }
}

void CNativeReturnValue::AddString(const char* text) {
  const std::string_view view = text ? std::string_view(text) : std::string_view();
  AddString(view.data(), view.size());
}

void CNativeReturnValue::AddString(const char* text, size_t length) {
  if (auto* p = TakeSpare<CArgumentString>(SPARE_STRING)) {
    p->SetString(text, length);
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddString(text, length);
  }
}

void CNativeReturnValue::AddNumber(int32_t value) {
  if (auto* p = TakeSpare<CArgumentInteger>(SPARE_INTEGER)) {
    p->m_iValue = value;
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddNumber(value);
  }
}

void CNativeReturnValue::AddNumber(int64_t value) {
  if (auto* p = TakeSpare<CArgumentLongInteger>(SPARE_LONGINTEGER)) {
    p->m_iValue = value;
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddNumber(value);
  }
}

void CNativeReturnValue::AddNumber(float value) {
  if (auto* p = TakeSpare<CArgumentFloat>(SPARE_FLOAT)) {
    p->m_fValue = value;
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddNumber(value);
  }
}

void CNativeReturnValue::AddNumber(double value) {
  if (auto* p = TakeSpare<CArgumentDouble>(SPARE_DOUBLE)) {
    p->m_dValue = value;
    m_Elements.push_back(Strong<CArgument>::Adopt(p));
  } else {
    CReturnValue::AddNumber(value);
  }
}

void CNativeReturnValue::KeepSpares() {
  struct tSpareClass {
    const std::type_info* m_pClass;
    eSpare m_Slot;
  };
  // Per type code, the one class whose values are kept, so that a reused value
  // is indistinguishable from a new one.
  static const tSpareClass s_rgClasses[ARGUMENT_TYPE_COUNT] = {
      /* ARGUMENT_NIL */ {&typeid(CArgument), SPARE_NIL},
      /* ARGUMENT_BOOLEAN */ {&typeid(CArgumentBoolean), SPARE_BOOLEAN},
      /* ARGUMENT_STRING */ {&typeid(CArgumentString), SPARE_STRING},
      /* ARGUMENT_TABLE */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_INTEGER */ {&typeid(CArgumentInteger), SPARE_INTEGER},
      /* ARGUMENT_FLOAT */ {&typeid(CArgumentFloat), SPARE_FLOAT},
      /* ARGUMENT_NETOBJECT */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_OBJECT */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_VECTOR2D */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_VECTOR3D */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_VECTOR4D */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_MATRIX4X4 */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_UNDEFINED */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_LUAREF */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_JSVALUE */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_LONGINTEGER */ {&typeid(CArgumentLongInteger), SPARE_LONGINTEGER},
      /* ARGUMENT_DOUBLE */ {&typeid(CArgumentDouble), SPARE_DOUBLE},
      /* ARGUMENT_ARRAY */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_MAP */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_FUNCTION */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_SQREF */ {nullptr, SPARE_COUNT},
      /* ARGUMENT_BYTES */ {nullptr, SPARE_COUNT},
  };
  for (Strong<CArgument>& element : m_Elements) {
    const CArgument* pValue = element.Get();
    if (!pValue || pValue->m_Type >= ARGUMENT_TYPE_COUNT)
      continue;
    const tSpareClass& spare = s_rgClasses[pValue->m_Type];
    if (spare.m_pClass && !m_rgSpares[spare.m_Slot] && pValue->m_iRefCount.load(std::memory_order_relaxed) == 1 &&
        !pValue->m_pInterface && typeid(*pValue) == *spare.m_pClass)
      m_rgSpares[spare.m_Slot] = element.Detach();
  }
}

bool CNativeState::Error(const char* format, ...) {
  char buffer[NATIVE_ERROR_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  SetError("%s", buffer);
  m_bHasError = true;
  m_iErrorArgument = -1;
  return false;
}

bool CNativeState::Expected(const char* word, int index) {
  Error("Expected %s for argument %d", word, index + 1);
  m_iErrorArgument = index;
  m_pszExpected = word;
  return false;
}

bool CNativeState::CheckBoolean(int index, bool& out) {
  const CArgument* pArg = GetArgument(index);
  if (!pArg || !pArg->IsBoolean())
    return Expected("boolean", index);
  out = static_cast<const CArgumentBoolean*>(pArg)->m_bValue;
  return true;
}

namespace {

template <class T>
bool ConvertNumber(const CArgument* pArg, T& out) {
  return pArg && pArg->IsNumber() && pArg->ToNumber(out);
}

}  // namespace

bool CNativeState::CheckNumber(int index, uint8_t& out) {
  uint32_t value = 0;
  if (!ConvertNumber(GetArgument(index), value))
    return Expected("integer", index);
  out = static_cast<uint8_t>(value);
  return true;
}

bool CNativeState::CheckInteger32(int index, int32_t& out) {
  return ConvertNumber(GetArgument(index), out) || Expected("integer", index);
}
bool CNativeState::CheckNumber(int index, uint32_t& out) {
  return ConvertNumber(GetArgument(index), out) || Expected("integer", index);
}
bool CNativeState::CheckNumber(int index, int64_t& out) {
  return ConvertNumber(GetArgument(index), out) || Expected("integer", index);
}
bool CNativeState::CheckNumber(int index, uint64_t& out) {
  return ConvertNumber(GetArgument(index), out) || Expected("integer", index);
}
namespace {

// The common conversions to floating point, without the general path.
bool FloatingValue(const CArgument* pArg, double& out) {
  if (!pArg)
    return false;
  switch (pArg->m_Type) {
    case ARGUMENT_DOUBLE: out = static_cast<const CArgumentDouble*>(pArg)->m_dValue; return true;
    case ARGUMENT_FLOAT: out = static_cast<const CArgumentFloat*>(pArg)->m_fValue; return true;
    case ARGUMENT_INTEGER: out = static_cast<const CArgumentInteger*>(pArg)->m_iValue; return true;
    case ARGUMENT_LONGINTEGER:
      out = static_cast<double>(static_cast<const CArgumentLongInteger*>(pArg)->m_iValue);
      return true;
    default: return false;
  }
}

}  // namespace

bool CNativeState::CheckFloat(int index, float& out) {
  const CArgument* pArg = GetArgument(index);
  if (pArg && pArg->m_Type == ARGUMENT_LONGINTEGER)
    return ConvertNumber(pArg, out);  // straight from 64 bits, as the general conversion does
  double value;
  if (!FloatingValue(pArg, value))
    return Expected("number", index);
  out = static_cast<float>(value);
  return true;
}

bool CNativeState::CheckDouble(int index, double& out) {
  double value;
  if (!FloatingValue(GetArgument(index), value))
    return Expected("number", index);
  out = value;
  return true;
}

const char* CNativeState::CheckString(int index, size_t* pLength) {
  const CArgument* pArg = GetArgument(index);
  if (!pArg || !pArg->IsString()) {
    Expected("string", index);
    return nullptr;
  }
  const auto* pString = static_cast<const CArgumentString*>(pArg);
  if (pLength)
    *pLength = pString->GetLength();
  return pString->GetString();
}

namespace {

// Reads an array of exactly n numbers into out.
bool ReadNumberArray(const CArgument* pArg, float* out, size_t n) {
  if (!pArg->IsArray())
    return false;
  const auto* pArray = static_cast<const CArgumentArray*>(pArg);
  if (pArray->GetCount() != n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    const CArgument* pElement = pArray->Get(i);
    if (!pElement || !pElement->IsNumber() || !pElement->ToNumber(out[i]))
      return false;
  }
  return true;
}

}  // namespace

bool CNativeState::CheckVector2D(int index, CVector2D& out) {
  const CArgument* pArg = GetArgument(index);
  if (pArg) {
    if (pArg->IsVector2D()) {
      out = static_cast<const CArgumentVector2D*>(pArg)->m_Value;
      return true;
    }
    float v[2];
    if (ReadNumberArray(pArg, v, 2)) {
      out = {v[0], v[1]};
      return true;
    }
  }
  return Expected("Vector2D", index);
}

bool CNativeState::CheckVector3D(int index, CVector3D& out) {
  const CArgument* pArg = GetArgument(index);
  if (pArg) {
    if (pArg->IsVector3D()) {
      out = static_cast<const CArgumentVector3D*>(pArg)->m_Value;
      return true;
    }
    float v[3];
    if (ReadNumberArray(pArg, v, 3)) {
      out = {v[0], v[1], v[2]};
      return true;
    }
  }
  return Expected("Vector3D", index);
}

bool CNativeState::CheckMatrix4x4(int index, CMatrix4x4& out) {
  const CArgument* pArg = GetArgument(index);
  if (!pArg || !pArg->IsMatrix4x4())
    return Expected("Matrix4x4", index);
  out = static_cast<const CArgumentMatrix4x4*>(pArg)->m_Value;
  return true;
}

bool CNativeState::CheckClass(ReflectedClass* pClass, int index, bool bNullable, CBaseObject** ppOut) {
  const CArgument* pArg = GetArgument(index);
  if (bNullable && (!pArg || pArg->IsNull())) {
    *ppOut = nullptr;
    return true;
  }
  if (pArg && pArg->IsObject() && pClass) {
    CBaseObject* pObject = pArg->ToObject();
    if (pObject && pObject->IsInstanceOf(pClass)) {
      *ppOut = pObject;
      return true;
    }
  }
  return Expected(pClass ? pClass->GetName() : "Instance", index);
}

CBaseObject* CNativeState::CheckReferenceable(int index) {
  const CArgument* pArg = GetArgument(index);
  CBaseObject* pObject = pArg && pArg->IsObject() ? pArg->ToObject() : nullptr;
  if (!pObject)
    Expected("Instance", index);
  return pObject;
}

CFunction* CNativeState::CheckFunction(int index) {
  const CArgument* pArg = GetArgument(index);
  CFunction* pFunction = pArg && pArg->IsFunction() ? pArg->ToFunction() : nullptr;
  if (!pFunction)
    Expected("Function", index);
  return pFunction;
}

Stream* CNativeState::CheckStream(int index) {
  const CArgument* pArg = GetArgument(index);
  CBaseObject* pObject = pArg && pArg->IsObject() ? pArg->ToObject() : nullptr;
  ReflectedClass* pStreamClass = m_pGlobal ? m_pGlobal->m_pStreamClass : nullptr;
  auto* pStreamObject = dynamic_cast<CStreamObject*>(pObject);
  if (!pStreamObject || (pStreamClass && !pObject->IsInstanceOf(pStreamClass))) {
    Expected("Stream", index);
    return nullptr;
  }
  Stream* pStream = pStreamObject->m_Value.Get();
  if (!pStream)
    Error("Stream closed");
  return pStream;
}

bool CNativeState::GetThis(ReflectedClass* pClass, CBaseObject** ppOut) {
  CBaseObject* pThis = m_pThis.Get();
  if (!pThis)
    return Error("'this' is null");
  if (pClass && !pThis->IsInstanceOf(pClass))
    return Error("%s expected for 'this'", pClass->GetName());
  *ppOut = pThis;
  return true;
}

bool CNativeState::ReturnStream(Stream* pStream) {
  if (!pStream) {
    m_RVal.AddNull();
    return true;
  }
  auto* pObject = new CStreamObject(Strong<Stream>(pStream));
  pObject->SetReflectedClass(m_pGlobal ? m_pGlobal->m_pStreamClass : nullptr);
  ReturnNewObject(pObject);
  return true;
}

}  // namespace Corvel3D
