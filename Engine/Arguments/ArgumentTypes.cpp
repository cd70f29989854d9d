// Type codes, their names, the factory and the typed (type byte + payload) form.

#include "Engine/CorvelArguments.h"

namespace Corvel3D {

const char* const g_rgpszArgumentTypes[ARGUMENT_TYPE_COUNT] = {
    "ARGUMENT_NIL",         "ARGUMENT_BOOLEAN",   "ARGUMENT_STRING",    "ARGUMENT_TABLE",    "ARGUMENT_INTEGER",
    "ARGUMENT_FLOAT",       "ARGUMENT_NETOBJECT", "ARGUMENT_OBJECT",    "ARGUMENT_VECTOR2D", "ARGUMENT_VECTOR3D",
    "ARGUMENT_VECTOR4D",    "ARGUMENT_MATRIX4X4", "ARGUMENT_UNDEFINED", "ARGUMENT_LUAREF",   "ARGUMENT_JSVALUE",
    "ARGUMENT_LONGINTEGER", "ARGUMENT_DOUBLE",    "ARGUMENT_ARRAY",     "ARGUMENT_MAP",      "ARGUMENT_FUNCTION",
    "ARGUMENT_SQREF",       "ARGUMENT_BYTES",
};

const char* const g_rgpszArgumentTypeNames[ARGUMENT_TYPE_COUNT] = {
    "null",     "boolean",  "string",   "table",     "integer",   "number", "element", "instance",
    "Vector2D", "Vector3D", "Vector4D", "Matrix4x4", "undefined", "luaref", "jsvalue", "integer",
    "number",   "array",    "map",      "function",  "sqref",     "bytes",
};

const char* GetArgumentTypeConstantName(unsigned type) {
  return type < ARGUMENT_TYPE_COUNT ? g_rgpszArgumentTypes[type] : "unknown";
}

const char* GetArgumentTypeName(unsigned type) {
  return type < ARGUMENT_TYPE_COUNT ? g_rgpszArgumentTypeNames[type] : "unknown";
}

CArgument* MakeUndefinedArgument() { return new CArgument(ARGUMENT_UNDEFINED); }

CArgument* CArgument::Create(uint8_t type) {
  switch (type) {
    case ARGUMENT_NIL: return new CArgument();
    case ARGUMENT_UNDEFINED: return MakeUndefinedArgument();
    case ARGUMENT_BOOLEAN: return new CArgumentBoolean();
    case ARGUMENT_STRING: return new CArgumentString();
    case ARGUMENT_INTEGER: return new CArgumentInteger();
    case ARGUMENT_FLOAT: return new CArgumentFloat();
    case ARGUMENT_LONGINTEGER: return new CArgumentLongInteger();
    case ARGUMENT_DOUBLE: return new CArgumentDouble();
    case ARGUMENT_VECTOR2D: return new CArgumentVector2D();
    case ARGUMENT_VECTOR3D: return new CArgumentVector3D();
    case ARGUMENT_MATRIX4X4: return new CArgumentMatrix4x4();
    case ARGUMENT_ARRAY: return new CArgumentArray();
    case ARGUMENT_MAP: return new CArgumentMap();
    case ARGUMENT_FUNCTION: return new CArgumentFunction();
    case ARGUMENT_BYTES: return new CArgumentBytes();
    default:
      // Tables, objects, net objects, four-component vectors and script
      // references cannot be made without context.
      return nullptr;
  }
}

bool CArgument::WriteTyped(Stream* pStream, const CArgument* pValue) {
  if (!pStream || !pValue)
    return false;
  const uint8_t type = pValue->m_Type;
  return pStream->Write(&type, 1) == 1 && pValue->Write(pStream);
}

CArgument* CArgument::ReadTyped(Stream* pStream, CNetObjectResolver* pNetObjectMgr) {
  uint8_t type;
  if (!pStream || pStream->Read(&type, 1) != 1)
    return nullptr;
  CArgument* pValue = Create(type);
  if (!pValue)
    return nullptr;
  pValue->m_pNetObjectMgr = pNetObjectMgr;
  if (!pValue->Read(pStream)) {
    pValue->Release();
    return nullptr;
  }
  return pValue;
}

}  // namespace Corvel3D
