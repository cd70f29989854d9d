#pragma once
// Internal records of the Lua engine, shared by its source files.

#include "LuaScripting/CLuaScripting.h"

#include <lua.hpp>

#include <cstdint>

namespace Corvel3D {

// The host of a Lua state: the extra space of every state holds it (inline for
// the closures, which ask on every call).
inline CLuaScripting* HostOf(lua_State* L) { return *static_cast<CLuaScripting**>(lua_getextraspace(L)); }

constexpr uint32_t WRAPPER_MAGIC = 0x4A424F4C;  // marks the userdata made by this host

// Payload of an object's wrapper userdata.
struct tLuaObject {
  uint32_t m_Magic;
  CBaseObject* m_pObject;  // null once the object is gone or the wrapper was finalised
  tLuaObject* m_pNext;     // other live wrappers of the same object
};

// What the engine keeps per reflected class.
struct tLuaClass {
  lua_State* m_pMainState;
  lua_State* m_pState;
  int m_iRef;            // the class table
  int m_iPropertiesRef;  // property name -> ReflectedProperty*, ancestors included
  char m_szName[64];
};

inline void DestroyLuaClass(void* pData) { delete static_cast<tLuaClass*>(pData); }

inline tLuaObject* ToWrapper(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(tLuaObject))
    return nullptr;
  auto* p = static_cast<tLuaObject*>(lua_touserdata(L, index));
  return p->m_Magic == WRAPPER_MAGIC ? p : nullptr;
}

// True when the metatable of the value at index is the table at classIndex or
// reaches it through _base links.
inline bool IsInstanceOfTable(lua_State* L, int index, int classIndex) {
  classIndex = lua_absindex(L, classIndex);
  if (!lua_getmetatable(L, index))
    return false;
  for (int guard = 0; guard < 256; ++guard) {
    if (lua_rawequal(L, -1, classIndex)) {
      lua_pop(L, 1);
      return true;
    }
    lua_pushliteral(L, "_base");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_istable(L, -1))
      break;
  }
  lua_pop(L, 1);
  return false;
}

// The Lua wrapper record of an engine object: the list of its live wrapper
// userdata (normally one; a second can appear while the first awaits its finaliser).
class CScriptReference : public IUserData {
public:
  CScriptReference(CLuaScripting* pHost, CBaseObject* pObject) : m_pHost(pHost), m_pObject(pObject) {}
  ~CScriptReference() override;

  CLuaScripting* m_pHost;
  CBaseObject* m_pObject;
  tLuaObject* m_pWrappers = nullptr;
  bool m_bFinalising = false;
};

inline bool g_bClosingState = false;  // set while an engine closes its state

// Calls a CFunction of any engine; its one upvalue is the Function wrapper.
int ForeignClosure(lua_State* L);

}  // namespace Corvel3D
