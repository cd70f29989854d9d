// The JavaScript engine: start-up and shutdown, the context callbacks (promise
// jobs and rejections, compartment destruction, weak pointers), error reports
// and the work left over by collections.

#include "JSScripting/JSHost.h"

#include "Engine/CorvelContext.h"

#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/MemoryCallbacks.h>
#include <js/Stack.h>
#include <js/Zone.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace Corvel3D {

namespace {

// SpiderMonkey is initialised once per process and shut down at exit, when no
// context is left.
bool g_bInitialised = false;
// Start refuses a second engine while this is above zero, and ShutDownAtExit leaves the library
// alone, because JS_ShutDown requires that all contexts have been destroyed.
int g_iLiveContexts = 0;

// Stack the engine may use for scripts before it reports "too much recursion".
constexpr size_t NATIVE_STACK_QUOTA = 1u << 20;

// Called when the engine checks for an interrupt: false ends the running
// script without an exception that it could catch. Asked again at once, so that
// the outer script frames of a nested call end as well, until the watchdog clears it.
bool OnInterrupt(JSContext* cx) {
  auto* pState = CJSScripting::tState::FromContext(cx);
  CScriptWatchdog& watchdog = pState->m_pScripting->GetWatchdog();
  // An interrupt can be raised for other reasons than a timeout; the script then goes on.
  if (!watchdog.IsInterrupted())
    return true;
  JS::AutoFilename file;
  unsigned line = 0;
  std::string where = "unknown function";
  // Gives for example "at main.js:12". With no script frame on the stack the default text stays.
  if (JS::DescribeScriptedCaller(cx, &file, &line))
    where = std::string("at ") + (file.get() ? file.get() : "?") + ":" + std::to_string(line);
  watchdog.ReportTimeout(pState->m_pHost->GetCurrentEnvironment(), where);
  JS_RequestInterruptCallback(cx);
  return false;
}

// The heap is shared, so the environment reported is the one running when the allocation failed,
// not necessarily the one that filled the heap.
void OnOutOfMemory(JSContext*, void* pData) {
  auto* pState = static_cast<CJSScripting::tState*>(pData);
  pState->m_pScripting->GetWatchdog().ReportOutOfMemory(pState->m_pHost->GetCurrentEnvironment());
}

void ShutDownAtExit() {
  if (g_bInitialised && g_iLiveContexts == 0)
    JS_ShutDown();
}

// Returns null when the library is ready, else the reason, which Start logs. The flag also ensures
// that the exit handler is registered once, however many engines are started in turn.
const char* InitialiseLibrary() {
  if (g_bInitialised)
    return nullptr;
  if (const char* failure = JS_InitWithFailureDiagnostic())
    return failure;
  g_bInitialised = true;
  std::atexit(ShutDownAtExit);
  return nullptr;
}

const JSClass g_GlobalClass = {"Global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Takes over the reference that CreateEnvironment gave the realm and queues it for
// ProcessDeferred. The engine's own global has no private pointer and leaves at the first test.
void OnDestroyRealm(JS::GCContext*, JS::Realm* pRealm) {
  auto* pEnvironment = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(pRealm));
  if (!pEnvironment)
    return;
  JS::SetRealmPrivate(pRealm, nullptr);
  pEnvironment->m_pGlobal = nullptr;
  // Releasing may free native objects: not in the middle of a collection.
  pEnvironment->m_pState->m_PendingReleases.push_back(pEnvironment);
}

// Runs during a collection. The update follows a wrapper that moved and nulls the pointer of one
// that is dying, which is how PushObject can tell a dead wrapper before its finaliser has run.
// Records without a cell have no wrapper left to update.
void OnUpdateWeakPointers(JSTracer* pTracer, void* pData) {
  auto* pState = static_cast<CJSScripting::tState*>(pData);
  for (CJSReferenceable* pRecord : pState->m_References)
    if (pRecord->m_pCell)
      JS_UpdateWeakPointerAfterGC(pTracer, &pRecord->m_WeakObject);
}

void OnPromiseRejection(JSContext*, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                        void* pData) {
  if (state != JS::PromiseRejectionHandlingState::Unhandled)
    return;
  auto* pState = static_cast<CJSScripting::tState*>(pData);
  // The promise is rooted because script may no longer hold it by the time Leave reads its
  // rejection reason.
  auto* pRoot = new CJSRoot();
  pRoot->Set(pState, JS::ObjectValue(*promise));
  pState->m_Rejections.push_back(pRoot);
}

}  // namespace

// ---- roots ----

void CJSRoot::Set(CJSScripting::tState* pState, const JS::Value& value) {
  // A root that is already set takes the new value and stays registered, so it is in m_Roots once.
  if (m_pState) {
    m_Value = value;
    return;
  }
  m_Value.init(pState->m_cx, value);
  m_pState = pState;
  // The set lets the engine's destructor reset roots whose owners are still alive; a persistent
  // root must not outlast its context.
  pState->m_Roots.insert(this);
}

void CJSRoot::Reset() {
  // Resetting an unset root does nothing. Otherwise the root removes itself from m_Roots, so code
  // that empties the set has to fetch begin() again after each Reset.
  if (!m_pState)
    return;
  m_Value.reset();
  m_pState->m_Roots.erase(this);
  m_pState = nullptr;
}

// ---- job queue ----

JSObject* CJSJobQueue::getIncumbentGlobal(JSContext* cx) {
  // The current resource's global comes first. Without a current environment, or after its
  // Destroy, the realm the engine is in decides.
  if (auto* pEnvironment = static_cast<CJSScriptEnvironment*>(m_pState->m_pHost->GetCurrentEnvironment()))
    if (JSObject* pGlobal = pEnvironment->m_Global.GetObject())
      return pGlobal;
  return JS::CurrentGlobalOrNull(cx);
}

bool CJSJobQueue::enqueuePromiseJob(JSContext*, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                                    JS::HandleObject) {
  // The job is only stored here. The root keeps it alive until runJobs or Clear deletes it.
  auto* pRoot = new CJSRoot();
  pRoot->Set(m_pState, JS::ObjectValue(*job));
  m_Jobs.push_back(pRoot);
  return true;
}

void CJSJobQueue::runJobs(JSContext* cx) {
  // A job can reach this function again through a nested call. The inner call returns at once and
  // the outer loop picks up whatever was queued.
  if (m_bRunning)
    return;
  m_bRunning = true;
  // Jobs queued by jobs run in the same pass, in order.
  for (size_t i = 0; i < m_Jobs.size(); ++i) {
    JS::RootedObject job(cx, m_Jobs[i]->GetObject());
    // The local root has taken over the job by now. Emptying the slot before the call means Clear
    // cannot delete the same root twice.
    delete std::exchange(m_Jobs[i], nullptr);
    if (!job)
      continue;
    JSAutoRealm realm(cx, job);
    // The job runs as the resource whose realm it belongs to, not the one that happened to be
    // active when it was queued.
    auto* pEnvironment = static_cast<CJSScriptEnvironment*>(JS::GetRealmPrivate(JS::GetObjectRealmOrNull(job)));
    if (pEnvironment)
      m_pState->m_pHost->EnterEnvironment(pEnvironment);
    JS::RootedValue result(cx);
    // A job that throws is logged and the remaining jobs still run.
    if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &result))
      m_pState->HandleError();
    if (pEnvironment)
      m_pState->m_pHost->LeaveEnvironment();
  }
  m_Jobs.clear();
  m_bRunning = false;
}

// Drops the jobs without running them; the destructor uses this at shutdown.
void CJSJobQueue::Clear() {
  for (CJSRoot*& pRoot : m_Jobs)
    delete std::exchange(pRoot, nullptr);
  m_Jobs.clear();
}

// ---- engine state ----

CJSScripting::tState::tState(CJSScripting* pHost)
    : m_pHost(pHost), m_pScripting(pHost->GetScripting()), m_JobQueue(this),
      m_Calls(pHost->GetScripting(), &pHost->GetScripting()->m_Global) {}

void CJSScripting::tState::HandleError() {
  JSContext* cx = m_cx;
  // Failure without an exception means that the script was ended uncatchably, as OnInterrupt does
  // by returning false. The watchdog's message then explains the stop.
  if (!JS_IsExceptionPending(cx)) {
    const std::string& timeout = m_pScripting->GetWatchdog().GetTimeoutMessage();
    m_pScripting->Log(LOGTYPE_ERROR, "%s", timeout.empty() ? "Script execution was stopped" : timeout.c_str());
    return;
  }
  JS::ExceptionStack exception(cx);
  // Takes the exception off the context together with its stack, because building the report below
  // may run script, which must not start with an exception pending.
  if (!JS::StealPendingExceptionStack(cx, &exception)) {
    JS_ClearPendingException(cx);
    m_pScripting->Log(LOGTYPE_ERROR, "%s", "Script error (no exception available)");
    return;
  }
  JS::ErrorReportBuilder report(cx);
  // WithSideEffects lets the builder call a thrown object's own toString. That can throw in turn,
  // so the new exception is cleared and a fixed text logged.
  if (!report.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    m_pScripting->Log(LOGTYPE_ERROR, "%s", "Script error (no report available)");
    return;
  }
  const char* text = report.toStringResult().c_str();
  m_pScripting->Log(LOGTYPE_ERROR, "%s", text ? text : "Script error");
  if (const JSErrorReport* pReport = report.report(); pReport && pReport->filename)
    m_pScripting->Log(LOGTYPE_ERROR, "File: %s Line: %d Column: %d", pReport->filename,
                      static_cast<int>(pReport->lineno), static_cast<int>(pReport->column));
  JS_ClearPendingException(cx);
}

void CJSScripting::tState::ThrowError(const char* text) {
  JSContext* cx = m_cx;
  // Errors belong to the realm of the script that called, so that `instanceof Error` holds there.
  JS::RootedObject caller(cx, JS::GetScriptedCallerGlobal(cx));
  // With no script on the stack there is no caller's realm to choose, and the error is made in the
  // current one.
  if (caller) {
    JSAutoRealm realm(cx, caller);
    JS_ReportErrorUTF8(cx, "%s", text);
  } else {
    JS_ReportErrorUTF8(cx, "%s", text);
  }
}

// Ends one entry. A nested one, such as a script run by a native that another script called (depth
// 2 to 1), just tells the watchdog. Promise jobs, rejection reports and deferred frees wait for
// the outermost entry.
void CJSScripting::tState::Leave() {
  if (--m_iDepth > 0) {
    m_pScripting->GetWatchdog().Leave();
    return;
  }
  // With the depth back at 1, entries made by jobs go from 1 to 2 and back, and so do not start
  // this loop again.
  ++m_iDepth;  // jobs and reports are entries of their own
  // Jobs can reject promises and reports can queue jobs, hence the repetition. The limit of 16
  // passes keeps the two from feeding each other for ever; what is left waits for the next
  // outermost Leave.
  for (int pass = 0; pass < 16 && (!m_JobQueue.empty() || !m_Rejections.empty()); ++pass) {
    m_JobQueue.runJobs(m_cx);
    // Moved out first, since HandleError may run script that adds rejections. Those belong to the
    // next pass.
    std::vector<CJSRoot*> rejections = std::move(m_Rejections);
    m_Rejections.clear();
    for (CJSRoot* pRoot : rejections) {
      JS::RootedObject promise(m_cx, pRoot->GetObject());
      delete pRoot;
      if (!promise)
        continue;
      JSAutoRealm realm(m_cx, promise);
      JS::RootedValue reason(m_cx, JS::GetPromiseResult(promise));
      if (!JS_WrapValue(m_cx, &reason))
        reason.setUndefined();
      // Put back as a pending exception so that HandleError logs the rejection like an uncaught
      // error.
      JS_SetPendingException(m_cx, reason);
      HandleError();
    }
  }
  --m_iDepth;
  // At depth 0 no script entry is open, so freeing native objects cannot pull them from under a
  // running script.
  ProcessDeferred();
  m_pScripting->GetWatchdog().Leave();  // promise jobs count as part of the call
}

void CJSScripting::tState::ProcessDeferred() {
  // Objects whose wrapper died at count zero; one at a time, because freeing
  // one can free (and unlist) others.
  while (!m_PendingDeaths.empty()) {
    CJSReferenceable* pRecord = m_PendingDeaths.back();
    m_PendingDeaths.pop_back();
    // The record is off the list and unflagged before the object goes, so its destructor, if run
    // by Obliterate, does not search the list for it.
    pRecord->m_bPendingDeath = false;
    CBaseObject* pObject = pRecord->m_pObject;
    // The object may have gained a native reference or a new wrapper since it was queued. It then
    // stays.
    if (pObject && pObject->GetRefCount() == 0 && !pRecord->m_pCell)
      pObject->Obliterate();
  }
  while (!m_PendingReleases.empty()) {
    CBaseObject* pObject = m_PendingReleases.back();
    // Removed before the call, because Release can run code that appends to the list.
    m_PendingReleases.pop_back();
    pObject->Release();
  }
}

void CJSScripting::tState::RunFullCollection() {
  JS_GC(m_cx);
  ProcessDeferred();
}

// ---- engine ----

CJSScripting::CJSScripting(CScripting* pScripting)
    : CScriptingVM(pScripting, CScripting::GetEngineID(ENGINE_NAME)), m_pState(std::make_shared<tState>(this)) {}

CJSScripting* CJSScripting::Start(CScripting* pScripting) {
  if (const char* failure = InitialiseLibrary()) {
    pScripting->Log(LOGTYPE_ERROR, "%s", failure);
    return nullptr;
  }
  if (g_iLiveContexts > 0) {
    pScripting->Log(LOGTYPE_ERROR, "%s", "SpiderMonkey: only one JavaScript engine can run at a time");
    return nullptr;
  }
  auto* pHost = new CJSScripting(pScripting);
  if (!pHost->Initialise()) {
    delete pHost;
    return nullptr;
  }
  if (!pScripting->AddVM(pHost->GetID(), pHost))
    return nullptr;
  return pHost;
}

bool CJSScripting::Initialise() {
  tState* pState = m_pState.get();
  m_ForeignFunction = ScriptFunction("", "", ForeignFunctionCallback);
  JSContext* cx = JS_NewContext(MAX_HEAP_BYTES);
  if (!cx) {
    m_pScripting->Log(LOGTYPE_ERROR, "%s", "SpiderMonkey: unable to create a context");
    return false;
  }
  // The count and m_cx are set before anything else can fail. When Start deletes a
  // half-initialised engine, the destructor then destroys the context and restores the count.
  ++g_iLiveContexts;
  pState->m_cx = cx;
  JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, NURSERY_BYTES);
  JS_SetContextPrivate(cx, pState);
  JS_SetNativeStackQuota(cx, NATIVE_STACK_QUOTA);
  JS::SetJobQueue(cx, &pState->m_JobQueue);
  JS::SetPromiseRejectionTrackerCallback(cx, OnPromiseRejection, pState);
  JS::SetDestroyRealmCallback(cx, OnDestroyRealm);
  JS_AddWeakPointerZonesCallback(cx, OnUpdateWeakPointers, pState);
  JS_AddInterruptCallback(cx, OnInterrupt);
  JS::SetOutOfMemoryCallback(cx, OnOutOfMemory, pState);

  // The engine needs its self-hosted code before the first global can be created.
  bool bResult = JS::InitSelfHostedCode(cx);
  if (bResult) {
    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &g_GlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    bResult = global != nullptr;
    if (bResult) {
      JSAutoRealm realm(cx, global);
      pState->m_EngineGlobal.Set(pState, JS::ObjectValue(*global));
      // The base class has no reflected class behind it, so scripts cannot construct it. Its
      // prototype becomes the parent of reflected classes that have no parent of their own.
      pState->m_pBaseClass = new CJSScriptingClass(pState, nullptr, "Referenceable");
      JS::RootedObject objectPrototype(cx);
      bResult = JS::InitRealmStandardClasses(cx) && (objectPrototype = JS::GetRealmObjectPrototype(cx)) &&
                pState->InitialiseClass(pState->m_pBaseClass, objectPrototype);
      if (!bResult)
        pState->HandleError();
    }
  }
  if (!bResult) {
    if (JS_IsExceptionPending(cx))
      JS_ClearPendingException(cx);
    m_pScripting->Log(LOGTYPE_ERROR, "%s", "SpiderMonkey: unable to initialise the engine");
  }
  return bResult;
}

CJSScripting::~CJSScripting() {
  tState* pState = m_pState.get();
  JSContext* cx = pState->m_cx;
  if (cx) {
    // Freeing native objects below can run code that asks for an environment or a script;
    // CreateEnvironment and DoFile refuse from here on.
    pState->m_bShuttingDown = true;
    pState->m_JobQueue.Clear();
    for (CJSRoot* pRoot : pState->m_Rejections)
      delete pRoot;
    pState->m_Rejections.clear();

    // Drop every root: wrappers, functions, values, environments, classes and
    // the engine global. Then collect until the objects only scripts held are gone.
    while (!pState->m_Roots.empty())
      (*pState->m_Roots.begin())->Reset();
    for (int pass = 0; pass < 8; ++pass) {
      JS_GC(cx);
      // Read before ProcessDeferred, so a pass that found something to free is followed by another
      // collection. The first pass that finds nothing ends the loop, and 8 is the upper bound.
      const bool bIdle = pState->m_PendingDeaths.empty() && pState->m_PendingReleases.empty();
      pState->ProcessDeferred();
      // Native code run by ProcessDeferred may have set new roots, which would keep their objects
      // through the next collection.
      while (!pState->m_Roots.empty())
        (*pState->m_Roots.begin())->Reset();
      if (bIdle)
        break;
    }
    // Objects still referenced by native code forget their wrappers.
    while (!pState->m_References.empty()) {
      // The record's destructor takes it out of m_References, so the loop fetches begin() again
      // each time. The object is detached only if it still points to this record.
      CJSReferenceable* pRecord = *pState->m_References.begin();
      if (pRecord->m_pObject && pRecord->m_pObject->m_pJSScriptReference == pRecord)
        pRecord->m_pObject->DetachJSScriptReference();
      delete pRecord;
    }
    JS_RemoveWeakPointerZonesCallback(cx, OnUpdateWeakPointers);
    JS_DestroyContext(cx);
    // Destroying the context destroys the remaining realms, which queue their environments; the
    // ProcessDeferred below releases them. m_cx is nulled first, so that code run from there finds
    // no context.
    pState->m_cx = nullptr;
    --g_iLiveContexts;
    pState->ProcessDeferred();
  }
  // With m_cx null, DestroyJSClass deletes class records at once. Those removed while the context
  // lived are in m_PendingClasses and go next.
  RemoveClassRecords();
  for (CJSScriptingClass* pClass : pState->m_PendingClasses)
    delete pClass;
  pState->m_PendingClasses.clear();
  delete std::exchange(pState->m_pBaseClass, nullptr);
}

void CJSScripting::RequestInterrupt() {
  if (JSContext* cx = m_pState->m_cx)
    JS_RequestInterruptCallback(cx);
}

void CJSScripting::SetMemoryLimit(size_t bytes) {
  JSContext* cx = m_pState->m_cx;
  if (!cx)
    return;
  // The limit is a 32-bit byte count; 0 (unlimited) and larger values take the most it holds.
  constexpr size_t MOST = UINT32_MAX;
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(bytes == 0 ? MOST : std::min(bytes, MOST)));
}

void CJSScripting::CollectGarbage() {
  if (m_pState->m_cx)
    m_pState->RunFullCollection();
}

size_t CJSScripting::GetEnvironmentCount() const { return m_pState->m_EnvironmentCount; }

// Counts records, so an object whose wrapper died at count zero is included until ProcessDeferred
// has dealt with it.
size_t CJSScripting::GetWrapperCount() const { return m_pState->m_References.size(); }

void CJSScripting::EnterEnvironment(CJSScriptEnvironment* pEnvironment) {
  pEnvironment->AddRef();
  PushEnvironment(pEnvironment);
}

void CJSScripting::LeaveEnvironment() {
  // Fetched before the pop, which removes it from the top. The release comes last because it may
  // free the environment.
  auto* pEnvironment = static_cast<CJSScriptEnvironment*>(GetCurrentEnvironment());
  PopEnvironment();
  if (pEnvironment)
    pEnvironment->Release();
}

}  // namespace Corvel3D
