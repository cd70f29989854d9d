// The Lua engine's class tables, closures and the generic native call, and the
// wrappers of engine objects. Lua errors unwind with longjmp, so every closure
// does its C++ work in a function that returns normally and raises the error
// only afterwards.

#include "LuaScripting/LuaHost.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelMathScript.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Corvel3D {

namespace {

int InvokeResult(lua_State* L, int results) { return results < 0 ? lua_error(L) : results; }

// What a native closure calls: its one upvalue, a userdata owned by the closure
// (one upvalue read per call). The tag tells it from every other userdata: a
// script cannot write the bytes of a userdata, so no other one carries it.
constexpr uint64_t BINDING_TAG = 0xB1D0F00D5EA1ED01;

struct tNativeBinding {
  uint64_t m_Tag;
  const ScriptFunction* m_pFunction;
  void* m_pUserData;
};

const tNativeBinding* UpvalueBinding(lua_State* L) {
  // Only PushClosure makes these closures and scripts cannot set the upvalues of
  // native closures (the sandbox's debug functions refuse them), so the upvalue
  // is a full userdata, never a light one; every full userdata in the process is
  // at least as large as the tag (the smallest, the io library's files, holds
  // two pointers), so reading it is safe.
  const auto* pBinding = static_cast<const tNativeBinding*>(lua_touserdata(L, lua_upvalueindex(1)));
  return pBinding && pBinding->m_Tag == BINDING_TAG ? pBinding : nullptr;
}

// The receiver slot of the wrapper at index: the wrapper stays on the stack for
// the whole call and its object pointer is cleared when the object dies.
CBaseObject* const* ReceiverSlot(lua_State* L, int index) {
  tLuaObject* p = ToWrapper(L, index);
  return p ? &p->m_pObject : nullptr;
}

int RaiseKeyError(lua_State* L, const char* format) {
  const char* key = luaL_tolstring(L, 2, nullptr);
  lua_pushfstring(L, format, key);
  return lua_error(L);
}

// __index(obj, key): property getter, else the class table's raw entry.
int IndexClosure(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
    auto* pProperty = static_cast<ReflectedProperty*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    CLuaScripting* pHost = HostOf(L);
    return InvokeResult(L,
                        pHost->InvokeMethod(L, &pProperty->m_Getter, pProperty->m_pUserData, ReceiverSlot(L, 1), 3, 2));
  }
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  return 1;
}

// __newindex(obj, key, value): property setter, or an error.
int NewIndexClosure(lua_State* L) {
  lua_settop(L, 3);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
    auto* pProperty = static_cast<ReflectedProperty*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (pProperty->IsReadOnly())
      return RaiseKeyError(L, "property '%s' readonly");
    CLuaScripting* pHost = HostOf(L);
    const int results = pHost->InvokeMethod(L, &pProperty->m_Setter, pProperty->m_pUserData, ReceiverSlot(L, 1), 3, 3);
    InvokeResult(L, results);
    return 0;
  }
  return RaiseKeyError(L, "property '%s' not found");
}

// obj:is_a(ClassTable)
int IsAClosure(lua_State* L) {
  lua_pushboolean(L, ToWrapper(L, 1) && lua_istable(L, 2) && IsInstanceOfTable(L, 1, 2));
  return 1;
}

// __gc: upvalue 1 the class name, upvalue 2 the class table.
int GcClosure(lua_State* L) {
  tLuaObject* p = ToWrapper(L, 1);
  if (!p || !IsInstanceOfTable(L, 1, lua_upvalueindex(2))) {
    const char* message =
        lua_pushfstring(L, "%s expected, got %s", lua_tostring(L, lua_upvalueindex(1)), luaL_typename(L, 1));
    return luaL_argerror(L, 1, message);
  }
  CBaseObject* pObject = std::exchange(p->m_pObject, nullptr);
  if (!pObject)
    return 0;
  if (auto* pRecord = static_cast<CScriptReference*>(pObject->m_pScriptReference)) {
    for (tLuaObject** pp = &pRecord->m_pWrappers; *pp; pp = &(*pp)->m_pNext)
      if (*pp == p) {
        *pp = p->m_pNext;
        break;
      }
    if (!pRecord->m_pWrappers) {
      pObject->DetachScriptReference();
      pRecord->m_bFinalising = true;
      delete pRecord;
    }
  }
  pObject->Release();
  return 0;
}

// Namespace tables: upvalue 1 the namespace, upvalue 2 whether it is the global one.
int NamespaceIndexClosure(lua_State* L) {
  lua_settop(L, 2);
  if (lua_type(L, 2) == LUA_TSTRING) {
    auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
    size_t length = 0;
    const char* key = lua_tolstring(L, 2, &length);
    if (ReflectedProperty* pProperty = pNamespace->FindProperty({key, length})) {
      CLuaScripting* pHost = HostOf(L);
      return InvokeResult(L, pHost->InvokeNative(L, &pProperty->m_Getter, pProperty->m_pUserData, nullptr, 3, 2));
    }
  }
  lua_pushvalue(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int NamespaceNewIndexClosure(lua_State* L) {
  lua_settop(L, 3);
  auto* pNamespace = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua_type(L, 2) == LUA_TSTRING) {
    size_t length = 0;
    const char* key = lua_tolstring(L, 2, &length);
    if (ReflectedProperty* pProperty = pNamespace->FindProperty({key, length})) {
      if (pProperty->IsReadOnly())
        return RaiseKeyError(L, "property '%s' readonly");
      CLuaScripting* pHost = HostOf(L);
      InvokeResult(L, pHost->InvokeNative(L, &pProperty->m_Setter, pProperty->m_pUserData, nullptr, 3, 3));
      return 0;
    }
  }
  if (!lua_toboolean(L, lua_upvalueindex(2)))
    return RaiseKeyError(L, "property '%s' not found");
  lua_rawset(L, 1);
  return 0;
}

void PushClosure(lua_State* L, lua_CFunction fn, const ScriptFunction* pFunction, void* pUserData) {
  auto* pBinding = static_cast<tNativeBinding*>(lua_newuserdata(L, sizeof(tNativeBinding)));
  *pBinding = {BINDING_TAG, pFunction, pUserData};
  lua_pushcclosure(L, fn, 1);
}

// Copies every key and value of the table at src into the table at dst.
void CopyTable(lua_State* L, int src, int dst) {
  src = lua_absindex(L, src);
  dst = lua_absindex(L, dst);
  lua_pushnil(L);
  while (lua_next(L, src)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, dst);
  }
}

}  // namespace

int ForeignClosure(lua_State* L) {
  CLuaScripting* pHost = HostOf(L);
  auto* pFunction = dynamic_cast<CFunction*>(pHost->ToObject(L, lua_upvalueindex(1)));
  if (!pFunction)
    return luaL_error(L, "Cannot call function");
  return InvokeResult(L, pHost->InvokeNative(L, &pHost->m_ForeignFunction, pFunction, nullptr, 1, lua_gettop(L)));
}

// ---- classes ----

bool CLuaScripting::DefineClasses() {
  return m_pState && DefineNewClasses([this](ReflectedClass* pClass) { return DefineClass(pClass); });
}

bool CLuaScripting::DefineClass(ReflectedClass* pClass) {
  lua_State* L = m_pState;
  tLuaClass* pLuaType = nullptr;
  if (pClass->m_pParent) {
    pLuaType = static_cast<tLuaClass*>(pClass->m_pParent->GetUserData(m_uiID));
    if (!CORVEL_ASSERT(pLuaType))
      return false;
  }
  if (!lua_checkstack(L, 12))
    return false;
  const int top = lua_gettop(L);

  lua_newtable(L);  // class table
  const int ct = lua_gettop(L);
  lua_newtable(L);  // property lookup
  const int props = lua_gettop(L);
  if (pLuaType) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, pLuaType->m_iRef);
    CopyTable(L, -1, ct);
    lua_setfield(L, ct, "_base");
    lua_rawgeti(L, LUA_REGISTRYINDEX, pLuaType->m_iPropertiesRef);
    CopyTable(L, -1, props);
    lua_pop(L, 1);
  }
  for (auto& pProperty : pClass->m_Properties) {
    lua_pushlightuserdata(L, pProperty.get());
    lua_setfield(L, props, pProperty->m_Name.c_str());
  }
  lua_pushstring(L, pClass->GetName());
  lua_setfield(L, ct, "__name");
  lua_pushvalue(L, ct);
  lua_setfield(L, ct, "__index");
  if (pClass->m_Constructor.IsSet()) {
    lua_newtable(L);
    PushClosure(L, MethodClosure, &pClass->m_Constructor.m_Function, pClass->m_Constructor.m_pUserData);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, ct);
  }

  auto* pRecord = new tLuaClass{L, L, LUA_NOREF, LUA_NOREF, {}};
  snprintf(pRecord->m_szName, sizeof(pRecord->m_szName), "%s", pClass->GetName());
  lua_pushvalue(L, ct);
  pRecord->m_iRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, props);
  pRecord->m_iPropertiesRef = luaL_ref(L, LUA_REGISTRYINDEX);
  if (!pClass->SetUserData(m_uiID, pRecord, DestroyLuaClass)) {
    delete pRecord;
    lua_settop(L, top);
    return false;
  }

  lua_pushstring(L, pRecord->m_szName);
  lua_pushvalue(L, ct);
  lua_pushcclosure(L, GcClosure, 2);
  lua_setfield(L, ct, "__gc");
  lua_pushcfunction(L, IsAClosure);
  lua_setfield(L, ct, "is_a");
  lua_pushvalue(L, props);
  lua_pushvalue(L, ct);
  lua_pushcclosure(L, IndexClosure, 2);
  lua_setfield(L, ct, "__index");
  lua_pushvalue(L, props);
  lua_pushvalue(L, ct);
  lua_pushcclosure(L, NewIndexClosure, 2);
  lua_setfield(L, ct, "__newindex");
  if (pClass->m_ToString.IsSet()) {
    PushClosure(L, MethodClosure, &pClass->m_ToString.m_Function, pClass->m_ToString.m_pUserData);
    lua_setfield(L, ct, "__tostring");
  }
  for (auto& pFunction : pClass->m_Functions) {
    PushNative(L, &pFunction->m_Function, pFunction->m_pUserData, true);
    lua_setfield(L, ct, pFunction->m_Function.m_Name.c_str());
  }
  lua_settop(L, top);
  return true;
}

void CLuaScripting::RegisterNamespace(lua_State* L, ReflectedNamespace* pNamespace, bool bGlobal) {
  if (!lua_checkstack(L, 6))
    return;
  const int t = lua_gettop(L);
  for (auto& pFunction : pNamespace->m_Functions) {
    PushNative(L, &pFunction->m_Function, pFunction->m_pUserData, false);
    lua_setfield(L, t, pFunction->m_Function.m_Name.c_str());
  }
  for (auto& pClass : pNamespace->m_Classes) {
    auto* pRecord = static_cast<tLuaClass*>(pClass->GetUserData(m_uiID));
    if (!pRecord)
      continue;
    lua_rawgeti(L, LUA_REGISTRYINDEX, pRecord->m_iRef);
    lua_setfield(L, t, pClass->GetName());
  }
  for (auto& pChild : pNamespace->m_Namespaces) {
    lua_newtable(L);
    RegisterNamespace(L, pChild.get(), false);
    lua_pushvalue(L, -1);
    lua_setfield(L, t, pChild->GetName());
    // The same table again under each alias, unless the name is already taken.
    for (const std::string& alias : pChild->m_Aliases) {
      if (pNamespace->HasMember(alias))
        continue;
      lua_pushlstring(L, alias.data(), alias.size());
      if (lua_rawget(L, t) == LUA_TNIL) {
        lua_pushvalue(L, -2);
        lua_setfield(L, t, alias.c_str());
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_newtable(L);
  lua_pushlightuserdata(L, pNamespace);
  lua_pushboolean(L, bGlobal);
  lua_pushcclosure(L, NamespaceIndexClosure, 2);
  lua_setfield(L, -2, "__index");
  lua_pushlightuserdata(L, pNamespace);
  lua_pushboolean(L, bGlobal);
  lua_pushcclosure(L, NamespaceNewIndexClosure, 2);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, t);
}

// ---- the generic native call ----

namespace {

// Reads each argument as the generic conversion would give it, and declines any value
// that conversion would treat otherwise (strings, long integers, other types).
[[gnu::always_inline]] inline bool ReadDirectArgument(lua_State* L, int index, eDirectType type, uDirectValue& out) {
  switch (type) {
    case eDirectType::NUMBER: {
      // Below 2^53 a whole number of either subtype converts exactly, as it does generically.
      constexpr double EXACT = 9007199254740992.0;
      if (lua_type(L, index) != LUA_TNUMBER)
        return false;
      const double value = lua_tonumberx(L, index, nullptr);
      out.m_dNumber = value;
      return value > -EXACT && value < EXACT;
    }
    case eDirectType::INTEGER: {
      const lua_Integer value = lua_tointegerx(L, index, nullptr);
      out.m_iInteger = static_cast<int32_t>(value);
      return lua_isinteger(L, index) && FitsInteger(value);
    }
    case eDirectType::BOOLEAN: out.m_bBoolean = lua_toboolean(L, index) != 0; return lua_type(L, index) == LUA_TBOOLEAN;
  }
  return false;
}

}  // namespace

[[gnu::always_inline]] inline int CLuaScripting::InvokeDirect(lua_State* L, const ScriptFunction* pFunction,
                                                              void* pUserData, CBaseObject* pThis, int first) {
  const tDirectPlan& plan = *pFunction->m_pDirectPlan;
  tDirectCall call;
  call.m_pThis = pThis;
  for (int i = 0; i < plan.m_Count; ++i)
    if (!ReadDirectArgument(L, first + i, plan.m_rgTypes[i], call.m_rgArguments[i]))
      return DIRECT_DECLINED;
  // As in the generic call: a memory error must not unwind through the native, and
  // script code it runs uses this state.
  const bool bLimitMemory = std::exchange(m_bLimitMemory, false);
  lua_State* pPrevious = std::exchange(m_pCallState, L);
  const bool bRan = pFunction->m_pDirect(call, pUserData);
  m_pCallState = pPrevious;
  m_bLimitMemory = bLimitMemory;
  if (!bRan)
    return DIRECT_DECLINED;
  if (call.m_Result == eDirectResult::NONE)
    return 0;
  if (call.m_Result == eDirectResult::NUMBER)
    lua_pushnumber(L, call.m_Value.m_dNumber);
  else if (call.m_Result == eDirectResult::INTEGER)
    lua_pushinteger(L, call.m_Value.m_iInteger);
  else
    lua_pushboolean(L, call.m_Value.m_bBoolean);
  return 1;
}

// Shared by both entry points, so that each gets its own straight copy.
[[gnu::always_inline]] inline int CLuaScripting::Invoke(lua_State* L, const ScriptFunction* pFunction, void* pUserData,
                                                        CBaseObject* pThis, CBaseObject* const* ppThis, int first,
                                                        int last) {
  // A memory error must not unwind through this frame: the limit waits until Lua code runs again.
  const bool bLimitMemory = std::exchange(m_bLimitMemory, false);
  int results = 0;
  {
    CNativeCall call(m_Calls, GetCurrentResource());
    if (first <= last)
      AddArguments(call, L, first, last);
    if (ppThis)
      call.GetState().m_pThis.Borrow(ppThis);
    else if (pThis)
      call.GetState().m_pThis = pThis;
    lua_State* pPrevious = std::exchange(m_pCallState, L);
    const bool bResult = call.Run(pFunction, pUserData);
    m_pCallState = pPrevious;
    if (!bResult) {
      lua_pushstring(L, GetError());
      results = -1;
    } else if (call.HasResult()) {
      const CArgument* pValue = call.GetResult();
      // The common results directly, the rest through the general conversion.
      if (pValue && pValue->m_Type == ARGUMENT_DOUBLE)
        lua_pushnumber(L, static_cast<const CArgumentDouble*>(pValue)->m_dValue);
      else if (pValue && pValue->m_Type == ARGUMENT_INTEGER)
        lua_pushinteger(L, static_cast<const CArgumentInteger*>(pValue)->m_iValue);
      else if (pValue && pValue->m_Type == ARGUMENT_FLOAT)
        lua_pushnumber(L, static_cast<const CArgumentFloat*>(pValue)->m_fValue);
      else
        PushArgument(L, pValue);
      results = 1;
    }
  }
  m_bLimitMemory = bLimitMemory;
  return results;
}

// The closures run the whole call inline: entering another function per call
// costs as much as the rest of a call without arguments.
int CLuaScripting::StaticClosure(lua_State* L) {
  const tNativeBinding* pBinding = UpvalueBinding(L);
  if (!pBinding)
    return luaL_error(L, "Cannot call function");
  return InvokeResult(
      L, HostOf(L)->Invoke(L, pBinding->m_pFunction, pBinding->m_pUserData, nullptr, nullptr, 1, lua_gettop(L)));
}

int CLuaScripting::MethodClosure(lua_State* L) {
  const tNativeBinding* pBinding = UpvalueBinding(L);
  if (!pBinding)
    return luaL_error(L, "Cannot call function");
  return InvokeResult(L, HostOf(L)->Invoke(L, pBinding->m_pFunction, pBinding->m_pUserData, nullptr, ReceiverSlot(L, 1),
                                           2, lua_gettop(L)));
}

namespace {

// What a slot holds until a native takes it: its direct entry declines and its generic
// entry fails, so that a slot needs no check on the way.
bool DeclineUnassigned(tDirectCall&, void*) { return false; }
bool FailUnassigned(CNativeState* pState, int, void*) { return pState->Error("Cannot call function"); }

template <bool bMethod, size_t Slot>
int DirectSlotFunction(lua_State* L) {
  return CLuaScripting::RunDirectSlot<bMethod>(L, Slot);
}

template <bool bMethod, size_t... Slots>
constexpr std::array<lua_CFunction, sizeof...(Slots)> MakeDirectSlotFunctions(std::index_sequence<Slots...>) {
  return {&DirectSlotFunction<bMethod, Slots>...};
}

// Per slot, the function of a static native and that of a method.
constexpr std::array<lua_CFunction, CLuaScripting::DIRECT_SLOTS> DIRECT_SLOT_FUNCTIONS[2] = {
    MakeDirectSlotFunctions<false>(std::make_index_sequence<CLuaScripting::DIRECT_SLOTS>()),
    MakeDirectSlotFunctions<true>(std::make_index_sequence<CLuaScripting::DIRECT_SLOTS>())};

}  // namespace

template <bool bMethod>
int CLuaScripting::RunDirectSlot(lua_State* L, size_t slot) {
  CLuaScripting* pHost = HostOf(L);
  const tDirectSlot& native = pHost->m_DirectSlots[slot];
  CBaseObject* pThis = nullptr;
  if constexpr (bMethod) {
    CBaseObject* const* ppThis = ReceiverSlot(L, 1);
    pThis = ppThis ? *ppThis : nullptr;
  }
  const int results = pHost->InvokeDirect(L, native.m_pFunction, native.m_pUserData, pThis, bMethod ? 2 : 1);
  if (results != DIRECT_DECLINED) [[likely]]
    return results;
  return RunGenericSlot(L, slot);
}

int CLuaScripting::RunGenericSlot(lua_State* L, size_t slot) {
  CLuaScripting* pHost = HostOf(L);
  const tDirectSlot& native = pHost->m_DirectSlots[slot];
  CBaseObject* const* ppThis = native.m_bMethod ? ReceiverSlot(L, 1) : nullptr;
  return InvokeResult(L, pHost->InvokeGeneric(L, native.m_pFunction, native.m_pUserData, nullptr, ppThis,
                                              native.m_bMethod ? 2 : 1, lua_gettop(L)));
}

const ScriptFunction* CLuaScripting::UnassignedDirectSlot() {
  static const ScriptFunction s_Unassigned("", "", tNative(&FailUnassigned, &DeclineUnassigned, &DIRECT_PLAN<>));
  return &s_Unassigned;
}

void CLuaScripting::PushNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, bool bMethod) {
  if (pFunction->m_pDirect) {
    auto it = m_DirectSlotOf.find(pFunction);
    if (it == m_DirectSlotOf.end() && m_DirectSlotOf.size() < DIRECT_SLOTS)
      it = m_DirectSlotOf.emplace(pFunction, m_DirectSlotOf.size()).first;
    if (it != m_DirectSlotOf.end()) {
      // Written again each time: a function made where a removed one was takes over its slot.
      m_DirectSlots[it->second] = {pFunction, pUserData, bMethod};
      lua_pushcfunction(L, DIRECT_SLOT_FUNCTIONS[bMethod][it->second]);
      return;
    }
  }
  PushClosure(L, bMethod ? MethodClosure : StaticClosure, pFunction, pUserData);
}

int CLuaScripting::InvokeGeneric(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
                                 CBaseObject* const* ppThis, int first, int last) {
  return Invoke(L, pFunction, pUserData, pThis, ppThis, first, last);
}

int CLuaScripting::InvokeNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
                                int first, int last) {
  if (pFunction->m_pDirect)
    if (const int results = InvokeDirect(L, pFunction, pUserData, pThis, first); results != DIRECT_DECLINED)
      return results;
  return Invoke(L, pFunction, pUserData, pThis, nullptr, first, last);
}

int CLuaScripting::InvokeMethod(lua_State* L, const ScriptFunction* pFunction, void* pUserData,
                                CBaseObject* const* ppThis, int first, int last) {
  if (pFunction->m_pDirect)
    if (const int results = InvokeDirect(L, pFunction, pUserData, ppThis ? *ppThis : nullptr, first);
        results != DIRECT_DECLINED)
      return results;
  return Invoke(L, pFunction, pUserData, nullptr, ppThis, first, last);
}

// ---- objects ----

CBaseObject* CLuaScripting::ToObject(lua_State* L, int index) const {
  tLuaObject* p = ToWrapper(L, index);
  return p ? p->m_pObject : nullptr;
}

void CLuaScripting::PushObject(lua_State* L, CBaseObject* pObject) {
  if (!pObject || !lua_checkstack(L, 4)) {
    lua_pushnil(L);
    return;
  }
  if (const auto* pRecord = static_cast<const CScriptReference*>(pObject->m_pScriptReference)) {
    if (pRecord->m_pHost != this) {
      lua_pushnil(L);  // wrapped by another Lua engine
      return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_iObjectCacheRef);
    lua_rawgetp(L, -1, pObject);
    tLuaObject* p = ToWrapper(L, -1);
    if (p && p->m_pObject == pObject) {
      lua_remove(L, -2);
      return;
    }
    lua_pop(L, 2);
  }
  ReflectedClass* pClass = pObject->GetReflectedClass();
  auto* pLuaClass = pClass ? static_cast<tLuaClass*>(pClass->GetUserData(m_uiID)) : nullptr;
  if (!pLuaClass) {
    lua_pushnil(L);
    return;
  }
  auto* p = static_cast<tLuaObject*>(lua_newuserdata(L, sizeof(tLuaObject)));
  *p = {WRAPPER_MAGIC, pObject, nullptr};
  lua_rawgeti(L, LUA_REGISTRYINDEX, pLuaClass->m_iRef);
  lua_setmetatable(L, -2);
  lua_rawgeti(L, LUA_REGISTRYINDEX, m_iObjectCacheRef);
  lua_pushvalue(L, -2);
  lua_rawsetp(L, -2, pObject);
  lua_pop(L, 1);
  pObject->AddRef();  // owned by the userdata
  // The record is read only now: the allocations above may run a collection step
  // that finalises the object's previous, dead wrapper, and the last wrapper's
  // finaliser deletes the record.
  auto* pRecord = static_cast<CScriptReference*>(pObject->m_pScriptReference);
  if (!pRecord) {
    pRecord = new CScriptReference(this, pObject);
    if (!pObject->AddScriptReference(pRecord)) {
      delete pRecord;
      p->m_pObject = nullptr;
      pObject->Release();
      lua_pop(L, 1);
      lua_pushnil(L);
      return;
    }
  }
  p->m_pNext = pRecord->m_pWrappers;
  pRecord->m_pWrappers = p;
}

}  // namespace Corvel3D
