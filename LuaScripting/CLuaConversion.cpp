// Converting values between Lua and CArgument.

#include "LuaScripting/LuaHost.h"

#include "Scripting/ArgumentReader.h"
#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Corvel3D {

namespace {

// The primitives of the shared argument reader on a Lua stack; a slot is an
// absolute stack index.
struct tLuaReader {
  using tSlot = int;
  static constexpr bool HAS_MAPS = true;    // a table without array part
  static constexpr bool HAS_BYTES = false;  // Lua bytes are strings

  CLuaScripting* m_pHost;
  lua_State* L;
  CLuaScriptEnvironment* m_pEnvironment;  // functions are bound to it (null: the executing one)
  CBaseObject* m_pObject = nullptr;       // that of the wrapper Kind found last

  CScripting* Scripting() const { return m_pHost->GetScripting(); }
  eScriptValue Kind(int index) {
    switch (lua_type(L, index)) {
      case LUA_TNONE:
      case LUA_TNIL: return eScriptValue::NIL;
      case LUA_TBOOLEAN: return eScriptValue::BOOLEAN;
      case LUA_TLIGHTUSERDATA: return eScriptValue::UNDEFINED;
      case LUA_TNUMBER: return eScriptValue::NUMBER;
      case LUA_TSTRING: return eScriptValue::STRING;
      // A table with elements 1 ... n is an array; any other table is a map.
      case LUA_TTABLE: return lua_rawlen(L, index) > 0 ? eScriptValue::ARRAY : eScriptValue::MAP;
      case LUA_TFUNCTION: return eScriptValue::FUNCTION;
      case LUA_TUSERDATA:
        if (tLuaObject* p = ToWrapper(L, index)) {
          m_pObject = p->m_pObject;
          return eScriptValue::OBJECT;
        }
        return eScriptValue::REFERENCE;
      default: return eScriptValue::REFERENCE;  // threads
    }
  }
  bool Boolean(int index) { return lua_toboolean(L, index) != 0; }
  // A number with a fraction is a double without asking for the subtype;
  // whole numbers below 2^53 are exact in the double (2^53 + 1 reads as 2^53).
  tScriptNumber Number(int index) {
    constexpr lua_Number EXACT = 9007199254740992.0;
    const lua_Number number = lua_tonumberx(L, index, nullptr);
    if (number > -EXACT && number < EXACT) {
      const auto value = static_cast<lua_Integer>(number);
      if (static_cast<lua_Number>(value) != number || !lua_isinteger(L, index))
        return {tScriptNumber::DOUBLE, 0, number};
      return {tScriptNumber::WHOLE, value};
    }
    if (!lua_isinteger(L, index))
      return {tScriptNumber::DOUBLE, 0, number};
    return {tScriptNumber::WHOLE, lua_tointegerx(L, index, nullptr)};
  }
  bool String(int index, std::string_view& out) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out = std::string_view(text, length);
    return true;
  }
  CBaseObject* Object(int) const { return m_pObject; }
  CFunction* Function(int index) {
    auto* pFunction = new CLuaFunction(m_pHost, m_pEnvironment ? m_pEnvironment : m_pHost->GetCurrentLuaEnvironment());
    pFunction->SetReflectedClass(Scripting()->m_pFunctionClass);
    pFunction->m_Function.Set(L, index, m_pHost->GetMainState());
    return pFunction;
  }
  CArgument* Reference(int index) {
    auto* pValue = new CArgumentLuaRef();
    pValue->m_pHost = m_pHost;
    pValue->m_Reference.Set(L, index, m_pHost->GetMainState());
    return pValue;
  }
  bool HasRoom(int slots) { return lua_checkstack(L, slots) != 0; }
  bool ArrayLength(int index, size_t& count) {
    count = static_cast<size_t>(lua_rawlen(L, index));
    return true;
  }
  template <class TVisit>
  bool ForEachElement(int index, size_t count, TVisit visit) {
    for (size_t i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, static_cast<lua_Integer>(i));
      const bool bRead = visit(lua_gettop(L));
      lua_pop(L, 1);
      if (!bRead)
        return false;
    }
    return true;
  }
  // String and number keys, as text; entries with other keys are left out.
  template <class TVisit>
  bool ForEachEntry(int index, TVisit visit) {
    lua_pushnil(L);
    while (lua_next(L, index)) {
      const int keyType = lua_type(L, -2);
      if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
        lua_pushvalue(L, -2);  // convert a copy: lua_next needs the key unchanged
        size_t length = 0;
        const char* key = lua_tolstring(L, -1, &length);
        const bool bRead = visit(std::string_view(key, length), lua_gettop(L) - 1);
        lua_pop(L, 1);
        if (!bRead) {
          lua_pop(L, 2);
          return false;
        }
      }
      lua_pop(L, 1);
    }
    return true;
  }
};

}  // namespace

CArgument* CLuaScripting::CreateArgument(lua_State* L, int index, CLuaScriptEnvironment* pEnvironment, int depth) {
  if (index < 0 && index > LUA_REGISTRYINDEX)
    index = lua_absindex(L, index);
  tLuaReader reader{this, L, pEnvironment};
  return ReadArgument(reader, m_Calls.GetPool(), index, depth);
}

void CLuaScripting::AddArguments(CNativeCall& call, lua_State* L, int first, int last) {
  tLuaReader reader{this, L, nullptr};
  for (int i = first; i <= last; ++i)
    call.Add(ReadCallArgument(reader, call, i));
}

namespace {

// The primitives of the shared argument writer on a Lua stack; Lua has one
// value for null, undefined and what it cannot hold: nil.
struct tLuaWriter {
  static constexpr uint8_t OWN_REFERENCE = ARGUMENT_LUAREF;

  CLuaScripting* m_pHost;
  lua_State* L;

  CScripting* Scripting() const { return m_pHost->GetScripting(); }
  bool Nil() {
    lua_pushnil(L);
    return true;
  }
  bool Undefined() { return Nil(); }
  bool Other(bool) { return Nil(); }
  bool Boolean(bool value) {
    lua_pushboolean(L, value);
    return true;
  }
  bool String(const char* text, size_t length) {
    lua_pushlstring(L, text, length);
    return true;
  }
  // Lua has no byte type: bytes become a string holding them.
  bool Bytes(const uint8_t* data, size_t length) { return String(reinterpret_cast<const char*>(data), length); }
  bool Integer(int64_t value) {
    lua_pushinteger(L, value);
    return true;
  }
  bool Number(double value) {
    lua_pushnumber(L, value);
    return true;
  }
  bool Object(CBaseObject* pObject) {
    m_pHost->PushObject(L, pObject);
    return true;
  }
  bool Function(CFunction* pFunction) {
    if (!pFunction->GetReflectedClass())
      pFunction->SetReflectedClass(Scripting()->m_pFunctionClass);
    m_pHost->PushObject(L, pFunction);
    if (!lua_isnil(L, -1))
      lua_pushcclosure(L, ForeignClosure, 1);
    return true;
  }
  bool OwnReference(const CArgument* pArgument, bool) {
    const auto* pRef = dynamic_cast<const CArgumentLuaRef*>(pArgument);
    if (pRef && pRef->m_Reference.IsSet() && pRef->m_pHost == m_pHost)
      pRef->m_Reference.Push(L);
    else
      lua_pushnil(L);
    return true;
  }
  bool BeginArray(size_t count) {
    lua_createtable(L, static_cast<int>(std::min<size_t>(count, INT32_MAX)), 0);
    return true;
  }
  bool BeginMap(size_t count) {
    lua_createtable(L, 0, static_cast<int>(std::min<size_t>(count, INT32_MAX)));
    return true;
  }
  bool HasRoom(int slots) { return lua_checkstack(L, slots) != 0; }
  bool AppendElement(size_t position) {
    lua_rawseti(L, -2, static_cast<lua_Integer>(position));
    return true;
  }
  bool SetEntry() {
    lua_rawset(L, -3);
    return true;
  }
};

}  // namespace

void CLuaScripting::PushArgument(lua_State* L, const CArgument* pArgument, int depth) {
  tLuaWriter writer{this, L};
  WriteArgument(writer, pArgument, depth);
}

}  // namespace Corvel3D
