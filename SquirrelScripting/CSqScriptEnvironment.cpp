// Per-resource environments, running scripts and calling Squirrel functions.

#include "SquirrelScripting/SqHost.h"

#include "Engine/CorvelStream.h"

#include <utility>

namespace Corvel3D {

namespace {

// What a resource's root table takes over from the machine's root table.
constexpr const char* ROOT_NAMES[] = {"seterrorhandler",
                                      "setdebughook",
                                      "enabledebuginfo",
                                      "getstackinfos",
                                      "getroottable",
                                      "setroottable",
                                      "getconsttable",
                                      "setconsttable",
                                      "assert",
                                      "print",
                                      "error",
                                      "compilestring",
                                      "newthread",
                                      "suspend",
                                      "array",
                                      "type",
                                      "callee",
                                      "dummy",
                                      "collectgarbage",
                                      "resurrectunreachable",
                                      "_versionnumber_",
                                      "_version_",
                                      "_charsize_",
                                      "_intsize_",
                                      "_floatsize_",
                                      "blob",
                                      "casti2f",
                                      "castf2i",
                                      "swap2",
                                      "swap4",
                                      "swapfloat",
                                      "sqrt",
                                      "sin",
                                      "cos",
                                      "asin",
                                      "acos",
                                      "log",
                                      "log10",
                                      "tan",
                                      "atan",
                                      "atan2",
                                      "pow",
                                      "floor",
                                      "ceil",
                                      "exp",
                                      "srand",
                                      "rand",
                                      "fabs",
                                      "abs",
                                      "RAND_MAX",
                                      "PI",
                                      "clock",
                                      "time",
                                      "date",
                                      "regexp",
                                      "format",
                                      "strip",
                                      "lstrip",
                                      "rstrip",
                                      "split",
                                      "escape",
                                      "startswith",
                                      "endswith",
                                      "stdout",
                                      "stdin",
                                      "stderr"};

struct tSource {
  const char* m_pText;
  size_t m_Length;
  size_t m_Position;
};

SQInteger ReadSourceByte(SQUserPointer p) {
  auto* pSource = static_cast<tSource*>(p);
  if (pSource->m_Position >= pSource->m_Length)
    return 0;
  return static_cast<unsigned char>(pSource->m_pText[pSource->m_Position++]);
}

}  // namespace

// ---- entering and leaving an environment ----

HSQOBJECT CSqScripting::EnterEnvironment(HSQUIRRELVM v, CSqScriptEnvironment* pEnvironment) {
  m_pScripting->GetWatchdog().Enter();
  HSQOBJECT previous;
  sq_pushconsttable(v);
  sq_getstackobj(v, -1, &previous);
  sq_addref(v, &previous);
  sq_poptop(v);
  PushEnvironment(pEnvironment);
  ++pEnvironment->m_iExecuting;
  pEnvironment->m_ConstTable.Push(v);
  if (SQ_FAILED(sq_setconsttable(v)))
    sq_poptop(v);
  return previous;
}

void CSqScripting::LeaveEnvironment(HSQUIRRELVM v, CSqScriptEnvironment* pEnvironment, HSQOBJECT previous) {
  // Constants the script added stay with the environment.
  sq_pushconsttable(v);
  if (!pEnvironment->m_bDestroyed)
    pEnvironment->m_ConstTable.Set(this, v, -1);
  sq_poptop(v);
  sq_pushobject(v, previous);
  if (SQ_FAILED(sq_setconsttable(v)))
    sq_poptop(v);
  sq_release(v, &previous);
  PopEnvironment();
  // An environment destroyed by its own script goes once its last call has returned.
  if (--pEnvironment->m_iExecuting == 0 && pEnvironment->m_bDestroyed)
    delete pEnvironment;
  m_pScripting->GetWatchdog().Leave();
}

// ---- environments ----

CScriptEnvironment* CSqScripting::CreateEnvironment(const char*) {
  HSQUIRRELVM v = m_pVM;
  if (!v)
    return nullptr;
  const SQInteger top = sq_gettop(v);
  auto* pEnvironment = new CSqScriptEnvironment(this);
  m_Environments.insert(pEnvironment);

  HSQUIRRELVM pThread = sq_newthread(v, STACK_SIZE);
  if (!pThread) {
    delete pEnvironment;
    sq_settop(v, top);
    return nullptr;
  }
  pEnvironment->m_Thread.Set(this, v, -1);
  pEnvironment->m_pThread = pThread;
  sq_poptop(v);

  // The root table: the allowed part of the machine's root table, then the reflection tree.
  sq_newtable(v);
  const SQInteger root = sq_gettop(v);
  sq_pushroottable(v);
  const SQInteger machineRoot = sq_gettop(v);
  for (const char* name : ROOT_NAMES) {
    sq_pushstring(v, name, -1);
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sq_rawget(v, machineRoot))) {
      sq_poptop(v);
      continue;
    }
    sq_newslot(v, root, SQFalse);
  }
  sq_poptop(v);
  pEnvironment->m_RootTable.Set(this, v, root);
  sq_pushobject(pThread, pEnvironment->m_RootTable.m_Object);
  sq_setroottable(pThread);

  // The constant table: the machine's, plus the named constants, all compile-time constants.
  m_MachineConstTable.Push(v);
  if (SQ_SUCCEEDED(sq_clone(v, -1))) {
    sq_remove(v, -2);
  } else {
    sq_poptop(v);
    sq_newtable(v);
  }
  if (const IScriptConstants* pConstants = m_pScripting->m_pConstants) {
    pConstants->ForEach([&](const char* name, int64_t value) {
      sq_pushstring(v, name, -1);
      sq_pushinteger(v, static_cast<SQInteger>(value));
      sq_newslot(v, -3, SQFalse);
      return true;
    });
  }
  pEnvironment->m_ConstTable.Set(this, v, -1);
  sq_poptop(v);

  RegisterFunctions(v, &m_pScripting->m_Global);
  sq_settop(v, top);
  return pEnvironment;
}

CSqScriptEnvironment::~CSqScriptEnvironment() {
  CSqScripting* pHost = m_pHost;
  if (pHost) {
    pHost->Forget(this);
    for (CSqFunction* pFunction : std::exchange(m_Functions, {})) {
      pFunction->m_pEnvironment = nullptr;
      pFunction->m_Closure.Clear();
    }
    // Emptying the root table breaks the cycles through it, so what the
    // resource built goes now rather than at the next collection.
    if (m_RootTable.IsSet()) {
      HSQUIRRELVM v = pHost->GetVM();
      m_RootTable.Push(v);
      sq_clear(v, -1);
      sq_poptop(v);
    }
  }
  m_RootTable.Clear();
  m_ConstTable.Clear();
  m_Thread.Clear();
  m_pThread = nullptr;
  if (pHost && !pHost->m_bClosing)
    pHost->CollectGarbage();
}

void CSqScriptEnvironment::Destroy() {
  m_bDestroyed = true;
  if (m_iExecuting > 0) {
    // Still running (the script stopped its own resource): functions stop
    // working now, the rest goes when the last call returns.
    for (CSqFunction* pFunction : std::exchange(m_Functions, {})) {
      pFunction->m_pEnvironment = nullptr;
      pFunction->m_Closure.Clear();
    }
    return;
  }
  delete this;
}

bool CSqScriptEnvironment::DoFile(Stream* pStream, const char* name) {
  CSqScripting* pHost = m_pHost;
  HSQUIRRELVM v = m_pThread;
  if (!pHost || !v || m_bDestroyed || !pStream)
    return false;
  CTextReader reader(pStream);
  size_t length = 0;
  const char* text = reader.LoadText(length);
  tSource source{text ? text : "", text ? length : 0, 0};

  const SQInteger top = sq_gettop(v);
  const HSQOBJECT previous = pHost->EnterEnvironment(v, this);
  bool bResult = SQ_SUCCEEDED(sq_compile(v, ReadSourceByte, &source, name ? name : "", SQTrue));
  if (bResult) {
    m_RootTable.Push(v);
    bResult = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
  }
  sq_settop(v, top);
  pHost->LeaveEnvironment(v, this, previous);  // may delete this environment
  return bResult;
}

// ---- functions ----

CSqFunction::CSqFunction(CSqScripting* pHost, CSqScriptEnvironment* pEnvironment)
    : m_pHost(pHost), m_pEnvironment(pEnvironment && !pEnvironment->m_bDestroyed ? pEnvironment : nullptr) {
  if (m_pEnvironment)
    m_pEnvironment->m_Functions.insert(this);
}

CSqFunction::~CSqFunction() {
  if (m_pEnvironment)
    m_pEnvironment->m_Functions.erase(this);
}

bool CSqFunction::Call(const CArgumentArray& args, CReturnValue* /*result*/) {
  CSqScriptEnvironment* pEnvironment = m_pEnvironment;
  if (!pEnvironment || !m_Closure.IsSet() || !pEnvironment->m_pThread) {
    SetError("%s", "the script environment of this function has been destroyed");
    return false;
  }
  Strong<CSqFunction> pKeep(this);  // the call may drop the last outside reference
  CSqScripting* pHost = m_pHost;
  HSQUIRRELVM v = pEnvironment->m_pThread;
  const SQInteger top = sq_gettop(v);
  const HSQOBJECT previous = pHost->EnterEnvironment(v, pEnvironment);
  m_Closure.Push(v);
  pEnvironment->m_RootTable.Push(v);
  for (const Strong<CArgument>& element : args)
    pHost->PushArgument(v, element.Get());
  // A Squirrel function gives native callers no value: whatever it returns stays in Squirrel, and
  // `result` is left empty (so a data callback's return, say, cannot abort a transfer).
  const bool bResult = SQ_SUCCEEDED(sq_call(v, static_cast<SQInteger>(args.GetCount()) + 1, SQFalse, SQTrue));
  sq_settop(v, top);
  pHost->LeaveEnvironment(v, pEnvironment, previous);  // may delete the environment
  return bResult;
}

}  // namespace Corvel3D
