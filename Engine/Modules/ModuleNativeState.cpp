// Calls into module code: the native call state a module callback sees, the
// adapter through which the reflection runs module callbacks, and function
// values whose body is a module callback.

#include "Engine/Modules/ModuleWrappers.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace Corvel3D::Interfaces {

namespace {

using CStreamObject = CObjectValue<Strong<Stream>>;

// Module indexes are size_t; the state's are int. Anything past INT_MAX is absent anyway.
int ToIndex(size_t index) { return index < static_cast<size_t>(INT_MAX) ? static_cast<int>(index) : INT_MAX - 1; }

}  // namespace

void* CNativeStateImpl::Query(const tUUID& id) { return id == ID_NativeState ? Give<INativeState>() : nullptr; }

// Expands the module's format into a fixed buffer, cutting longer text to fit, terminator
// included. The call then fails even if the callback returns true.
Result CNativeStateImpl::SetError(const char* format, ...) {
  if (!format)
    return RESULT_NULL_POINTER;
  char buffer[NATIVE_ERROR_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // The expanded text must not serve as a format again: an argument such as "50%d" is now part of
  // the buffer, and its percent sign would ask for a value that is not there.
  m_pState->Error("%s", buffer);
  return RESULT_OK;
}

Result CNativeStateImpl::GetArgument(size_t index, IArgument** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  // ToIndex keeps huge indexes from wrapping: 3000000000 becomes 2147483646, which is simply
  // absent, while a bare cast to a 32-bit int would give -1294967296.
  CArgument* pArgument = m_pState->GetArgument(ToIndex(index));
  if (!pArgument)
    return RESULT_OUT_OF_RANGE;
  *out = CArgumentImpl::Wrap(pArgument);
  return RESULT_OK;
}

// Indexes in this family count from zero. The numeric checks share CheckNumber, where the type of
// out selects the number type that is read.
bool CNativeStateImpl::CheckBoolean(size_t index, bool& out) { return m_pState->CheckBoolean(ToIndex(index), out); }
bool CNativeStateImpl::CheckInt32(size_t index, int32_t& out) { return m_pState->CheckNumber(ToIndex(index), out); }
bool CNativeStateImpl::CheckUInt32(size_t index, uint32_t& out) { return m_pState->CheckNumber(ToIndex(index), out); }
bool CNativeStateImpl::CheckInt64(size_t index, int64_t& out) { return m_pState->CheckNumber(ToIndex(index), out); }
bool CNativeStateImpl::CheckUInt64(size_t index, uint64_t& out) { return m_pState->CheckNumber(ToIndex(index), out); }
bool CNativeStateImpl::CheckSingle(size_t index, float& out) { return m_pState->CheckNumber(ToIndex(index), out); }
bool CNativeStateImpl::CheckDouble(size_t index, double& out) { return m_pState->CheckNumber(ToIndex(index), out); }

const char* CNativeStateImpl::CheckString(size_t index, size_t* length) {
  return m_pState->CheckString(ToIndex(index), length);
}

// Reads into a local first, so x and y change only when the check succeeds.
bool CNativeStateImpl::CheckVector2D(size_t index, float& x, float& y) {
  CVector2D value;
  if (!m_pState->CheckVector2D(ToIndex(index), value))
    return false;
  x = value.x;
  y = value.y;
  return true;
}

bool CNativeStateImpl::CheckVector3D(size_t index, float& x, float& y, float& z) {
  CVector3D value;
  if (!m_pState->CheckVector3D(ToIndex(index), value))
    return false;
  x = value.x;
  y = value.y;
  z = value.z;
  return true;
}

bool CNativeStateImpl::CheckVector4D(size_t index, float&, float&, float&, float&) {
  // Messages count arguments from one, so index 0 is reported as argument 1. The addition cannot
  // overflow because ToIndex returns at most INT_MAX - 1, and that is why it stops one short.
  return m_pState->Error("Expected Vector4D for argument %d", ToIndex(index) + 1);
}

bool CNativeStateImpl::CheckMatrix4x4(size_t index, float* m16) {
  CMatrix4x4 value;
  // A null m16 fails without raising an error on the state. If the callback then returns false,
  // CallModuleFunction supplies a general message, provided no other error text is set.
  if (!m16 || !m_pState->CheckMatrix4x4(ToIndex(index), value))
    return false;
  std::memcpy(m16, &value.m[0][0], sizeof(float) * 16);
  return true;
}

// With nullable set, the check can succeed and still leave out null, so a true result alone does
// not promise an object.
bool CNativeStateImpl::CheckClass(IReflectedClass* type, size_t index, bool nullable, IBaseObject** out) {
  if (!out)
    return false;
  *out = nullptr;
  CBaseObject* pObject = nullptr;
  if (!m_pState->CheckClass(CReflectedClassImpl::ToClass(type), ToIndex(index), nullable, &pObject))
    return false;
  // Wrap reads the object's wrapper slot and cannot take null, which a nullable argument may
  // produce here.
  if (pObject)
    *out = CBaseObjectImpl::Wrap(pObject);
  return true;
}

// Unlike CheckClass, success here always comes with an object; a missing one is a failed check.
bool CNativeStateImpl::CheckObject(size_t index, IBaseObject** out) {
  if (!out)
    return false;
  *out = nullptr;
  CBaseObject* pObject = m_pState->CheckReferenceable(ToIndex(index));
  if (!pObject)
    return false;
  *out = CBaseObjectImpl::Wrap(pObject);
  return true;
}

// A function is wrapped by the same CBaseObjectImpl as other objects, so asking for it as
// IFunction or as IBaseObject leads to one shared wrapper.
bool CNativeStateImpl::CheckFunction(size_t index, IFunction** out) {
  if (!out)
    return false;
  *out = nullptr;
  CFunction* pFunction = m_pState->CheckFunction(ToIndex(index));
  if (!pFunction)
    return false;
  *out = CBaseObjectImpl::Wrap(pFunction);
  return true;
}

// Raises an error for whatever argument is passed, streams included. A null out is tolerated,
// since nothing but null would be written to it.
bool CNativeStateImpl::CheckStream(size_t index, IStream** out) {
  if (out)
    *out = nullptr;
  return m_pState->Error("Expected Stream for argument %d", ToIndex(index) + 1);
}

bool CNativeStateImpl::CheckThis(IBaseObject** out, IReflectedClass* type) {
  if (!out)
    return false;
  *out = nullptr;
  ReflectedClass* pClass = CReflectedClassImpl::ToClass(type);
  // A type that was given but yields no class is an error of its own. Passed on, it would look the
  // same as a call that named no type.
  if (type && !pClass)
    return m_pState->Error("Unknown class for 'this'");
  CBaseObject* pThis = nullptr;
  if (!m_pState->GetThis(pClass, &pThis))
    return false;
  *out = CBaseObjectImpl::Wrap(pThis);
  return true;
}

// The quieter sibling of CheckThis: it reads the state's object directly and reports a missing one
// with RESULT_NOT_FOUND, without raising an error. An object of the wrong class does raise one,
// which fails the whole call.
Result CNativeStateImpl::GetThis(IBaseObject** out, IReflectedClass* type) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  ReflectedClass* pClass = CReflectedClassImpl::ToClass(type);
  // Without this test a type whose class is gone would leave pClass null, and the class check
  // below would be skipped as if no type had been asked for.
  if (type && !pClass)
    return RESULT_NULL_POINTER;
  CBaseObject* pThis = m_pState->m_pThis.Get();
  if (!pThis)
    return RESULT_NOT_FOUND;
  if (pClass && !pThis->IsInstanceOf(pClass)) {
    m_pState->Error("%s expected for 'this'", pClass->GetName());
    return RESULT_FAILED;
  }
  *out = CBaseObjectImpl::Wrap(pThis);
  return RESULT_OK;
}

// ---- return values ----

Result CNativeStateImpl::CanReturn() const { return m_pState->m_RVal.IsEmpty() ? RESULT_OK : RESULT_INVALID_STATE; }

Result CNativeStateImpl::Return(IArgument* value) {
  CArgument* pValue = CArgumentImpl::ToValue(value);
  if (!pValue)
    return RESULT_NULL_POINTER;
  // Relies on RESULT_OK being zero: any other result enters the branch and is passed on.
  if (Result result = CanReturn())
    return result;
  m_pState->m_RVal.Add(pValue);
  return RESULT_OK;
}

// A call holds one return value. After ReturnInt32(1), a ReturnInt32(2) gets RESULT_INVALID_STATE
// and the 1 stays. The macro expands to several statements ending in a return, so it must be the
// whole body of a function and cannot follow an unbraced if.
#define RETURN_VALUE(expression)                                                                                       \
  if (Result result = CanReturn())                                                                                     \
    return result;                                                                                                     \
  expression;                                                                                                          \
  return RESULT_OK

Result CNativeStateImpl::ReturnNull() { RETURN_VALUE(m_pState->m_RVal.AddNull()); }
Result CNativeStateImpl::ReturnUndefined() { RETURN_VALUE(m_pState->m_RVal.AddUndefined()); }
Result CNativeStateImpl::ReturnBoolean(bool value) { RETURN_VALUE(m_pState->m_RVal.AddBoolean(value)); }
Result CNativeStateImpl::ReturnInt32(int32_t value) { RETURN_VALUE(m_pState->m_RVal.AddNumber(value)); }
// The new value is created inside the macro argument, which runs only after CanReturn has passed.
// A refused return therefore creates nothing that would need releasing.
Result CNativeStateImpl::ReturnUInt32(uint32_t value) { RETURN_VALUE(m_pState->m_RVal.Append(MakeUnsigned32(value))); }
Result CNativeStateImpl::ReturnInt64(int64_t value) { RETURN_VALUE(m_pState->m_RVal.AddNumber(value)); }
Result CNativeStateImpl::ReturnUInt64(uint64_t value) { RETURN_VALUE(m_pState->m_RVal.Append(MakeUnsigned64(value))); }
Result CNativeStateImpl::ReturnSingle(float value) { RETURN_VALUE(m_pState->m_RVal.AddNumber(value)); }
Result CNativeStateImpl::ReturnDouble(double value) { RETURN_VALUE(m_pState->m_RVal.AddNumber(value)); }
// The comma between x and y is protected by the parentheses of AddVector2D; bare braces would not
// stop the preprocessor from seeing two macro arguments.
Result CNativeStateImpl::ReturnVector2D(float x, float y) { RETURN_VALUE(m_pState->m_RVal.AddVector2D({x, y})); }
Result CNativeStateImpl::ReturnVector3D(float x, float y, float z) {
  RETURN_VALUE(m_pState->m_RVal.AddVector3D({x, y, z}));
}

#undef RETURN_VALUE

Result CNativeStateImpl::ReturnString(const char* text, size_t length) {
  if (!text)
    return RESULT_NULL_POINTER;
  if (Result result = CanReturn())
    return result;
  m_pState->m_RVal.AddString(text, length);
  return RESULT_OK;
}

Result CNativeStateImpl::ReturnStringZ(const char* text) {
  return text ? ReturnString(text, std::strlen(text)) : RESULT_NULL_POINTER;
}

// Leaves the state untouched, so the module can still return some other value after this refusal.
Result CNativeStateImpl::ReturnVector4D(float, float, float, float) { return RESULT_NOT_SUPPORTED; }

Result CNativeStateImpl::ReturnMatrix4x4(const float* m16) {
  if (!m16)
    return RESULT_NULL_POINTER;
  if (Result result = CanReturn())
    return result;
  CMatrix4x4 value;
  std::memcpy(&value.m[0][0], m16, sizeof(float) * 16);
  m_pState->m_RVal.AddMatrix4x4(value);
  return RESULT_OK;
}

Result CNativeStateImpl::ReturnObject(IBaseObject* object) {
  CBaseObjectImpl* pWrapper = FromInterface<CBaseObjectImpl>(object);
  if (!pWrapper)
    return RESULT_NULL_POINTER;
  // The wrapper is there but its object has been destroyed, a case kept apart from a null or
  // unresolved interface above.
  if (!pWrapper->GetObject())
    return RESULT_NOT_FOUND;
  if (Result result = CanReturn())
    return result;
  m_pState->m_RVal.AddObject(pWrapper->GetObject());
  return RESULT_OK;
}

Result CNativeStateImpl::ReturnStream(IStream* stream) {
  CBaseObjectImpl* pWrapper = FromInterface<CBaseObjectImpl>(stream);
  if (!pWrapper)
    return RESULT_NULL_POINTER;
  // GetStream gives null both for a detached wrapper and for an object that is no stream, so the
  // two share this result.
  if (!pWrapper->GetStream())
    return RESULT_NOT_FOUND;
  if (Result result = CanReturn())
    return result;
  // A script Stream instance goes back as itself; a bare stream gets a new instance.
  if (dynamic_cast<CStreamObject*>(pWrapper->GetObject()))
    m_pState->m_RVal.AddObject(pWrapper->GetObject());
  else
    m_pState->ReturnStream(pWrapper->GetStream());
  return RESULT_OK;
}

// ---- calling module code ----

bool CallModuleFunction(ModuleCallback callback, CNativeState* pState, int argc, void* pUserData) {
  // Built on the stack for this one call. The module must not keep the pointer past the callback,
  // whatever references it took on it.
  CNativeStateImpl state(pState);
  bool bResult = false;
  try {
    bResult = callback(&state, argc, pUserData);
  } catch (...) {
    // Nothing may unwind through the script engines.
    pState->Error("A native module function threw an exception");
  }
  // An error the module raised fails the call, whatever the callback returned.
  if (pState->m_bHasError)
    return false;
  // Fills in a general message only if the callback failed without leaving any text. This depends
  // on the global error being empty beforehand; CInlineFunction::Call clears it for that reason.
  if (!bResult && Corvel3D::GetError()[0] == '\0')
    pState->Error("A native module function failed");
  return bResult;
}

// Holds the host's cell, not the host, so the function value can outlive it. The user data is
// passed through unchanged and is not freed here.
CInlineFunction::CInlineFunction(CModuleHost& host, NativeFunction function, void* pUserData)
    : m_pHost(host.GetLiveCell()), m_pfnFunction(function), m_pUserData(pUserData) {
  SetReflectedClass(host.GetFunctionClass());
}

bool CInlineFunction::Call(const CArgumentArray& args, CReturnValue* result) {
  CModuleHost* pHost = *m_pHost;
  if (!pHost) {
    Corvel3D::SetError("The scripting layer of this function is gone");
    return false;
  }
  // The callback works on a clone of the array, so adding or removing entries does not reach the
  // caller's const list. Adopt takes over the clone's reference and drops it when the call ends.
  Strong<CArgumentArray> pArguments = Strong<CArgumentArray>::Adopt(static_cast<CArgumentArray*>(args.Clone()));
  CNativeState state(pHost->GetScripting(), pHost->GetGlobalNamespace(), nullptr, pArguments.Get());
  // An old message left here would be taken for this callback's own and suppress the general
  // failure text in CallModuleFunction.
  Corvel3D::SetError("%s", "");
  if (!CallModuleFunction(m_pfnFunction, &state, state.GetArgumentCount(), m_pUserData))
    return false;
  // Passing null discards the returned values. Otherwise they are moved behind whatever result
  // already holds; after a failed call result has not been touched.
  if (result) {
    for (Strong<CArgument>& value : state.m_RVal.m_Elements)
      result->m_Elements.push_back(std::move(value));
    // Moving leaves used-up entries in the state's list; clearing removes them before the state is
    // destroyed.
    state.m_RVal.m_Elements.clear();
  }
  return true;
}

}  // namespace Corvel3D::Interfaces
