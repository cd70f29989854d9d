#pragma once
// Natives declared by their C++ parameter types: the arguments are checked as
// the types they are read into, the signature string comes from the same
// types, and a native of plain numbers and booleans also gets a direct entry
// (CorvelDirectCall.h), so that what the documentation shows, what the generic
// call checks and what the direct call reads are one fact.

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Engine/CorvelDirectCall.h"
#include "Engine/CorvelMath.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"

namespace Corvel3D {

// An argument checked as the C++ type it is read into.
inline bool CheckArgument(CNativeState* pState, int index, bool& value) { return pState->CheckBoolean(index, value); }
template <class T>
requires std::is_arithmetic_v<T>
bool CheckArgument(CNativeState* pState, int index, T& value) { return pState->CheckNumber(index, value); }
inline bool CheckArgument(CNativeState* pState, int index, CVector3D& value) {
  return pState->CheckVector3D(index, value);
}
inline bool CheckArgument(CNativeState* pState, int index, CMatrix4x4& value) {
  return pState->CheckMatrix4x4(index, value);
}

// The arguments in order, each checked as the C++ type it is read into; stops at the first
// that fails (its error stands).
template <class... TArguments>
bool CheckArguments(CNativeState* pState, std::tuple<TArguments...>& arguments) {
  return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    return (CheckArgument(pState, static_cast<int>(Index), std::get<Index>(arguments)) && ...);
  }
  (std::index_sequence_for<TArguments...>{});
}

// The signature character of a parameter read as T (see the reflection's signature strings).
template <class T>
constexpr char SignatureCharacter() {
  if constexpr (std::is_same_v<T, bool>)
    return 'b';
  else if constexpr (std::is_integral_v<T>)
    return 'i';
  else if constexpr (std::is_floating_point_v<T>)
    return 'f';
  else {
    static_assert(std::is_same_v<T, CVector3D>, "no signature character for this parameter type");
    return 'v';
  }
}

// Whether a native of these parameters and this result has a direct entry.
template <class TResult, class... TArguments>
inline constexpr bool HAS_DIRECT_ENTRY = IS_DIRECT_RESULT<TResult> && (IS_DIRECT_ARGUMENT<TArguments> && ...) &&
                                         sizeof...(TArguments) <= tDirectCall::MAX_ARGUMENTS;

// Calls fn with the direct call's slots read as TArguments and keeps its result.
template <class... TArguments, class TFunction>
void RunDirect(tDirectCall& call, TFunction&& fn) {
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    using TResult = decltype(fn(DirectArgument<TArguments>(call.m_rgArguments[Index])...));
    if constexpr (std::is_void_v<TResult>)
      fn(DirectArgument<TArguments>(call.m_rgArguments[Index])...);
    else
      DirectReturn(call, fn(DirectArgument<TArguments>(call.m_rgArguments[Index])...));
  }
  (std::index_sequence_for<TArguments...>{});
}

// The generic return of a scalar, as the direct one gives it.
template <class T>
void ReturnScalar(CNativeState* pState, T value) {
  if constexpr (std::is_same_v<T, bool>)
    pState->m_RVal.AddBoolean(value);
  else if constexpr (std::is_integral_v<T>)
    pState->m_RVal.AddNumber(static_cast<int32_t>(value));
  else
    pState->m_RVal.AddNumber(value);
}

// A namespace function of plain numbers and booleans, returning nothing or one of them:
// Register(pNamespace, "name") files it with its signature and both entries.
template <auto Function>
struct tTypedFunction;

template <class TResult, class... TArguments, TResult (*Function)(TArguments...)>
struct tTypedFunction<Function> {
  static_assert(HAS_DIRECT_ENTRY<TResult, TArguments...>, "a typed function takes and gives plain scalars");

  static bool Generic(CNativeState* pState, int, void*) {
    std::tuple<std::remove_cvref_t<TArguments>...> arguments{};
    if (!CheckArguments(pState, arguments))
      return false;
    if constexpr (std::is_void_v<TResult>)
      std::apply(Function, arguments);
    else
      ReturnScalar(pState, std::apply(Function, arguments));
    return true;
  }
  static bool Direct(tDirectCall& call, void*) {
    RunDirect<std::remove_cvref_t<TArguments>...>(call, Function);
    return true;
  }

  static constexpr std::array<char, sizeof...(TArguments) + 1> SIGNATURE = {
      SignatureCharacter<std::remove_cvref_t<TArguments>>()..., '\0'};
  static constexpr tNative NATIVE = {&Generic, &Direct, &DIRECT_PLAN<std::remove_cvref_t<TArguments>...>};

  static ReflectedFunction* Register(ReflectedNamespace* pNamespace, const char* name) {
    return pNamespace->RegisterFunction(name, SIGNATURE.data(), NATIVE);
  }
};

}  // namespace Corvel3D
