// Converting values between Squirrel and CArgument.

#include "SquirrelScripting/SqHost.h"

#include "Scripting/ArgumentReader.h"
#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelMathScript.h"

#include <sqstdlib.h>

#include <algorithm>
#include <cstring>

namespace Corvel3D {

namespace {

SQInteger ForeignFunctionClosure(HSQUIRRELVM v);

}  // namespace

namespace {

// The primitives of the shared argument reader on a Squirrel stack; a slot is
// an absolute stack index, or NO_VALUE for an element that could not be read.
struct tSqReader {
  using tSlot = SQInteger;
  static constexpr tSlot NO_VALUE = 0;
  static constexpr bool HAS_MAPS = false;  // a table stays a reference to it
  static constexpr bool HAS_BYTES = true;  // blobs

  CSqScripting* m_pHost;
  HSQUIRRELVM v;
  CSqScriptEnvironment* m_pEnvironment;  // closures are bound to it (null: the executing one)
  CBaseObject* m_pObject = nullptr;      // that of the instance Kind found last
  bool m_bInteger = false;               // whether the number Kind found last is an integer

  CScripting* Scripting() const { return m_pHost->GetScripting(); }
  eScriptValue Kind(SQInteger idx) {
    if (idx == NO_VALUE)
      return eScriptValue::UNDEFINED;
    switch (sq_gettype(v, idx)) {
      case OT_NULL: return eScriptValue::NIL;
      case OT_BOOL: return eScriptValue::BOOLEAN;
      case OT_INTEGER: m_bInteger = true; return eScriptValue::NUMBER;
      case OT_FLOAT: m_bInteger = false; return eScriptValue::NUMBER;
      case OT_STRING: return eScriptValue::STRING;
      case OT_ARRAY: return eScriptValue::ARRAY;
      case OT_CLOSURE: return eScriptValue::FUNCTION;
      case OT_INSTANCE: {
        if (tSqInstance* pInstance = GetInstancePayload(m_pHost, v, idx)) {
          m_pObject = pInstance->m_pObject;
          return eScriptValue::OBJECT;
        }
        SQUserPointer pData = nullptr;
        return SQ_SUCCEEDED(sqstd_getblob(v, idx, &pData)) ? eScriptValue::BYTES : eScriptValue::REFERENCE;
      }
      default: return eScriptValue::REFERENCE;  // tables, native closures, classes, ...
    }
  }
  bool Boolean(SQInteger idx) {
    SQBool value = SQFalse;
    sq_getbool(v, idx, &value);
    return value != SQFalse;
  }
  tScriptNumber Number(SQInteger idx) {
    if (m_bInteger) {
      SQInteger value = 0;
      sq_getinteger(v, idx, &value);
      return {tScriptNumber::WHOLE, static_cast<int64_t>(value)};
    }
    SQFloat value = 0;
    sq_getfloat(v, idx, &value);
    return {tScriptNumber::FLOAT, 0, static_cast<double>(value)};
  }
  bool String(SQInteger idx, std::string_view& out) {
    const SQChar* text = nullptr;
    SQInteger length = 0;
    sq_getstringandsize(v, idx, &text, &length);
    out = std::string_view(text, static_cast<size_t>(length));
    return true;
  }
  template <class TMake>
  CArgument* Bytes(SQInteger idx, TMake make) {
    SQUserPointer pData = nullptr;
    sqstd_getblob(v, idx, &pData);
    const SQInteger size = sqstd_getblobsize(v, idx);
    return make(static_cast<const uint8_t*>(pData), size > 0 ? static_cast<size_t>(size) : 0);
  }
  CBaseObject* Object(SQInteger) const { return m_pObject; }
  CFunction* Function(SQInteger idx) {
    auto* pFunction = new CSqFunction(m_pHost, m_pEnvironment ? m_pEnvironment : m_pHost->GetCurrentSqEnvironment());
    pFunction->SetReflectedClass(Scripting()->m_pFunctionClass);
    pFunction->m_Closure.Set(m_pHost, v, idx);
    return pFunction;
  }
  CArgument* Reference(SQInteger idx) {
    auto* pValue = new CArgumentSqRef();
    pValue->m_Reference.Set(m_pHost, v, idx);
    return pValue;
  }
  bool HasRoom(int) { return true; }  // the stack grows as values are pushed
  bool ArrayLength(SQInteger idx, size_t& count) {
    count = static_cast<size_t>(std::max<SQInteger>(sq_getsize(v, idx), 0));
    return true;
  }
  template <class TVisit>
  bool ForEachElement(SQInteger idx, size_t count, TVisit visit) {
    for (size_t i = 0; i < count; ++i) {
      sq_pushinteger(v, static_cast<SQInteger>(i));
      if (SQ_FAILED(sq_rawget(v, idx))) {
        if (!visit(NO_VALUE))
          return false;
        continue;
      }
      const bool bRead = visit(sq_gettop(v));
      sq_poptop(v);
      if (!bRead)
        return false;
    }
    return true;
  }
};

}  // namespace

CArgument* CSqScripting::CreateArgument(HSQUIRRELVM v, SQInteger idx, CSqScriptEnvironment* pEnvironment, int depth) {
  if (idx < 0)
    idx = sq_gettop(v) + idx + 1;
  tSqReader reader{this, v, pEnvironment};
  return ReadArgument(reader, m_Calls.GetPool(), idx, depth);
}

void CSqScripting::AddArguments(CNativeCall& call, HSQUIRRELVM v, CBaseObject* const* ppThis, SQInteger first,
                                SQInteger last) {
  tSqReader reader{this, v, nullptr};
  for (SQInteger i = first; i <= last; ++i)
    call.Add(ReadCallArgument(reader, call, i));
  if (ppThis)
    call.GetState().m_pThis.Borrow(ppThis);
}

namespace {

// Calls a CFunction of any engine; the free variable is its Function instance.
SQInteger ForeignFunctionClosure(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  CSqScripting* pHost = CSqScripting::FromVM(v);
  CBaseObject* pObject = pHost->ToObject(v, top);
  return pHost->Invoke(v, &pHost->m_ForeignFunction, static_cast<CFunction*>(pObject), nullptr, 2, top - 1);
}

}  // namespace

namespace {

// The primitives of the shared argument writer on a Squirrel stack; Squirrel
// has one value for null, undefined and what it cannot hold: null.
struct tSqWriter {
  static constexpr uint8_t OWN_REFERENCE = ARGUMENT_SQREF;

  CSqScripting* m_pHost;
  HSQUIRRELVM v;

  CScripting* Scripting() const { return m_pHost->GetScripting(); }
  bool Nil() {
    sq_pushnull(v);
    return true;
  }
  bool Undefined() { return Nil(); }
  bool Other(bool) { return Nil(); }
  bool Boolean(bool value) {
    sq_pushbool(v, value ? SQTrue : SQFalse);
    return true;
  }
  bool String(const char* text, size_t length) {
    sq_pushstring(v, text, static_cast<SQInteger>(length));
    return true;
  }
  bool Bytes(const uint8_t* data, size_t length) {
    SQUserPointer pData = sqstd_createblob(v, static_cast<SQInteger>(length));
    if (!pData)
      sq_pushnull(v);
    else if (length)
      std::memcpy(pData, data, length);
    return true;
  }
  bool Integer(int64_t value) {
    sq_pushinteger(v, static_cast<SQInteger>(value));
    return true;
  }
  bool Number(double value) {
    sq_pushfloat(v, static_cast<SQFloat>(value));
    return true;
  }
  bool Object(CBaseObject* pObject) {
    m_pHost->PushReferenceable(v, pObject);
    return true;
  }
  bool Function(CFunction* pFunction) {
    // A closure of this engine whose environment still runs comes back as itself.
    if (auto* pOwn = dynamic_cast<CSqFunction*>(pFunction);
        pOwn && pOwn->m_Closure.m_pHost == m_pHost && pOwn->m_pEnvironment) {
      pOwn->m_Closure.Push(v);
      return true;
    }
    if (!pFunction->GetReflectedClass())
      pFunction->SetReflectedClass(Scripting()->m_pFunctionClass);
    m_pHost->PushReferenceable(v, pFunction);
    if (sq_gettype(v, -1) != OT_NULL)
      sq_newclosure(v, ForeignFunctionClosure, 1);
    return true;
  }
  // A value of this engine comes back as itself.
  bool OwnReference(const CArgument* pArgument, bool) {
    const auto* pRef = dynamic_cast<const CArgumentSqRef*>(pArgument);
    if (pRef && pRef->m_Reference.m_pHost == m_pHost)
      pRef->m_Reference.Push(v);
    else
      sq_pushnull(v);
    return true;
  }
  bool BeginArray(size_t) {
    sq_newarray(v, 0);
    return true;
  }
  bool BeginMap(size_t count) {
    sq_newtableex(v, static_cast<SQInteger>(std::min<size_t>(count, 1u << 20)));
    return true;
  }
  bool HasRoom(int) { return true; }
  bool AppendElement(size_t) {
    sq_arrayappend(v, -2);
    return true;
  }
  bool SetEntry() {
    sq_newslot(v, -3, SQFalse);
    return true;
  }
};

}  // namespace

void CSqScripting::PushArgument(HSQUIRRELVM v, const CArgument* pArgument, int depth) {
  tSqWriter writer{this, v};
  WriteArgument(writer, pArgument, depth);
}

}  // namespace Corvel3D
