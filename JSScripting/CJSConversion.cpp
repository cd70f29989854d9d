// Values between JavaScript and CArgument in both directions, JavaScript
// functions called from native code, and native functions shown to scripts.

#include "JSScripting/JSHost.h"

#include "Scripting/ArgumentReader.h"
#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelMathScript.h"

#include <js/CharacterEncoding.h>
#include <js/String.h>
#include <mozilla/FloatingPoint.h>

#include <cstring>
#include <utility>

namespace Corvel3D {

namespace {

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

namespace {

// The primitives of the shared argument reader for JavaScript values; a slot is
// a rooted value.
struct tJSReader {
  using tSlot = JS::HandleValue;
  static constexpr bool HAS_MAPS = false;  // an object stays a reference to it
  static constexpr bool HAS_BYTES = true;  // ArrayBuffers

  tJSReader(CJSScripting::tState* pState, CJSScriptEnvironment* pEnvironment)
      : m_pState(pState), cx(pState->m_cx), m_pEnvironment(pEnvironment) {}

  CJSScripting::tState* m_pState;
  JSContext* cx;
  CJSScriptEnvironment* m_pEnvironment;  // functions without an environment of their own are bound to it
  CBaseObject* m_pObject = nullptr;      // that of the wrapper Kind found last
  JS::UniqueChars m_Text;                // the text String read last

  static JSObject* Target(JS::HandleValue value) { return js::UncheckedUnwrap(&value.toObject()); }

  CScripting* Scripting() const { return m_pState->m_pScripting; }
  eScriptValue Kind(JS::HandleValue value) {
    if (value.isUndefined())
      return eScriptValue::UNDEFINED;
    if (value.isNull())
      return eScriptValue::NIL;
    if (value.isNumber())
      return eScriptValue::NUMBER;
    if (value.isBoolean())
      return eScriptValue::BOOLEAN;
    if (value.isString())
      return eScriptValue::STRING;
    if (!value.isObject())
      return eScriptValue::UNDEFINED;  // symbols, big integers
    JS::RootedObject object(cx, &value.toObject());
    JSObject* pTarget = js::UncheckedUnwrap(object);
    if (JS::IsCallable(object))
      return eScriptValue::FUNCTION;
    if (JS::GetClass(pTarget)->cOps == &g_ReferenceableClassOps) {
      const tJSObjectCell* pCell = JS::GetMaybePtrFromReservedSlot<tJSObjectCell>(pTarget, 0);
      m_pObject = pCell ? pCell->m_pObject : nullptr;
      return m_pObject ? eScriptValue::OBJECT : eScriptValue::UNDEFINED;
    }
    if (JS::IsArrayBufferObject(pTarget))
      return JS::IsDetachedArrayBufferObject(pTarget) ? eScriptValue::UNDEFINED : eScriptValue::BYTES;
    bool bArray = false;
    if (!JS::IsArrayObject(cx, object, &bArray))
      return eScriptValue::FAILED;
    return bArray ? eScriptValue::ARRAY : eScriptValue::REFERENCE;
  }
  bool Boolean(JS::HandleValue value) const { return value.toBoolean(); }
  // Numbers held as 32-bit integers, and doubles with such a value, are integers.
  tScriptNumber Number(JS::HandleValue value) const {
    if (value.isInt32())
      return {tScriptNumber::INTEGER, value.toInt32()};
    int32_t integer = 0;
    if (mozilla::NumberIsInt32(value.toDouble(), &integer))
      return {tScriptNumber::INTEGER, integer};
    return {tScriptNumber::DOUBLE, 0, value.toDouble()};
  }
  // UTF-8, up to the first NUL.
  bool String(JS::HandleValue value, std::string_view& out) {
    JS::RootedString text(cx, value.toString());
    m_Text = JS_EncodeStringToUTF8(cx, text);
    if (!m_Text)
      return false;
    out = m_Text.get();
    return true;
  }
  template <class TMake>
  CArgument* Bytes(JS::HandleValue value, TMake make) const {
    JSObject* pTarget = Target(value);
    const size_t length = JS::GetArrayBufferByteLength(pTarget);
    bool bShared = false;
    JS::AutoCheckCannotGC noGC;
    return make(JS::GetArrayBufferData(pTarget, &bShared, noGC), length);
  }
  CBaseObject* Object(JS::HandleValue) const { return m_pObject; }
  CFunction* Function(JS::HandleValue value) const {
    JSObject* pTarget = Target(value);
    if (JS_IsNativeFunction(pTarget, MethodForeignCall)) {
      // A native function shown to scripts comes back as itself.
      CFunction* pHeld = HeldFunction(pTarget);
      if (pHeld)
        pHeld->AddRef();
      return pHeld;
    }
    auto* pOwner = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(JS::GetObjectRealmOrNull(pTarget)));
    auto* pFunction = new CJSFunction(m_pState->m_pHost->m_pState, pOwner ? pOwner : m_pEnvironment);
    pFunction->SetReflectedClass(Scripting()->m_pFunctionClass);
    pFunction->m_Function.Set(m_pState, JS::ObjectValue(*pTarget));
    return pFunction;
  }
  CArgument* Reference(JS::HandleValue value) const {
    auto* pValue = new CArgumentJSValue();
    pValue->m_cx = cx;
    pValue->m_pState = m_pState->m_pHost->m_pState;
    pValue->m_Value.Set(m_pState, JS::ObjectValue(*Target(value)));
    return pValue;
  }
  bool HasRoom(int) const { return true; }  // values are rooted on the C++ stack
  bool ArrayLength(JS::HandleValue value, size_t& count) const {
    JS::RootedObject array(cx, &value.toObject());
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length))
      return false;
    count = length;
    return true;
  }
  // Reading an element can run script (a getter) and fail the whole value.
  template <class TVisit>
  bool ForEachElement(JS::HandleValue value, size_t count, TVisit visit) const {
    JS::RootedObject array(cx, &value.toObject());
    JS::RootedValue element(cx);
    for (size_t i = 0; i < count; ++i)
      if (!JS_GetElement(cx, array, static_cast<uint32_t>(i), &element) || !visit(element))
        return false;
    return true;
  }
};

}  // namespace

CArgument* CJSScripting::tState::CreateArgument(JS::HandleValue value, CJSScriptEnvironment* pEnvironment, int depth) {
  tJSReader reader(this, pEnvironment);
  return ReadArgument(reader, m_Calls.GetPool(), value, depth);
}

bool CJSScripting::tState::AddArguments(CNativeCall& call, const JS::CallArgs& args) {
  tJSReader reader(this, static_cast<CJSScriptEnvironment*>(m_pHost->GetCurrentEnvironment()));
  for (unsigned i = 0; i < args.length(); ++i) {
    CArgument* pValue = ReadCallArgument(reader, call, args[i]);
    if (!pValue)
      return false;
    call.Add(pValue);
  }
  return true;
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
