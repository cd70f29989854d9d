#pragma once
// Internals of the JavaScript engine, shared by the sources of this folder
// only: SpiderMonkey's headers must not leak into the rest of the program.

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/ArrayBuffer.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Initialization.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Wrapper.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "JSScripting/CJSScripting.h"
#include "Scripting/CNativeCall.h"
#include "Scripting/CScripting.h"

namespace Corvel3D {

class CJSReferenceable;
class CJSScriptingClass;

// A persistent root the engine knows about, so that every root still set when
// the engine shuts down is cleared before the context goes away.
class CJSRoot {
public:
  CJSRoot() = default;
  ~CJSRoot() { Reset(); }
  CJSRoot(const CJSRoot&) = delete;
  CJSRoot& operator=(const CJSRoot&) = delete;

  void Set(CJSScripting::tState* pState, const JS::Value& value);
  void Reset();
  bool IsSet() const { return m_pState != nullptr; }
  JS::Value Get() const { return m_pState ? m_Value.get() : JS::UndefinedValue(); }
  JSObject* GetObject() const { return m_pState && m_Value.get().isObject() ? &m_Value.get().toObject() : nullptr; }

private:
  JS::PersistentRooted<JS::Value> m_Value;
  CJSScripting::tState* m_pState = nullptr;
};

// What a wrapper JavaScript object carries in its reserved slot. It belongs to
// the JavaScript object and is freed by its finaliser; the native side reaches
// it through the CJSReferenceable, and whichever side dies first unlinks itself.
struct tJSObjectCell {
  CBaseObject* m_pObject = nullptr;       // null for a class prototype or once the object died
  CJSReferenceable* m_pRecord = nullptr;  // the native side's record
  CJSScriptingClass* m_pClass = nullptr;
  bool m_bSealed = true;  // scripts cannot add properties
};

// The JavaScript wrapper record of an engine object (its m_pJSScriptReference).
class CJSReferenceable : public IUserData {
public:
  CJSReferenceable(CJSScripting::tState* pState, CBaseObject* pObject, CJSScriptingClass* pClass);
  ~CJSReferenceable() override;

  // The native count reached zero: unroot, and keep the object alive while its
  // JavaScript object has not been finalised.
  bool Destruct() override;

  // The JavaScript object when it is still alive (read barrier included).
  JSObject* GetJSObject() { return m_pCell ? m_WeakObject.get() : nullptr; }
  void Root();
  bool IsRooted() const { return m_Root.IsSet(); }

  CJSScripting::tState* m_pState;
  CBaseObject* m_pObject;
  CJSRoot m_Root;                    // set while the native object is referenced
  JS::Heap<JSObject*> m_WeakObject;  // cleared by the collector when the object dies
  CJSScriptingClass* m_pClass;
  tJSObjectCell* m_pCell = nullptr;  // null once the JavaScript object was finalised
  bool m_bPendingDeath = false;      // queued for destruction after a collection
};

// One reflected class in this engine (kept in the class's per-engine user data).
class CJSScriptingClass {
public:
  CJSScriptingClass(CJSScripting::tState* pState, ReflectedClass* pClass, const char* name);

  CJSScripting::tState* m_pState;
  ReflectedClass* m_pReflected;  // null for the base class "Referenceable"
  char m_szName[64];
  JSClass m_Class;
  CJSRoot m_Prototype;
  CJSRoot m_Constructor;
  bool m_bSubclassing = true;
};

// A resource's global object in its own compartment.
class CJSScriptEnvironment : public CBaseObject, public CScriptEnvironment {
public:
  explicit CJSScriptEnvironment(CJSScripting* pHost);
  ~CJSScriptEnvironment() override;

  void Destroy() override;
  bool DoFile(Stream* pStream, const char* name) override;

  CJSScripting* m_pHost;  // valid while the context lives
  std::shared_ptr<CJSScripting::tState> m_pState;
  CJSRoot m_Global;
  JSObject* m_pGlobal = nullptr;  // unrooted copy, valid while the compartment lives
};

// A JavaScript function bound to its environment.
class CJSFunction : public CFunction {
public:
  CJSFunction(const std::shared_ptr<CJSScripting::tState>& pState, CJSScriptEnvironment* pEnvironment)
      : m_pState(pState), m_pEnvironment(pEnvironment) {}

  bool Call(const CArgumentArray& args, CReturnValue* result) override;

  std::shared_ptr<CJSScripting::tState> m_pState;
  Strong<CJSScriptEnvironment> m_pEnvironment;
  CJSRoot m_Function;
};

// A JavaScript object that has no other argument form.
class CArgumentJSValue : public CArgumentScriptRef {
public:
  CArgumentJSValue() : CArgumentScriptRef(ARGUMENT_JSVALUE) {}
  CArgument* Clone() const override;

  JSContext* m_cx = nullptr;
  std::shared_ptr<CJSScripting::tState> m_pState;
  CJSRoot m_Value;
};

// Runs promise jobs when control returns to native code.
class CJSJobQueue : public JS::JobQueue {
public:
  explicit CJSJobQueue(CJSScripting::tState* pState) : m_pState(pState) {}

  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job, JS::HandleObject allocationSite,
                         JS::HandleObject incumbentGlobal) override;
  void runJobs(JSContext* cx) override;
  bool empty() const override { return m_Jobs.empty(); }
  // Drops every queued job unrun (shutdown).
  void Clear();

private:
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return nullptr; }

  CJSScripting::tState* m_pState;
  std::vector<CJSRoot*> m_Jobs;
  bool m_bRunning = false;

  friend struct CJSScripting::tState;
};

struct CJSScripting::tState {
  explicit tState(CJSScripting* pHost);

  static tState* FromContext(JSContext* cx) { return static_cast<tState*>(JS_GetContextPrivate(cx)); }

  // Takes the pending exception and logs its report (and its position, when known).
  void HandleError();
  // Raises text as an exception of the calling script's realm.
  void ThrowError(const char* text);

  // Marks an entry from native code; the outermost exit runs the queued
  // promise jobs, reports rejected promises and frees what collections left.
  // Every entry is timed by the script watchdog as part of its outermost one.
  void Enter() {
    m_pScripting->GetWatchdog().Enter();
    ++m_iDepth;
  }
  void Leave();
  void ProcessDeferred();
  void RunFullCollection();

  // Value conversions in the current realm. CreateArgument gives null after
  // an exception; functions are bound to pEnvironment, or the environment of
  // their own compartment.
  CArgument* CreateArgument(JS::HandleValue value, CJSScriptEnvironment* pEnvironment, int depth = 0);
  // bReturn: unconvertible values give null (native return) instead of undefined.
  bool PushArgument(const CArgument* pArgument, JS::MutableHandleValue out, bool bReturn, int depth = 0);
  bool PushObject(CBaseObject* pObject, JS::MutableHandleValue out);
  // The engine object of a wrapper (or a cross-compartment wrapper of one), or null.
  static tJSObjectCell* GetCell(JSObject* pObject);

  // The call's arguments converted in order; false after an exception.
  bool AddArguments(CNativeCall& call, const JS::CallArgs& args);
  // The generic native call.
  bool Invoke(const JS::CallArgs& args, const ScriptFunction* pFunction, void* pUserData, bool bThisCall);
  // The call of the function's direct entry (it must have one) when the arguments are
  // what it reads (those after them are ignored, as the generic entries of such natives
  // ignore them) and it takes the receiver pThis (null: none or a dead one); false when
  // it declined, with nothing done, for the generic call to take it.
  static bool InvokeDirect(const JS::CallArgs& args, const ScriptFunction* pFunction, void* pUserData,
                           CBaseObject* pThis);

  // Class and namespace construction.
  bool DefineNamespaceClasses(ReflectedNamespace* pNamespace);
  bool DefineClass(ReflectedClass* pClass);
  bool InitialiseClass(CJSScriptingClass* pClass, JS::HandleObject parentPrototype);
  bool DefineNamespace(JS::HandleObject target, ReflectedNamespace* pNamespace);
  JSObject* NewFunction(JSNative native, const ScriptFunction* pFunction, void* pUserData, unsigned nargs,
                        const char* name);
  bool DefineAccessor(JS::HandleObject target, const char* name, const ReflectedProperty* pProperty, bool bThisCall);
  CJSScriptingClass* GetClass(ReflectedClass* pClass) const {
    return pClass ? static_cast<CJSScriptingClass*>(pClass->GetUserData(m_pHost->GetID())) : nullptr;
  }

  CJSScripting* m_pHost;
  CScripting* m_pScripting;
  JSContext* m_cx = nullptr;
  CJSRoot m_EngineGlobal;
  CJSScriptingClass* m_pBaseClass = nullptr;
  CJSJobQueue m_JobQueue;
  CNativeCallStack m_Calls;
  int m_iDepth = 0;
  bool m_bShuttingDown = false;

  std::unordered_set<CJSRoot*> m_Roots;
  std::unordered_set<CJSReferenceable*> m_References;
  std::vector<CJSReferenceable*> m_PendingDeaths;    // objects whose wrapper was finalised at count zero
  std::vector<CBaseObject*> m_PendingReleases;       // references dropped during a collection
  std::vector<CJSScriptingClass*> m_PendingClasses;  // class records waiting for the engine to close
  std::vector<CJSRoot*> m_Rejections;                // rejected promises not yet reported
  size_t m_EnvironmentCount = 0;
};

// Class operations shared by every reflected class.
extern const JSClassOps g_ReferenceableClassOps;

}  // namespace Corvel3D
