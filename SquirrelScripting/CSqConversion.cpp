// Converting values between Squirrel and CArgument.

#include "SquirrelScripting/SqHost.h"

#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelMathScript.h"

#include <sqstdlib.h>

#include <algorithm>
#include <cstring>

namespace Corvel3D {

namespace {

constexpr int MAX_CONVERSION_DEPTH = static_cast<int>(ARGUMENT_MAX_READ_DEPTH);

SQInteger ForeignFunctionClosure(HSQUIRRELVM v);

}  // namespace

CArgument* CSqScripting::CreateArgument(HSQUIRRELVM v, SQInteger idx, CSqScriptEnvironment* pEnvironment, int depth) {
  CArgumentPool& pool = m_Calls.GetPool();
  if (idx < 0)
    idx = sq_gettop(v) + idx + 1;
  switch (sq_gettype(v, idx)) {
    case OT_NULL: return pool.Nil();
    case OT_BOOL: {
      SQBool value = SQFalse;
      sq_getbool(v, idx, &value);
      return pool.Boolean(value != SQFalse);
    }
    case OT_INTEGER: {
      SQInteger value = 0;
      sq_getinteger(v, idx, &value);
      return pool.WholeNumber(value);
    }
    case OT_FLOAT: {
      SQFloat value = 0;
      sq_getfloat(v, idx, &value);
      return new CArgumentFloat(value);
    }
    case OT_STRING: {
      const SQChar* text = nullptr;
      SQInteger length = 0;
      sq_getstringandsize(v, idx, &text, &length);
      return pool.String(text, static_cast<size_t>(length));
    }
    case OT_ARRAY: {
      if (depth >= MAX_CONVERSION_DEPTH)
        return pool.Undefined();
      const SQInteger count = sq_getsize(v, idx);
      auto* pArray = new CArgumentArray(static_cast<size_t>(std::clamp<SQInteger>(count, 0, 1024)));
      for (SQInteger i = 0; i < count; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_rawget(v, idx))) {
          pArray->Append(MakeUndefinedArgument());
          continue;
        }
        CArgument* pElement = CreateArgument(v, -1, pEnvironment, depth + 1);
        pArray->Append(pElement ? pElement : MakeUndefinedArgument());
        sq_poptop(v);
      }
      return pArray;
    }
    case OT_CLOSURE: {
      auto* pFunction = new CSqFunction(this, pEnvironment ? pEnvironment : GetCurrentSqEnvironment());
      pFunction->SetReflectedClass(m_pScripting->m_pFunctionClass);
      pFunction->m_Closure.Set(this, v, idx);
      auto* pValue = new CArgumentFunction(pFunction);
      pFunction->Release();
      return pValue;
    }
    case OT_INSTANCE: {
      if (tSqInstance* pInstance = GetInstancePayload(this, v, idx)) {
        return ObjectArgument(pool, m_pScripting, pInstance->m_pObject);
      }
      SQUserPointer pData = nullptr;
      if (SQ_SUCCEEDED(sqstd_getblob(v, idx, &pData))) {
        const SQInteger size = sqstd_getblobsize(v, idx);
        return new CArgumentBytes(static_cast<const uint8_t*>(pData), size > 0 ? static_cast<size_t>(size) : 0);
      }
      break;
    }
    default: break;
  }
  auto* pValue = new CArgumentSqRef();
  pValue->m_Reference.Set(this, v, idx);
  return pValue;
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
