// Containment of Lua scripts: the allocator that keeps the script memory limit,
// the hook that raises the watchdog's interrupt (set from the watchdog thread,
// as the debug library allows), the coroutine switches that hook has to follow,
// and the library functions that replace those reaching files, the process, the
// host's own state (registry, native closures' upvalues and frames) or places no
// time limit reaches (finalisers).

#include "LuaScripting/CLuaScripting.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace Corvel3D {

namespace {

constexpr int INTERRUPT_MASK = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;

void InterruptHook(lua_State* L, lua_Debug* pInfo) { CLuaScripting::FromState(L)->RaiseInterrupt(L, pInfo); }

// Calls the function in upvalue 1 with the closure's arguments, returning all its results.
int CallOriginal(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// io.input / io.output: a file handle or nothing; opening files by name is not for scripts.
int FileHandleOnly(lua_State* L) {
  if (!lua_isnoneornil(L, 1) && !luaL_testudata(L, 1, LUA_FILEHANDLE))
    return luaL_argerror(L, 1, "file handle expected");
  return CallOriginal(L);
}

// debug.getupvalue / setupvalue / upvalueid: the upvalues of native closures hold
// the host's own data and are not for scripts.
int LuaFunctionOnly(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  luaL_argcheck(L, !lua_iscfunction(L, 1), 1, "Lua function expected");
  return CallOriginal(L);
}

// debug.getregistry: the registry holds the host's own tables (class tables, the
// wrapper cache); a script that replaced one would crash the server.
int RegistryRefused(lua_State* L) { return luaL_error(L, "the registry is not available to scripts"); }

// debug.getlocal / setlocal ([thread,] level, n [, value]): the stack slots of a
// native function's frame belong to the host, which relies on them during the call.
int LuaLevelOnly(lua_State* L) {
  const int arg = lua_type(L, 1) == LUA_TTHREAD ? 1 : 0;
  lua_State* pThread = arg ? lua_tothread(L, 1) : L;
  if (lua_isinteger(L, arg + 1)) {
    lua_Debug info;
    const lua_Integer level = lua_tointeger(L, arg + 1);
    // Level 0 is this function's own frame, as it would be the original's.
    if (level >= 0 && level <= INT32_MAX && lua_getstack(pThread, static_cast<int>(level), &info) &&
        lua_getinfo(pThread, "S", &info) && info.what[0] == 'C')
      return luaL_argerror(L, arg + 1, "level of a native function");
  }
  // The original, called from here, sees this frame as one more level of this thread.
  if (pThread == L && lua_isinteger(L, arg + 1)) {
    lua_pushinteger(L, lua_tointeger(L, arg + 1) + 1);
    lua_replace(L, arg + 1);
  }
  return CallOriginal(L);
}

// setmetatable / debug.setmetatable: Lua runs finalisers with every hook off, so
// the watchdog could not end an endless loop in one; scripts get no __gc.
int WithoutFinaliser(lua_State* L) {
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    const bool bFinaliser = lua_rawget(L, 2) != LUA_TNIL;
    lua_pop(L, 1);
    if (bFinaliser)
      return luaL_argerror(L, 2, "'__gc' metamethods are not available to scripts");
  }
  return CallOriginal(L);
}

// os.exit: the server shuts down in order, as the console's "quit" does.
int ExitClosure(lua_State* L) {
  if (!CLuaScripting::FromState(L)->GetScripting()->RequestShutdown())
    return luaL_error(L, "the server cannot be shut down from here");
  return 0;
}

int ResumeClosure(lua_State* L) {
  lua_State* pThread = lua_tothread(L, 1);
  luaL_argcheck(L, pThread, 1, "coroutine expected");
  const int results = CLuaScripting::FromState(L)->Resume(L, pThread, lua_gettop(L) - 1);
  if (results < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(results + 1));
  return results + 1;
}

// The function coroutine.wrap returns: upvalue 1 is its coroutine.
int WrappedResume(lua_State* L) {
  lua_State* pThread = lua_tothread(L, lua_upvalueindex(1));
  luaL_argcheck(L, pThread, 1, "coroutine expected");
  const int results = CLuaScripting::FromState(L)->Resume(L, pThread, lua_gettop(L));
  if (results >= 0)
    return results;
  if (lua_type(L, -1) == LUA_TSTRING) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int WrapClosure(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* pThread = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, pThread, 1);
  lua_pushcclosure(L, WrappedResume, 1);
  return 1;
}

// Replaces library.name with fn, which gets the original as upvalue 1.
void Replace(lua_State* L, const char* library, const char* name, lua_CFunction fn) {
  if (lua_getglobal(L, library) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_getfield(L, -1, name);
  lua_pushcclosure(L, fn, 1);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

}  // namespace

// In the library tables themselves, so that no path to the originals remains.
void InstallSandboxFunctions(lua_State* L) {
  Replace(L, LUA_IOLIBNAME, "input", FileHandleOnly);
  Replace(L, LUA_IOLIBNAME, "output", FileHandleOnly);
  Replace(L, LUA_DBLIBNAME, "getupvalue", LuaFunctionOnly);
  Replace(L, LUA_DBLIBNAME, "setupvalue", LuaFunctionOnly);
  Replace(L, LUA_DBLIBNAME, "upvalueid", LuaFunctionOnly);
  Replace(L, LUA_OSLIBNAME, "exit", ExitClosure);
  Replace(L, LUA_DBLIBNAME, "setmetatable", WithoutFinaliser);
  Replace(L, LUA_DBLIBNAME, "getregistry", RegistryRefused);
  Replace(L, LUA_DBLIBNAME, "getlocal", LuaLevelOnly);
  Replace(L, LUA_DBLIBNAME, "setlocal", LuaLevelOnly);
  lua_getglobal(L, "setmetatable");
  lua_pushcclosure(L, WithoutFinaliser, 1);
  lua_setglobal(L, "setmetatable");
  Replace(L, LUA_COLIBNAME, "resume", ResumeClosure);
  Replace(L, LUA_COLIBNAME, "wrap", WrapClosure);
}

// ---- memory ----

namespace {

// Before every block: whom it is counted for. Eight bytes keep the alignment Lua
// needs (that of its numbers and pointers).
struct alignas(8) tBlockHeader {
  uint32_t m_uiOwner;
};
static_assert(sizeof(tBlockHeader) == 8);

tBlockHeader* HeaderOf(void* pBlock) { return static_cast<tBlockHeader*>(pBlock) - 1; }

}  // namespace

CLuaScriptEnvironment::CLuaScriptEnvironment(CLuaScripting* pHost)
    : m_pHost(pHost), m_uiMemoryOwner(pHost->AddMemoryOwner(this)) {}

CLuaScriptEnvironment::~CLuaScriptEnvironment() {
  if (m_pHost)  // null once the engine has closed
    m_pHost->RemoveMemoryOwner(m_uiMemoryOwner);
}

uint32_t CLuaScripting::AddMemoryOwner(CLuaScriptEnvironment* pEnvironment) {
  for (size_t i = 1; i < m_MemoryOwners.size(); ++i)
    if (!m_MemoryOwners[i].m_pEnvironment && m_MemoryOwners[i].m_Used == 0) {
      m_MemoryOwners[i].m_pEnvironment = pEnvironment;
      return static_cast<uint32_t>(i);
    }
  m_MemoryOwners.push_back({0, pEnvironment});
  return static_cast<uint32_t>(m_MemoryOwners.size() - 1);
}

void CLuaScripting::RemoveMemoryOwner(uint32_t owner) {
  if (owner > 0 && owner < m_MemoryOwners.size())
    m_MemoryOwners[owner].m_pEnvironment = nullptr;
}

size_t CLuaScripting::GetMemoryUsed(const CLuaScriptEnvironment* pEnvironment) const {
  return pEnvironment && pEnvironment->m_uiMemoryOwner < m_MemoryOwners.size()
             ? m_MemoryOwners[pEnvironment->m_uiMemoryOwner].m_Used
             : 0;
}

void* CLuaScripting::Allocate(void* pBlock, size_t oldSize, size_t newSize) {
  tBlockHeader* pHeader = pBlock ? HeaderOf(pBlock) : nullptr;
  if (!pBlock)
    oldSize = 0;  // Lua passes the kind of object here
  uint32_t owner = 0;
  if (pHeader)
    owner = pHeader->m_uiOwner;
  else if (const CLuaScriptEnvironment* pEnvironment = GetCurrentLuaEnvironment())
    owner = pEnvironment->m_uiMemoryOwner;
  tMemoryOwner& account = m_MemoryOwners[owner];
  if (newSize == 0) {
    free(pHeader);
    account.m_Used -= oldSize;
    m_MemoryUsed -= oldSize;
    return nullptr;
  }
  if (newSize > oldSize && owner != 0 && m_bLimitMemory && m_MemoryLimit &&
      account.m_Used - oldSize + newSize > m_MemoryLimit) {
    // Lua collects all garbage and asks once more; a second refusal fails the script.
    if (m_pRefusedBlock == pBlock && m_RefusedSize == newSize)
      m_pScripting->GetWatchdog().ReportOutOfMemory(account.m_pEnvironment);
    m_pRefusedBlock = pBlock;
    m_RefusedSize = newSize;
    return nullptr;
  }
  auto* pNew = static_cast<tBlockHeader*>(realloc(pHeader, sizeof(tBlockHeader) + newSize));
  if (!pNew)
    return nullptr;
  pNew->m_uiOwner = owner;
  account.m_Used = account.m_Used - oldSize + newSize;
  m_MemoryUsed = m_MemoryUsed - oldSize + newSize;
  if (newSize > oldSize)
    m_RefusedSize = 0;
  return pNew + 1;
}

// ---- the interrupt ----

void CLuaScripting::RequestInterrupt() {
  std::lock_guard lock(m_HookMutex);
  if (m_pState)
    lua_sethook(m_pState, InterruptHook, INTERRUPT_MASK, 1);
  if (m_pResumedThread)
    lua_sethook(m_pResumedThread, InterruptHook, INTERRUPT_MASK, 1);
}

void CLuaScripting::ClearInterrupt() {
  std::lock_guard lock(m_HookMutex);
  if (m_pState)
    lua_sethook(m_pState, nullptr, 0, 0);
}

void CLuaScripting::RaiseInterrupt(lua_State* L, lua_Debug* pInfo) {
  CScriptWatchdog& watchdog = m_pScripting->GetWatchdog();
  if (!watchdog.IsInterrupted()) {
    lua_sethook(L, nullptr, 0, 0);  // left on a coroutine from an earlier interrupt
    return;
  }
  {
    // Scoped: lua_error jumps over destructors.
    std::string where = "unknown function";
    if (lua_getinfo(L, "nSl", pInfo)) {
      where = pInfo->name ? std::string("function '") + pInfo->name + "' at " : std::string("at ");
      where += pInfo->short_src;
      if (pInfo->currentline > 0)
        where += ":" + std::to_string(pInfo->currentline);
    }
    // The same error at every step until the outermost call has unwound, pcall or not.
    const std::string& message = watchdog.ReportTimeout(GetCurrentEnvironment(), where);
    const bool bLimitMemory = std::exchange(m_bLimitMemory, false);
    lua_pushlstring(L, message.data(), message.size());
    m_bLimitMemory = bLimitMemory;
  }
  lua_error(L);
}

// coroutine.resume: the resumed coroutine is where the watchdog thread must set
// its hook, and after an interrupt every thread the call reaches gets it.
int CLuaScripting::Resume(lua_State* L, lua_State* pThread, int nargs) {
  if (!lua_checkstack(pThread, nargs)) {
    lua_pushliteral(L, "too many arguments to resume");
    return -1;
  }
  if (lua_status(pThread) == LUA_OK && lua_gettop(pThread) == 0) {
    lua_pushliteral(L, "cannot resume dead coroutine");
    return -1;
  }
  lua_xmove(L, pThread, nargs);
  lua_State* pPrevious;
  {
    std::lock_guard lock(m_HookMutex);
    pPrevious = std::exchange(m_pResumedThread, pThread);
    if (m_pScripting->GetWatchdog().IsInterrupted())
      lua_sethook(pThread, InterruptHook, INTERRUPT_MASK, 1);
  }
  const int status = lua_resume(pThread, L, nargs);
  {
    std::lock_guard lock(m_HookMutex);
    m_pResumedThread = pPrevious;
    if (m_pScripting->GetWatchdog().IsInterrupted())
      lua_sethook(L, InterruptHook, INTERRUPT_MASK, 1);
  }
  if (status != LUA_OK && status != LUA_YIELD) {
    lua_xmove(pThread, L, 1);
    return -1;
  }
  const int results = lua_gettop(pThread);
  if (!lua_checkstack(L, results + 1)) {
    lua_pop(pThread, results);
    lua_pushliteral(L, "too many results to resume");
    return -1;
  }
  lua_xmove(pThread, L, results);
  return results;
}

}  // namespace Corvel3D
