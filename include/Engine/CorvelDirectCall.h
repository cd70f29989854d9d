#pragma once
// The direct entry of a native whose parameters are plain numbers and booleans.
// A script host that has such a native reads the arguments itself into fixed
// slots and calls the direct entry: no call state, no argument or result values.
// The generic entry (CNativeState) stays the one place of conversions and errors:
// a host takes the direct entry only for values the generic entry accepts as
// they are (a number for a number, an integer that fits for an integer, a
// boolean for a boolean, exactly as many as the native takes), and a direct
// entry may decline (return false) before it has any effect, for example for
// a receiver of the wrong class; the host then makes the generic call, which
// decides the case and reports any error.

#include <cstdint>
#include <type_traits>

namespace Corvel3D {

class CBaseObject;
class CNativeState;

// What a host reads for one parameter.
enum class eDirectType : uint8_t {
  NUMBER,   // any number, as a double (whole numbers only while they fit an integer value)
  INTEGER,  // a whole number that fits an integer value
  BOOLEAN,  // a boolean
};

union uDirectValue {
  double m_dNumber;
  int32_t m_iInteger;
  bool m_bBoolean;
};

enum class eDirectResult : uint8_t { NONE, NUMBER, INTEGER, BOOLEAN };

struct tDirectCall {
  static constexpr int MAX_ARGUMENTS = 8;

  void Return(double value) {
    m_Result = eDirectResult::NUMBER;
    m_Value.m_dNumber = value;
  }
  void Return(float value) { Return(static_cast<double>(value)); }
  void Return(int32_t value) {
    m_Result = eDirectResult::INTEGER;
    m_Value.m_iInteger = value;
  }
  void Return(bool value) {
    m_Result = eDirectResult::BOOLEAN;
    m_Value.m_bBoolean = value;
  }

  CBaseObject* m_pThis = nullptr;  // the receiver the script gave, unchecked; null for none
  uDirectValue m_rgArguments[MAX_ARGUMENTS];
  eDirectResult m_Result = eDirectResult::NONE;
  uDirectValue m_Value;
};

// True when the native ran; false to have the generic entry make the call.
using DirectCallback = bool (*)(tDirectCall& call, void* pUserData);

// The parameters of a direct entry, after the receiver.
struct tDirectPlan {
  uint8_t m_Count = 0;
  eDirectType m_rgTypes[tDirectCall::MAX_ARGUMENTS] = {};
};

// The one shape of every generic native entry: true on success, false after CNativeState::Error.
using NativeCallback = bool (*)(CNativeState* pState, int argc, void* pUserData);

// A native's entries: the generic one, and a direct one with its plan where the
// native has one. Made from a plain native callback wherever one is expected.
struct tNative {
  template <class F>
  requires std::is_convertible_v<F, NativeCallback>
  constexpr tNative(F generic) : m_pGeneric(generic) {}
  constexpr tNative(NativeCallback generic, DirectCallback direct, const tDirectPlan* pPlan)
      : m_pGeneric(generic), m_pDirect(direct), m_pPlan(pPlan) {}

  NativeCallback m_pGeneric = nullptr;
  DirectCallback m_pDirect = nullptr;
  const tDirectPlan* m_pPlan = nullptr;
};

// The C++ parameter and result types a direct entry can take and give.
template <class T>
inline constexpr bool IS_DIRECT_ARGUMENT =
    std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, double>;
// Narrow whole numbers return as integers, as the generic return does.
template <class T>
constexpr bool IsDirectResult() {
  if constexpr (std::is_void_v<T>)
    return true;
  else
    return IS_DIRECT_ARGUMENT<T> || (std::is_integral_v<T> && sizeof(T) < sizeof(int32_t));
}
template <class T>
inline constexpr bool IS_DIRECT_RESULT = IsDirectResult<T>();

template <class T>
constexpr eDirectType DirectTypeOf() {
  if constexpr (std::is_same_v<T, bool>)
    return eDirectType::BOOLEAN;
  else if constexpr (std::is_integral_v<T>)
    return eDirectType::INTEGER;
  else
    return eDirectType::NUMBER;
}

template <class... TArguments>
inline constexpr tDirectPlan DIRECT_PLAN = {static_cast<uint8_t>(sizeof...(TArguments)),
                                            {DirectTypeOf<TArguments>()...}};

// A slot read as the parameter type of its plan entry.
template <class T>
T DirectArgument(const uDirectValue& value) {
  if constexpr (std::is_same_v<T, bool>)
    return value.m_bBoolean;
  else if constexpr (std::is_same_v<T, int32_t>)
    return value.m_iInteger;
  else
    return static_cast<T>(value.m_dNumber);
}

template <class T>
void DirectReturn(tDirectCall& call, T value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
    call.Return(static_cast<int32_t>(value));
  else
    call.Return(value);
}

}  // namespace Corvel3D
