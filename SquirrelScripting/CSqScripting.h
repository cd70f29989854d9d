#pragma once
// The Squirrel engine. One Squirrel virtual machine serves every resource; each
// resource runs on its own thread with its own root table and constant table.
// Reflected classes become Squirrel classes whose instances carry engine
// objects, namespaces become tables whose properties are served by _get/_set
// delegates, and values convert between Squirrel and CArgument both ways.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Scripting/CNativeCall.h"
#include "Scripting/CScripting.h"
#include "Scripting/StrongReferenceList.h"

#include <squirrel.h>

namespace Corvel3D {

class CSqScripting;
class CSqScriptEnvironment;
class CSqFunction;
struct tSqClass;
struct tSqInstance;

// One Squirrel value kept alive from native code. References still set when
// the engine shuts down are emptied by it, so they never touch a closed VM.
struct tSquirrelStrongReference : tListedReference<CSqScripting, tSquirrelStrongReference> {
  tSquirrelStrongReference() { sq_resetobject(&m_Object); }
  ~tSquirrelStrongReference() { Clear(); }
  tSquirrelStrongReference(const tSquirrelStrongReference&) = delete;
  tSquirrelStrongReference& operator=(const tSquirrelStrongReference&) = delete;

  // Frees any previous reference, then references the value at idx of v.
  void Set(CSqScripting* pHost, HSQUIRRELVM v, SQInteger idx);
  void Clear();
  // Pushes the value (null when empty).
  void Push(HSQUIRRELVM v) const;
  bool IsSet() const { return m_pHost != nullptr; }

  HSQUIRRELVM m_pVM = nullptr;  // the machine the value belongs to
  HSQOBJECT m_Object;           // one added reference while set
};

// A resource's thread, root table and constant table.
class CSqScriptEnvironment : public CScriptEnvironment {
public:
  explicit CSqScriptEnvironment(CSqScripting* pHost) : m_pHost(pHost) {}
  ~CSqScriptEnvironment() override;

  // Deletes the environment at once; functions made in it stop working.
  void Destroy() override;
  bool DoFile(Stream* pStream, const char* name) override;

  HSQUIRRELVM GetThread() const { return m_pThread; }

  CSqScripting* m_pHost;            // null once the engine has shut down
  HSQUIRRELVM m_pThread = nullptr;  // valid while m_Thread is set
  tSquirrelStrongReference m_Thread;
  tSquirrelStrongReference m_RootTable;
  tSquirrelStrongReference m_ConstTable;
  std::unordered_set<CSqFunction*> m_Functions;  // made here and still alive
  int m_iExecuting = 0;                          // calls running in this environment
  bool m_bDestroyed = false;                     // Destroy() came while a call was running
};

// A Squirrel closure bound to the environment it came from.
class CSqFunction : public CFunction {
public:
  CSqFunction(CSqScripting* pHost, CSqScriptEnvironment* pEnvironment);
  ~CSqFunction() override;

  // Runs the closure with the environment's root table as `this`. When a
  // result is asked for, the closure's return value is appended to it. Fails
  // without running once the environment has been destroyed.
  bool Call(const CArgumentArray& args, CReturnValue* result) override;

  CSqScripting* m_pHost;
  CSqScriptEnvironment* m_pEnvironment;  // null once destroyed
  tSquirrelStrongReference m_Closure;
};

// Any Squirrel value that has no other argument form (tables, classes, threads...).
class CArgumentSqRef : public CArgumentScriptRef {
public:
  CArgumentSqRef() : CArgumentScriptRef(ARGUMENT_SQREF) {}
  CArgument* Clone() const override;

  tSquirrelStrongReference m_Reference;
};

class CSqScripting : public CScriptingVM {
public:
  static constexpr const char* ENGINE_NAME = "Squirrel";
  static constexpr SQInteger STACK_SIZE = 1024;

  // Starts the engine and registers it with the scripting layer; null on failure.
  static CSqScripting* Start(CScripting* pScripting);

  explicit CSqScripting(CScripting* pScripting);
  ~CSqScripting() override;

  bool IsStarted() const { return m_pVM != nullptr; }

  bool DefineClasses() override;
  void CollectGarbage() override;
  CScriptEnvironment* CreateEnvironment(const char* name) override;
  // The engine's own interrupt and per-group memory limit.
  void RequestInterrupt() override;
  void ClearInterrupt() override;
  void SetMemoryLimit(size_t bytes) override;

  HSQUIRRELVM GetVM() const { return m_pVM; }
  static CSqScripting* FromVM(HSQUIRRELVM v);
  CSqScriptEnvironment* GetCurrentSqEnvironment() const {
    return static_cast<CSqScriptEnvironment*>(GetCurrentEnvironment());
  }
  size_t GetEnvironmentCount() const { return m_Environments.size(); }

  // Squirrel value -> new argument (count 1). Closures are bound to pEnvironment,
  // or to the executing environment when it is null.
  CArgument* CreateArgument(HSQUIRRELVM v, SQInteger idx, CSqScriptEnvironment* pEnvironment = nullptr, int depth = 0);
  // Argument -> one Squirrel value on the stack.
  void PushArgument(HSQUIRRELVM v, const CArgument* pArgument, int depth = 0);
  // The object's instance (the same one while it lives), or null.
  void PushReferenceable(HSQUIRRELVM v, CBaseObject* pObject);
  // The engine object carried by the instance at idx, or null.
  CBaseObject* ToObject(HSQUIRRELVM v, SQInteger idx) const;

  // Around every run of script code in an environment: it goes on the
  // executing stack and its constant table becomes the machine's; Leave
  // stores the constant table back, restores the previous one (returned by
  // Enter) and deletes the environment when it was destroyed meanwhile.
  HSQOBJECT EnterEnvironment(HSQUIRRELVM v, CSqScriptEnvironment* pEnvironment);
  void LeaveEnvironment(HSQUIRRELVM v, CSqScriptEnvironment* pEnvironment, HSQOBJECT previous);

  // Internal entry points of the native closures: the native's direct entry when it has
  // one and the arguments first ... last are what it reads, else the generic call.
  SQInteger Invoke(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, CBaseObject* const* ppThis,
                   SQInteger first, SQInteger last);
  // The same for constructors and clone hooks: the object the native returns.
  SQInteger InvokeForObject(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, CBaseObject* const* ppThis,
                            SQInteger first, SQInteger last, Strong<CBaseObject>& pObject);
  // Binds the object to the instance at idx (one reference owned by the instance).
  void BindInstance(HSQUIRRELVM v, SQInteger idx, tSqInstance* pInstance, tSqClass* pClass, CBaseObject* pObject);
  // Drops the instance's object (and the wrapper record once no instance is left).
  static void UnbindInstance(tSqInstance* pInstance);
  void Track(tSquirrelStrongReference* pReference) { m_References.Add(this, pReference); }
  void Untrack(tSquirrelStrongReference* pReference) { m_References.Remove(pReference); }
  void Forget(CSqScriptEnvironment* pEnvironment) { m_Environments.erase(pEnvironment); }
  bool IsClassTag(const void* tag) const { return tag && m_ClassTags.count(tag) != 0; }

  // Natives with a direct entry are native closures without free variables, one per slot
  // of the host's table, so that a call finds its native with one load instead of having
  // the engine copy two free variables onto the stack for it to read back. Slot i's
  // function runs RunDirectSlot<method or not>(v, i).
  static constexpr size_t DIRECT_SLOTS = 512;
  template <bool bMethod>
  static SQInteger RunDirectSlot(HSQUIRRELVM v, size_t slot);

  // Calls a CFunction of any engine (the free variable of a foreign closure).
  ScriptFunction m_ForeignFunction;
  bool m_bClosing = false;

private:
  // The generic call through CNativeState; InvokeGeneric is its out-of-line copy for the
  // slots, whose direct entry declined.
  SQInteger RunGeneric(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, CBaseObject* const* ppThis,
                       SQInteger first, SQInteger last);
  [[gnu::cold, gnu::noinline]] SQInteger InvokeGeneric(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData,
                                                       CBaseObject* const* ppThis, SQInteger first, SQInteger last);
  // The direct entry's call (see CorvelDirectCall.h), the arguments after those it reads
  // ignored as the generic entries of such natives ignore them: the number of results, or
  // DIRECT_DECLINED (nothing done) for the generic call to take it.
  static constexpr SQInteger DIRECT_DECLINED = -2;
  SQInteger InvokeDirect(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, CBaseObject* pThis,
                         SQInteger first, SQInteger last);
  // Pushes the closure scripts call for the native: its slot's function, or a closure
  // with the binding as free variables (no direct entry, or every slot taken).
  void PushNative(HSQUIRRELVM v, const ScriptFunction* pFunction, void* pUserData, bool bMethod, const char* name);
  bool DefineClass(ReflectedClass* pClass);
  void RegisterFunctions(HSQUIRRELVM v, ReflectedNamespace* pNamespace);
  void AddArguments(CNativeCall& call, HSQUIRRELVM v, CBaseObject* const* ppThis, SQInteger first, SQInteger last);

  HSQUIRRELVM m_pVM = nullptr;
  tSquirrelStrongReference m_MachineConstTable;  // what environments clone
  std::unordered_set<CSqScriptEnvironment*> m_Environments;
  std::unordered_set<const void*> m_ClassTags;  // the class records of this engine
  struct tDirectSlot {
    const ScriptFunction* m_pFunction = nullptr;
    void* m_pUserData = nullptr;
  };
  // A fixed table, so that a slot stays where it is while its native runs.
  std::array<tDirectSlot, DIRECT_SLOTS> m_DirectSlots{};
  std::unordered_map<const ScriptFunction*, size_t> m_DirectSlotOf;  // every slot in use
  CNativeCallStack m_Calls;
  CStrongReferenceList<CSqScripting, tSquirrelStrongReference> m_References;  // every set reference
};

}  // namespace Corvel3D
