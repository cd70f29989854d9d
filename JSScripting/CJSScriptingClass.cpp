// Reflected classes as JavaScript classes: prototypes with methods and
// accessors, construction with `new` (JavaScript subclasses included), sealed
// wrappers, the wrapper objects of engine objects and their lifetime, and the
// native call: direct for natives of plain numbers and booleans, else generic.

#include "JSScripting/JSHost.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDirectCall.h"

#include <mozilla/FloatingPoint.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace Corvel3D {

namespace {

// Slot 0 holds the cell. It is undefined, and the result null, before the cell is attached and
// after finalisation.
tJSObjectCell* CellOf(JSObject* pObject) { return JS::GetMaybePtrFromReservedSlot<tJSObjectCell>(pObject, 0); }

// An empty result can mean failure, with an exception left pending for the caller to clear.
std::string IdToString(JSContext* cx, JS::HandleId id) {
  JS::RootedValue value(cx);
  if (!JS_IdToValue(cx, id, &value))
    return {};
  JS::RootedString text(cx, JS::ToString(cx, value));
  if (!text)
    return {};
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
  return bytes ? std::string(bytes.get()) : std::string();
}

// Scripts may not add properties to sealed wrappers and prototypes (in sloppy
// code too, where a plain non-extensible object would ignore the assignment).
bool MethodAddProperty(JSContext* cx, JS::HandleObject obj, JS::HandleId id, JS::HandleValue) {
  const tJSObjectCell* pCell = CellOf(obj);
  // Without a cell the object is still being built. Unsealed cells belong to prototypes that
  // InitialiseClass is filling and to instances of JavaScript subclasses, whose constructors may
  // add fields.
  if (!pCell || !pCell->m_bSealed)
    return true;
  const std::string name = IdToString(cx, id);
  if (JS_IsExceptionPending(cx))
    JS_ClearPendingException(cx);
  char text[512];
  // Longer names are cut to fit the buffer.
  snprintf(text, sizeof(text), "can't define property \"%s\": Object is not extensible", name.c_str());
  CJSScripting::tState::FromContext(cx)->ThrowError(text);
  return false;
}

// The wrapper died. The native object goes with it when nothing else holds
// it; otherwise its record is dropped so that the next push makes a new wrapper.
void MethodFinalise(JS::GCContext*, JSObject* obj) {
  tJSObjectCell* pCell = CellOf(obj);
  if (!pCell)
    return;
  JS::SetReservedSlot(obj, 0, JS::UndefinedValue());
  if (CJSReferenceable* pRecord = pCell->m_pRecord) {
    // The record no longer has a wrapper from here on. ProcessDeferred checks m_pCell for this
    // before it frees the object.
    pRecord->m_pCell = nullptr;
    *pRecord->m_WeakObject.unsafeGet() = nullptr;
    pRecord->m_Root.Reset();
    CBaseObject* pObject = pRecord->m_pObject;
    // At count zero the wrapper was the last holder, so the record stays and waits for
    // ProcessDeferred. With a count of 2, say, the object lives on, and the branch below detaches
    // and deletes the record instead.
    if (pObject && pObject->GetRefCount() == 0) {
      // Freeing native objects may run arbitrary code: after the collection.
      if (!pRecord->m_bPendingDeath) {
        // The flag keeps the record from being listed twice and tells its destructor to search the
        // list.
        pRecord->m_bPendingDeath = true;
        pRecord->m_pState->m_PendingDeaths.push_back(pRecord);
      }
    } else {
      if (pObject && pObject->m_pJSScriptReference == pRecord)
        pObject->DetachJSScriptReference();
      delete pRecord;
    }
  }
  delete pCell;
}

void DestroyJSClass(void* pData) {
  auto* pClass = static_cast<CJSScriptingClass*>(pData);
  // Live objects point to the JSClass stored inside this record, so deleting it early would leave
  // them with a dangling class.
  CJSScripting::tState* pState = pClass->m_pState;
  // Objects of the class may still exist: the record lives as long as the context.
  if (pState->m_cx)
    pState->m_PendingClasses.push_back(pClass);
  else
    delete pClass;
}

template <class T>
T* ReservedPointer(JSObject* pFunction, size_t slot) {
  // A slot that was not filled is undefined and gives null, as does a stored null pointer.
  const JS::Value& value = js::GetFunctionNativeReserved(pFunction, slot);
  return value.isUndefined() ? nullptr : static_cast<T*>(value.toPrivate());
}

bool MethodFunctionStatic(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* pCallee = &args.callee();
  return CJSScripting::tState::FromContext(cx)->Invoke(args, ReservedPointer<const ScriptFunction>(pCallee, 0),
                                                       ReservedPointer<void>(pCallee, 1), false);
}

bool MethodFunctionThiscall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* pCallee = &args.callee();
  return CJSScripting::tState::FromContext(cx)->Invoke(args, ReservedPointer<const ScriptFunction>(pCallee, 0),
                                                       ReservedPointer<void>(pCallee, 1), true);
}

bool MethodConstruct(JSContext* cx, unsigned argc, JS::Value* vp);

}  // namespace

// Shared by the JSClass of each script class. GetCell recognises engine objects by the address of
// this table, so a class with its own copy would not be accepted as a receiver.
const JSClassOps g_ReferenceableClassOps = {
    MethodAddProperty, nullptr, nullptr, nullptr, nullptr, nullptr, MethodFinalise, nullptr, nullptr, nullptr,
};

// ---- records ----

CJSScriptingClass::CJSScriptingClass(CJSScripting::tState* pState, ReflectedClass* pClass, const char* name)
    : m_pState(pState), m_pReflected(pClass) {
  snprintf(m_szName, sizeof(m_szName), "%s", name ? name : "");
  // The JSClass refers to m_szName in this record and objects refer to the JSClass, so the record
  // must stay at its address while they exist. Foreground finalisation keeps MethodFinalise on the
  // engine's thread, since it changes the record lists without a lock.
  m_Class = {
      m_szName, JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &g_ReferenceableClassOps, nullptr, nullptr,
      nullptr};
}

CJSReferenceable::CJSReferenceable(CJSScripting::tState* pState, CBaseObject* pObject, CJSScriptingClass* pClass)
    : m_pState(pState), m_pObject(pObject), m_pClass(pClass) {
  pState->m_References.insert(this);
}

CJSReferenceable::~CJSReferenceable() {
  // A surviving wrapper is cut off rather than destroyed: its cell stays but points to nothing.
  // Later method calls on it fail in Invoke with the "does not implement interface" error, and its
  // finaliser just deletes the cell.
  m_Root.Reset();
  if (m_pCell) {
    m_pCell->m_pRecord = nullptr;
    m_pCell->m_pObject = nullptr;
    m_pCell = nullptr;
  }
  *m_WeakObject.unsafeGet() = nullptr;
  // Without this, ProcessDeferred would later read a deleted record.
  if (m_bPendingDeath) {
    auto& pending = m_pState->m_PendingDeaths;
    for (size_t i = 0; i < pending.size(); ++i)
      if (pending[i] == this) {
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
  m_pState->m_References.erase(this);
}

// Gives up the strong root and leaves the wrapper to the collector. The result tells whether a
// wrapper still exists.
bool CJSReferenceable::Destruct() {
  m_Root.Reset();
  return m_pCell != nullptr;
}

void CJSReferenceable::Root() {
  // Does nothing when the wrapper is gone. The root keeps the same wrapper alive while native code
  // holds the object, even if no script refers to it, so fields set by a subclass are not lost.
  if (JSObject* pObject = GetJSObject())
    m_Root.Set(m_pState, JS::ObjectValue(*pObject));
}

// Returns the cell behind a script object, or null if it is not one of ours. Each script class has
// its own JSClass, so the test compares the shared operations table. A cell can still have a null
// object, as prototypes do.
tJSObjectCell* CJSScripting::tState::GetCell(JSObject* pObject) {
  if (!pObject)
    return nullptr;
  // A wrapper is never a cross-compartment wrapper itself, and method calls get it unwrapped.
  if (JS::GetClass(pObject)->cOps == &g_ReferenceableClassOps)
    return CellOf(pObject);
  JSObject* pTarget = js::UncheckedUnwrap(pObject);
  if (!pTarget || JS::GetClass(pTarget)->cOps != &g_ReferenceableClassOps)
    return nullptr;
  return CellOf(pTarget);
}

// ---- wrapping engine objects ----

bool CJSScripting::tState::PushObject(CBaseObject* pObject, JS::MutableHandleValue out) {
  JSContext* cx = m_cx;
  if (!pObject) {
    out.setNull();
    return true;
  }
  // An object with a live wrapper gets that wrapper again, so two pushes of it compare equal with
  // === in scripts.
  auto* pRecord = static_cast<CJSReferenceable*>(pObject->m_pJSScriptReference);
  if (pRecord && pRecord->m_pState != this) {
    out.setNull();  // wrapped by another engine
    return true;
  }
  JS::RootedObject wrapper(cx, pRecord ? pRecord->GetJSObject() : nullptr);
  if (pRecord && !wrapper) {
    // The old wrapper is dead but not yet finalised: it lets go of the object.
    pObject->DetachJSScriptReference();
    // The record's destructor also empties the old cell and leaves the pending-death list. The old
    // wrapper's finaliser therefore cannot touch the new record or have the object freed.
    delete pRecord;
    pRecord = nullptr;
  }
  if (!wrapper) {
    ReflectedClass* pClass = pObject->GetReflectedClass();
    CJSScriptingClass* pScriptClass = GetClass(pClass);
    if (!CORVEL_ASSERT(pScriptClass)) {
      out.setNull();
      return true;
    }
    {
      JS::RootedObject global(cx, m_EngineGlobal.GetObject());
      JS::RootedObject prototype(cx, pScriptClass->m_Prototype.GetObject());
      // The wrapper is made in the engine's realm, where its prototype lives, whichever resource
      // asked for it.
      JSAutoRealm realm(cx, global);
      // Up to ten tries. The exceptions of the first nine are cleared, while that of the tenth
      // stays pending for the caller.
      for (int attempt = 0; attempt < 10 && !wrapper; ++attempt) {
        wrapper = JS_NewObjectWithGivenProto(cx, &pScriptClass->m_Class, prototype);
        if (!wrapper && JS_IsExceptionPending(cx) && attempt < 9)
          JS_ClearPendingException(cx);
      }
      if (!wrapper)
        return false;
      pRecord = new CJSReferenceable(this, pObject, pScriptClass);
      // The object refuses the record. Deleting it also unregisters it, and the unused wrapper has
      // no cell, so its finaliser returns at once.
      if (!pObject->AddJSScriptReference(pRecord)) {
        delete pRecord;
        out.setNull();
        return true;
      }
      auto* pCell = new tJSObjectCell{pObject, pRecord, pScriptClass, true};
      JS::SetReservedSlot(wrapper, 0, JS::PrivateValue(pCell));
      pRecord->m_pCell = pCell;
      pRecord->m_WeakObject = wrapper;
    }
  }
  // At count zero the wrapper is the object's only holder. A root would then keep both alive until
  // the engine ends, so the wrapper is left to the collector.
  if (!pRecord->IsRooted() && pObject->GetRefCount() > 0)
    pRecord->Root();
  out.setObject(*wrapper);
  // Makes the value usable in the realm of the caller, which need not be the engine's.
  return JS_WrapValue(cx, out);
}

// ---- the direct native call ----

namespace {

// Reads an argument as the generic conversion gives it to a native, and declines any
// value that conversion would treat otherwise. A number reaches the generic call as an
// integer value (32-bit numbers, and doubles with such a value: -0 is not one) or as a
// double: for a number parameter either is its double, for an integer parameter only
// the first fits as it is (the rest the generic call converts).
[[gnu::always_inline]] inline bool ReadDirectArgument(const JS::Value& value, eDirectType type, uDirectValue& out) {
  switch (type) {
    case eDirectType::NUMBER:
      // The integer 3 becomes 3.0. The string "3" is declined and left to the generic call.
      if (value.isInt32()) {
        out.m_dNumber = value.toInt32();
        return true;
      }
      out.m_dNumber = value.isDouble() ? value.toDouble() : 0;
      return value.isDouble();
    case eDirectType::INTEGER:
      if (value.isInt32()) {
        out.m_iInteger = value.toInt32();
        return true;
      }
      // 2.0 passes as 2, while 2.5 is declined.
      return value.isDouble() && mozilla::NumberIsInt32(value.toDouble(), &out.m_iInteger);
    // No truthiness here: 1 for a boolean parameter is declined.
    case eDirectType::BOOLEAN: out.m_bBoolean = value.isBoolean() && value.toBoolean(); return value.isBoolean();
  }
  return false;
}

}  // namespace

[[gnu::always_inline]] inline bool CJSScripting::tState::InvokeDirect(const JS::CallArgs& args,
                                                                      const ScriptFunction* pFunction, void* pUserData,
                                                                      CBaseObject* pThis) {
  // Precondition: the function has a direct plan. MethodFunctionDirect, the caller, is installed
  // by NativeOf just for functions with a direct entry.
  const tDirectPlan& plan = *pFunction->m_pDirectPlan;
  // Missing arguments go to the generic call. Surplus ones are ignored: with a plan for two, a
  // call with three still runs directly.
  if (args.length() < plan.m_Count)
    return false;
  tDirectCall call;
  call.m_pThis = pThis;
  for (unsigned i = 0; i < plan.m_Count; ++i)
    if (!ReadDirectArgument(args[i], plan.m_rgTypes[i], call.m_rgArguments[i]))
      return false;
  // Nothing of the engine is held across the native: the arguments were copied out, and
  // the result goes into the call's own rooted slot.
  if (!pFunction->m_pDirect(call, pUserData))
    return false;
  // The native chooses the result kind in the call itself. setNumber stores a whole number such as
  // 4.0 as an integer value, which scripts cannot tell apart.
  switch (call.m_Result) {
    case eDirectResult::NONE: args.rval().setUndefined(); break;
    case eDirectResult::NUMBER: args.rval().setNumber(call.m_Value.m_dNumber); break;
    case eDirectResult::INTEGER: args.rval().setInt32(call.m_Value.m_iInteger); break;
    case eDirectResult::BOOLEAN: args.rval().setBoolean(call.m_Value.m_bBoolean); break;
  }
  return true;
}

namespace {

// A native with a direct entry: the direct call where it takes the arguments and the
// receiver, else the generic call. A method's receiver must be a live engine object
// for the direct call, since the generic call refuses anything else before the native runs.
template <bool bThisCall>
bool MethodFunctionDirect(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Reached for natives that NativeOf found to have a direct entry. The callee's two reserved
  // slots, filled by NewFunction, say which native to run and with what user data.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* pCallee = &args.callee();
  const auto* pFunction = ReservedPointer<const ScriptFunction>(pCallee, 0);
  void* pUserData = ReservedPointer<void>(pCallee, 1);
  CBaseObject* pThis = nullptr;
  if constexpr (bThisCall) {
    const tJSObjectCell* pCell =
        args.thisv().isObject() ? CJSScripting::tState::GetCell(&args.thisv().toObject()) : nullptr;
    // Null for prototypes and for wrappers whose object is gone. Such calls go to Invoke, which
    // raises the error.
    pThis = pCell ? pCell->m_pObject : nullptr;
  }
  if ((!bThisCall || pThis) && CJSScripting::tState::InvokeDirect(args, pFunction, pUserData, pThis)) [[likely]]
    return true;
  return CJSScripting::tState::FromContext(cx)->Invoke(args, pFunction, pUserData, bThisCall);
}

// The JavaScript function of a reflected native: a direct one where it has a direct entry.
JSNative NativeOf(const ScriptFunction& function, bool bThisCall) {
  // bThisCall decides whether the receiver must be an engine object: true for members of classes,
  // false for members of namespaces, where `this` is ignored.
  if (function.m_pDirect)
    return bThisCall ? MethodFunctionDirect<true> : MethodFunctionDirect<false>;
  return bThisCall ? MethodFunctionThiscall : MethodFunctionStatic;
}

}  // namespace

// ---- the generic native call ----

bool CJSScripting::tState::Invoke(const JS::CallArgs& args, const ScriptFunction* pFunction, void* pUserData,
                                  bool bThisCall) {
  JSContext* cx = m_cx;
  if (!pFunction) {
    ThrowError("Cannot call function");
    return false;
  }
  CNativeCall call(m_Calls, m_pHost->GetCurrentResource());
  // Arguments are converted before the receiver is checked, so a failed conversion ends the call
  // first.
  if (!AddArguments(call, args))
    return false;
  if (bThisCall) {
    const tJSObjectCell* pCell = args.thisv().isObject() ? GetCell(&args.thisv().toObject()) : nullptr;
    // Also catches a method called on the prototype itself, whose cell has no object.
    if (!pCell || !pCell->m_pObject) {
      std::string name = pFunction->m_Name;
      // The callee's own name is preferred, so an accessor appears as "get x". The reflected name
      // is the fallback.
      if (JSFunction* pCallee = JS_GetObjectFunction(&args.callee())) {
        JS::RootedString id(cx, JS_GetFunctionId(pCallee));
        if (id)
          if (JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, id))
            name = bytes.get();
      }
      char text[512];
      snprintf(text, sizeof(text), "'%s' called on an object that does not implement interface %s.", name.c_str(),
               "Referenceable");
      ThrowError(text);
      return false;
    }
    // The cell lives as long as the wrapper, which `this` keeps for the whole
    // call, and its object pointer is cleared when the object dies.
    call.GetState().m_pThis.Borrow(&pCell->m_pObject);
  }
  if (!call.Run(pFunction, pUserData)) {
    ThrowError(GetError());
    return false;
  }
  // A native that returned nothing gives undefined in the script.
  if (const CArgument* pValue = call.GetResult()) {
    // The common results directly, the rest through the general conversion.
    if (pValue->m_Type == ARGUMENT_DOUBLE) {
      args.rval().setNumber(static_cast<const CArgumentDouble*>(pValue)->m_dValue);
      return true;
    }
    if (pValue->m_Type == ARGUMENT_INTEGER) {
      args.rval().setInt32(static_cast<const CArgumentInteger*>(pValue)->m_iValue);
      return true;
    }
    return PushArgument(pValue, args.rval(), true);
  }
  args.rval().setUndefined();
  return true;
}

namespace {

bool MethodConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  CJSScripting::tState* pState = CJSScripting::tState::FromContext(cx);
  // The base class's constructor stores null here, so `new Referenceable` ends in "Illegal
  // constructor."
  auto* pClass = ReservedPointer<CJSScriptingClass>(&args.callee(), 0);
  char text[512];
  if (!pClass) {
    pState->ThrowError("Illegal constructor.");
    return false;
  }
  if (!args.isConstructing()) {
    snprintf(text, sizeof(text), "Constructor %s requires 'new'", pClass->m_szName);
    pState->ThrowError(text);
    return false;
  }
  ReflectedClass* pReflected = pClass->m_pReflected;
  if (!pReflected || !pReflected->m_Constructor.IsSet()) {
    pState->ThrowError("Illegal constructor.");
    return false;
  }
  // The prototype comes from the `new` target, so JavaScript subclasses work.
  JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &pClass->m_Class, args));
  // The JavaScript object is made before the native constructor runs, so running out of memory
  // here leaves no native object behind. If a later step fails, it has no cell and its finaliser
  // does nothing.
  if (!object)
    return false;
  JSObject* pTarget = js::UncheckedUnwrap(&args.newTarget().toObject());
  // True for `class A extends B` with `new A()`: the target is A while the callee is B. Instances
  // of such subclasses stay unsealed, so their constructors can assign fields.
  const bool bSubclass = pTarget != &args.callee();

  // Each return after this line must call Leave with the frame. The result read below lives in the
  // frame, so Leave may come only after its last use.
  CNativeCallStack::tFrame& frame = pState->m_Calls.Enter(pState->m_pHost->GetCurrentResource());
  CNativeState& State = frame.m_State;
  auto* pEnvironment = static_cast<CJSScriptEnvironment*>(pState->m_pHost->GetCurrentEnvironment());
  for (unsigned i = 0; i < args.length(); ++i) {
    CArgument* pValue = pState->CreateArgument(args[i], pEnvironment);
    if (!pValue) {
      pState->m_Calls.Leave(frame);
      return false;
    }
    frame.m_Arguments.Append(pValue);
  }
  // Clears older errors, so that GetError after a failed call describes this constructor.
  ClearEngineError();
  const ReflectedHook& constructor = pReflected->m_Constructor;
  if (!constructor.m_Function.Call(&State, State.GetArgumentCount(), constructor.m_pUserData)) {
    pState->m_Calls.Leave(frame);
    pState->ThrowError(GetError());
    return false;
  }
  const CArgument* pResult = State.m_RVal.GetReturnValue();
  CBaseObject* pObject = pResult && pResult->IsObject() ? pResult->ToObject() : nullptr;
  // A result whose class has no script record cannot be wrapped and counts as failure.
  if (!pObject || !pState->GetClass(pObject->GetReflectedClass())) {
    pState->m_Calls.Leave(frame);
    pState->ThrowError("Constructor failed!");
    return false;
  }
  bool bOk = true;
  if (pObject->m_pJSScriptReference) {
    // The constructor handed out an object that already has a wrapper.
    auto* pRecord = static_cast<CJSReferenceable*>(pObject->m_pJSScriptReference);
    // An existing wrapper can be returned for a plain `new`. A subclass cannot take it over, since
    // that wrapper has a different prototype, and a wrapper of another engine does not fit either.
    if (!bSubclass && pRecord->m_pState == pState && pRecord->GetJSObject()) {
      JS::RootedValue existing(cx);
      bOk = pState->PushObject(pObject, &existing);
      args.rval().set(existing);
    } else {
      pState->ThrowError("CJSScriptingClass::Set returned null!");
      bOk = false;
    }
  } else {
    // The record takes the class of the object that was returned, which need not be the class that
    // was constructed.
    auto* pRecord = new CJSReferenceable(pState, pObject, pState->GetClass(pObject->GetReflectedClass()));
    if (!pObject->AddJSScriptReference(pRecord)) {
      delete pRecord;
      pState->ThrowError("CJSScriptingClass::Set returned null!");
      bOk = false;
    } else {
      auto* pCell = new tJSObjectCell{pObject, pRecord, pRecord->m_pClass, !bSubclass};
      // The cell, the record and the weak pointer are linked together: method calls start from the
      // slot, PushObject starts from the record, and the finaliser needs both.
      JS::SetReservedSlot(object, 0, JS::PrivateValue(pCell));
      pRecord->m_pCell = pCell;
      pRecord->m_WeakObject = object;
      pRecord->Root();
      args.rval().setObject(*object);
    }
  }
  pState->m_Calls.Leave(frame);
  return bOk;
}

}  // namespace

// ---- class definition ----

JSObject* CJSScripting::tState::NewFunction(JSNative native, const ScriptFunction* pFunction, void* pUserData,
                                            unsigned nargs, const char* name) {
  // The two reserved slots hold plain pointers to the reflected function and its user data.
  // Nothing keeps these alive, so the reflected entries must outlast the function objects made
  // here.
  JSFunction* pNew = js::NewFunctionWithReserved(m_cx, native, nargs, 0, name);
  if (!pNew)
    return nullptr;
  JSObject* pObject = JS_GetFunctionObject(pNew);
  js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(const_cast<ScriptFunction*>(pFunction)));
  js::SetFunctionNativeReserved(pObject, 1, JS::PrivateValue(pUserData));
  return pObject;
}

bool CJSScripting::tState::DefineAccessor(JS::HandleObject target, const char* name, const ReflectedProperty* pProperty,
                                          bool bThisCall) {
  JSContext* cx = m_cx;
  // Accessor functions are named "get x" and "set x", the usual JavaScript form, and Invoke shows
  // these names in its errors.
  const std::string getterName = std::string("get ") + pProperty->m_Name;
  JS::RootedObject getter(cx, NewFunction(NativeOf(pProperty->m_Getter, bThisCall), &pProperty->m_Getter,
                                          pProperty->m_pUserData, 0, getterName.c_str()));
  if (!getter)
    return false;
  JS::RootedObject setter(cx);
  // A read-only property gets no setter: assigning to it throws in strict code and is ignored in
  // sloppy code.
  if (!pProperty->IsReadOnly()) {
    const std::string setterName = std::string("set ") + pProperty->m_Name;
    setter = NewFunction(NativeOf(pProperty->m_Setter, bThisCall), &pProperty->m_Setter, pProperty->m_pUserData, 1,
                         setterName.c_str());
    if (!setter)
      return false;
  }
  // Configurable, so that a later definition of the same name (a child namespace) replaces it.
  return JS_DefineProperty(cx, target, name, getter, setter, 0);
}

bool CJSScripting::tState::InitialiseClass(CJSScriptingClass* pClass, JS::HandleObject parentPrototype) {
  JSContext* cx = m_cx;
  // DefineClass passes null here when the parent class has no script record yet.
  if (!parentPrototype) {
    JS_ReportErrorASCII(cx, "no parent prototype");
    return false;
  }
  JS::RootedObject prototype(cx, JS_NewObjectWithGivenProto(cx, &pClass->m_Class, parentPrototype));
  if (!prototype)
    return false;
  // The prototype shares the JSClass of its instances, so it needs a cell too. It starts unsealed,
  // because MethodAddProperty would reject the definitions below, and it has no object, so methods
  // refuse it as a receiver. Once in the slot, the cell belongs to the finaliser, also when a
  // later step fails.
  auto* pCell = new tJSObjectCell{nullptr, nullptr, pClass, false};
  JS::SetReservedSlot(prototype, 0, JS::PrivateValue(pCell));
  JSFunction* pConstructor = js::NewFunctionWithReserved(cx, MethodConstruct, 0, JSFUN_CONSTRUCTOR, pClass->m_szName);
  if (!pConstructor)
    return false;
  JS::RootedObject constructor(cx, JS_GetFunctionObject(pConstructor));
  // Null marks a class that scripts cannot construct; MethodConstruct tests for it.
  js::SetFunctionNativeReserved(constructor, 0, JS::PrivateValue(pClass->m_pReflected ? pClass : nullptr));
  // Links constructor.prototype and prototype.constructor. This adds a property to the prototype,
  // so it must come before sealing.
  if (!JS_LinkConstructorAndPrototype(cx, constructor, prototype))
    return false;

  if (ReflectedClass* pReflected = pClass->m_pReflected) {
    for (auto& pFunction : pReflected->m_Functions) {
      const ScriptFunction& function = pFunction->m_Function;
      JS::RootedObject method(cx, NewFunction(NativeOf(function, true), &function, pFunction->m_pUserData,
                                              static_cast<unsigned>(function.GetRequiredArgumentCount()),
                                              function.m_Name.c_str()));
      // Read-only, so one resource cannot replace a method on a prototype that it shares with the
      // others.
      if (!method || !JS_DefineProperty(cx, prototype, function.m_Name.c_str(), method, JSPROP_READONLY))
        return false;
    }
    for (auto& pProperty : pReflected->m_Properties)
      if (!DefineAccessor(prototype, pProperty->m_Name.c_str(), pProperty.get(), true))
        return false;
    // Vectors can be indexed: v[0] is v.x.
    const ReflectedNamespace& global = m_pScripting->m_Global;
    const char* const components[] = {"x", "y", "z"};
    // The three-component class gets "0", "1" and "2", the two-component one "0" and "1", and
    // other classes none. Each index uses the same reflected property as its named component, so
    // writing v[1] changes v.y.
    const int count = pReflected == global.m_pVec3Class ? 3 : pReflected == global.m_pVec2Class ? 2 : 0;
    for (int i = 0; i < count; ++i) {
      const ReflectedProperty* pProperty = pReflected->FindProperty(components[i]);
      const char index[2] = {static_cast<char>('0' + i), 0};
      if (pProperty && !DefineAccessor(prototype, index, pProperty, true))
        return false;
    }
  }
  // Sealed last, when the members are in place. From here scripts cannot add to the prototype.
  pCell->m_bSealed = true;
  pClass->m_Prototype.Set(this, JS::ObjectValue(*prototype));
  pClass->m_Constructor.Set(this, JS::ObjectValue(*constructor));
  return true;
}

bool CJSScripting::tState::DefineClass(ReflectedClass* pClass) {
  JSContext* cx = m_cx;
  JS::RootedObject parentPrototype(cx);
  // The parent has to be defined first, since its prototype is needed here. If it has no record,
  // the prototype stays null and InitialiseClass reports the error.
  if (ReflectedClass* pParent = pClass->GetParent()) {
    if (CJSScriptingClass* pParentClass = GetClass(pParent))
      parentPrototype = pParentClass->m_Prototype.GetObject();
  } else {
    parentPrototype = m_pBaseClass->m_Prototype.GetObject();
  }
  auto* pScriptClass = new CJSScriptingClass(this, pClass, pClass->GetName());
  // Once accepted, the record belongs to the reflected class, which gives it back through
  // DestroyJSClass. That is why a failure of InitialiseClass below does not delete it.
  if (!pClass->SetUserData(m_pHost->GetID(), pScriptClass, DestroyJSClass)) {
    delete pScriptClass;
    JS_ReportErrorASCII(cx, "too many engines for class %s", pClass->GetName());
    return false;
  }
  return InitialiseClass(pScriptClass, parentPrototype);
}

bool CJSScripting::tState::DefineNamespaceClasses(ReflectedNamespace* pNamespace) {
  // Classes that already have a record are skipped, so a repeated call defines just those added
  // since. The classes of a namespace come before those of its children.
  for (auto& pClass : pNamespace->m_Classes)
    if (!GetClass(pClass.get()) && !DefineClass(pClass.get()))
      return false;
  for (auto& pChild : pNamespace->m_Namespaces)
    if (!DefineNamespaceClasses(pChild.get()))
      return false;
  return true;
}

bool CJSScripting::DefineClasses() {
  tState* pState = m_pState.get();
  JSContext* cx = pState->m_cx;
  if (!cx)
    return false;
  JS::RootedObject global(cx, pState->m_EngineGlobal.GetObject());
  // Prototypes and constructors are created in the engine's global and shared by the resources.
  JSAutoRealm realm(cx, global);
  if (pState->DefineNamespaceClasses(&m_pScripting->m_Global))
    return true;
  pState->HandleError();
  return false;
}

bool CJSScripting::tState::DefineNamespace(JS::HandleObject target, ReflectedNamespace* pNamespace) {
  JSContext* cx = m_cx;
  for (auto& pClass : pNamespace->m_Classes) {
    CJSScriptingClass* pScriptClass = GetClass(pClass.get());
    // A class that DefineClasses has not handled is left out without an error.
    if (!pScriptClass)
      continue;
    // The constructor is the engine's own object, so resources see the same class. The functions
    // and accessors below are created anew for each global.
    JS::RootedObject constructor(cx, pScriptClass->m_Constructor.GetObject());
    if (!JS_WrapObject(cx, &constructor) || !JS_DefineProperty(cx, target, pClass->GetName(), constructor, 0))
      return false;
  }
  for (auto& pFunction : pNamespace->m_Functions) {
    const ScriptFunction& function = pFunction->m_Function;
    JS::RootedObject object(cx, NewFunction(NativeOf(function, false), &function, pFunction->m_pUserData,
                                            static_cast<unsigned>(function.GetRequiredArgumentCount()),
                                            function.m_Name.c_str()));
    if (!object || !JS_DefineProperty(cx, target, function.m_Name.c_str(), object, JSPROP_READONLY))
      return false;
  }
  for (auto& pProperty : pNamespace->m_Properties)
    if (!DefineAccessor(target, pProperty->m_Name.c_str(), pProperty.get(), false))
      return false;
  for (auto& pChild : pNamespace->m_Namespaces) {
    JS::RootedObject child(cx, JS_NewPlainObject(cx));
    // The child is attached before it is filled and replaces a property of the same name defined
    // above. The recursion then gives it its own classes, functions, properties and children.
    if (!child || !JS_DefineProperty(cx, target, pChild->GetName(), child, 0) || !DefineNamespace(child, pChild.get()))
      return false;
    // The same object again under each alias, unless the name is already taken.
    for (const std::string& alias : pChild->m_Aliases) {
      // Taken means a reflected member of this namespace or a property already on the target. At
      // the top level that includes the standard globals, so an alias "Math" would leave the
      // built-in Math alone.
      bool bTaken = pNamespace->HasMember(alias);
      if (!bTaken && !JS_HasOwnProperty(cx, target, alias.c_str(), &bTaken))
        return false;
      if (!bTaken && !JS_DefineProperty(cx, target, alias.c_str(), child, 0))
        return false;
    }
  }
  return true;
}

}  // namespace Corvel3D
