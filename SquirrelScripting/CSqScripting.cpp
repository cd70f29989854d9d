// The Squirrel engine: start-up and shutdown, output and error reports, and
// the strong references that native code keeps to Squirrel values.

#include "SquirrelScripting/SqHost.h"

#include <sqstdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace Corvel3D {

// ---- references ----

void tSquirrelStrongReference::Set(CSqScripting* pHost, HSQUIRRELVM v, SQInteger idx) {
  Clear();
  if (!pHost || !v || pHost->m_bClosing)
    return;
  HSQOBJECT object;
  if (SQ_FAILED(sq_getstackobj(v, idx, &object)))
    return;
  m_Object = object;
  sq_addref(v, &m_Object);
  m_pVM = pHost->GetVM();
  pHost->Track(this);
}

void tSquirrelStrongReference::Clear() {
  if (CSqScripting* pHost = m_pHost) {
    pHost->Untrack(this);
    HSQOBJECT object = std::exchange(m_Object, HSQOBJECT{});
    sq_resetobject(&m_Object);
    sq_release(m_pVM, &object);
  }
  m_pVM = nullptr;
}

void tSquirrelStrongReference::Push(HSQUIRRELVM v) const {
  if (m_pHost)
    sq_pushobject(v, m_Object);
  else
    sq_pushnull(v);
}

CArgument* CArgumentSqRef::Clone() const {
  auto* pClone = new CArgumentSqRef();
  if (CSqScripting* pHost = m_Reference.m_pHost) {
    HSQUIRRELVM v = pHost->GetVM();
    m_Reference.Push(v);
    pClone->m_Reference.Set(pHost, v, -1);
    sq_poptop(v);
  }
  return pClone;
}

// ---- output ----

namespace {

void LogFormatted(HSQUIRRELVM v, eLogType type, const SQChar* format, va_list args) {
  char buffer[4096];
  vsnprintf(buffer, sizeof(buffer), format, args);
  if (CSqScripting* pHost = CSqScripting::FromVM(v))
    pHost->GetScripting()->Log(type, "%s", buffer);
}

void PrintFunction(HSQUIRRELVM v, const SQChar* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(v, LOGTYPE_INFO, format, args);
  va_end(args);
}

void ErrorFunction(HSQUIRRELVM v, const SQChar* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(v, LOGTYPE_ERROR, format, args);
  va_end(args);
}

void CompilerError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  if (CSqScripting* pHost = CSqScripting::FromVM(v))
    pHost->GetScripting()->Log(LOGTYPE_ERROR, "sqvm: '%s' (Ln:%d Col:%d) : %s.", source ? source : "",
                               static_cast<int>(line), static_cast<int>(column), desc ? desc : "");
}

// The run-time error handler: the error text, then where each call level stands.
SQInteger RuntimeErrorHandler(HSQUIRRELVM v) {
  CSqScripting* pHost = CSqScripting::FromVM(v);
  if (!pHost)
    return 0;
  CScripting* pScripting = pHost->GetScripting();
  const SQChar* text = nullptr;
  SQStackInfos info;
  CScriptWatchdog& watchdog = pScripting->GetWatchdog();
  if (watchdog.IsInterrupted()) {
    std::string where = "unknown function";
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &info)))
      where = std::string("function '") + (info.funcname ? info.funcname : "unknown_function") + "' at " +
              (info.source ? info.source : "unknown_source_file") + ":" + std::to_string(info.line);
    pScripting->Log(LOGTYPE_ERROR, "sqvm: %s.", watchdog.ReportTimeout(pHost->GetCurrentEnvironment(), where).c_str());
  } else if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &text))) {
    pScripting->Log(LOGTYPE_ERROR, "sqvm: %s.", text);
    if (std::strcmp(text, "out of memory") == 0)
      watchdog.ReportOutOfMemory(pHost->GetCurrentEnvironment());
  }
  pScripting->Log(LOGTYPE_ERROR, "Stack Dump:");
  for (SQInteger level = 1; level < 256 && SQ_SUCCEEDED(sq_stackinfos(v, level, &info)); ++level)
    pScripting->Log(LOGTYPE_ERROR, "[%d]: function [%s()] %s line [%d]", static_cast<int>(level),
                    info.funcname ? info.funcname : "unknown_function",
                    info.source ? info.source : "unknown_source_file", static_cast<int>(info.line));
  return 0;
}

// The script may catch its "out of memory" error, so the resource is held to account here.
void MemoryLimitReached(HSQUIRRELVM v) {
  if (CSqScripting* pHost = CSqScripting::FromVM(v))
    pHost->GetScripting()->GetWatchdog().ReportOutOfMemory(pHost->GetCurrentEnvironment());
}

SQInteger RefuseFileConstructor(HSQUIRRELVM v) { return sq_throwerror(v, "files cannot be opened by scripts"); }

// The file class stays reachable through stdout, stdin and stderr (getclass(), or
// the constructor method itself), and its constructor opens any file of the
// machine by name: it is replaced by one that refuses. Streams already made stay.
bool SealFileClass(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_file", -1);
  bool bSealed = false;
  if (SQ_SUCCEEDED(sq_get(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
    sq_pushstring(v, "constructor", -1);
    sq_newclosure(v, RefuseFileConstructor, 0);
    bSealed = SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
  }
  sq_settop(v, top);
  return bSealed;
}

void DeleteRootSlot(HSQUIRRELVM v, const char* name) {
  sq_pushstring(v, name, -1);
  sq_deleteslot(v, -2, SQFalse);
}

}  // namespace

// ---- engine ----

CSqScripting* CSqScripting::FromVM(HSQUIRRELVM v) {
  return v ? static_cast<CSqScripting*>(sq_getsharedforeignptr(v)) : nullptr;
}

CSqScripting* CSqScripting::Start(CScripting* pScripting) {
  auto* pHost = new CSqScripting(pScripting);
  if (!pHost->IsStarted()) {
    delete pHost;
    return nullptr;
  }
  if (!pScripting->AddVM(pHost->GetID(), pHost))
    return nullptr;
  return pHost;
}

CSqScripting::CSqScripting(CScripting* pScripting)
    : CScriptingVM(pScripting, CScripting::GetEngineID(ENGINE_NAME)), m_Calls(pScripting, &pScripting->m_Global) {
  m_ForeignFunction = ScriptFunction("", "", ForeignFunctionCallback);
  HSQUIRRELVM v = sq_open(STACK_SIZE);
  if (!v)
    return;
  m_pVM = v;
  sq_setsharedforeignptr(v, this);
  sq_setprintfunc(v, PrintFunction, ErrorFunction);
  sq_setcompilererrorhandler(v, CompilerError);
  sq_newclosure(v, RuntimeErrorHandler, 0);
  sq_seterrorhandler(v);
  sq_setmemorylimithook(v, MemoryLimitReached);

  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  if (!SealFileClass(v)) {
    sq_close(v);
    m_pVM = nullptr;
    pScripting->Log(LOGTYPE_ERROR, "%s", "Squirrel: unable to seal the file class");
    return;
  }
  sqstd_register_mathlib(v);
  sqstd_register_systemlib(v);
  sqstd_register_stringlib(v);
  for (const char* name : {"file", "system", "remove", "rename", "loadfile", "dofile", "writeclosuretofile"})
    DeleteRootSlot(v, name);
  sq_poptop(v);

  sq_pushconsttable(v);
  m_MachineConstTable.Set(this, v, -1);
  sq_poptop(v);

  sq_collectgarbage(v);
}

CSqScripting::~CSqScripting() {
  if (!m_pVM)
    return;
  // Environments that outlive the engine become empty shells.
  for (CSqScriptEnvironment* pEnvironment : std::exchange(m_Environments, {})) {
    for (CSqFunction* pFunction : pEnvironment->m_Functions)
      pFunction->m_pEnvironment = nullptr;
    pEnvironment->m_Functions.clear();
    pEnvironment->m_pHost = nullptr;
    pEnvironment->m_pThread = nullptr;
  }
  // References held by native code let go of their values before the VM closes.
  m_bClosing = true;
  while (tSquirrelStrongReference* pReference = m_References.First())
    pReference->Clear();
  sq_close(m_pVM);  // runs every instance's release hook, releasing its object
  m_pVM = nullptr;
  RemoveClassRecords();
}

void CSqScripting::RequestInterrupt() {
  if (m_pVM)
    sq_requestinterrupt(m_pVM);
}

void CSqScripting::ClearInterrupt() {
  if (m_pVM)
    sq_clearinterrupt(m_pVM);
}

void CSqScripting::SetMemoryLimit(size_t bytes) {
  if (m_pVM)
    sq_setmemorylimit(m_pVM, static_cast<SQUnsignedInteger>(bytes));
}

void CSqScripting::CollectGarbage() {
  if (m_pVM)
    sq_collectgarbage(m_pVM);
}

}  // namespace Corvel3D
