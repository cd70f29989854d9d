#pragma once
// The one conversion of argument values into script values, for every engine:
// which argument type becomes which kind of value is decided here, once, and
// the engine supplies a writer of primitives that build values on a stack.
//
// A writer offers, each pushing one value and false on failure (an error the
// engine has recorded):
//   Nil(), Undefined(), Boolean(bool), String(text, length), Bytes(data, length),
//   Integer(int64_t), Number(double), Object(CBaseObject*) (null: no object),
//   Function(CFunction*) (not null), OwnReference(const CArgument*, bool top)
//   for values of its engine's reference type (code TWriter::OWN_REFERENCE),
//   Other(bool top) for what the engine has no value for (top: the value is the
//   whole result, not an element);
// containers, filled by the routine below:
//   BeginArray(count) and BeginMap(count) push an empty container;
//   HasRoom(slots) says whether the stack can take that many more values (when
//   not, the container stays empty); AppendElement(n) pops the value on top into
//   the array below it as its n-th element (from 1); SetEntry() pops the key and
//   the value on top into the map below them.
//   Scripting() is the scripting layer, whose built-in classes box vectors.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelMathScript.h"
#include "Scripting/CScripting.h"

namespace Corvel3D {

namespace ArgumentWriting {

// A new instance of the built-in class holding the value (no object when it cannot be made).
template <class TWriter, class TObject>
bool WriteBoxed(TWriter& writer, TObject* pObject) {
  const bool bResult = writer.Object(pObject);
  if (pObject)
    pObject->Release();
  return bResult;
}

}  // namespace ArgumentWriting

template <class TWriter>
bool WriteArgument(TWriter& writer, const CArgument* pArgument, int depth = 0) {
  constexpr int MAX_DEPTH = static_cast<int>(ARGUMENT_MAX_READ_DEPTH);
  const bool bTop = depth == 0;
  if (!pArgument)
    return writer.Undefined();
  ReflectedNamespace* pGlobal = &writer.Scripting()->m_Global;
  switch (pArgument->m_Type) {
    case ARGUMENT_NIL: return writer.Nil();
    case ARGUMENT_UNDEFINED: return writer.Undefined();
    case ARGUMENT_BOOLEAN: return writer.Boolean(static_cast<const CArgumentBoolean*>(pArgument)->m_bValue);
    case ARGUMENT_STRING: {
      const auto* pString = static_cast<const CArgumentString*>(pArgument);
      return writer.String(pString->GetString(), pString->GetLength());
    }
    case ARGUMENT_BYTES: {
      const auto* pBytes = static_cast<const CArgumentBytes*>(pArgument);
      return writer.Bytes(pBytes->GetData(), pBytes->GetLength());
    }
    case ARGUMENT_INTEGER: return writer.Integer(static_cast<const CArgumentInteger*>(pArgument)->m_iValue);
    case ARGUMENT_LONGINTEGER: return writer.Integer(static_cast<const CArgumentLongInteger*>(pArgument)->m_iValue);
    case ARGUMENT_FLOAT: return writer.Number(static_cast<const CArgumentFloat*>(pArgument)->m_fValue);
    case ARGUMENT_DOUBLE: return writer.Number(static_cast<const CArgumentDouble*>(pArgument)->m_dValue);
    case ARGUMENT_OBJECT:
    case ARGUMENT_NETOBJECT: return writer.Object(pArgument->ToObject());
    case ARGUMENT_VECTOR2D:
      return ArgumentWriting::WriteBoxed(writer,
                                         NewVec2(pGlobal, static_cast<const CArgumentVector2D*>(pArgument)->m_Value));
    case ARGUMENT_VECTOR3D:
      return ArgumentWriting::WriteBoxed(writer,
                                         NewVec3(pGlobal, static_cast<const CArgumentVector3D*>(pArgument)->m_Value));
    case ARGUMENT_MATRIX4X4:
      return ArgumentWriting::WriteBoxed(
          writer, NewMatrix4x4(pGlobal, static_cast<const CArgumentMatrix4x4*>(pArgument)->m_Value));
    case ARGUMENT_ARRAY: {
      const auto* pArray = static_cast<const CArgumentArray*>(pArgument);
      const bool bFill = depth < MAX_DEPTH;
      if (!writer.BeginArray(bFill ? pArray->GetCount() : 0))
        return false;
      if (!bFill || !writer.HasRoom(3))
        return true;
      size_t position = 0;
      for (const Strong<CArgument>& element : *pArray)
        if (!WriteArgument(writer, element.Get(), depth + 1) || !writer.AppendElement(++position))
          return false;
      return true;
    }
    case ARGUMENT_MAP: {
      const auto* pMap = static_cast<const CArgumentMap*>(pArgument);
      const bool bFill = depth < MAX_DEPTH;
      if (!writer.BeginMap(bFill ? pMap->GetCount() : 0))
        return false;
      if (!bFill || !writer.HasRoom(4))
        return true;
      for (const auto& [key, value] : *pMap)
        if (!writer.String(key.data(), key.size()) || !WriteArgument(writer, value.Get(), depth + 1) ||
            !writer.SetEntry())
          return false;
      return true;
    }
    case ARGUMENT_FUNCTION:
      if (CFunction* pFunction = pArgument->ToFunction())
        return writer.Function(pFunction);
      return writer.Other(bTop);
    case TWriter::OWN_REFERENCE: return writer.OwnReference(pArgument, bTop);
    default: return writer.Other(bTop);
  }
}

}  // namespace Corvel3D
