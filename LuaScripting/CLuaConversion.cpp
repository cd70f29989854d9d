// Converting values between Lua and CArgument.

#include "LuaScripting/LuaHost.h"

#include "Scripting/ArgumentWriter.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Corvel3D {

CArgument* CLuaScripting::CreateArgument(lua_State* L, int index, CLuaScriptEnvironment* pEnvironment, int depth) {
  CArgumentPool& pool = m_Calls.GetPool();
  if (index < 0 && index > LUA_REGISTRYINDEX)
    index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return pool.Nil();
    case LUA_TBOOLEAN: return pool.Boolean(lua_toboolean(L, index) != 0);
    case LUA_TLIGHTUSERDATA: return pool.Undefined();
    case LUA_TNUMBER:
      if (lua_isinteger(L, index))
        return pool.WholeNumber(lua_tointegerx(L, index, nullptr));
      return pool.Double(lua_tonumberx(L, index, nullptr));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      return pool.String(text, length);
    }
    case LUA_TTABLE: {
      if (depth >= MAX_CONVERSION_DEPTH || !lua_checkstack(L, 4))
        return pool.Undefined();
      const lua_Unsigned count = lua_rawlen(L, index);
      if (count > 0) {
        auto* pArray = new CArgumentArray(static_cast<size_t>(std::min<lua_Unsigned>(count, 1024)));
        for (lua_Unsigned i = 1; i <= count; ++i) {
          lua_rawgeti(L, index, static_cast<lua_Integer>(i));
          pArray->Append(CreateArgument(L, -1, pEnvironment, depth + 1));
          lua_pop(L, 1);
        }
        return pArray;
      }
      auto* pMap = new CArgumentMap();
      lua_pushnil(L);
      while (lua_next(L, index)) {
        const int keyType = lua_type(L, -2);
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
          lua_pushvalue(L, -2);  // convert a copy: lua_next needs the key unchanged
          size_t length = 0;
          const char* key = lua_tolstring(L, -1, &length);
          std::string_view name(key, length);
          pMap->Set(name, CreateArgument(L, -2, pEnvironment, depth + 1));
          lua_pop(L, 1);
        }
        lua_pop(L, 1);
      }
      return pMap;
    }
    case LUA_TFUNCTION: {
      auto* pFunction = new CLuaFunction(this, pEnvironment ? pEnvironment : GetCurrentLuaEnvironment());
      pFunction->SetReflectedClass(m_pScripting->m_pFunctionClass);
      pFunction->m_Function.Set(L, index, m_pState);
      auto* pValue = new CArgumentFunction(pFunction);
      pFunction->Release();
      return pValue;
    }
    case LUA_TUSERDATA:
      if (tLuaObject* p = ToWrapper(L, index))
        return WrapperArgument(p->m_pObject);
      [[fallthrough]];
    default: {
      auto* pValue = new CArgumentLuaRef();
      pValue->m_pHost = this;
      pValue->m_Reference.Set(L, index, m_pState);
      return pValue;
    }
  }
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
