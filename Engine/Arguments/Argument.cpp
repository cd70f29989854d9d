// The base value (null, undefined, payload-less script references) and the
// conversions every value offers.

#include <cmath>
#include <limits>

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

namespace {

bool HasNoPayload(uint8_t type) {
  switch (type) {
    case ARGUMENT_NIL:
    case ARGUMENT_UNDEFINED:
    case ARGUMENT_LUAREF:
    case ARGUMENT_JSVALUE:
    case ARGUMENT_FUNCTION:
    case ARGUMENT_SQREF: return true;
    default: return false;
  }
}

// Truncates toward zero and saturates, so out-of-range values never invoke
// undefined conversions. NaN gives 0.
template <class Integer>
Integer FloatToInteger(double value) {
  if (std::isnan(value))
    return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Integer>::min());
  // 2^bits (or 2^(bits-1)) is exactly representable; the maximum itself may not be.
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;
  if (value <= lo)
    return std::numeric_limits<Integer>::min();
  if (value >= hiExclusive)
    return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

template <>
uint64_t FloatToInteger<uint64_t>(double value) {
  constexpr double two63 = 9223372036854775808.0;
  if (std::isnan(value))
    return 0;
  if (value >= two63) {
    // Above 2^63: subtract it before the conversion and add it back.
    if (value >= two63 * 2.0)
      return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(static_cast<int64_t>(value - two63)) + (uint64_t{1} << 63);
  }
  // Negative values wrap as their signed counterpart does.
  return static_cast<uint64_t>(FloatToInteger<int64_t>(value));
}

// Like an integer -1 converted to uint32: negative values wrap.
template <>
uint32_t FloatToInteger<uint32_t>(double value) {
  return static_cast<uint32_t>(FloatToInteger<int64_t>(value));
}

// Every number as (is-floating, integer value, floating value).
struct NumberValue {
  bool isFloating;
  int64_t integer;
  double floating;
};

bool GetNumber(const CArgument& value, NumberValue& out) {
  switch (value.m_Type) {
    case ARGUMENT_INTEGER: out = {false, static_cast<const CArgumentInteger&>(value).m_iValue, 0.0}; return true;
    case ARGUMENT_LONGINTEGER:
      out = {false, static_cast<const CArgumentLongInteger&>(value).m_iValue, 0.0};
      return true;
    case ARGUMENT_FLOAT: out = {true, 0, static_cast<const CArgumentFloat&>(value).m_fValue}; return true;
    case ARGUMENT_DOUBLE: out = {true, 0, static_cast<const CArgumentDouble&>(value).m_dValue}; return true;
    default: return false;
  }
}

template <class Integer>
bool ToInteger(const CArgument& value, Integer& out) {
  NumberValue number;
  if (!CORVEL_ASSERT(GetNumber(value, number)))
    return false;
  out = number.isFloating ? FloatToInteger<Integer>(number.floating) : static_cast<Integer>(number.integer);
  return true;
}

}  // namespace

bool CArgument::Read(Stream*) { return HasNoPayload(m_Type); }

bool CArgument::GetSize(size_t& out) const {
  out = 0;
  return HasNoPayload(m_Type);
}

bool CArgument::Write(Stream*) const { return HasNoPayload(m_Type); }

CArgument* CArgument::Clone() const {
  if (m_Type == ARGUMENT_NIL || m_Type == ARGUMENT_UNDEFINED)
    return new CArgument(m_Type);
  return nullptr;
}

bool CArgument::ToNumber(int32_t& out) const { return ToInteger(*this, out); }
bool CArgument::ToNumber(uint32_t& out) const { return ToInteger(*this, out); }
bool CArgument::ToNumber(int64_t& out) const { return ToInteger(*this, out); }
bool CArgument::ToNumber(uint64_t& out) const { return ToInteger(*this, out); }

bool CArgument::ToNumber(float& out) const {
  NumberValue number;
  if (!CORVEL_ASSERT(GetNumber(*this, number)))
    return false;
  out = number.isFloating ? static_cast<float>(number.floating) : static_cast<float>(number.integer);
  return true;
}

bool CArgument::ToNumber(double& out) const {
  NumberValue number;
  if (!CORVEL_ASSERT(GetNumber(*this, number)))
    return false;
  out = number.isFloating ? number.floating : static_cast<double>(number.integer);
  return true;
}

bool CArgument::ToBoolean() const {
  if (!CORVEL_ASSERT(IsBoolean()))
    return false;
  return static_cast<const CArgumentBoolean*>(this)->m_bValue;
}

const char* CArgument::ToString(size_t* pLength) const {
  if (pLength)
    *pLength = 0;
  if (!CORVEL_ASSERT(IsString()))
    return "";
  const auto* pString = static_cast<const CArgumentString*>(this);
  if (pLength)
    *pLength = pString->m_String.size();
  return pString->m_String.c_str();
}

std::string_view CArgument::ToStringView() const {
  size_t length;
  const char* text = ToString(&length);
  return {text, length};
}

bool CArgument::ToVector2D(CVector2D& out) const {
  if (!CORVEL_ASSERT(IsVector2D()))
    return false;
  out = static_cast<const CArgumentVector2D*>(this)->m_Value;
  return true;
}

bool CArgument::ToVector3D(CVector3D& out) const {
  if (!CORVEL_ASSERT(IsVector3D()))
    return false;
  out = static_cast<const CArgumentVector3D*>(this)->m_Value;
  return true;
}

bool CArgument::ToMatrix4x4(CMatrix4x4& out) const {
  if (!CORVEL_ASSERT(IsMatrix4x4()))
    return false;
  out = static_cast<const CArgumentMatrix4x4*>(this)->m_Value;
  return true;
}

CFunction* CArgument::ToFunction() const {
  if (!CORVEL_ASSERT(IsFunction()))
    return nullptr;
  return static_cast<const CArgumentFunction*>(this)->m_pFunction.Get();
}

CBaseObject* CArgument::ToObject() const {
  if (!CORVEL_ASSERT(IsObject()))
    return nullptr;
  return static_cast<const CArgumentObject*>(this)->m_pObject.Get();
}

CBaseObject* CArgument::ToObject(ReflectedClass* pInstanceClass) const {
  if (!CORVEL_ASSERT(IsObject()) || !CORVEL_ASSERT(pInstanceClass))
    return nullptr;
  CBaseObject* pObject = static_cast<const CArgumentObject*>(this)->m_pObject.Get();
  if (!CORVEL_ASSERT(pObject))
    return nullptr;
  return pObject->IsInstanceOf(pInstanceClass) ? pObject : nullptr;
}

}  // namespace Corvel3D
