// Per-resource globals: creation (standard classes, console, collectGarbage,
// constants, the reflected namespaces) and running scripts in them.

#include "JSScripting/JSHost.h"

#include "Engine/CorvelStream.h"

#include <string>

namespace Corvel3D {

namespace {

const JSClass g_EnvironmentGlobalClass = {"Global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                                          nullptr};

// The JavaScript string conversion of args[index] ("undefined" when missing).
bool ArgumentText(JSContext* cx, const JS::CallArgs& args, unsigned index, std::string& out) {
  if (index >= args.length()) {
    out = "undefined";
    return true;
  }
  JS::RootedString text(cx, JS::ToString(cx, args[index]));
  if (!text)
    return false;
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, text);
  if (!bytes)
    return false;
  out = bytes.get();
  return true;
}

bool LogArgument(JSContext* cx, unsigned argc, JS::Value* vp, eLogType type) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (!ArgumentText(cx, args, 0, text))
    return false;
  CJSScripting::tState::FromContext(cx)->m_pScripting->Log(type, "%s", text.c_str());
  args.rval().setUndefined();
  return true;
}

bool ConsoleLog(JSContext* cx, unsigned argc, JS::Value* vp) { return LogArgument(cx, argc, vp, LOGTYPE_INFO); }
bool ConsoleWarn(JSContext* cx, unsigned argc, JS::Value* vp) { return LogArgument(cx, argc, vp, LOGTYPE_WARN); }
bool ConsoleError(JSContext* cx, unsigned argc, JS::Value* vp) { return LogArgument(cx, argc, vp, LOGTYPE_ERROR); }

bool ConsoleAssert(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (JS::ToBoolean(args.get(0)))
    return true;
  std::string text;
  if (!ArgumentText(cx, args, 1, text))
    return false;
  CJSScripting::tState::FromContext(cx)->m_pScripting->Log(LOGTYPE_ERROR, "%s", text.c_str());
  return true;
}

bool CollectGarbageNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS_GC(cx);
  args.rval().setUndefined();
  return true;
}

bool DefineConsole(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject console(cx, JS_NewPlainObject(cx));
  if (!console || !JS_DefineProperty(cx, global, "console", console, 0))
    return false;
  JSFunction* pLog = JS_DefineFunction(cx, console, "log", ConsoleLog, 1, 0);
  if (!pLog)
    return false;
  JS::RootedObject log(cx, JS_GetFunctionObject(pLog));
  return JS_DefineProperty(cx, console, "info", log, 0) && JS_DefineFunction(cx, console, "warn", ConsoleWarn, 1, 0) &&
         JS_DefineFunction(cx, console, "error", ConsoleError, 1, 0) &&
         JS_DefineFunction(cx, console, "assert", ConsoleAssert, 2, 0);
}

bool DefineConstants(JSContext* cx, JS::HandleObject global, const IScriptConstants* pConstants) {
  if (!pConstants)
    return true;
  return pConstants->ForEach([&](const char* name, int64_t value) {
    // A value beyond int32 is an unsigned constant: the uint32 form keeps it positive.
    return value > INT32_MAX
               ? JS_DefineProperty(cx, global, name, static_cast<uint32_t>(value), JSPROP_READONLY | JSPROP_ENUMERATE)
               : JS_DefineProperty(cx, global, name, static_cast<int32_t>(value), JSPROP_READONLY | JSPROP_ENUMERATE);
  });
}

}  // namespace

CJSScriptEnvironment::CJSScriptEnvironment(CJSScripting* pHost) : m_pHost(pHost), m_pState(pHost->m_pState) {
  ++m_pState->m_EnvironmentCount;
}

CJSScriptEnvironment::~CJSScriptEnvironment() { --m_pState->m_EnvironmentCount; }

void CJSScriptEnvironment::Destroy() {
  // The global now lives only as long as functions of this resource are held.
  m_Global.Reset();
  Release();
}

CScriptEnvironment* CJSScripting::CreateEnvironment(const char*) {
  tState* pState = m_pState.get();
  JSContext* cx = pState->m_cx;
  if (!cx || pState->m_bShuttingDown)
    return nullptr;
  auto* pEnvironment = new CJSScriptEnvironment(this);
  pState->Enter();
  // Each resource has its own realm (its own globals and built-ins) in the engine's
  // compartment, so that engine objects, their classes and their methods reach
  // scripts directly rather than through cross-compartment wrappers.
  JS::RealmOptions options;
  options.creationOptions().setExistingCompartment(pState->m_EngineGlobal.GetObject());
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &g_EnvironmentGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options));
  bool bResult = global != nullptr;
  if (bResult) {
    JSAutoRealm realm(cx, global);
    // The realm holds a reference, released when the collector destroys it.
    JS::SetRealmPrivate(JS::GetObjectRealmOrNull(global), pEnvironment);
    pEnvironment->AddRef();
    pEnvironment->m_Global.Set(pState, JS::ObjectValue(*global));
    pEnvironment->m_pGlobal = global;
    bResult = JS_DefineProperty(cx, global, "global", global, 0) && JS::InitRealmStandardClasses(cx) &&
              JS_InitReflectParse(cx, global) &&
              JS_DefineFunction(cx, global, "collectGarbage", CollectGarbageNative, 0, 0) &&
              DefineConsole(cx, global) && DefineConstants(cx, global, m_pScripting->m_pConstants) &&
              pState->DefineNamespace(global, &m_pScripting->m_Global);
    if (bResult)
      JS_FireOnNewGlobalObject(cx, global);
    else
      pState->HandleError();
  }
  pState->Leave();
  if (!bResult) {
    pEnvironment->Destroy();
    return nullptr;
  }
  return pEnvironment;
}

bool CJSScriptEnvironment::DoFile(Stream* pStream, const char* name) {
  CJSScripting::tState* pState = m_pState.get();
  JSContext* cx = pState->m_cx;
  if (!pStream || !cx || pState->m_bShuttingDown || !m_Global.IsSet())
    return false;
  JS::RootedObject global(cx, m_Global.GetObject());
  CTextReader reader(pStream);
  size_t length = 0;
  const char* text = reader.LoadText(length);
  if (!text) {
    text = "";
    length = 0;
  }
  pState->Enter();
  bool bResult;
  {
    JSAutoRealm realm(cx, global);
    JS::CompileOptions options(cx);
    options.setFileAndLine(name ? name : "", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    bResult = source.init(cx, text, length, JS::SourceOwnership::Borrowed);
    if (bResult) {
      m_pHost->EnterEnvironment(this);
      JS::RootedValue result(cx);
      bResult = JS::Evaluate(cx, options, source, &result);
      m_pHost->LeaveEnvironment();
    }
    if (!bResult)
      pState->HandleError();
  }
  pState->Leave();
  return bResult;
}

}  // namespace Corvel3D
