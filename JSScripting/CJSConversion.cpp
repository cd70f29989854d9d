// Values between JavaScript and CArgument in both directions, JavaScript
// functions called from native code, and native functions shown to scripts.

#include "JSScripting/JSHost.h"

#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelMathScript.h"

#include <js/CharacterEncoding.h>
#include <js/String.h>
#include <mozilla/FloatingPoint.h>

#include <cstring>
#include <utility>

namespace Corvel3D {

namespace {

constexpr int MAX_CONVERSION_DEPTH = static_cast<int>(ARGUMENT_MAX_READ_DEPTH);

// What keeps a CFunction alive for the JavaScript function that calls it.
struct tFunctionHolder {
  CFunction* m_pFunction;  // one reference
  CJSScripting::tState* m_pState;
};

void FinaliseFunctionHolder(JS::GCContext*, JSObject* obj) {
  auto* pHolder = JS::GetMaybePtrFromReservedSlot<tFunctionHolder>(obj, 0);
  if (!pHolder)
    return;
  JS::SetReservedSlot(obj, 0, JS::UndefinedValue());
  // Releasing may run arbitrary code: after the collection.
  pHolder->m_pState->m_PendingReleases.push_back(pHolder->m_pFunction);
  delete pHolder;
}

const JSClassOps g_FunctionHolderOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FinaliseFunctionHolder, nullptr, nullptr, nullptr,
};
const JSClass g_FunctionHolderClass = {"NativeFunction",
                                       JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                       &g_FunctionHolderOps,
                                       nullptr,
                                       nullptr,
                                       nullptr};

CFunction* HeldFunction(JSObject* pFunction) {
  const JS::Value& slot = js::GetFunctionNativeReserved(pFunction, 1);
  if (!slot.isObject())
    return nullptr;
  auto* pHolder = JS::GetMaybePtrFromReservedSlot<tFunctionHolder>(&slot.toObject(), 0);
  return pHolder ? pHolder->m_pFunction : nullptr;
}

bool MethodForeignCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  CJSScripting::tState* pState = CJSScripting::tState::FromContext(cx);
  return pState->Invoke(args, &pState->m_pHost->m_ForeignFunction, HeldFunction(&args.callee()), false);
}

// UTF-8 up to the first NUL; malformed sequences become U+FFFD rather than
// failing, since such text may come from outside.
JSString* NewUTF8String(JSContext* cx, const char* text, size_t length) {
  length = strnlen(text, length);
  if (JSString* pString = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text, length)))
    return pString;
  if (JS_IsExceptionPending(cx))
    JS_ClearPendingException(cx);
  size_t count = 0;
  JS::TwoByteCharsZ chars =
      JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::UTF8Chars(text, length), &count, js::MallocArena);
  if (!chars)
    return nullptr;
  JSString* pString = JS_NewUCStringCopyN(cx, chars.get(), count);
  js_free(chars.get());
  return pString;
}

}  // namespace

// ---- JavaScript -> argument ----

CArgument* CJSScripting::tState::CreateArgument(JS::HandleValue value, CJSScriptEnvironment* pEnvironment, int depth) {
  JSContext* cx = m_cx;
  CArgumentPool& pool = m_Calls.GetPool();
  if (value.isUndefined())
    return pool.Undefined();
  if (value.isNull())
    return pool.Nil();
  if (value.isInt32())
    return pool.Integer(value.toInt32());
  if (value.isDouble()) {
    int32_t integer = 0;
    if (mozilla::NumberIsInt32(value.toDouble(), &integer))
      return pool.Integer(integer);
    return pool.Double(value.toDouble());
  }
  if (value.isBoolean())
    return pool.Boolean(value.toBoolean());
  if (value.isString()) {
    JS::RootedString text(cx, value.toString());
    JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
    if (!bytes)
      return nullptr;
    return pool.String(bytes.get(), strlen(bytes.get()));
  }
  if (!value.isObject())
    return pool.Undefined();  // symbols, big integers

  JS::RootedObject object(cx, &value.toObject());
  JS::RootedObject target(cx, js::UncheckedUnwrap(object));
  if (JS::IsCallable(object)) {
    if (JS_IsNativeFunction(target, MethodForeignCall)) {
      // A native function shown to scripts comes back as itself.
      CFunction* pHeld = HeldFunction(target);
      auto* pValue = new CArgumentFunction(pHeld);
      return pValue;
    }
    auto* pOwner = static_cast<CJSScriptEnvironment*>(JS_GetCompartmentPrivate(JS::GetCompartment(target)));
    auto* pFunction = new CJSFunction(m_pHost->m_pState, pOwner ? pOwner : pEnvironment);
    pFunction->SetReflectedClass(m_pScripting->m_pFunctionClass);
    pFunction->m_Function.Set(this, JS::ObjectValue(*target));
    auto* pValue = new CArgumentFunction(pFunction);
    pFunction->Release();
    return pValue;
  }
  if (JS::GetClass(target)->cOps == &g_ReferenceableClassOps) {
    const tJSObjectCell* pCell = JS::GetMaybePtrFromReservedSlot<tJSObjectCell>(target, 0);
    CBaseObject* pObject = pCell ? pCell->m_pObject : nullptr;
    return pObject ? ObjectArgument(pool, m_pScripting, pObject) : pool.Undefined();
  }
  if (JS::IsArrayBufferObject(target)) {
    if (JS::IsDetachedArrayBufferObject(target))
      return pool.Undefined();
    const size_t length = JS::GetArrayBufferByteLength(target);
    bool bShared = false;
    JS::AutoCheckCannotGC noGC;
    const uint8_t* pData = JS::GetArrayBufferData(target, &bShared, noGC);
    return new CArgumentBytes(pData, pData ? length : 0);
  }
  bool bArray = false;
  if (!JS::IsArrayObject(cx, object, &bArray))
    return nullptr;
  if (bArray) {
    if (depth >= MAX_CONVERSION_DEPTH)
      return pool.Undefined();
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, object, &length))
      return nullptr;
    auto* pArray = new CArgumentArray(std::min<uint32_t>(length, 1024));
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; ++i) {
      CArgument* pElement =
          JS_GetElement(cx, object, i, &element) ? CreateArgument(element, pEnvironment, depth + 1) : nullptr;
      if (!pElement) {
        pArray->Release();
        return nullptr;
      }
      pArray->Append(pElement);
    }
    return pArray;
  }
  auto* pValue = new CArgumentJSValue();
  pValue->m_cx = cx;
  pValue->m_pState = m_pHost->m_pState;
  pValue->m_Value.Set(this, JS::ObjectValue(*target));
  return pValue;
}

// ---- argument -> JavaScript ----

namespace {

// The primitives of the shared argument writer for JavaScript: values are built
// on a rooted stack. JavaScript tells null from undefined; what it has no value
// for is undefined as an argument and null as a native's result.
struct tJSWriter {
  static constexpr uint8_t OWN_REFERENCE = ARGUMENT_JSVALUE;

  // The bottom of the stack is out, so that a plain value needs no more.
  tJSWriter(CJSScripting::tState* pState, JS::MutableHandleValue out, bool bReturn)
      : m_pState(pState), cx(pState->m_cx), m_Out(out), m_bReturn(bReturn) {}

  CScripting* Scripting() const { return m_pState->m_pScripting; }
  bool Push(const JS::Value& value) {
    if (!m_bHasBottom) {
      m_Out.set(value);
      m_bHasBottom = true;
      return true;
    }
    if (!m_Upper)
      m_Upper.emplace(cx);
    return m_Upper->append(value);
  }
  JS::Value Pop() { return m_Upper->popCopy(); }  // only what lies above a container
  JS::Value Top() const { return m_Upper && !m_Upper->empty() ? m_Upper->back() : m_Out.get(); }
  bool Nil() { return Push(JS::NullValue()); }
  bool Undefined() { return Push(JS::UndefinedValue()); }
  bool Other(bool bTop) { return Push(bTop && m_bReturn ? JS::NullValue() : JS::UndefinedValue()); }
  bool Boolean(bool value) { return Push(JS::BooleanValue(value)); }
  bool String(const char* text, size_t length) {
    JSString* pText = NewUTF8String(cx, text, length);
    return pText && Push(JS::StringValue(pText));
  }
  bool Bytes(const uint8_t* data, size_t length) {
    JSObject* pBuffer = nullptr;
    if (length == 0) {
      pBuffer = JS::NewArrayBuffer(cx, 0);
    } else {
      void* pData = JS_malloc(cx, length);
      if (!pData)
        return false;
      memcpy(pData, data, length);
      pBuffer = JS::NewArrayBufferWithContents(cx, length, pData);
      if (!pBuffer)
        JS_free(cx, pData);
    }
    return pBuffer && Push(JS::ObjectValue(*pBuffer));
  }
  // A whole number: a 32-bit number when it fits, else a double.
  bool Integer(int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX)
      return Push(JS::Int32Value(static_cast<int32_t>(value)));
    return Push(JS::NumberValue(static_cast<double>(value)));
  }
  bool Number(double value) { return Push(JS::NumberValue(value)); }
  bool Object(CBaseObject* pObject) {
    JS::RootedValue value(cx);
    return m_pState->PushObject(pObject, &value) && Push(value);
  }
  bool Function(CFunction* pFunction) {
    // A function of this engine goes back as itself.
    if (auto* pOwn = dynamic_cast<CJSFunction*>(pFunction); pOwn && pOwn->m_pState.get() == m_pState) {
      if (JSObject* pObject = pOwn->m_Function.GetObject()) {
        JS::RootedValue value(cx, JS::ObjectValue(*pObject));
        return JS_WrapValue(cx, &value) && Push(value);
      }
    }
    JS::RootedObject holder(cx, JS_NewObject(cx, &g_FunctionHolderClass));
    if (!holder)
      return false;
    pFunction->AddRef();
    JS::SetReservedSlot(holder, 0, JS::PrivateValue(new tFunctionHolder{pFunction, m_pState}));
    JSFunction* pNative = js::NewFunctionWithReserved(cx, MethodForeignCall, 0, 0, "");
    if (!pNative)
      return false;
    JSObject* pObject = JS_GetFunctionObject(pNative);
    js::SetFunctionNativeReserved(pObject, 0, JS::PrivateValue(&m_pState->m_pHost->m_ForeignFunction));
    js::SetFunctionNativeReserved(pObject, 1, JS::ObjectValue(*holder));
    return Push(JS::ObjectValue(*pObject));
  }
  bool OwnReference(const CArgument* pArgument, bool bTop) {
    const auto* pValue = dynamic_cast<const CArgumentJSValue*>(pArgument);
    JSObject* pObject = pValue && pValue->m_pState.get() == m_pState ? pValue->m_Value.GetObject() : nullptr;
    if (!pObject)
      return Other(bTop);
    JS::RootedValue value(cx, JS::ObjectValue(*pObject));
    return JS_WrapValue(cx, &value) && Push(value);
  }
  bool BeginArray(size_t count) {
    JSObject* pArray = JS::NewArrayObject(cx, count);
    return pArray && Push(JS::ObjectValue(*pArray));
  }
  bool BeginMap(size_t) {
    JSObject* pObject = JS_NewPlainObject(cx);
    return pObject && Push(JS::ObjectValue(*pObject));
  }
  bool HasRoom(int) { return true; }
  bool AppendElement(size_t position) {
    JS::RootedValue element(cx, Pop());
    JS::RootedObject array(cx, &Top().toObject());
    return JS_SetElement(cx, array, static_cast<uint32_t>(position - 1), element);
  }
  bool SetEntry() {
    JS::RootedValue value(cx, Pop());
    JS::RootedString key(cx, Pop().toString());
    JS::RootedObject object(cx, &Top().toObject());
    JS::RootedId id(cx);
    // Defined, not assigned: a key such as "__proto__" stays a plain property.
    return JS_StringToId(cx, key, &id) && JS_DefinePropertyById(cx, object, id, value, JSPROP_ENUMERATE);
  }

  CJSScripting::tState* m_pState;
  JSContext* cx;
  JS::MutableHandleValue m_Out;
  mozilla::Maybe<JS::RootedValueVector> m_Upper;  // made for the first container's contents
  bool m_bReturn;
  bool m_bHasBottom = false;
};

}  // namespace

bool CJSScripting::tState::PushArgument(const CArgument* pArgument, JS::MutableHandleValue out, bool bReturn,
                                        int depth) {
  tJSWriter writer(this, out, bReturn);
  return WriteArgument(writer, pArgument, depth);
}

// ---- script references and functions ----

CArgument* CArgumentJSValue::Clone() const {
  auto* pClone = new CArgumentJSValue();
  pClone->m_cx = m_cx;
  pClone->m_pState = m_pState;
  if (m_pState && m_pState->m_cx && m_Value.IsSet())
    pClone->m_Value.Set(m_pState.get(), m_Value.Get());
  return pClone;
}

bool CJSFunction::Call(const CArgumentArray& args, CReturnValue* result) {
  CJSScripting::tState* pState = m_pState.get();
  JSContext* cx = pState->m_cx;
  if (!cx || pState->m_bShuttingDown || !m_Function.IsSet())
    return false;
  JS::RootedObject function(cx, m_Function.GetObject());
  pState->Enter();
  bool bResult = true;
  {
    JSAutoRealm realm(cx, function);
    JS::RootedValueVector arguments(cx);
    bResult = arguments.resize(args.GetCount());
    for (size_t i = 0; bResult && i < args.GetCount(); ++i)
      bResult = pState->PushArgument(args.Get(i), arguments[i], false);
    JS::RootedValue value(cx);
    if (bResult) {
      if (m_pEnvironment)
        pState->m_pHost->EnterEnvironment(m_pEnvironment);
      bResult = JS::Call(cx, JS::NullHandleValue, function, arguments, &value);
      if (m_pEnvironment)
        pState->m_pHost->LeaveEnvironment();
    }
    if (bResult && result) {
      CArgument* pValue = pState->CreateArgument(value, m_pEnvironment);
      if (pValue)
        result->Append(pValue);
      else
        bResult = false;
    }
    if (!bResult)
      pState->HandleError();
  }
  pState->Leave();
  return bResult;
}

}  // namespace Corvel3D
