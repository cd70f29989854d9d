#pragma once
// Helpers shared by the native functions of the game server's script API.

#include "Server/ScriptAPI/ScriptAPI.h"

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelTypedNative.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

class CGameClient;
class CNetMachine;

namespace ScriptAPI {
using Corvel3D::CheckArgument;
using Corvel3D::CheckArguments;
using Corvel3D::CNativeState;
using Corvel3D::ReflectedClass;
using Corvel3D::ReflectedNamespace;

// Argument type codes of property values.
enum ePropertyType : std::uint8_t {
  PROPERTY_BOOL = 1,
  PROPERTY_STRING = 2,
  PROPERTY_INTEGER = 4,
  PROPERTY_NUMBER = 5,
  PROPERTY_OBJECT = 7,
  PROPERTY_VECTOR = 9,
  PROPERTY_MATRIX = 11,
  PROPERTY_LONG = 15,
  PROPERTY_ARRAY = 17,
};

inline tScriptAPI* API(void* pUserData) { return static_cast<tScriptAPI*>(pUserData); }

// The game server, or an error when it does not exist yet.
CGameServer* RequireGame(CNativeState* pState, void* pUserData);
// The game server's manager, or an error.
ZIDARovodoManager* RequireManager(CNativeState* pState, void* pUserData);

// The receiver as an instance of the class (the class's native type is T).
template <class T>
T* This(CNativeState* pState, ReflectedClass* pClass) {
  return pState->GetThisValue<T>(pClass);
}

// A required client argument.
CNetMachine* CheckClient(CNativeState* pState, void* pUserData, int index, bool nullable = false);
// A required element argument of the class.
CNetObject* CheckElement(CNativeState* pState, ReflectedClass* pClass, int index, bool nullable = false);

// An optional argument: true (value untouched) when absent, else the check's result.
template <class T>
bool OptionalNumber(CNativeState* pState, int argc, int index, T& value) {
  return argc <= index || pState->CheckNumber(index, value);
}
bool OptionalBoolean(CNativeState* pState, int argc, int index, bool& value);

// A native's return value, appended by the C++ type the script sees.
inline void Return(CNativeState* pState, bool value) { pState->m_RVal.AddBoolean(value); }
inline void Return(CNativeState* pState, std::string_view value) { pState->m_RVal.AddString(value); }
inline void Return(CNativeState* pState, const char* value) { pState->m_RVal.AddString(value); }
inline void Return(CNativeState* pState, std::int32_t value) { pState->m_RVal.AddNumber(value); }
inline void Return(CNativeState* pState, std::int64_t value) { pState->m_RVal.AddNumber(value); }
inline void Return(CNativeState* pState, float value) { pState->m_RVal.AddNumber(value); }
inline void Return(CNativeState* pState, double value) { pState->m_RVal.AddNumber(value); }
inline void Return(CNativeState* pState, const Corvel3D::CVector3D& value) { pState->m_RVal.AddVector3D(value); }
inline void Return(CNativeState* pState, const Corvel3D::CMatrix4x4& value) { pState->m_RVal.AddMatrix4x4(value); }
// An engine object (null: a null value); the type must be complete, so that a
// pointer never falls back to the boolean overload.
template <class T>
requires std::is_base_of_v<Corvel3D::CBaseObject, T>
void Return(CNativeState* pState, T* pObject) { pState->m_RVal.AddObject(pObject); }

// Returns what a member of the subject holds (a field, an accessor, or a small function of
// the subject), as TScript when given (a narrow integer or an enumeration widened), else as is.
template <class TScript, auto Member, class TSubject>
void ReturnMember(CNativeState* pState, TSubject& subject) {
  if constexpr (std::is_void_v<TScript>)
    Return(pState, std::invoke(Member, subject));
  else
    Return(pState, static_cast<TScript>(std::invoke(Member, subject)));
}

// The type a one-argument accessor (a setter) takes.
template <class TSetter>
struct tSetterArgument;
template <class TClass, class TArgument>
struct tSetterArgument<void (TClass::*)(TArgument)> {
  using type = std::remove_cvref_t<TArgument>;
};

// The arguments a member function takes, as the values they are read into.
template <class TMethod>
struct tMethodArguments;
template <class TClass, class TResult, class... TArguments>
struct tMethodArguments<TResult (TClass::*)(TArguments...)> {
  using type = std::tuple<std::remove_cvref_t<TArguments>...>;
};
template <class TClass, class TResult, class... TArguments>
struct tMethodArguments<TResult (TClass::*)(TArguments...) const> {
  using type = std::tuple<std::remove_cvref_t<TArguments>...>;
};

// A property of the receiver, an instance of the script class API->*Class whose
// native type is T: the getter returns a field or accessor (widened to TScript when
// given); the setter checks its argument as TValue and assigns the field or calls
// the accessor with it.
template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TScript = void>
bool GetProperty(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  if (pThis == nullptr)
    return false;
  ReturnMember<TScript, Member>(pState, *pThis);
  return true;
}

// Assigns the field, or calls the accessor with the value.
template <auto Member, class TSubject, class TValue>
void StoreMember(TSubject& subject, const TValue& value) {
  if constexpr (std::is_member_object_pointer_v<decltype(Member)>)
    subject.*Member = value;
  else
    std::invoke(Member, subject, value);
}

template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TValue>
bool SetProperty(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  TValue value{};
  if (pThis == nullptr || !CheckArgument(pState, 0, value))
    return false;
  StoreMember<Member>(*pThis, value);
  return true;
}

// The direct entries of the same properties (see CorvelDirectCall.h): the receiver is
// checked as the generic call checks it, and a wrong one is left to the generic call.
template <class T, ReflectedClass* tScriptAPI::*Class>
T* DirectThis(const Corvel3D::tDirectCall& call, void* pUserData) {
  Corvel3D::CBaseObject* pThis = call.m_pThis;
  ReflectedClass* pClass = API(pUserData)->*Class;
  return pThis != nullptr && (pClass == nullptr || pThis->IsInstanceOf(pClass)) ? static_cast<T*>(pThis) : nullptr;
}

// What a getter returns to the script.
template <class T, auto Member, class TScript>
using tMemberResult = std::conditional_t<std::is_void_v<TScript>,
                                         std::remove_cvref_t<std::invoke_result_t<decltype(Member), T&>>, TScript>;

template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TScript>
bool GetPropertyDirect(Corvel3D::tDirectCall& call, void* pUserData) {
  T* pThis = DirectThis<T, Class>(call, pUserData);
  if (pThis == nullptr)
    return false;
  Corvel3D::DirectReturn(call, static_cast<tMemberResult<T, Member, TScript>>(std::invoke(Member, *pThis)));
  return true;
}

template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TValue>
bool SetPropertyDirect(Corvel3D::tDirectCall& call, void* pUserData) {
  T* pThis = DirectThis<T, Class>(call, pUserData);
  if (pThis == nullptr)
    return false;
  StoreMember<Member>(*pThis, Corvel3D::DirectArgument<TValue>(call.m_rgArguments[0]));
  return true;
}

// The script class the API record holds in Member (for an object argument's check).
template <ReflectedClass* tScriptAPI::*Member>
ReflectedClass* ScriptClass(void* pUserData) {
  return API(pUserData)->*Member;
}

// A property whose value is an instance of the script class ArgumentClass(user data) or null,
// handed to the setter as the pointer type it takes.
template <class T, ReflectedClass* tScriptAPI::*Class, auto Setter, ReflectedClass* (*ArgumentClass)(void*)>
bool SetObjectProperty(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  Corvel3D::CBaseObject* pObject = nullptr;
  if (pThis == nullptr || !pState->CheckClass(ArgumentClass(pUserData), 0, true, &pObject))
    return false;
  std::invoke(Setter, *pThis, static_cast<typename tSetterArgument<decltype(Setter)>::type>(pObject));
  return true;
}

// A method of the receiver (an instance of API->*Class whose native type is T): its
// arguments are checked as the types the member function takes, and what it returns (if
// anything) is the script's result.
template <class T, ReflectedClass* tScriptAPI::*Class, auto Method>
bool CallMethod(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  typename tMethodArguments<decltype(Method)>::type arguments{};
  if (pThis == nullptr || !CheckArguments(pState, arguments))
    return false;
  auto call = [&](auto&... values) { return std::invoke(Method, *pThis, values...); };
  if constexpr (std::is_void_v<decltype(std::apply(call, arguments))>)
    std::apply(call, arguments);
  else
    Return(pState, std::apply(call, arguments));
  return true;
}

template <class T, ReflectedClass* tScriptAPI::*Class, auto Method, class... TArguments>
bool CallMethodDirect(Corvel3D::tDirectCall& call, void* pUserData) {
  T* pThis = DirectThis<T, Class>(call, pUserData);
  if (pThis == nullptr)
    return false;
  Corvel3D::RunDirect<TArguments...>(call,
                                     [pThis](TArguments... values) { return std::invoke(Method, *pThis, values...); });
  return true;
}

// The generic entry, with the direct one where the member's types allow it.
template <class T, ReflectedClass* tScriptAPI::*Class, auto Method, class... TArguments>
constexpr Corvel3D::tNative MethodNative(const std::tuple<TArguments...>*) {
  using TResult = std::invoke_result_t<decltype(Method), T&, TArguments...>;
  if constexpr (Corvel3D::HAS_DIRECT_ENTRY<TResult, TArguments...>)
    return {&CallMethod<T, Class, Method>, &CallMethodDirect<T, Class, Method, TArguments...>,
            &Corvel3D::DIRECT_PLAN<TArguments...>};
  else
    return &CallMethod<T, Class, Method>;
}

template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TScript>
constexpr Corvel3D::tNative GetterNative() {
  if constexpr (Corvel3D::HAS_DIRECT_ENTRY<tMemberResult<T, Member, TScript>>)
    return {&GetProperty<T, Class, Member, TScript>, &GetPropertyDirect<T, Class, Member, TScript>,
            &Corvel3D::DIRECT_PLAN<>};
  else
    return &GetProperty<T, Class, Member, TScript>;
}

template <class T, ReflectedClass* tScriptAPI::*Class, auto Member, class TValue>
constexpr Corvel3D::tNative SetterNative() {
  if constexpr (Corvel3D::HAS_DIRECT_ENTRY<void, TValue>)
    return {&SetProperty<T, Class, Member, TValue>, &SetPropertyDirect<T, Class, Member, TValue>,
            &Corvel3D::DIRECT_PLAN<TValue>};
  else
    return &SetProperty<T, Class, Member, TValue>;
}

// The signature string of a method taking these parameters: the receiver, then one
// character each.
template <class... TArguments>
constexpr std::array<char, sizeof...(TArguments) + 2> MethodSignature(const std::tuple<TArguments...>*) {
  return {'t', Corvel3D::SignatureCharacter<TArguments>()..., '\0'};
}

// The bound members of one script class (API->*Class, native type T), each declared in
// one line: Get<&T::m_Field> or Get<&T::GetValue, TScript>, Set<&T::SetValue, TValue>,
// SetObject<&T::SetObject, &ScriptClass<...>>, Call<&T::Method>. RegisterMethod registers Call<&T::Method> under a signature made from
// the member function's own parameters, so that what the documentation shows is what the
// call checks.
template <class T, ReflectedClass* tScriptAPI::*Class>
struct tBoundMembers {
  template <auto Member, class TScript = void>
  static constexpr Corvel3D::tNative Get = GetterNative<T, Class, Member, TScript>();
  template <auto Member, class TValue>
  static constexpr Corvel3D::tNative Set = SetterNative<T, Class, Member, TValue>();
  template <auto Setter, ReflectedClass* (*ArgumentClass)(void*)>
  static constexpr auto SetObject = &SetObjectProperty<T, Class, Setter, ArgumentClass>;
  template <auto Method>
  static constexpr Corvel3D::tNative Call =
      MethodNative<T, Class, Method>(static_cast<const typename tMethodArguments<decltype(Method)>::type*>(nullptr));
  template <auto Method>
  static constexpr auto
      Signature = MethodSignature(static_cast<const typename tMethodArguments<decltype(Method)>::type*>(nullptr));

  template <auto Method>
  static Corvel3D::ReflectedFunction* RegisterMethod(ReflectedClass* pClass, const char* name, tScriptAPI* pAPI) {
    return pClass->RegisterFunction(name, Signature<Method>.data(), Call<Method>, pAPI);
  }
};

// The values a script stores on a receiver of class API->*Class (a client or an element,
// native type T) under text keys.
template <class T, ReflectedClass* tScriptAPI::*Class>
bool GetData(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  size_t length = 0;
  const char* key = pThis != nullptr ? pState->CheckString(0, &length) : nullptr;
  if (key == nullptr)
    return false;
  if (Corvel3D::CArgument* pValue = pThis->GetData(std::string_view(key, length)))
    pState->m_RVal.Add(pValue);
  return true;
}

// Stores the second argument under the key; sync (default true) also stores it on every
// game client.
template <class T, ReflectedClass* tScriptAPI::*Class>
bool SetData(CNativeState* pState, int argc, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  const char* key = pThis != nullptr ? pState->CheckString(0) : nullptr;
  bool sync = true;
  if (key == nullptr || !OptionalBoolean(pState, argc, 2, sync))
    return false;
  if (!pThis->SetData(key, pState->GetArgument(1), sync))
    return pState->Error("data is not storable");
  pState->m_RVal.AddBoolean(true);
  return true;
}

template <class T, ReflectedClass* tScriptAPI::*Class>
bool RemoveData(CNativeState* pState, int, void* pUserData) {
  T* pThis = This<T>(pState, API(pUserData)->*Class);
  const char* key = pThis != nullptr ? pState->CheckString(0) : nullptr;
  if (key == nullptr)
    return false;
  pThis->RemoveData(key);
  return true;
}

// Returns an array of the manager's registered elements of the type (or derived from it).
void ReturnElementsOfType(CNativeState* pState, ZIDARovodoManager& manager, std::int32_t type);

// A colour argument: any integer, taken modulo 2^32 (scripts pass colours signed or not).
bool CheckColour(CNativeState* pState, int index, std::uint32_t& colour);

// Registration of each subject, in the order the API is built.
void RegisterClientClass(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterClientFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterClientGameMembers(tScriptAPI* pAPI);
void RegisterElementClass(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterElementFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterMessageFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterServerNamespace(tScriptAPI* pAPI, ReflectedNamespace* pServer);
void RegisterServerGameProperties(tScriptAPI* pAPI, ReflectedNamespace* pServer);
void RegisterEntityMembers(tScriptAPI* pAPI);
void RegisterVehicleMembers(tScriptAPI* pAPI);
void RegisterCreatorFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal, ReflectedNamespace* pGame);
void RegisterElementListFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal);
void RegisterWorldFunctions(tScriptAPI* pAPI, ReflectedNamespace* pGlobal, ReflectedNamespace* pGame);
}  // namespace ScriptAPI
