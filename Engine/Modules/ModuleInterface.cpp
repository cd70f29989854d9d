// The interface handed to RegisterModule, the scripting layer and define table
// as modules see them, the argument factory, and the entry-point calls.

#include "Engine/Modules/ModuleWrappers.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"

#include <cstring>
#include <exception>
#include <vector>

namespace Corvel3D {

// Sets up a module host and gives modules their way into the engine.
// Interfaces::CModuleInterfaceImpl is the starting point: it hands out the scripting layer, which
// hands out the define table, and it creates the argument factory. These wrappers do not own the
// host; they read it through a shared cell that the host's destructor sets to null, so a call on a
// leftover wrapper returns an error code. Modules::Register runs the module's entry point while
// g_pRegistrations collects what it registers, and a failed run has those callbacks cleared. A
// module has to call SetInternalName before GetNamespace can succeed.
CModuleHost::CModuleHost() : m_pLiveCell(std::make_shared<CModuleHost*>(this)) {
  SetModuleCallAdapter(&Interfaces::CallModuleFunction);
}

// The cell is shared with the wrappers and outlives the host, so only its content is cleared. A
// wrapper the module still holds reads null from it instead of a dangling host pointer.
CModuleHost::~CModuleHost() { *m_pLiveCell = nullptr; }

namespace Interfaces {

// ---- the module interface ----

CModuleInterfaceImpl::~CModuleInterfaceImpl() {
  // Stays null unless SetInternalName succeeded. The reference released here is the one Wrap
  // returned there, apart from those GetNamespace gave to callers.
  if (m_pNamespace)
    m_pNamespace->Release();
}

void* CModuleInterfaceImpl::Query(const tUUID& id) {
  return id == ID_ModuleInterface ? Give<IModuleInterface>() : nullptr;
}

Result CModuleInterfaceImpl::GetAPIVersion(unsigned& major, unsigned& minor) {
  major = 1;
  minor = 1;
  return RESULT_OK;
}

// Makes the two kinds of object a module can ask for by id. out is written on success only; an
// unknown id leaves it as the caller had it.
Result CModuleInterfaceImpl::CreateInstance(const tUUID& id, void** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  if (id == ID_ArgumentFactory) {
    *out = static_cast<IArgumentFactory*>(new CArgumentFactoryImpl());
    return RESULT_OK;
  }
  if (id == ID_BaseObject) {
    auto* pObject = new CBaseObject();
    // Wrapping has to come before the Release below. In the other order the new object would lose
    // its only reference and be destroyed before the wrapper could take hold of it.
    CBaseObjectImpl* pWrapper = CBaseObjectImpl::Wrap(pObject);
    pObject->Release();  // the wrapper holds it now
    *out = static_cast<IBaseObject*>(pWrapper);
    return RESULT_OK;
  }
  return RESULT_NOT_FOUND;
}

Result CModuleInterfaceImpl::GetScripting(IScripting** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  // Read from the cell on each call, since the host may have gone since the last one. In that case
  // out is left untouched.
  CModuleHost* pHost = *m_pHost;
  if (!pHost)
    return RESULT_NOT_FOUND;
  *out = CScriptingImpl::Wrap(*pHost);
  return RESULT_OK;
}

Result CModuleInterfaceImpl::GetNamespace(IReflectedNamespace** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  if (!m_pNamespace) {
    // The qualification matters: a plain SetError would find the member function of this class,
    // which also sets m_bFailed and so would turn a mere early call into a failed registration.
    Corvel3D::SetError("Module not registered");
    return RESULT_FAILED;
  }
  // The caller gets a reference of its own to release; the one in m_pNamespace stays with this
  // object until its destructor.
  m_pNamespace->AddRef();
  *out = m_pNamespace;
  return RESULT_OK;
}

// Works once per interface: it adds the module's namespace below the host's module namespace and
// keeps the wrapper. A second call fails and leaves the first namespace in place.
Result CModuleInterfaceImpl::SetInternalName(const char* name) {
  if (!name)
    return RESULT_NULL_POINTER;
  if (m_pNamespace) {
    Corvel3D::SetError("Module already registered");
    return RESULT_FAILED;
  }
  CModuleHost* pHost = *m_pHost;
  ReflectedNamespace* pParent = pHost ? pHost->GetModuleNamespace() : nullptr;
  // pParent is null when the host is gone or has no module namespace. An empty name is refused
  // here, before anything is added to the tree.
  if (!pParent || !*name)
    return RESULT_REFUSED;
  m_pNamespace = CReflectedNamespaceImpl::Wrap(pParent->AddNamespace(name));
  return RESULT_OK;
}

Result CModuleInterfaceImpl::Log(unsigned type, const char* text) {
  if (!text)
    return RESULT_NULL_POINTER;
  // type is unsigned, so the upper bound is the only one to test. It must be tested before the
  // cast to eLogType below.
  if (type > LOGTYPE_CRITICAL)
    return RESULT_OUT_OF_RANGE;
  Context* pContext = GetContext();
  if (!pContext)
    return RESULT_NOT_FOUND;
  // The text goes in as an argument, not as the format, so a message such as "100%d" is logged
  // literally.
  pContext->LogMessage(static_cast<eLogType>(type), "%s", text);
  return RESULT_OK;
}

// Besides storing the text, this marks the module as failed, which makes Register return false
// even when RegisterModule returns normally. A null text is stored as an empty one and still
// counts as a failure.
Result CModuleInterfaceImpl::SetError(const char* text) {
  Corvel3D::SetError("%s", text ? text : "");
  m_bFailed = true;
  return RESULT_OK;
}

const char* CModuleInterfaceImpl::GetError() {
  // The copy keeps the returned pointer independent of later engine errors. It holds until the
  // next GetError on this interface or until the interface is destroyed.
  m_ErrorCopy = Corvel3D::GetError();
  return m_ErrorCopy.c_str();
}

// ---- the scripting layer and the define table ----

CScriptingImpl::CScriptingImpl(CModuleHost& host) : m_pHost(host.GetLiveCell()) {}

// Clears the host's back pointer so that the next Wrap builds a new wrapper instead of reviving
// this one. With the host already gone there is nothing to clear.
CScriptingImpl::~CScriptingImpl() {
  if (CModuleHost* pHost = *m_pHost)
    pHost->m_pScriptingInterface = nullptr;
}

// Keeps one wrapper per host. The host's pointer is not counted: an existing wrapper gains a
// reference for the caller, while a new one passes its first reference to the caller, so the
// wrapper dies when its users have released it.
CScriptingImpl* CScriptingImpl::Wrap(CModuleHost& host) {
  if (auto* pWrapper = static_cast<CScriptingImpl*>(host.m_pScriptingInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CScriptingImpl(host);
  host.m_pScriptingInterface = pWrapper;
  return pWrapper;
}

// Gives null both for an interface that FromInterface does not resolve and for a wrapper whose
// host is gone; CreateFunction reports the two alike.
CModuleHost* CScriptingImpl::ToHost(IScripting* pInterface) {
  CScriptingImpl* pWrapper = FromInterface<CScriptingImpl>(pInterface);
  return pWrapper ? pWrapper->GetHost() : nullptr;
}

void* CScriptingImpl::Query(const tUUID& id) { return id == ID_Scripting ? Give<IScripting>() : nullptr; }

Result CScriptingImpl::GetGlobal(IReflectedNamespace** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  CModuleHost* pHost = GetHost();
  if (!pHost)
    return RESULT_NOT_FOUND;
  *out = CReflectedNamespaceImpl::Wrap(pHost->GetGlobalNamespace());
  return RESULT_OK;
}

Result CScriptingImpl::CollectGarbage() {
  CModuleHost* pHost = GetHost();
  if (!pHost)
    return RESULT_NOT_FOUND;
  pHost->CollectGarbage();
  return RESULT_OK;
}

Result CScriptingImpl::GetDefineHandlers(IDefineHandlers** out) {
  if (!out)
    return RESULT_NULL_POINTER;
  CModuleHost* pHost = GetHost();
  // The host test must come first, as the second test calls through the pointer. A host without a
  // define table is reported like a missing host.
  if (!pHost || !pHost->GetDefineHandlers())
    return RESULT_NOT_FOUND;
  *out = CDefineHandlersImpl::Wrap(*pHost);
  return RESULT_OK;
}

CDefineHandlersImpl::CDefineHandlersImpl(CModuleHost& host) : m_pHost(host.GetLiveCell()) {}

CDefineHandlersImpl::~CDefineHandlersImpl() {
  if (CModuleHost* pHost = *m_pHost)
    pHost->m_pDefinesInterface = nullptr;
}

// Follows the same scheme as CScriptingImpl::Wrap, with its own slot in the host, so the two
// wrappers live and die independently.
CDefineHandlersImpl* CDefineHandlersImpl::Wrap(CModuleHost& host) {
  if (auto* pWrapper = static_cast<CDefineHandlersImpl*>(host.m_pDefinesInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CDefineHandlersImpl(host);
  host.m_pDefinesInterface = pWrapper;
  return pWrapper;
}

void* CDefineHandlersImpl::Query(const tUUID& id) {
  return id == ID_DefineHandlers ? Give<IDefineHandlers>() : nullptr;
}

// Looks the table up for each call instead of storing it, so a define made after the host is gone
// ends in RESULT_NOT_FOUND.
CDefineHandlers* CDefineHandlersImpl::GetDefines() const {
  CModuleHost* pHost = *m_pHost;
  return pHost ? pHost->GetDefineHandlers() : nullptr;
}

Result CDefineHandlersImpl::DefineSigned(const char* name, int32_t value) {
  if (!name)
    return RESULT_NULL_POINTER;
  CDefineHandlers* pDefines = GetDefines();
  if (!pDefines)
    return RESULT_NOT_FOUND;
  pDefines->Define(name, static_cast<int>(value));
  return RESULT_OK;
}

Result CDefineHandlersImpl::DefineUnsigned(const char* name, uint32_t value) {
  if (!name)
    return RESULT_NULL_POINTER;
  CDefineHandlers* pDefines = GetDefines();
  if (!pDefines)
    return RESULT_NOT_FOUND;
  // The value stays unsigned on its way to the table: 4294967295 arrives as that number and not as
  // -1.
  pDefines->Define(name, static_cast<unsigned>(value));
  return RESULT_OK;
}

// ---- the argument factory ----

namespace {

// Takes over the caller's reference to pValue in either case. The Create methods build the value
// before out is checked, so CreateInt32(nullptr, 5) arrives here with a finished integer, which
// has to be released or it would leak.
Result Made(IArgument** out, CArgument* pValue) {
  if (!out) {
    pValue->Release();
    return RESULT_NULL_POINTER;
  }
  *out = CArgumentImpl::Adopt(pValue);
  return RESULT_OK;
}

}  // namespace

void* CArgumentFactoryImpl::Query(const tUUID& id) {
  return id == ID_ArgumentFactory ? Give<IArgumentFactory>() : nullptr;
}

Result CArgumentFactoryImpl::CreateNull(IArgument** out) { return Made(out, new CArgument()); }
Result CArgumentFactoryImpl::CreateUndefined(IArgument** out) { return Made(out, MakeUndefinedArgument()); }
Result CArgumentFactoryImpl::CreateBoolean(IArgument** out, bool value) {
  return Made(out, new CArgumentBoolean(value));
}

Result CArgumentFactoryImpl::CreateString(IArgument** out, const char* text, size_t length) {
  if (!text)
    return RESULT_NULL_POINTER;
  return Made(out, new CArgumentString(text, length));
}

// The null test guards strlen. Counting stops at the first zero byte, so "ab", a zero byte and
// "cd" give a length of 2; text with zero bytes inside has to go through CreateString with its
// length.
Result CArgumentFactoryImpl::CreateStringZ(IArgument** out, const char* text) {
  return text ? CreateString(out, text, std::strlen(text)) : RESULT_NULL_POINTER;
}

Result CArgumentFactoryImpl::CreateObject(IArgument** out, IBaseObject* object) {
  CBaseObjectImpl* pWrapper = FromInterface<CBaseObjectImpl>(object);
  if (!out || !pWrapper)
    return RESULT_NULL_POINTER;
  // The wrapper can outlive its object, which detaches it on destruction. The object must
  // therefore be tested before CreateArgument is called on it.
  if (!pWrapper->GetObject())
    return RESULT_INVALID_STATE;
  return Made(out, pWrapper->GetObject()->CreateArgument());
}

Result CArgumentFactoryImpl::CreateVector2D(IArgument** out, float x, float y) {
  return Made(out, new CArgumentVector2D(CVector2D(x, y)));
}

Result CArgumentFactoryImpl::CreateVector3D(IArgument** out, float x, float y, float z) {
  return Made(out, new CArgumentVector3D(CVector3D(x, y, z)));
}

// There is no four-component value to create, so the numbers are ignored. out is still cleared,
// which keeps a caller that skips the result from using an old pointer.
Result CArgumentFactoryImpl::CreateVector4D(IArgument** out, float, float, float, float) {
  if (out)
    *out = nullptr;
  return RESULT_NOT_SUPPORTED;
}

Result CArgumentFactoryImpl::CreateMatrix4x4(IArgument** out, const float* m16) {
  if (!m16)
    return RESULT_NULL_POINTER;
  CMatrix4x4 value;
  // m16 must point to 16 readable floats. They are copied in the order given, without transposing,
  // so the module has to use the engine's element order.
  std::memcpy(&value.m[0][0], m16, sizeof(float) * 16);
  return Made(out, new CArgumentMatrix4x4(value));
}

Result CArgumentFactoryImpl::CreateInt32(IArgument** out, int32_t value) {
  return Made(out, new CArgumentInteger(value));
}
// Unsigned values use the same helpers as ReturnUInt32 and ReturnUInt64, so a value made here and
// one returned directly are of the same kind.
Result CArgumentFactoryImpl::CreateUInt32(IArgument** out, uint32_t value) { return Made(out, MakeUnsigned32(value)); }
Result CArgumentFactoryImpl::CreateInt64(IArgument** out, int64_t value) {
  return Made(out, new CArgumentLongInteger(value));
}
Result CArgumentFactoryImpl::CreateUInt64(IArgument** out, uint64_t value) { return Made(out, MakeUnsigned64(value)); }
Result CArgumentFactoryImpl::CreateSingle(IArgument** out, float value) { return Made(out, new CArgumentFloat(value)); }
Result CArgumentFactoryImpl::CreateDouble(IArgument** out, double value) {
  return Made(out, new CArgumentDouble(value));
}
Result CArgumentFactoryImpl::CreateArray(IArgument** out) { return Made(out, new CArgumentArray()); }
Result CArgumentFactoryImpl::CreateDictionary(IArgument** out) { return Made(out, new CArgumentMap()); }

Result CArgumentFactoryImpl::CreateFunction(IArgument** out, IScripting* scripting, NativeFunction function,
                                            void* userData) {
  CModuleHost* pHost = CScriptingImpl::ToHost(scripting);
  // All three are checked before anything is created. userData is left out of the test, as null is
  // a valid value that simply reaches the callback.
  if (!out || !pHost || !function)
    return RESULT_NULL_POINTER;
  // The local reference ends with this method; from then on the function lives through the
  // argument that was built around it.
  Strong<CInlineFunction> pFunction = MakeStrong<CInlineFunction>(*pHost, function, userData);
  return Made(out, new CArgumentFunction(pFunction.Get()));
}

}  // namespace Interfaces

namespace Interfaces {

namespace {

// The functions registered by the module whose RegisterModule is running, or null.
std::vector<ScriptFunction*>* g_pRegistrations = nullptr;

}  // namespace

// Records only while Register is running. At other times the list pointer is null, so functions
// registered later, for example from a callback, are not noted. The address is stored, so it must
// be that of the function kept in the tree, not of a temporary.
void NoteRegistration(ScriptFunction* pFunction) {
  if (g_pRegistrations)
    g_pRegistrations->push_back(pFunction);
}

}  // namespace Interfaces

namespace Modules {

Interfaces::IModuleInterface* CreateModuleInterface(CModuleHost& host) {
  return new Interfaces::CModuleInterfaceImpl(host);
}

// An interface that FromInterface does not resolve counts as not failed.
bool HasFailed(Interfaces::IModuleInterface* pInterface) {
  auto* pImpl = Interfaces::FromInterface<Interfaces::CModuleInterfaceImpl>(pInterface);
  return pImpl && pImpl->HasFailed();
}

// Runs the entry point and reports success only if it returned normally and the module raised no
// error. result is assigned as soon as the entry point returns, so it may be set although false is
// returned; after an exception it keeps the caller's value.
bool Register(Interfaces::RegisterModuleFunction pfnRegister, void* pNamespace,
              Interfaces::IModuleInterface* pInterface, void*& result) {
  std::vector<ScriptFunction*> registrations;
  // Points at a local vector, so it has to be reset before this function returns. Both handlers
  // below fall through to that reset.
  Interfaces::g_pRegistrations = &registrations;
  bool bRegistered = false;
  try {
    result = pfnRegister(pNamespace, pInterface);
    bRegistered = !HasFailed(pInterface);
  } catch (const std::exception& e) {
    SetError("RegisterModule threw an exception: %s", e.what());
  } catch (...) {
    SetError("RegisterModule threw an exception");
  }
  Interfaces::g_pRegistrations = nullptr;
  // What a failed module registered stays in the tree but can no longer reach its code.
  if (!bRegistered)
    for (ScriptFunction* pFunction : registrations)
      pFunction->m_pModuleCallback = nullptr;
  return bRegistered;
}

// Returns true only when the module's function came back normally. An exception is turned into an
// error text and false, so it does not pass on to the caller.
bool CallUnregister(Interfaces::UnregisterModuleFunction pfnUnregister, void* value) {
  try {
    pfnUnregister(value);
    return true;
  } catch (const std::exception& e) {
    SetError("UnregisterModule threw an exception: %s", e.what());
  } catch (...) {
    SetError("UnregisterModule threw an exception");
  }
  return false;
}

}  // namespace Modules

}  // namespace Corvel3D
