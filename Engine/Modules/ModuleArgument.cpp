// The module view of argument values: IArgument, and IArray or IDictionary of
// array and map values.

#include "Engine/Modules/ModuleWrappers.h"

#include <algorithm>
#include <cstring>

namespace Corvel3D::Interfaces {

namespace {

using CStreamObject = CObjectValue<Strong<Stream>>;

// Resize reserves at most this much up front; containers still grow past it.
constexpr size_t MAX_RESERVE = 1 << 16;

// True when target is root or is held somewhere inside it.
bool Holds(const CArgument* root, const CArgument* target) {
  // Compares identity, not content: an equal but separate value does not count.
  if (root == target)
    return true;
  // Searches depth first and keeps no record of visited values, so the values below root must not
  // form a cycle. A value shared by two containers is simply searched twice. Null elements are
  // skipped.
  if (root->IsArray()) {
    for (const Strong<CArgument>& element : static_cast<const CArgumentArray*>(root)->m_Elements)
      if (element && Holds(element.Get(), target))
        return true;
  } else if (root->IsMap()) {
    for (const auto& [key, value] : static_cast<const CArgumentMap*>(root)->m_Map)
      if (value && Holds(value.Get(), target))
        return true;
  }
  return false;
}

// Copies the number into out in the caller's type. For any other kind of value out is not touched
// and the result is still RESULT_OK, so callers should set a default beforehand.
template <class T>
Result ToNumberResult(const CArgument* pValue, T& out) {
  if (pValue->IsNumber())
    pValue->ToNumber(out);
  return RESULT_OK;
}

}  // namespace

// Picks the narrowest signed type that keeps the value positive: 2147483647 stays a 32-bit
// integer, while 2147483648 becomes a long integer.
CArgument* MakeUnsigned32(uint32_t value) {
  if (value <= static_cast<uint32_t>(INT32_MAX))
    return new CArgumentInteger(static_cast<int32_t>(value));
  return new CArgumentLongInteger(static_cast<int64_t>(value));
}

CArgument* MakeUnsigned64(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX))
    return new CArgumentLongInteger(static_cast<int64_t>(value));
  // Past INT64_MAX only a double has the range, at the cost of the low digits: 2^63 + 1 is stored
  // as 2^63.
  return new CArgumentDouble(static_cast<double>(value));
}

CArgumentImpl::CArgumentImpl(CArgument* pValue) : m_pValue(pValue) {}

// Clears the value's link back to this wrapper, or the next Wrap would return a destroyed object.
// m_pValue is a member and is destroyed only after this body, so it can still be used here.
CArgumentImpl::~CArgumentImpl() { m_pValue->m_pInterface = nullptr; }

// Keeps one wrapper per value, found through m_pInterface: wrapping the same value twice gives the
// same pointer, with a reference added for the second caller.
CArgumentImpl* CArgumentImpl::Wrap(CArgument* pValue) {
  if (auto* pWrapper = static_cast<CArgumentImpl*>(pValue->m_pInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CArgumentImpl(pValue);
  pValue->m_pInterface = pWrapper;
  return pWrapper;
}

// For a value the caller has just created: the caller's reference is given up once the wrapper
// exists, which leaves the wrapper to keep the value alive. The caller must not release pValue
// again.
CArgumentImpl* CArgumentImpl::Adopt(CArgument* pValue) {
  CArgumentImpl* pWrapper = Wrap(pValue);
  pValue->Release();
  return pWrapper;
}

// Lends the value without adding a reference, so a caller that stores it must take its own, as Set
// does. The result is null when no wrapper is found.
CArgument* CArgumentImpl::ToValue(IArgument* pInterface) {
  CArgumentImpl* pWrapper = FromInterface<CArgumentImpl>(pInterface);
  return pWrapper ? pWrapper->GetValue() : nullptr;
}

// Null covers two cases, an interface without a wrapper here and a wrapped value that is not an
// array.
CArgumentArray* CArgumentImpl::ToArray(IArray* pInterface) {
  CArgumentImpl* pWrapper = FromInterface<CArgumentImpl>(pInterface);
  return pWrapper ? pWrapper->AsArray() : nullptr;
}

CArgumentArray* CArgumentImpl::AsArray() const {
  return m_pValue->IsArray() ? static_cast<CArgumentArray*>(m_pValue.Get()) : nullptr;
}

CArgumentMap* CArgumentImpl::AsMap() const {
  return m_pValue->IsMap() ? static_cast<CArgumentMap*>(m_pValue.Get()) : nullptr;
}

// Query answers null for an empty function value just as it does for an unknown id, so the
// separate error code has to be given here.
Result CArgumentImpl::GetInterface(const tUUID& id, void** out) {
  // A function value without a function has no IFunction to give.
  if (out && id == ID_Function && m_pValue->IsFunction() && !m_pValue->ToFunction())
    return RESULT_INVALID_STATE;
  return TWrapper::GetInterface(id, out);
}

void* CArgumentImpl::Query(const tUUID& id) {
  if (id == ID_Argument)
    return Give<IArgument>();
  // The wrapper class implements both container interfaces, but offers each one only when the
  // value is of that kind.
  if (id == ID_Array && AsArray())
    return Give<IArray>();
  if (id == ID_Dictionary && AsMap())
    return Give<IDictionary>();
  if (id == ID_Function && m_pValue->IsFunction())
    if (CFunction* pFunction = m_pValue->ToFunction())
      return static_cast<IFunction*>(CBaseObjectImpl::Wrap(pFunction));
  return nullptr;
}

// ---- IArgument ----

Result CArgumentImpl::Clone(IArgument** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  // The copy's first reference passes to its wrapper through Adopt. Values that give no copy are
  // reported as not supported, with out left alone.
  CArgument* pCopy = m_pValue->Clone();
  if (!pCopy)
    return RESULT_NOT_SUPPORTED;
  *out = Adopt(pCopy);
  return RESULT_OK;
}

uint8_t CArgumentImpl::GetType() { return m_pValue->m_Type; }
const char* CArgumentImpl::GetTypeName() { return m_pValue->GetTypeName(); }
bool CArgumentImpl::IsNull() { return m_pValue->IsNull(); }
bool CArgumentImpl::IsBoolean() { return m_pValue->IsBoolean(); }
bool CArgumentImpl::IsString() { return m_pValue->IsString(); }
bool CArgumentImpl::IsObject() { return m_pValue->IsObject(); }
bool CArgumentImpl::IsVector2D() { return m_pValue->IsVector2D(); }
bool CArgumentImpl::IsVector3D() { return m_pValue->IsVector3D(); }
bool CArgumentImpl::IsVector4D() { return m_pValue->IsVector4D(); }
bool CArgumentImpl::IsMatrix4x4() { return m_pValue->IsMatrix4x4(); }
bool CArgumentImpl::IsNumber() { return m_pValue->IsNumber(); }
bool CArgumentImpl::IsArray() { return m_pValue->IsArray(); }
bool CArgumentImpl::IsDictionary() { return m_pValue->IsMap(); }
bool CArgumentImpl::IsFunction() { return m_pValue->IsFunction(); }

// RESULT_FALSE stands for a false boolean and for any value that is not a boolean; IsBoolean tells
// them apart.
Result CArgumentImpl::ToBoolean() { return m_pValue->IsBoolean() && m_pValue->ToBoolean() ? RESULT_OK : RESULT_FALSE; }

Result CArgumentImpl::ToString(const char** text, size_t* length) {
  if (!text)
    return RESULT_NULL_POINTER;
  // Even on failure the caller gets an empty string and a zero length, so both can be read without
  // a null test.
  if (!m_pValue->IsString()) {
    *text = "";
    if (length)
      *length = 0;
    return RESULT_INVALID_STATE;
  }
  *text = m_pValue->ToString(length);
  return RESULT_OK;
}

Result CArgumentImpl::ToObject(IBaseObject** out, IReflectedClass* type) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  ReflectedClass* pClass = nullptr;
  // A type that was given but cannot be resolved is an error. Treating it as no type would drop
  // the caller's filter.
  if (type && !(pClass = CReflectedClassImpl::ToClass(type)))
    return RESULT_NULL_POINTER;
  CBaseObject* pObject = m_pValue->IsObject() ? m_pValue->ToObject() : nullptr;
  // Without a type any object will do; with one, the object must be an instance of it.
  if (!pObject || (pClass && !pObject->IsInstanceOf(pClass)))
    return RESULT_NOT_FOUND;
  *out = CBaseObjectImpl::Wrap(pObject);
  return RESULT_OK;
}

Result CArgumentImpl::ToVector2D(float& x, float& y) {
  CVector2D value;
  // Testing the type first keeps other values from being converted. x and y are written only on
  // success.
  if (!m_pValue->IsVector2D() || !m_pValue->ToVector2D(value))
    return RESULT_INVALID_STATE;
  x = value.x;
  y = value.y;
  return RESULT_OK;
}

Result CArgumentImpl::ToVector3D(float& x, float& y, float& z) {
  CVector3D value;
  if (!m_pValue->IsVector3D() || !m_pValue->ToVector3D(value))
    return RESULT_INVALID_STATE;
  x = value.x;
  y = value.y;
  z = value.z;
  return RESULT_OK;
}

Result CArgumentImpl::ToVector4D(float&, float&, float&, float&) { return RESULT_NOT_SUPPORTED; }

Result CArgumentImpl::ToMatrix4x4(float* m16) {
  if (!m16)
    return RESULT_NULL_POINTER;
  CMatrix4x4 value;
  if (!m_pValue->IsMatrix4x4() || !m_pValue->ToMatrix4x4(value))
    return RESULT_INVALID_STATE;
  // m16 must have room for 16 floats, copied in the order in which the matrix holds them in
  // memory.
  std::memcpy(m16, &value.m[0][0], sizeof(float) * 16);
  return RESULT_OK;
}

Result CArgumentImpl::ToInt32(int32_t& out) { return ToNumberResult(m_pValue.Get(), out); }
Result CArgumentImpl::ToUInt32(uint32_t& out) { return ToNumberResult(m_pValue.Get(), out); }
Result CArgumentImpl::ToInt64(int64_t& out) { return ToNumberResult(m_pValue.Get(), out); }
Result CArgumentImpl::ToUInt64(uint64_t& out) { return ToNumberResult(m_pValue.Get(), out); }
Result CArgumentImpl::ToSingle(float& out) { return ToNumberResult(m_pValue.Get(), out); }
Result CArgumentImpl::ToDouble(double& out) { return ToNumberResult(m_pValue.Get(), out); }

Result CArgumentImpl::ToFunction(IFunction** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  CFunction* pFunction = m_pValue->IsFunction() ? m_pValue->ToFunction() : nullptr;
  if (!pFunction)
    return RESULT_INVALID_STATE;
  *out = CBaseObjectImpl::Wrap(pFunction);
  return RESULT_OK;
}

Result CArgumentImpl::ToStream(IStream** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  CBaseObject* pObject = m_pValue->IsObject() ? m_pValue->ToObject() : nullptr;
  // The cast of a null pointer is null, so values that are not objects fail here as well.
  if (!dynamic_cast<CStreamObject*>(pObject))
    return RESULT_INVALID_STATE;
  *out = CBaseObjectImpl::Wrap(pObject);
  return RESULT_OK;
}

// ---- IArray and IDictionary ----

size_t CArgumentImpl::GetCount() {
  if (CArgumentArray* pArray = AsArray())
    return pArray->GetCount();
  if (CArgumentMap* pMap = AsMap())
    return pMap->GetCount();
  return 0;
}

Result CArgumentImpl::GetAt(size_t index, IArgument** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  CArgumentArray* pArray = AsArray();
  // A value that is not an array is treated like an index without an element, and both give
  // RESULT_OUT_OF_RANGE.
  CArgument* pElement = pArray ? pArray->Get(index) : nullptr;
  if (!pElement)
    return RESULT_OUT_OF_RANGE;
  *out = Wrap(pElement);
  return RESULT_OK;
}

Result CArgumentImpl::Clear() {
  if (CArgumentArray* pArray = AsArray())
    pArray->Clear();
  else if (CArgumentMap* pMap = AsMap())
    pMap->Clear();
  return RESULT_OK;
}

Result CArgumentImpl::Resize(size_t n) {
  // Only capacity is set aside, and the container is empty afterwards. The cap keeps a huge n from
  // causing a huge allocation: 1000000 reserves 65536.
  const size_t reserve = std::min(n, MAX_RESERVE);
  if (CArgumentArray* pArray = AsArray()) {
    pArray->Clear();
    pArray->m_Elements.reserve(reserve);
  } else if (CArgumentMap* pMap = AsMap()) {
    pMap->Clear();
    pMap->m_Map.reserve(reserve);
  }
  return RESULT_OK;
}

Result CArgumentImpl::Insert(IArgument* value) {
  CArgument* pValue = ToValue(value);
  CArgumentArray* pArray = AsArray();
  if (!pValue || !pArray)
    return RESULT_NULL_POINTER;
  pArray->Add(pValue);
  return RESULT_OK;
}

Result CArgumentImpl::Move(IArray* destination) {
  CArgumentArray* pDestination = ToArray(destination);
  CArgumentArray* pArray = AsArray();
  if (!pDestination || !pArray)
    return RESULT_NULL_POINTER;
  // Moving an array onto itself does nothing and still succeeds.
  if (pDestination != pArray)
    pArray->Move(pDestination);
  return RESULT_OK;
}

Result CArgumentImpl::Remove(const char* key) {
  CArgumentMap* pMap = AsMap();
  if (!key || !pMap)
    return RESULT_NULL_POINTER;
  return pMap->Remove(key) ? RESULT_OK : RESULT_NOT_FOUND;
}

Result CArgumentImpl::Get(const char* key, IArgument** out) {
  CArgumentMap* pMap = AsMap();
  if (!key || !out || !pMap)
    return RESULT_NULL_POINTER;
  CArgument* pValue = pMap->Get(key);
  if (!pValue)
    return RESULT_NOT_FOUND;
  *out = Wrap(pValue);
  return RESULT_OK;
}

Result CArgumentImpl::Set(const char* key, IArgument* value) {
  CArgumentMap* pMap = AsMap();
  CArgument* pValue = ToValue(value);
  if (!key || !pMap || !pValue)
    return RESULT_NULL_POINTER;
  // Storing the same value under its key again changes nothing, so the search through its contents
  // can be skipped.
  if (pMap->Get(key) == pValue)
    return RESULT_OK;
  // Stored values are shared, not copied: a map must never end up inside itself.
  if (Holds(pValue, pMap))
    return RESULT_REFUSED;
  // ToValue only lent the pointer, so the map's entry gets a reference of its own. This comes
  // after the refusal above, which would otherwise leave an extra reference behind.
  pValue->AddRef();
  pMap->Set(key, pValue);
  return RESULT_OK;
}

}  // namespace Corvel3D::Interfaces
