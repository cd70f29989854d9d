// The Lua engine: start-up, shutdown and the wrapper records of engine objects.

#include "LuaScripting/LuaHost.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Corvel3D {

CScriptReference::~CScriptReference() {
  // The object dies while wrappers still point at it: they must forget it.
  for (tLuaObject* p = m_pWrappers; p; p = p->m_pNext)
    p->m_pObject = nullptr;
  if (m_bFinalising || g_bClosingState || !m_pWrappers || !m_pHost || !m_pHost->GetMainState())
    return;
  lua_State* L = m_pHost->GetMainState();
  if (!lua_checkstack(L, 3))
    return;
  lua_pushlightuserdata(L, m_pObject);
  lua_pushnil(L);
  // The cache is reached through the registry; see CLuaScripting::PushObject.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &WRAPPER_MAGIC);
  if (lua_istable(L, -1)) {
    lua_insert(L, -3);
    lua_rawset(L, -3);
  } else {
    lua_pop(L, 2);
  }
  lua_pop(L, 1);
}

// ---- engine ----

CLuaScripting* CLuaScripting::FromState(lua_State* L) { return HostOf(L); }

CLuaScripting* CLuaScripting::Start(CScripting* pScripting) {
  auto* pHost = new CLuaScripting(pScripting);
  if (!pHost->IsStarted()) {
    delete pHost;
    return nullptr;
  }
  if (!pScripting->AddVM(pHost->GetID(), pHost))
    return nullptr;
  return pHost;
}

namespace {

void ClearFields(lua_State* L, const char* table, std::initializer_list<const char*> names) {
  if (table)
    lua_getglobal(L, table);
  else
    lua_pushglobaltable(L);
  for (const char* name : names) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 1);
  lua_pop(L, 1);
}

}  // namespace

CLuaScripting::CLuaScripting(CScripting* pScripting)
    : CScriptingVM(pScripting, CScripting::GetEngineID(ENGINE_NAME)), m_Calls(pScripting, &pScripting->m_Global) {
  m_ForeignFunction = ScriptFunction("", "", ForeignFunctionCallback);
  m_DirectSlots.fill({UnassignedDirectSlot(), nullptr, false});
  lua_State* L = lua_newstate(
      [](void* pHost, void* pBlock, size_t oldSize, size_t newSize) {
        return static_cast<CLuaScripting*>(pHost)->Allocate(pBlock, oldSize, newSize);
      },
      this);
  if (!L)
    return;
  lua_atpanic(L, [](lua_State* pState) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(pState, -1));
    return 0;
  });
  m_pState = L;
  *static_cast<CLuaScripting**>(lua_getextraspace(L)) = this;

  OpenLibrary(L, "_G", luaopen_base);
  ClearFields(L, nullptr, {"dofile", "loadfile", "load", "print"});
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_UTF8LIBNAME, luaopen_utf8);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
  OpenLibrary(L, LUA_DBLIBNAME, luaopen_debug);
  OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
  ClearFields(L, LUA_OSLIBNAME, {"execute", "getenv", "remove", "rename", "tmpname"});
  OpenLibrary(L, LUA_IOLIBNAME, luaopen_io);
  ClearFields(L, LUA_IOLIBNAME, {"lines", "open", "popen", "tmpfile"});
  InstallSandboxFunctions(L);
  InstallPatternFunctions(L);

  // Object address -> live wrapper; weak values let Lua collect unused wrappers.
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &WRAPPER_MAGIC);
  m_iObjectCacheRef = luaL_ref(L, LUA_REGISTRYINDEX);

  lua_gc(L, LUA_GCCOLLECT, 0);
  // A wrapper is a small userdata that keeps a native object alive (a new event object
  // every frame, for one). Lua counts only the userdata, so with its default pause a cycle
  // waits until the Lua heap has doubled: minutes of dead wrappers, each holding native
  // memory that the server's heap cannot give back. Without the pause a new cycle starts
  // as soon as one ends, and the work per allocation stays that of the default step.
  lua_gc(L, LUA_GCSETPAUSE, 100);
}

CLuaScripting::~CLuaScripting() {
  if (!m_pState)
    return;
  // References held by native code must not reach into the closed state.
  while (CLuaStrongReference* pReference = m_References.First()) {
    m_References.Remove(pReference);
    pReference->m_iRef = -1;
  }
  // Environments that outlive the engine must not reach back into it.
  for (tMemoryOwner& owner : m_MemoryOwners)
    if (owner.m_pEnvironment)
      std::exchange(owner.m_pEnvironment, nullptr)->m_pHost = nullptr;
  const bool bWasClosing = std::exchange(g_bClosingState, true);
  lua_close(m_pState);  // finalises every wrapper, releasing its object
  g_bClosingState = bWasClosing;
  m_pState = nullptr;
  RemoveClassRecords();
}

void CLuaScripting::CollectGarbage() {
  if (m_pState)
    lua_gc(m_pState, LUA_GCCOLLECT, 0);
}

}  // namespace Corvel3D
