#pragma once
// The Lua 5.3 engine. One Lua state serves every resource; each resource gets
// its own global table. Reflected classes become class tables (the metatables
// of their instances), engine objects become full userdata, and values convert
// between Lua and CArgument in both directions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Scripting/CNativeCall.h"
#include "Scripting/CScripting.h"
#include "Scripting/StrongReferenceList.h"

struct lua_State;
struct lua_Debug;

namespace Corvel3D {

class CLuaScripting;
class CLuaScriptEnvironment;

// A registry reference to one Lua value. References still set when the engine
// shuts down are emptied by it, so they never touch a closed state.
class CLuaStrongReference : public tListedReference<CLuaScripting, CLuaStrongReference> {
public:
  CLuaStrongReference() = default;
  ~CLuaStrongReference() { Clear(); }
  CLuaStrongReference(const CLuaStrongReference&) = delete;
  CLuaStrongReference& operator=(const CLuaStrongReference&) = delete;

  // Frees any previous reference, then references the value at index.
  void Set(lua_State* L, int index, lua_State* pMainState);
  void Clear();
  // Pushes the value (nil when empty).
  void Push(lua_State* L) const;
  bool IsSet() const { return m_iRef >= 0; }

  lua_State* m_pMainState = nullptr;
  lua_State* m_pState = nullptr;
  int m_iRef = -1;
};

// A resource's global table.
class CLuaScriptEnvironment : public CBaseObject, public CScriptEnvironment {
public:
  explicit CLuaScriptEnvironment(CLuaScripting* pHost);
  ~CLuaScriptEnvironment() override;

  void Destroy() override { Release(); }
  bool DoFile(Stream* pStream, const char* name) override;

  CLuaScripting* m_pHost;
  CLuaStrongReference m_Table;
  uint32_t m_uiMemoryOwner;  // whom the memory its scripts allocate is counted for
};

// A Lua function bound to the environment it came from.
class CLuaFunction : public CFunction {
public:
  CLuaFunction(CLuaScripting* pHost, CLuaScriptEnvironment* pEnvironment)
      : m_pHost(pHost), m_pEnvironment(pEnvironment) {}

  bool Call(const CArgumentArray& args, CReturnValue* result) override;

  CLuaScripting* m_pHost;
  Strong<CLuaScriptEnvironment> m_pEnvironment;
  CLuaStrongReference m_Function;
};

// Any Lua value that has no other argument form (threads, foreign userdata).
class CArgumentLuaRef : public CArgumentScriptRef {
public:
  CArgumentLuaRef() : CArgumentScriptRef(ARGUMENT_LUAREF) {}
  CArgument* Clone() const override;

  CLuaScripting* m_pHost = nullptr;
  CLuaStrongReference m_Reference;
};

// Replaces the library functions that would reach files by name, end the
// process, expose the host's own state or set finalisers (CLuaContainment.cpp).
void InstallSandboxFunctions(lua_State* L);
// Replaces string.find, match, gmatch and gsub with ones whose matching the
// script watchdog can stop (CLuaPatterns.cpp).
void InstallPatternFunctions(lua_State* L);

class CLuaScripting : public CScriptingVM {
public:
  static constexpr const char* ENGINE_NAME = "Lua";

  // Starts the engine and registers it with the scripting layer; null when the
  // Lua state cannot be created.
  static CLuaScripting* Start(CScripting* pScripting);

  explicit CLuaScripting(CScripting* pScripting);
  ~CLuaScripting() override;

  bool IsStarted() const { return m_pState != nullptr; }

  bool DefineClasses() override;
  void CollectGarbage() override;
  CScriptEnvironment* CreateEnvironment(const char* name) override;
  void RequestInterrupt() override;
  void ClearInterrupt() override;
  // The limit holds for each environment's scripts on their own.
  void SetMemoryLimit(size_t bytes) override { m_MemoryLimit = bytes; }
  size_t GetMemoryUsed() const { return m_MemoryUsed; }
  size_t GetMemoryUsed(const CLuaScriptEnvironment* pEnvironment) const;

  lua_State* GetMainState() const { return m_pState; }
  // The state code should use for calls right now: that of the innermost native call, else the main one.
  lua_State* GetCallState() const { return m_pCallState ? m_pCallState : m_pState; }
  static CLuaScripting* FromState(lua_State* L);

  // Lua value -> new argument (count 1). Functions are bound to pEnvironment,
  // or to the executing environment when it is null.
  CArgument* CreateArgument(lua_State* L, int index, CLuaScriptEnvironment* pEnvironment = nullptr, int depth = 0);
  // Argument -> one Lua value on the stack.
  void PushArgument(lua_State* L, const CArgument* pArgument, int depth = 0);
  // The object's wrapper userdata (the same one while it lives), or nil.
  void PushObject(lua_State* L, CBaseObject* pObject);
  // The engine object inside a wrapper userdata at index, or null.
  CBaseObject* ToObject(lua_State* L, int index) const;

  // Runs the function on the stack below its nargs arguments with the
  // environment on the executing stack; logs "SCRIPT ERROR: %s" on failure.
  bool EnvironmentCall(lua_State* L, CLuaScriptEnvironment* pEnvironment, int nargs, int nresults);

  CLuaScriptEnvironment* GetCurrentLuaEnvironment() const {
    return static_cast<CLuaScriptEnvironment*>(GetCurrentEnvironment());
  }

  // The foreign-function ScriptFunction: calls the CFunction given as user data.
  ScriptFunction m_ForeignFunction;

  // Internal entry points of the Lua closures.
  int InvokeNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis, int first,
                   int last);
  // The same with the receiver read from *ppThis (null for none), a slot the
  // engine keeps up to date during the call: a wrapper's object pointer.
  int InvokeMethod(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* const* ppThis,
                   int first, int last);
  // The closures of reflected functions and methods; their one upvalue is the binding.
  static int StaticClosure(lua_State* L);
  static int MethodClosure(lua_State* L);
  // Natives with a direct entry are light C functions, one per slot of the host's table,
  // so that a call finds its native with one load instead of reading an upvalue through
  // the API. Slot i's function runs RunDirectSlot<method or not>(L, i).
  static constexpr size_t DIRECT_SLOTS = 512;
  template <bool bMethod>
  static int RunDirectSlot(lua_State* L, size_t slot);
  // The generic call of the slot's native, for a call its direct entry declined.
  [[gnu::cold, gnu::noinline]] static int RunGenericSlot(lua_State* L, size_t slot);
  void Track(CLuaStrongReference* pReference) { m_References.Add(this, pReference); }
  void Untrack(CLuaStrongReference* pReference) { m_References.Remove(pReference); }

  // Containment (CLuaContainment.cpp): the allocator that keeps the memory
  // limit, the hook that raises the watchdog's interrupt, and the coroutine
  // switches the hook has to follow.
  void* Allocate(void* pBlock, size_t oldSize, size_t newSize);
  void RaiseInterrupt(lua_State* L, lua_Debug* pInfo);
  int Resume(lua_State* L, lua_State* pThread, int nargs);
  // Memory owners: 0 is the host itself, every environment has one of its own.
  uint32_t AddMemoryOwner(CLuaScriptEnvironment* pEnvironment);
  void RemoveMemoryOwner(uint32_t owner);

private:
  int Invoke(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
             CBaseObject* const* ppThis, int first, int last);
  // Pushes the function scripts call for the native: its slot's light function, or a
  // closure of the generic call (no direct entry, or every slot taken).
  void PushNative(lua_State* L, const ScriptFunction* pFunction, void* pUserData, bool bMethod);
  int InvokeGeneric(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
                    CBaseObject* const* ppThis, int first, int last);
  // The direct entry's call when the arguments from first on are what it reads (those
  // after them are ignored, as the generic entries of such natives ignore them): the
  // number of results, or DIRECT_DECLINED (nothing done) for the generic call to take it.
  static constexpr int DIRECT_DECLINED = -1;
  int InvokeDirect(lua_State* L, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis, int first);
  // The call's arguments from the stack slots first ... last.
  void AddArguments(CNativeCall& call, lua_State* L, int first, int last);
  bool DefineClass(ReflectedClass* pClass);
  void RegisterNamespace(lua_State* L, ReflectedNamespace* pNamespace, bool bGlobal);

  struct tDirectSlot {
    const ScriptFunction* m_pFunction;
    void* m_pUserData;
    bool m_bMethod;  // the receiver comes first
  };
  // The function of every slot no native has taken.
  static const ScriptFunction* UnassignedDirectSlot();
  // A fixed table, so that a slot stays where it is while its native runs.
  std::array<tDirectSlot, DIRECT_SLOTS> m_DirectSlots{};
  std::unordered_map<const ScriptFunction*, size_t> m_DirectSlotOf;  // every slot in use

  lua_State* m_pState = nullptr;
  lua_State* m_pCallState = nullptr;
  int m_iObjectCacheRef = -1;  // weak-valued table: object address -> live wrapper userdata
  CNativeCallStack m_Calls;
  CStrongReferenceList<CLuaScripting, CLuaStrongReference> m_References;  // every set reference

  // Every block carries the owner it is counted for; an owner whose environment
  // is gone keeps its slot until its last block is freed.
  struct tMemoryOwner {
    size_t m_Used = 0;
    CLuaScriptEnvironment* m_pEnvironment = nullptr;
  };
  std::vector<tMemoryOwner> m_MemoryOwners{1};
  size_t m_MemoryLimit = 0;
  size_t m_MemoryUsed = 0;
  bool m_bLimitMemory = false;            // true while Lua code runs, false inside the host's own work
  const void* m_pRefusedBlock = nullptr;  // the growth refused last, until one succeeds
  size_t m_RefusedSize = 0;
  // The coroutine being resumed, which the watchdog thread hooks as well as the main state.
  std::mutex m_HookMutex;
  lua_State* m_pResumedThread = nullptr;
};

}  // namespace Corvel3D
