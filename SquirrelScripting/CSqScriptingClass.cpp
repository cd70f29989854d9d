// Reflected classes and namespaces in Squirrel: class objects with their
// metamethods, the native closures of functions, methods and properties, the
// instances that carry engine objects, and the generic native call.

#include "SquirrelScripting/SqHost.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDirectCall.h"

#include <array>
#include <cstring>
#include <typeinfo>
#include <string_view>
#include <utility>

namespace Corvel3D {

namespace {

// Every reflected function closure has two free variables, pushed in this
// order: the ScriptFunction and its user data. In the native's frame they
// follow the arguments, the last pushed first.
constexpr SQInteger BINDING_FREE_VARIABLES = 2;

struct tBinding {
  const ScriptFunction* m_pFunction;
  void* m_pUserData;
  SQInteger m_LastArgument;  // stack index of the last argument
};

tBinding ReadBinding(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  SQUserPointer pUserData = nullptr;
  SQUserPointer pFunction = nullptr;
  sq_getuserpointer(v, top, &pFunction);
  sq_getuserpointer(v, top - 1, &pUserData);
  return {static_cast<const ScriptFunction*>(pFunction), pUserData, top - BINDING_FREE_VARIABLES};
}

SQInteger NotFound(HSQUIRRELVM v) {
  sq_pushnull(v);
  return sq_throwobject(v);
}

std::string_view KeyOf(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* text = nullptr;
  SQInteger length = 0;
  if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstringandsize(v, idx, &text, &length)))
    return {};
  return {text, static_cast<size_t>(length)};
}

SQInteger StaticClosure(HSQUIRRELVM v) {
  const tBinding binding = ReadBinding(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  return pHost->Invoke(v, binding.m_pFunction, binding.m_pUserData, nullptr, 2, binding.m_LastArgument);
}

// The receiver slot of a method call: the object pointer of the instance
// passed as `this` (kept up to date while the instance is on the stack).
bool GetReceiver(CSqScripting* pHost, HSQUIRRELVM v, CBaseObject* const*& ppThis) {
  ppThis = nullptr;
  const SQObjectType type = sq_gettype(v, 1);
  if (type == OT_NULL)
    return true;
  if (type != OT_INSTANCE)
    return false;
  if (tSqInstance* pInstance = GetInstancePayload(pHost, v, 1))
    ppThis = &pInstance->m_pObject;
  return true;
}

SQInteger MethodClosure(HSQUIRRELVM v) {
  const tBinding binding = ReadBinding(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  CBaseObject* const* ppThis = nullptr;
  if (!GetReceiver(pHost, v, ppThis))
    return sq_throwerror(v, "the object is not a class instance");
  return pHost->Invoke(v, binding.m_pFunction, binding.m_pUserData, ppThis, 2, binding.m_LastArgument);
}

SQInteger InheritedClosure(HSQUIRRELVM v) { return sq_throwerror(v, "this class cannot be inherited"); }

// A new instance made by cloning starts as a byte copy of its source's
// payload; it owns nothing until bound.
tSqInstance* ResetClonePayload(CSqScripting* pHost, HSQUIRRELVM v) {
  tSqInstance* pInstance = GetInstancePayload(pHost, v, 1);
  if (pInstance) {
    pInstance->m_pObject = nullptr;
    pInstance->m_pNext = nullptr;
    sq_resetobject(&pInstance->m_Self);
  }
  return pInstance;
}

SQInteger RefuseCloneClosure(HSQUIRRELVM v) {
  ResetClonePayload(CSqScripting::FromVM(v), v);
  return sq_throwerror(v, "instances of this class cannot be cloned");
}

// _typeof: the free variable is the class name.
SQInteger TypeofClosure(HSQUIRRELVM v) {
  sq_push(v, 2);
  return 1;
}

// _get(key) and _set(key, value) of instances; the free variable is the ReflectedClass.
SQInteger InstanceGetClosure(HSQUIRRELVM v) {
  SQUserPointer pClass = nullptr;
  sq_getuserpointer(v, 3, &pClass);
  const std::string_view key = KeyOf(v, 2);
  ReflectedProperty* pProperty = key.empty() ? nullptr : static_cast<ReflectedClass*>(pClass)->FindProperty(key);
  if (!pProperty)
    return NotFound(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  tSqInstance* pInstance = GetInstancePayload(pHost, v, 1);
  return pHost->Invoke(v, &pProperty->m_Getter, pProperty->m_pUserData, pInstance ? &pInstance->m_pObject : nullptr, 3,
                       2);
}

SQInteger InstanceSetClosure(HSQUIRRELVM v) {
  SQUserPointer pClass = nullptr;
  sq_getuserpointer(v, 4, &pClass);
  const std::string_view key = KeyOf(v, 2);
  ReflectedProperty* pProperty = key.empty() ? nullptr : static_cast<ReflectedClass*>(pClass)->FindProperty(key);
  if (!pProperty || pProperty->IsReadOnly())
    return NotFound(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  tSqInstance* pInstance = GetInstancePayload(pHost, v, 1);
  const SQInteger result =
      pHost->Invoke(v, &pProperty->m_Setter, pProperty->m_pUserData, pInstance ? &pInstance->m_pObject : nullptr, 3, 3);
  return SQ_FAILED(result) ? result : 0;
}

// Namespace delegates: _get(key) and _set(key, value); the free variable is the namespace.
SQInteger NamespaceGetClosure(HSQUIRRELVM v) {
  SQUserPointer pNamespace = nullptr;
  sq_getuserpointer(v, 3, &pNamespace);
  const std::string_view key = KeyOf(v, 2);
  ReflectedProperty* pProperty =
      key.empty() ? nullptr : static_cast<ReflectedNamespace*>(pNamespace)->FindProperty(key);
  if (!pProperty)
    return NotFound(v);
  return CSqScripting::FromVM(v)->Invoke(v, &pProperty->m_Getter, pProperty->m_pUserData, nullptr, 3, 2);
}

SQInteger NamespaceSetClosure(HSQUIRRELVM v) {
  SQUserPointer pNamespace = nullptr;
  sq_getuserpointer(v, 4, &pNamespace);
  const std::string_view key = KeyOf(v, 2);
  ReflectedProperty* pProperty =
      key.empty() ? nullptr : static_cast<ReflectedNamespace*>(pNamespace)->FindProperty(key);
  if (!pProperty || pProperty->IsReadOnly())
    return NotFound(v);
  const SQInteger result =
      CSqScripting::FromVM(v)->Invoke(v, &pProperty->m_Setter, pProperty->m_pUserData, nullptr, 3, 3);
  return SQ_FAILED(result) ? result : 0;
}

void PushBindingClosure(HSQUIRRELVM v, SQFUNCTION function, const ScriptFunction* pFunction, void* pUserData,
                        const char* name) {
  sq_pushuserpointer(v, const_cast<ScriptFunction*>(pFunction));
  sq_pushuserpointer(v, pUserData);
  sq_newclosure(v, function, BINDING_FREE_VARIABLES);
  sq_setnativeclosurename(v, -1, name);
}

// Adds the value on top under name to the object just below it.
void NewSlot(HSQUIRRELVM v, const char* name) {
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_remove(v, -3);
  sq_newslot(v, -3, SQFalse);
}

void SetParamsCheck(HSQUIRRELVM v, const char* mask) { sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, mask); }

void DestroyClassRecord(void* pData) { delete static_cast<tSqClass*>(pData); }

}  // namespace

// ---- construction and cloning ----

namespace {

// constructor(...) of a reflected class: runs the reflected constructor and
// binds the object it returns to the instance being constructed.
SQInteger ConstructorClosure(HSQUIRRELVM v) {
  const tBinding binding = ReadBinding(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  tSqInstance* pInstance = GetInstancePayload(pHost, v, 1);
  tSqClass* pClass = pInstance ? GetClassRecord(v, 1) : nullptr;
  if (!pClass)
    return sq_throwerror(v, "Class not part of reflection");
  Strong<CBaseObject> pObject;
  const SQInteger result =
      pHost->InvokeForObject(v, binding.m_pFunction, binding.m_pUserData, nullptr, 2, binding.m_LastArgument, pObject);
  if (SQ_FAILED(result))
    return result;
  if (pInstance->m_pObject)
    CSqScripting::UnbindInstance(pInstance);
  pHost->BindInstance(v, 1, pInstance, pClass, pObject);
  return 0;
}

// _cloned(source): runs the clone hook on the source's object and binds the copy.
SQInteger CloneClosure(HSQUIRRELVM v) {
  const tBinding binding = ReadBinding(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  tSqInstance* pInstance = ResetClonePayload(pHost, v);
  tSqClass* pClass = pInstance ? GetClassRecord(v, 1) : nullptr;
  if (!pClass)
    return sq_throwerror(v, "Class not part of reflection");
  tSqInstance* pSource = GetInstancePayload(pHost, v, 2);
  Strong<CBaseObject> pObject;
  const SQInteger result = pHost->InvokeForObject(v, binding.m_pFunction, binding.m_pUserData,
                                                  pSource ? &pSource->m_pObject : nullptr, 3, 2, pObject);
  if (SQ_FAILED(result))
    return result;
  pHost->BindInstance(v, 1, pInstance, pClass, pObject);
  return 0;
}

}  // namespace

SQInteger SqInstanceFinaliser(SQUserPointer p, SQInteger size) {
  auto* pInstance = static_cast<tSqInstance*>(p);
  if (!pInstance || size != static_cast<SQInteger>(sizeof(tSqInstance)) || pInstance->m_Magic != tSqInstance::MAGIC)
    return 0;
  CSqScripting::UnbindInstance(pInstance);
  return 0;
}

void CSqScripting::UnbindInstance(tSqInstance* pInstance) {
  CBaseObject* pObject = std::exchange(pInstance->m_pObject, nullptr);
  if (!pObject)
    return;
  if (auto* pRecord = static_cast<CSqScriptReference*>(pObject->m_pSqScriptReference)) {
    for (tSqInstance** pp = &pRecord->m_pInstances; *pp; pp = &(*pp)->m_pNext)
      if (*pp == pInstance) {
        *pp = pInstance->m_pNext;
        if (!pRecord->m_pInstances) {
          pObject->DetachSqScriptReference();
          delete pRecord;
        }
        break;
      }
  }
  pInstance->m_pNext = nullptr;
  sq_resetobject(&pInstance->m_Self);
  pObject->Release();
}

void CSqScripting::BindInstance(HSQUIRRELVM v, SQInteger idx, tSqInstance* pInstance, tSqClass* pClass,
                                CBaseObject* pObject) {
  if (!pObject)
    return;
  auto* pRecord = static_cast<CSqScriptReference*>(pObject->m_pSqScriptReference);
  if (!pRecord) {
    pRecord = new CSqScriptReference(this, pObject, pClass);
    if (!pObject->AddSqScriptReference(pRecord)) {
      delete pRecord;
      pRecord = nullptr;
    }
  } else if (pRecord->m_pHost != this) {
    pRecord = nullptr;  // wrapped by another Squirrel engine: the instance lives without a record
  }
  pInstance->m_Magic = tSqInstance::MAGIC;
  pInstance->m_pObject = pObject;
  pInstance->m_pNext = nullptr;
  sq_getstackobj(v, idx, &pInstance->m_Self);
  pObject->AddRef();  // owned by the instance
  sq_setreleasehook(v, idx, SqInstanceFinaliser);
  if (pRecord) {
    // The first instance stays the one pushes give.
    tSqInstance** pp = &pRecord->m_pInstances;
    while (*pp)
      pp = &(*pp)->m_pNext;
    *pp = pInstance;
  }
}

void CSqScripting::PushReferenceable(HSQUIRRELVM v, CBaseObject* pObject) {
  if (!pObject) {
    sq_pushnull(v);
    return;
  }
  auto* pRecord = static_cast<CSqScriptReference*>(pObject->m_pSqScriptReference);
  if (pRecord) {
    if (pRecord->m_pHost != this) {
      sq_pushnull(v);
      return;
    }
    if (pRecord->m_pInstances) {
      sq_pushobject(v, pRecord->m_pInstances->m_Self);
      return;
    }
  }
  ReflectedClass* pReflectedClass = pObject->GetReflectedClass();
  auto* pClass = pReflectedClass ? static_cast<tSqClass*>(pReflectedClass->GetUserData(m_uiID)) : nullptr;
  if (!pClass && pRecord)
    pClass = pRecord->m_pClass;
  if (!pClass) {
    sq_pushnull(v);
    return;
  }
  pClass->m_Class.Push(v);
  if (SQ_FAILED(sq_createinstance(v, -1))) {
    sq_poptop(v);
    sq_pushnull(v);
    return;
  }
  sq_remove(v, -2);
  tSqInstance* pInstance = GetInstancePayload(this, v, -1);
  if (!pInstance) {
    sq_poptop(v);
    sq_pushnull(v);
    return;
  }
  BindInstance(v, -1, pInstance, pClass, pObject);
}

CBaseObject* CSqScripting::ToObject(HSQUIRRELVM v, SQInteger idx) const {
  tSqInstance* pInstance = GetInstancePayload(const_cast<CSqScripting*>(this), v, idx);
  return pInstance ? pInstance->m_pObject : nullptr;
}

// ---- classes ----

bool CSqScripting::DefineClasses() {
  return m_pVM && DefineNewClasses([this](ReflectedClass* pClass) { return DefineClass(pClass); });
}

bool CSqScripting::DefineClass(ReflectedClass* pClass) {
  HSQUIRRELVM v = m_pVM;
  tSqClass* pSqType = nullptr;
  if (pClass->m_pParent) {
    pSqType = static_cast<tSqClass*>(pClass->m_pParent->GetUserData(m_uiID));
    if (!CORVEL_ASSERT(pSqType))
      return false;
  }
  const SQInteger top = sq_gettop(v);
  if (pSqType)
    pSqType->m_Class.Push(v);
  if (SQ_FAILED(sq_newclass(v, pSqType ? SQTrue : SQFalse))) {
    sq_settop(v, top);
    return false;
  }
  sq_setclassudsize(v, -1, sizeof(tSqInstance));
  auto* pRecord = new tSqClass;
  pRecord->m_pClass = pClass;
  pRecord->m_Class.Set(this, v, -1);
  if (!pClass->SetUserData(m_uiID, pRecord, DestroyClassRecord)) {
    delete pRecord;
    sq_settop(v, top);
    return false;
  }
  sq_settypetag(v, -1, pRecord);
  m_ClassTags.insert(pRecord);

  sq_newclosure(v, InheritedClosure, 0);
  NewSlot(v, "_inherited");
  if (pClass->m_Clone.IsSet()) {
    PushBindingClosure(v, CloneClosure, &pClass->m_Clone.m_Function, pClass->m_Clone.m_pUserData, "_cloned");
    SetParamsCheck(v, "xx");
  } else {
    sq_newclosure(v, RefuseCloneClosure, 0);
  }
  NewSlot(v, "_cloned");
  if (pClass->m_Constructor.IsSet()) {
    PushBindingClosure(v, ConstructorClosure, &pClass->m_Constructor.m_Function, pClass->m_Constructor.m_pUserData,
                       pClass->GetName());
    NewSlot(v, "constructor");
  }
  if (pClass->m_ToString.IsSet()) {
    PushBindingClosure(v, MethodClosure, &pClass->m_ToString.m_Function, pClass->m_ToString.m_pUserData, "_tostring");
    SetParamsCheck(v, "x");
    NewSlot(v, "_tostring");
  }
  sq_pushstring(v, pClass->GetName(), -1);
  sq_newclosure(v, TypeofClosure, 1);
  SetParamsCheck(v, "x");
  NewSlot(v, "_typeof");
  sq_pushuserpointer(v, pClass);
  sq_newclosure(v, InstanceGetClosure, 1);
  SetParamsCheck(v, "x.");
  NewSlot(v, "_get");
  sq_pushuserpointer(v, pClass);
  sq_newclosure(v, InstanceSetClosure, 1);
  SetParamsCheck(v, "x..");
  NewSlot(v, "_set");
  for (auto& pFunction : pClass->m_Functions) {
    const char* name = pFunction->m_Function.m_Name.c_str();
    PushNative(v, &pFunction->m_Function, pFunction->m_pUserData, true, name);
    NewSlot(v, name);
  }
  sq_settop(v, top);
  return true;
}

// ---- namespaces ----

void CSqScripting::RegisterFunctions(HSQUIRRELVM v, ReflectedNamespace* pNamespace) {
  const SQInteger table = sq_gettop(v);
  sq_newtable(v);
  sq_pushuserpointer(v, pNamespace);
  sq_newclosure(v, NamespaceGetClosure, 1);
  SetParamsCheck(v, "..");
  NewSlot(v, "_get");
  sq_pushuserpointer(v, pNamespace);
  sq_newclosure(v, NamespaceSetClosure, 1);
  SetParamsCheck(v, "...");
  NewSlot(v, "_set");
  sq_setdelegate(v, table);

  for (auto& pFunction : pNamespace->m_Functions) {
    const char* name = pFunction->m_Function.m_Name.c_str();
    PushNative(v, &pFunction->m_Function, pFunction->m_pUserData, false, name);
    NewSlot(v, name);
  }
  for (auto& pClass : pNamespace->m_Classes) {
    auto* pRecord = static_cast<tSqClass*>(pClass->GetUserData(m_uiID));
    if (!pRecord)
      continue;
    pRecord->m_Class.Push(v);
    NewSlot(v, pClass->GetName());
  }
  for (auto& pChild : pNamespace->m_Namespaces) {
    sq_newtable(v);
    RegisterFunctions(v, pChild.get());
    const SQInteger child = sq_gettop(v);
    sq_pushstring(v, pChild->GetName(), -1);
    sq_push(v, child);
    sq_newslot(v, table, SQFalse);
    // The same table again under each alias, unless the name is already taken.
    for (const std::string& alias : pChild->m_Aliases) {
      if (pNamespace->HasMember(alias))
        continue;
      sq_pushstring(v, alias.c_str(), static_cast<SQInteger>(alias.size()));
      if (SQ_SUCCEEDED(sq_rawget(v, table))) {
        sq_pop(v, 1);
        continue;
      }
      sq_reseterror(v);
      sq_pushstring(v, alias.c_str(), static_cast<SQInteger>(alias.size()));
      sq_push(v, child);
      sq_newslot(v, table, SQFalse);
    }
    sq_pop(v, 1);
  }
  sq_settop(v, table);
}

// ---- the native call ----

namespace {

// Reads each argument as the generic conversion would give it to the native, and declines
// any value it would treat otherwise: an integer becomes an integer value only while it
// fits one (else a long integer) and converts exactly to a double below 2^53; a float is
// a number but never an integer value; a bool is the only boolean.
[[gnu::always_inline]] inline bool ReadDirectArgument(HSQUIRRELVM v, SQInteger idx, eDirectType type,
                                                      uDirectValue& out) {
  constexpr SQInteger EXACT = SQInteger{1} << 53;
  HSQOBJECT value;
  sq_getstackobj(v, idx, &value);
  switch (type) {
    case eDirectType::NUMBER:
      if (value._type == OT_FLOAT) {
        out.m_dNumber = value._unVal.fFloat;
        return true;
      }
      out.m_dNumber = static_cast<double>(value._unVal.nInteger);
      return value._type == OT_INTEGER && value._unVal.nInteger > -EXACT && value._unVal.nInteger < EXACT;
    case eDirectType::INTEGER:
      out.m_iInteger = static_cast<int32_t>(value._unVal.nInteger);
      return value._type == OT_INTEGER && FitsInteger(value._unVal.nInteger);
    case eDirectType::BOOLEAN: out.m_bBoolean = value._unVal.nInteger != 0; return value._type == OT_BOOL;
  }
  return false;
}

}  // namespace

[[gnu::always_inline]] inline SQInteger CSqScripting::InvokeDirect(HSQUIRRELVM v, const ScriptFunction* pFunction,
                                                                   void* pUserData, CBaseObject* pThis, SQInteger first,
                                                                   SQInteger last) {
  const tDirectPlan& plan = *pFunction->m_pDirectPlan;
  if (last - first + 1 < plan.m_Count)
    return DIRECT_DECLINED;
  tDirectCall call;
  call.m_pThis = pThis;
  for (int i = 0; i < plan.m_Count; ++i)
    if (!ReadDirectArgument(v, first + i, plan.m_rgTypes[i], call.m_rgArguments[i]))
      return DIRECT_DECLINED;
  if (!pFunction->m_pDirect(call, pUserData))
    return DIRECT_DECLINED;
  switch (call.m_Result) {
    case eDirectResult::NONE: return 0;
    case eDirectResult::NUMBER: sq_pushfloat(v, static_cast<SQFloat>(call.m_Value.m_dNumber)); break;
    case eDirectResult::INTEGER: sq_pushinteger(v, call.m_Value.m_iInteger); break;
    case eDirectResult::BOOLEAN: sq_pushbool(v, call.m_Value.m_bBoolean ? SQTrue : SQFalse); break;
  }
  return 1;
}

[[gnu::always_inline]] inline SQInteger CSqScripting::RunGeneric(HSQUIRRELVM v, const ScriptFunction* pFunction,
                                                                 void* pUserData, CBaseObject* const* ppThis,
                                                                 SQInteger first, SQInteger last) {
  CNativeCall call(m_Calls, GetCurrentResource());
  AddArguments(call, v, ppThis, first, last);
  SQInteger results = 0;
  if (call.Run(pFunction, pUserData)) {
    if (call.HasResult()) {
      PushArgument(v, call.GetResult());
      results = 1;
    }
  } else {
    results = sq_throwerror(v, GetError());
  }
  return results;
}

SQInteger CSqScripting::Invoke(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData,
                               CBaseObject* const* ppThis, SQInteger first, SQInteger last) {
  if (pFunction->m_pDirect)
    if (const SQInteger results = InvokeDirect(v, pFunction, pUserData, ppThis ? *ppThis : nullptr, first, last);
        results != DIRECT_DECLINED)
      return results;
  return RunGeneric(v, pFunction, pUserData, ppThis, first, last);
}

SQInteger CSqScripting::InvokeGeneric(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData,
                                      CBaseObject* const* ppThis, SQInteger first, SQInteger last) {
  return RunGeneric(v, pFunction, pUserData, ppThis, first, last);
}

namespace {

template <bool bMethod, size_t Slot>
SQInteger DirectSlotFunction(HSQUIRRELVM v) {
  return CSqScripting::RunDirectSlot<bMethod>(v, Slot);
}

template <bool bMethod, size_t... Slots>
constexpr std::array<SQFUNCTION, sizeof...(Slots)> MakeDirectSlotFunctions(std::index_sequence<Slots...>) {
  return {&DirectSlotFunction<bMethod, Slots>...};
}

// Per slot, the function of a static native and that of a method.
constexpr std::array<SQFUNCTION, CSqScripting::DIRECT_SLOTS> DIRECT_SLOT_FUNCTIONS[2] = {
    MakeDirectSlotFunctions<false>(std::make_index_sequence<CSqScripting::DIRECT_SLOTS>()),
    MakeDirectSlotFunctions<true>(std::make_index_sequence<CSqScripting::DIRECT_SLOTS>())};

}  // namespace

template <bool bMethod>
SQInteger CSqScripting::RunDirectSlot(HSQUIRRELVM v, size_t slot) {
  CSqScripting* pHost = FromVM(v);
  const tDirectSlot& native = pHost->m_DirectSlots[slot];
  CBaseObject* const* ppThis = nullptr;
  if constexpr (bMethod)
    if (!GetReceiver(pHost, v, ppThis))
      return sq_throwerror(v, "the object is not a class instance");
  const SQInteger last = sq_gettop(v);
  const SQInteger results =
      pHost->InvokeDirect(v, native.m_pFunction, native.m_pUserData, ppThis ? *ppThis : nullptr, 2, last);
  if (results != DIRECT_DECLINED) [[likely]]
    return results;
  return pHost->InvokeGeneric(v, native.m_pFunction, native.m_pUserData, ppThis, 2, last);
}

void CSqScripting::PushNative(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, bool bMethod,
                              const char* name) {
  if (pFunction->m_pDirect) {
    auto it = m_DirectSlotOf.find(pFunction);
    if (it == m_DirectSlotOf.end() && m_DirectSlotOf.size() < DIRECT_SLOTS) {
      const size_t slot = m_DirectSlotOf.size();
      m_DirectSlots[slot] = {pFunction, pUserData};
      it = m_DirectSlotOf.emplace(pFunction, slot).first;
    }
    if (it != m_DirectSlotOf.end()) {
      sq_newclosure(v, DIRECT_SLOT_FUNCTIONS[bMethod][it->second], 0);
      sq_setnativeclosurename(v, -1, name);
      return;
    }
  }
  PushBindingClosure(v, bMethod ? MethodClosure : StaticClosure, pFunction, pUserData, name);
}

SQInteger CSqScripting::InvokeForObject(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData,
                                        CBaseObject* const* ppThis, SQInteger first, SQInteger last,
                                        Strong<CBaseObject>& pObject) {
  CNativeCall call(m_Calls, GetCurrentResource());
  AddArguments(call, v, ppThis, first, last);
  SQInteger result = 0;
  if (call.Run(pFunction, pUserData)) {
    const CArgument* pValue = call.GetResult();
    CORVEL_ASSERT(pValue);
    if (!pValue)
      result = sq_throwerror(v, "Constructor didn't return anything");
    else if (!CORVEL_ASSERT(pValue->IsObject()))
      result = sq_throwerror(v, "Constructor didn't return object");
    else if (!(pObject = pValue->ToObject()))
      result = sq_throwerror(v, "Constructor returned null");
  } else {
    result = sq_throwerror(v, GetError());
  }
  return result;
}

}  // namespace Corvel3D
