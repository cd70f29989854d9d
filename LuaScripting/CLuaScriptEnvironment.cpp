// Per-resource environments, running scripts and calling Lua functions, and
// registry references.

#include "LuaScripting/CLuaScripting.h"

#include "Engine/CorvelStream.h"

#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <utility>

namespace Corvel3D {

// ---- references ----

void CLuaStrongReference::Set(lua_State* L, int index, lua_State* pMainState) {
  Clear();
  lua_pushvalue(L, index);
  // luaL_ref pops the copy pushed above, so the caller's stack ends as it was.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  if (ref < 0)
    return;  // nil is not referenced
  m_iRef = ref;
  m_pState = L;
  m_pMainState = pMainState;
  // Listing the reference lets the engine's destructor reset it to -1 before the state closes.
  CLuaScripting::FromState(L)->Track(this);
}

void CLuaStrongReference::Clear() {
  // An index of -1 covers both an empty reference and one the engine reset at shutdown; neither
  // may touch the state.
  if (m_iRef >= 0 && m_pHost) {
    // The registry is shared by all threads of a state. The coroutine that called Set may have
    // been collected since, so the main state frees the slot.
    luaL_unref(m_pMainState, LUA_REGISTRYINDEX, m_iRef);
    m_pHost->Untrack(this);
  }
  m_iRef = -1;
}

void CLuaStrongReference::Push(lua_State* L) const {
  if (m_iRef >= 0)
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iRef);
  else
    lua_pushnil(L);
}

CArgument* CArgumentLuaRef::Clone() const {
  auto* pClone = new CArgumentLuaRef();
  if (m_Reference.IsSet()) {
    pClone->m_pHost = m_pHost;
    lua_State* L = m_pHost->GetCallState();
    // The clone gets a registry slot of its own, so either reference can be cleared without the
    // other. Without stack room the clone stays empty and pushes nil.
    if (lua_checkstack(L, 1)) {
      m_Reference.Push(L);
      pClone->m_Reference.Set(L, -1, m_pHost->GetMainState());
      lua_pop(L, 1);
    }
  }
  return pClone;
}

// ---- running code ----

namespace {

// Must run under lua_pcall, because luaL_tolstring may call a script's __tostring, which can raise
// an error.
int ToStringProtected(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// The error value as text, without letting a failing __tostring escape.
std::string ErrorText(lua_State* L, int index) {
  // The pushes below would shift a relative index such as -1.
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return {text, length};
  }
  std::string text = std::string("(error object is a ") + luaL_typename(L, index) + " value)";
  if (!lua_checkstack(L, 2))
    return text;
  lua_pushcfunction(L, ToStringProtected);
  lua_pushvalue(L, index);
  if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
    text = lua_tostring(L, -1);
  // Success leaves the string and failure leaves its error value, so one pop fits both; after a
  // failure the text naming the type stands.
  lua_pop(L, 1);
  return text;
}

struct tStreamReader {
  Stream* m_pStream;
  char m_Buffer[512];
};

// lua_load calls this until it gets no bytes. With full reads, 1300 bytes arrive as 512, 512 and
// 276, then a size of 0 ends the chunk.
const char* ReadStream(lua_State*, void* pData, size_t* pSize) {
  auto* pReader = static_cast<tStreamReader*>(pData);
  *pSize = pReader->m_pStream->Read(pReader->m_Buffer, sizeof(pReader->m_Buffer));
  return *pSize ? pReader->m_Buffer : nullptr;
}

}  // namespace

bool CLuaScripting::EnvironmentCall(lua_State* L, CLuaScriptEnvironment* pEnvironment, int nargs, int nresults) {
  if (pEnvironment) {
    PushEnvironment(pEnvironment);
    // The script may drop the last other reference to its own environment while it runs.
    pEnvironment->AddRef();
  }
  lua_State* pPrevious = std::exchange(m_pCallState, L);
  // Calls nest: a native runs with the limit off, a script it calls turns it on, and the saved
  // value turns it off again on return to the native.
  const bool bLimitMemory = std::exchange(m_bLimitMemory, true);
  int status;
  {
    CScriptWatchdog::CCall call(m_pScripting->GetWatchdog());
    // The protected call returns here on errors too, so the restoring steps below run either way.
    // It replaces the function and arguments with the results, or with one error value.
    status = lua_pcall(L, nargs, nresults, 0);
  }
  m_bLimitMemory = bLimitMemory;
  m_pCallState = pPrevious;
  if (pEnvironment) {
    PopEnvironment();
    pEnvironment->Release();
  }
  if (status != LUA_OK) {
    const std::string text = ErrorText(L, -1);
    lua_pop(L, 1);
    m_pScripting->Log(LOGTYPE_ERROR, "SCRIPT ERROR: %s", text.c_str());
    return false;
  }
  return true;
}

bool CLuaScriptEnvironment::DoFile(Stream* pStream, const char* name) {
  if (!m_pHost)
    return false;
  lua_State* L = m_pHost->GetCallState();
  if (!pStream || !L || !m_Table.IsSet() || !lua_checkstack(L, 3))
    return false;
  tStreamReader reader{pStream, {}};
  const std::string chunkName = std::string("@") + (name ? name : "?");
  // Mode "t" takes source text only; a precompiled chunk fails to load. The "@" marks the chunk
  // name as a file name, so messages begin like "name:3:".
  if (lua_load(L, ReadStream, &reader, chunkName.c_str(), "t") != LUA_OK) {
    const std::string text = ErrorText(L, -1);
    lua_pop(L, 1);
    m_pHost->GetScripting()->Log(LOGTYPE_ERROR, "SCRIPT ERROR: %s", text.c_str());
    return false;
  }
  // The first upvalue of a loaded chunk is _ENV. Replacing it makes the script's globals live in
  // this table instead of the state's shared one. lua_setupvalue pops the table only when it
  // succeeds.
  m_Table.Push(L);
  if (!lua_setupvalue(L, -2, 1))
    lua_pop(L, 1);
  return m_pHost->EnvironmentCall(L, this, 0, 0);
}

bool CLuaFunction::Call(const CArgumentArray& args, CReturnValue* result) {
  // Engine shutdown empties m_Function, so this test also keeps a function that outlives the
  // engine from using m_pHost.
  if (!m_Function.IsSet())
    return false;
  lua_State* L = m_pHost->GetCallState();
  if (!lua_checkstack(L, static_cast<int>(args.GetCount()) + 2))
    return false;
  m_Function.Push(L);
  for (const Strong<CArgument>& element : args)
    m_pHost->PushArgument(L, element.Get());
  // Asking for exactly one result makes Lua drop extra return values and supply nil for a missing
  // one.
  if (!m_pHost->EnvironmentCall(L, m_pEnvironment, static_cast<int>(args.GetCount()), result ? 1 : 0))
    return false;
  if (result) {
    // EnvironmentCall has already popped the environment, so it is passed here for a returned
    // function to be bound to.
    result->Append(m_pHost->CreateArgument(L, -1, m_pEnvironment));
    lua_pop(L, 1);
  }
  return true;
}

// ---- environments ----

namespace {

// print(...): upvalue 1 is the environment table, whose tostring converts.
int PrintClosure(lua_State* L) {
  const int n = lua_gettop(L);
  // For n = 3 the peak is 7 slots: tostring, four earlier pieces, the last tab's successor call
  // with its function and argument. The request is 8.
  luaL_checkstack(L, 2 * n + 2, "too many arguments to print");
  // Looked up on each call, so a resource that replaces its tostring changes its own print.
  lua_getfield(L, lua_upvalueindex(1), "tostring");
  const int tostring = lua_gettop(L);
  int pieces = 0;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) {
      lua_pushliteral(L, "\t");
      ++pieces;
    }
    lua_pushvalue(L, tostring);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (lua_type(L, -1) != LUA_TSTRING)
      return luaL_error(L, "'tostring' must return a string to 'print'");
    ++pieces;
  }
  if (pieces == 0)
    lua_pushliteral(L, "");
  else
    lua_concat(L, pieces);
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  CLuaScripting::FromState(L)->GetScripting()->Log(LOGTYPE_INFO, "%s", lua_tostring(L, -1));
  return 0;
}

// Slots 1 to 4 hold load's arguments; slot 5 holds the current piece of source.
constexpr int LOAD_RESERVED_SLOT = 5;

const char* LoadReader(lua_State* L, void*, size_t* pSize) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    *pSize = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1))
    luaL_error(L, "reader function must return a string");
  // Keeping the piece on the stack stops Lua from collecting it while the parser still reads its
  // bytes; the next piece overwrites it.
  lua_replace(L, LOAD_RESERVED_SLOT);
  return lua_tolstring(L, LOAD_RESERVED_SLOT, pSize);
}

// load(chunk [, chunkname [, mode [, env]]]): always text; the default
// environment is the resource's table (upvalue 1).
int LoadClosure(lua_State* L) {
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  // Must be read before lua_settop below pads the stack: load(f, "n", "t") would then seem to have
  // a nil fourth argument. An explicit nil does count as an environment.
  const bool bHasEnvironment = !lua_isnone(L, 4);
  int status;
  if (text) {
    const char* chunkName = luaL_optstring(L, 2, text);
    status = luaL_loadbufferx(L, text, length, chunkName, "t");
  } else {
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, LOAD_RESERVED_SLOT);
    status = lua_load(L, LoadReader, nullptr, chunkName, "t");
  }
  if (status != LUA_OK) {
    // Load errors, including those raised in the reader function, are returned as nil plus the
    // message rather than raised.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  if (bHasEnvironment)
    lua_pushvalue(L, 4);
  else
    lua_pushvalue(L, lua_upvalueindex(1));
  if (!lua_setupvalue(L, -2, 1))
    lua_pop(L, 1);
  return 1;
}

// A fresh table holding copies of the named fields of the global library `library`.
void CopyLibrary(lua_State* L, int env, const char* library, std::initializer_list<const char*> names) {
  // Each environment gets its own table, so replacing string.format in one resource leaves the
  // others' copies alone. env must be an absolute index, since the stack grows here.
  lua_getglobal(L, library);
  const int source = lua_gettop(L);
  lua_createtable(L, 0, static_cast<int>(names.size()));
  if (lua_istable(L, source))
    for (const char* name : names) {
      // A name the library lacks reads as nil, and storing nil leaves the field absent.
      lua_getfield(L, source, name);
      lua_setfield(L, -2, name);
    }
  lua_setfield(L, env, library);
  lua_pop(L, 1);
}

}  // namespace

CScriptEnvironment* CLuaScripting::CreateEnvironment(const char*) {
  lua_State* L = m_pState;
  if (!L || !lua_checkstack(L, 8))
    return nullptr;
  const int top = lua_gettop(L);
  lua_newtable(L);
  const int env = lua_gettop(L);

  for (const char* name :
       {"assert", "collectgarbage", "error", "getmetatable", "ipairs", "next", "pairs", "pcall", "rawequal", "rawlen",
        "rawget", "rawset", "select", "setmetatable", "tonumber", "tostring", "xpcall", "type", "_VERSION"}) {
    lua_getglobal(L, name);
    lua_setfield(L, env, name);
  }
  lua_pushvalue(L, env);
  lua_pushcclosure(L, LoadClosure, 1);
  lua_setfield(L, env, "load");
  lua_pushvalue(L, env);
  lua_pushcclosure(L, PrintClosure, 1);
  lua_setfield(L, env, "print");
  lua_pushvalue(L, env);
  // _G is the environment itself, so writes through it stay within the resource.
  lua_setfield(L, env, "_G");

  CopyLibrary(L, env, "string",
              {"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match", "rep", "reverse",
               "sub", "upper", "pack", "packsize", "unpack"});
  CopyLibrary(L, env, "table", {"concat", "insert", "move", "pack", "remove", "sort", "unpack"});
  CopyLibrary(L, env, "math", {"abs",   "acos", "asin", "atan", "ceil", "cos", "deg",  "exp",        "tointeger",
                               "floor", "fmod", "ult",  "log",  "max",  "min", "modf", "random",     "randomseed",
                               "rad",   "sin",  "sqrt", "tan",  "type", "pi",  "huge", "maxinteger", "mininteger"});
  // No setlocale: the C locale is the whole process's, and a script changing it would change
  // how every name is case-folded and hashed and how numbers are written everywhere.
  CopyLibrary(L, env, "os", {"clock", "date", "difftime", "exit", "time"});
  CopyLibrary(L, env, "debug",
              {"debug", "getuservalue", "gethook", "getinfo", "getlocal", "getregistry", "getmetatable", "getupvalue",
               "upvaluejoin", "upvalueid", "setuservalue", "sethook", "setlocal", "setmetatable", "setupvalue",
               "traceback"});
  CopyLibrary(L, env, "utf8", {"char", "charpattern", "codepoint", "codes", "len", "offset"});
  CopyLibrary(L, env, "coroutine", {"create", "resume", "running", "status", "wrap", "yield", "isyieldable"});
  CopyLibrary(L, env, "io",
              {"close", "flush", "input", "output", "read", "type", "write", "stdin", "stdout", "stderr"});

  auto* pEnvironment = new CLuaScriptEnvironment(this);
  // The registry reference keeps the table alive once lua_settop drops it from the stack.
  pEnvironment->m_Table.Set(L, env, m_pState);

  // Constants go in before RegisterNamespace sets a metatable, whose __newindex would otherwise
  // handle each new name.
  if (const IScriptConstants* pConstants = m_pScripting->m_pConstants) {
    pConstants->ForEach([&](const char* name, int64_t value) {
      lua_pushinteger(L, static_cast<lua_Integer>(value));
      lua_setfield(L, env, name);
      return true;
    });
  }

  // RegisterNamespace fills whatever table is on top of the stack, so env must be there now.
  // Passing true lets scripts create globals the namespace does not know.
  RegisterNamespace(L, &m_pScripting->m_Global, true);
  lua_settop(L, top);
  return pEnvironment;
}

}  // namespace Corvel3D
