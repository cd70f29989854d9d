#pragma once
// The one conversion of script values into argument values, for every engine:
// which kind of script value becomes which argument type, how containers are
// walked and where nesting is cut are decided here, once. The engine supplies a
// reader of primitives over its own values, each named by a slot (a stack index
// or a handle, TReader::tSlot, cheap to copy).
//
// A reader offers:
//   Kind(slot): what the value is, as an eScriptValue (FAILED: reading it raised
//     an error the engine has recorded);
//   Boolean(slot), Number(slot) (a tScriptNumber, right after Kind(slot) gave
//     NUMBER), String(slot, out)
//     (false: failed; the text stays valid until the reader's next call),
//     Bytes(slot, make) (calls make(data, length) and returns what it gives);
//   Object(slot): the engine object, right after Kind(slot) gave OBJECT;
//   Function(slot): a new CFunction for a script function (null: none), owned
//     by the caller;
//   Reference(slot): a new value of the engine's own reference type;
//   HasRoom(slots): whether the engine stack takes that many more values;
//   ArrayLength(slot, count) (false: failed), ForEachElement(slot, count, visit)
//     and, only when HAS_MAPS, ForEachEntry(slot, visit): call visit(element) or
//     visit(key, value) in order, stopping with false as soon as visit gives false;
//   Scripting(): the scripting layer.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelMathScript.h"
#include "Scripting/CNativeCall.h"
#include "Scripting/CScripting.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace Corvel3D {

enum class eScriptValue : uint8_t {
  NIL,
  UNDEFINED,
  BOOLEAN,
  NUMBER,  // read with Number(), which also says which kind of number
  STRING,
  BYTES,
  ARRAY,
  MAP,
  FUNCTION,
  OBJECT,     // a wrapper of an engine object (a gone object reads as null)
  REFERENCE,  // kept as the engine's own reference to the value
  FAILED,
};

// A script number and the argument type it becomes.
struct tScriptNumber {
  enum eKind : uint8_t {
    INTEGER,  // a 32-bit whole number: always an integer value
    WHOLE,    // a whole number of an engine with 64-bit integers: integer or long integer (FitsInteger)
    DOUBLE,
    FLOAT,
  };
  eKind m_Kind;
  int64_t m_iWhole = 0;  // INTEGER, WHOLE
  double m_dNumber = 0;  // DOUBLE, FLOAT
};

namespace ArgumentReading {

constexpr int MAX_DEPTH = static_cast<int>(ARGUMENT_MAX_READ_DEPTH);
constexpr size_t MAX_RESERVE = 1024;  // elements made room for before any is read

inline CArgument* NumberArgument(CArgumentPool& pool, const tScriptNumber& number) {
  switch (number.m_Kind) {
    case tScriptNumber::INTEGER: return pool.Integer(static_cast<int32_t>(number.m_iWhole));
    case tScriptNumber::WHOLE: return pool.WholeNumber(number.m_iWhole);
    case tScriptNumber::FLOAT: return pool.Float(static_cast<float>(number.m_dNumber));
    case tScriptNumber::DOUBLE: break;
  }
  return pool.Double(number.m_dNumber);
}

template <class TReader>
CArgument* ReadValue(TReader& reader, CArgumentPool& pool, typename TReader::tSlot slot, eScriptValue kind, int depth);

template <class TReader>
CArgument* ReadArray(TReader& reader, CArgumentPool& pool, typename TReader::tSlot slot, int depth) {
  size_t count = 0;
  if (!reader.ArrayLength(slot, count))
    return nullptr;
  Strong<CArgumentArray> pArray = Strong<CArgumentArray>::Adopt(new CArgumentArray(std::min(count, MAX_RESERVE)));
  const bool bRead = reader.ForEachElement(slot, count, [&](typename TReader::tSlot element) {
    CArgument* pElement = ReadValue(reader, pool, element, reader.Kind(element), depth + 1);
    if (pElement)
      pArray->Append(pElement);
    return pElement != nullptr;
  });
  return bRead ? pArray.Detach() : nullptr;
}

template <class TReader>
requires TReader::HAS_MAPS CArgument* ReadMap(TReader& reader, CArgumentPool& pool, typename TReader::tSlot slot,
                                              int depth) {
  Strong<CArgumentMap> pMap = Strong<CArgumentMap>::Adopt(new CArgumentMap());
  const bool bRead = reader.ForEachEntry(slot, [&](std::string_view key, typename TReader::tSlot value) {
    CArgument* pValue = ReadValue(reader, pool, value, reader.Kind(value), depth + 1);
    if (pValue)
      pMap->Set(key, pValue);
    return pValue != nullptr;
  });
  return bRead ? pMap.Detach() : nullptr;
}

template <class TReader>
CArgument* ReadValue(TReader& reader, CArgumentPool& pool, typename TReader::tSlot slot, eScriptValue kind, int depth) {
  switch (kind) {
    case eScriptValue::NIL: return pool.Nil();
    case eScriptValue::UNDEFINED: return pool.Undefined();
    case eScriptValue::BOOLEAN: return pool.Boolean(reader.Boolean(slot));
    case eScriptValue::NUMBER: return NumberArgument(pool, reader.Number(slot));
    case eScriptValue::STRING: {
      std::string_view text;
      return reader.String(slot, text) ? pool.String(text.data(), text.size()) : nullptr;
    }
    case eScriptValue::BYTES:
      if constexpr (TReader::HAS_BYTES)
        return reader.Bytes(slot, [](const uint8_t* data, size_t length) -> CArgument* {
          return new CArgumentBytes(data, data ? length : 0);
        });
      break;
    case eScriptValue::ARRAY:
    case eScriptValue::MAP:
      // Nesting ends where written values end too: a deeper container is undefined.
      if (depth >= MAX_DEPTH || !reader.HasRoom(4))
        return pool.Undefined();
      if (kind == eScriptValue::ARRAY)
        return ReadArray(reader, pool, slot, depth);
      if constexpr (TReader::HAS_MAPS)
        return ReadMap(reader, pool, slot, depth);
      break;
    case eScriptValue::FUNCTION: {
      Strong<CFunction> pFunction = Strong<CFunction>::Adopt(reader.Function(slot));
      return new CArgumentFunction(pFunction.Get());
    }
    case eScriptValue::OBJECT: return ObjectArgument(pool, reader.Scripting(), reader.Object(slot));
    case eScriptValue::REFERENCE: return reader.Reference(slot);
    case eScriptValue::FAILED: break;
  }
  return nullptr;
}

}  // namespace ArgumentReading

// The script value at slot as a new argument (count 1), or null when reading
// failed with an error the engine has recorded.
template <class TReader>
CArgument* ReadArgument(TReader& reader, CArgumentPool& pool, typename TReader::tSlot slot, int depth = 0) {
  return ArgumentReading::ReadValue(reader, pool, slot, reader.Kind(slot), depth);
}

// The same for the next argument of a native call: numbers and vectors come
// from the frame's reusable slots, so that the commonest calls allocate nothing.
template <class TReader>
CArgument* ReadCallArgument(TReader& reader, CNativeCall& call, typename TReader::tSlot slot) {
  const eScriptValue kind = reader.Kind(slot);
  CArgumentSlots& slots = call.GetSlots();
  const size_t position = call.GetCount();
  if (kind == eScriptValue::NUMBER) {
    const tScriptNumber number = reader.Number(slot);
    CArgument* pValue = nullptr;
    switch (number.m_Kind) {
      case tScriptNumber::INTEGER:
      case tScriptNumber::WHOLE:
        if (FitsInteger(number.m_iWhole))
          pValue = slots.Integer(position, static_cast<int32_t>(number.m_iWhole));
        break;
      case tScriptNumber::DOUBLE: pValue = slots.Double(position, number.m_dNumber); break;
      case tScriptNumber::FLOAT: pValue = slots.Float(position, static_cast<float>(number.m_dNumber)); break;
    }
    return pValue ? pValue : ArgumentReading::NumberArgument(call.GetPool(), number);
  }
  if (kind == eScriptValue::OBJECT) {
    CBaseObject* pObject = reader.Object(slot);
    const ReflectedClass* pVec3Class = reader.Scripting()->m_Global.m_pVec3Class;
    if (pObject && pVec3Class && pObject->GetReflectedClass() == pVec3Class)
      if (CArgument* pValue = slots.Vector3D(position, static_cast<CVector3DObject*>(pObject)->m_Value))
        return pValue;
    return ObjectArgument(call.GetPool(), reader.Scripting(), pObject);
  }
  return ArgumentReading::ReadValue(reader, call.GetPool(), slot, kind, 0);
}

}  // namespace Corvel3D
