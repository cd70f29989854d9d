// Construction and conversion of reflected objects, and the natives of the
// "reflection" namespace.

#include "Scripting/CScripting.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"

namespace Corvel3D {

namespace {

void ClearError() {
  if (*GetError())
    SetError("%s", "");
}

// Calls a hook or constructor with an optional receiver; the engine error text
// is cleared first so that a silent failure reports nothing stale.
bool CallHook(CScripting* pScripting, const ReflectedHook& hook, CBaseObject* pThis, CArgumentArray* pArguments,
              CReturnValue& result) {
  CArgumentArray empty;
  CNativeState State = pScripting->MakeState(pArguments ? pArguments : &empty);
  State.m_pThis = pThis;
  ClearError();
  const bool bResult = hook.m_Function.Call(&State, State.GetArgumentCount(), hook.m_pUserData);
  State.m_RVal.Move(&result);
  return bResult;
}

// Boxed value of an instance of a built-in class, or null.
template <class T>
const T* BoxedValue(CBaseObject* pObject, ReflectedClass* pObjectClass, ReflectedClass* pBuiltin) {
  if (!pBuiltin || !pObjectClass || !pObjectClass->IsA(pBuiltin))
    return nullptr;
  auto* pBoxed =
      pObjectClass == pBuiltin ? static_cast<CObjectValue<T>*>(pObject) : dynamic_cast<CObjectValue<T>*>(pObject);
  return pBoxed ? &pBoxed->m_Value : nullptr;
}

}  // namespace

namespace Reflection {

CBaseObject* Construct(CScripting* pScripting, ReflectedClass* pClass) {
  if (!pClass || !pClass->m_Constructor.IsSet()) {
    SetError("Class is not constructable");
    return nullptr;
  }
  CReturnValue result;
  if (!CallHook(pScripting, pClass->m_Constructor, nullptr, nullptr, result))
    return nullptr;
  const CArgument* pValue = result.GetReturnValue();
  if (!pValue) {
    SetError("Constructor didn't return anything");
    return nullptr;
  }
  if (!pValue->IsObject()) {
    SetError("Constructor didn't return object");
    return nullptr;
  }
  CBaseObject* pObject = pValue->ToObject();
  if (!pObject) {
    SetError("Constructor returned null");
    return nullptr;
  }
  pObject->AddRef();
  return pObject;
}

CArgument* ToArgument(CBaseObject* pObject, CScripting* pScripting) {
  if (!pObject)
    return new CArgument();
  ReflectedClass* pClass = pObject->GetReflectedClass();
  if (pScripting && pClass) {
    const ReflectedNamespace& global = pScripting->m_Global;
    if (auto* p = BoxedValue<CMatrix4x4>(pObject, pClass, global.m_pMatrix4x4Class))
      return new CArgumentMatrix4x4(*p);
    if (auto* p = BoxedValue<CVector3D>(pObject, pClass, global.m_pVec3Class))
      return new CArgumentVector3D(*p);
    if (auto* p = BoxedValue<CVector2D>(pObject, pClass, global.m_pVec2Class))
      return new CArgumentVector2D(*p);
  }
  return pObject->CreateArgument();
}

}  // namespace Reflection

namespace {

CBaseObject* ObjectArgument(CNativeState* pState, int index) {
  const CArgument* pArg = pState->GetArgument(index);
  CBaseObject* pObject = pArg && pArg->IsObject() ? pArg->ToObject() : nullptr;
  if (!pObject)
    pState->Error("Expected %s for argument %d", "Object", index + 1);
  return pObject;
}

// Stores the text as the engine error and raises it on the call.
bool Fail(CNativeState* pState, const char* text) {
  SetError("%s", text);
  return pState->Error("%s", text);
}

// A hook that failed keeps its own error text.
bool HookFailed(CNativeState* pState) { return pState->Error("%s", GetError()); }

bool FunctionReflectionClone(CNativeState* pState, int, void* pUserData) {
  auto* pScripting = static_cast<CScripting*>(pUserData);
  CBaseObject* pObject = ObjectArgument(pState, 0);
  if (!pObject)
    return false;
  ReflectedClass* pClass = pObject->GetReflectedClass();
  if (!pClass)
    return Fail(pState, "Class not part of reflection");
  if (!pClass->m_Clone.IsSet())
    return Fail(pState, "Class is not cloneable");
  CReturnValue result;
  if (!CallHook(pScripting, pClass->m_Clone, pObject, nullptr, result))
    return HookFailed(pState);
  const CArgument* pValue = result.GetReturnValue();
  if (!pValue || !pValue->IsObject() || !pValue->ToObject())
    return Fail(pState, "Clone didn't return anything");
  pState->m_RVal.Add(pValue);
  return true;
}

bool FunctionReflectionMove(CNativeState* pState, int, void* pUserData) {
  auto* pScripting = static_cast<CScripting*>(pUserData);
  CBaseObject* pSource = ObjectArgument(pState, 0);
  if (!pSource)
    return false;
  CBaseObject* pDestination = ObjectArgument(pState, 1);
  if (!pDestination)
    return false;
  if (pSource == pDestination)
    return Fail(pState, "Cannot move to same place");
  ReflectedClass* pClass = pSource->GetReflectedClass();
  if (!pClass)
    return Fail(pState, "Class not part of reflection");
  if (!pClass->m_Move.IsSet())
    return Fail(pState, "Class is not movable");
  CArgumentArray arguments(1);
  arguments.Add(pState->GetArgument(1));
  CReturnValue result;
  if (!CallHook(pScripting, pClass->m_Move, pSource, &arguments, result))
    return HookFailed(pState);
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool FunctionReflectionToString(CNativeState* pState, int, void* pUserData) {
  auto* pScripting = static_cast<CScripting*>(pUserData);
  CBaseObject* pObject = ObjectArgument(pState, 0);
  if (!pObject)
    return false;
  ReflectedClass* pClass = pObject->GetReflectedClass();
  if (!pClass || !pClass->m_ToString.IsSet())
    return Fail(pState, "Class doesn't implement ToString");
  CReturnValue result;
  if (!CallHook(pScripting, pClass->m_ToString, pObject, nullptr, result))
    return HookFailed(pState);
  const CArgument* pValue = result.GetReturnValue();
  if (!pValue)
    return Fail(pState, "ToString didn't return anything");
  if (!pValue->IsString())
    return Fail(pState, "ToString didn't return a string");
  pState->m_RVal.Add(pValue);
  return true;
}

bool FunctionReflectionCreateFunction(CNativeState* pState, int, void* pUserData) {
  auto* pScripting = static_cast<CScripting*>(pUserData);
  const CArgument* pArg = pState->GetArgument(0);
  CFunction* pFunction = pArg && pArg->IsFunction() ? pArg->ToFunction() : nullptr;
  if (!pFunction)
    return pState->Error("Expected %s for argument %d", "Function", 1);
  if (!pFunction->GetReflectedClass())
    pFunction->SetReflectedClass(pScripting->m_pFunctionClass);
  pState->m_RVal.AddObject(pFunction);
  return true;
}

bool FunctionReflectionCall(CNativeState* pState, int argc, void* pUserData) {
  auto* pScripting = static_cast<CScripting*>(pUserData);
  CBaseObject* pObject = nullptr;
  if (!pState->CheckClass(pScripting->m_pFunctionClass, 0, false, &pObject))
    return false;
  auto* pFunction = static_cast<CFunction*>(pObject);
  CArgumentArray arguments(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i)
    arguments.Add(pState->GetArgument(i));
  CReturnValue result;
  if (pFunction->Call(arguments, &result) && result.GetReturnValue())
    pState->m_RVal.Add(result.GetReturnValue());
  return true;
}

}  // namespace

namespace Reflection {

void RegisterFunctions(CScripting* pScripting, ReflectedNamespace* pNamespace) {
  pNamespace->RegisterFunction("clone", "x", FunctionReflectionClone, pScripting);
  pNamespace->RegisterFunction("move", "xx", FunctionReflectionMove, pScripting);
  pNamespace->RegisterFunction("tostring", "x", FunctionReflectionToString, pScripting);
  pNamespace->RegisterFunction("createFunction", "c", FunctionReflectionCreateFunction, pScripting);
  pNamespace->RegisterFunction("call", "x", FunctionReflectionCall, pScripting);
}

}  // namespace Reflection

}  // namespace Corvel3D
