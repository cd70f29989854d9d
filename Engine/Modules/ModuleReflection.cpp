// The module view of the reflection tree: namespaces and classes in which a
// module registers its functions, classes and properties.

#include "Engine/Modules/ModuleWrappers.h"

#include "Engine/CorvelContext.h"

namespace Corvel3D {

namespace Interfaces {

namespace {

// Lets a module extend the engine's reflection tree through wrappers around its namespaces and
// classes. Each node holds an uncounted pointer to its wrapper, so Wrap finds an existing one
// again, and whichever of the two goes first clears the link in the other. The registering methods
// check their input, turn the module's callback into a ScriptFunction and store it in the node.
// They then pass the address of the stored function to NoteRegistration, which lets
// Modules::Register cut off the callbacks of a module that failed. On a wrapper whose node is
// gone, methods return an error code or an empty name.
bool IsValidPropertyType(uint8_t type) { return type < ARGUMENT_TYPE_COUNT; }

ScriptFunction ModuleFunction(const char* name, const char* signature, NativeFunction function) {
  return ScriptFunction(name, signature, nullptr, function);
}

// Notes the accessors stored in the property, not the temporaries they were copied from. The
// setter is noted even when the module gave none; clearing the callback of an empty function
// changes nothing.
void NoteProperty(ReflectedProperty* pProperty) {
  NoteRegistration(&pProperty->m_Getter);
  NoteRegistration(&pProperty->m_Setter);
}

}  // namespace

// ---- namespaces ----

CReflectedNamespaceImpl::CReflectedNamespaceImpl(ReflectedNamespace* pNamespace) : m_pNamespace(pNamespace) {}

// Lets the next Wrap of this namespace start afresh. After Detach the pointer is null and the
// namespace, which may no longer exist, is not touched.
CReflectedNamespaceImpl::~CReflectedNamespaceImpl() {
  if (m_pNamespace)
    m_pNamespace->m_pInterface = nullptr;
}

// The caller owns one reference in both cases: a further one on an existing wrapper, or the first
// one of a new wrapper. pNamespace must not be null.
CReflectedNamespaceImpl* CReflectedNamespaceImpl::Wrap(ReflectedNamespace* pNamespace) {
  if (auto* pWrapper = static_cast<CReflectedNamespaceImpl*>(pNamespace->m_pInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CReflectedNamespaceImpl(pNamespace);
  pNamespace->m_pInterface = pWrapper;
  return pWrapper;
}

// Used when the namespace goes before its wrapper. The wrapper is not released, since its
// references belong to the module; it merely loses its target, so later calls fail in an orderly
// way.
void CReflectedNamespaceImpl::Detach(ReflectedNamespace* pNamespace) {
  if (auto* pWrapper = static_cast<CReflectedNamespaceImpl*>(std::exchange(pNamespace->m_pInterface, nullptr)))
    pWrapper->m_pNamespace = nullptr;
}

void* CReflectedNamespaceImpl::Query(const tUUID& id) {
  return id == ID_ReflectedNamespace ? Give<IReflectedNamespace>() : nullptr;
}

Result CReflectedNamespaceImpl::Clear() {
  if (!m_pNamespace)
    return RESULT_NOT_FOUND;
  m_pNamespace->Clear();
  return RESULT_OK;
}

Result CReflectedNamespaceImpl::GetNamespace(const char* name, IReflectedNamespace** out) {
  if (!name || !out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  // A wrapper without its namespace and a name that is not found end in the same message and
  // result.
  ReflectedNamespace* pChild = m_pNamespace ? m_pNamespace->FindNamespace(name) : nullptr;
  if (!pChild) {
    SetError("Namespace %s not found.", name);
    return RESULT_NOT_FOUND;
  }
  *out = Wrap(pChild);
  return RESULT_OK;
}

Result CReflectedNamespaceImpl::AddNamespace(const char* name, IReflectedNamespace** out) {
  if (!name || !out)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  // The condition covers both the namespace and the name, so an empty name adds nothing. It is
  // reported as RESULT_NOT_FOUND here, whereas RegisterFunction and NewClass answer
  // RESULT_REFUSED.
  ReflectedNamespace* pChild = m_pNamespace && *name ? m_pNamespace->AddNamespace(name) : nullptr;
  if (!pChild)
    return RESULT_NOT_FOUND;
  *out = Wrap(pChild);
  return RESULT_OK;
}

Result CReflectedNamespaceImpl::RegisterFunction(const char* name, const char* signature, NativeFunction function,
                                                 void* userData) {
  if (!name || !function)
    return RESULT_NULL_POINTER;
  if (!m_pNamespace || !*name)
    return RESULT_REFUSED;
  // The ScriptFunction passed in is a temporary that dies with this statement. What gets noted is
  // the m_Function of the entry the namespace returns.
  NoteRegistration(&m_pNamespace->RegisterFunction(ModuleFunction(name, signature, function), userData)->m_Function);
  return RESULT_OK;
}

// The getter is required and the setter is optional. A type of ARGUMENT_TYPE_COUNT or above is
// refused before the property is created.
Result CReflectedNamespaceImpl::AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                                            NativeFunction setter) {
  if (!name || !getter)
    return RESULT_NULL_POINTER;
  if (!m_pNamespace || !*name || !IsValidPropertyType(type))
    return RESULT_REFUSED;
  // Without a setter the property gets a default-constructed ScriptFunction, not one wrapped
  // around a null callback.
  NoteProperty(m_pNamespace->AddProperty(userData, name, type, ModuleFunction("", "", getter),
                                         setter ? ModuleFunction("", "", setter) : ScriptFunction()));
  return RESULT_OK;
}

Result CReflectedNamespaceImpl::NewClass(IReflectedClass** out, const char* name, IReflectedClass* base) {
  if (!out || !name)
    return RESULT_NULL_POINTER;
  *out = nullptr;
  ReflectedClass* pBase = nullptr;
  // A null base means no base class. A base that was given but no longer resolves is an error;
  // otherwise the class would quietly be created without its parent.
  if (base && !(pBase = CReflectedClassImpl::ToClass(base)))
    return RESULT_NULL_POINTER;
  if (!m_pNamespace || !*name)
    return RESULT_REFUSED;
  *out = CReflectedClassImpl::Wrap(m_pNamespace->NewClass(name, pBase));
  // The class itself is not noted anywhere, only functions are. If registration fails later, the
  // class stays in the tree and its noted callbacks are cleared.
  return RESULT_OK;
}

const char* CReflectedNamespaceImpl::GetName() { return m_pNamespace ? m_pNamespace->GetName() : ""; }

// ---- classes ----

CReflectedClassImpl::CReflectedClassImpl(ReflectedClass* pClass) : m_pClass(pClass) {}

CReflectedClassImpl::~CReflectedClassImpl() {
  if (m_pClass)
    m_pClass->m_pInterface = nullptr;
}

CReflectedClassImpl* CReflectedClassImpl::Wrap(ReflectedClass* pClass) {
  if (auto* pWrapper = static_cast<CReflectedClassImpl*>(pClass->m_pInterface)) {
    pWrapper->AddRef();
    return pWrapper;
  }
  auto* pWrapper = new CReflectedClassImpl(pClass);
  pClass->m_pInterface = pWrapper;
  return pWrapper;
}

// After this ToClass gives null for the wrapper, so checks and registrations that are handed the
// old interface no longer reach the class.
void CReflectedClassImpl::Detach(ReflectedClass* pClass) {
  if (auto* pWrapper = static_cast<CReflectedClassImpl*>(std::exchange(pClass->m_pInterface, nullptr)))
    pWrapper->m_pClass = nullptr;
}

// Null can mean no interface, one that does not resolve, or a class that is gone. Callers for whom
// the type is optional must test the interface pointer as well to tell these apart.
ReflectedClass* CReflectedClassImpl::ToClass(IReflectedClass* pInterface) {
  CReflectedClassImpl* pWrapper = FromInterface<CReflectedClassImpl>(pInterface);
  return pWrapper ? pWrapper->m_pClass : nullptr;
}

void* CReflectedClassImpl::Query(const tUUID& id) {
  return id == ID_ReflectedClass ? Give<IReflectedClass>() : nullptr;
}

const char* CReflectedClassImpl::GetName() { return m_pClass ? m_pClass->GetName() : ""; }

Result CReflectedClassImpl::Clear() {
  if (!m_pClass)
    return RESULT_NOT_FOUND;
  m_pClass->Clear();
  return RESULT_OK;
}

Result CReflectedClassImpl::IsA(IReflectedClass* other) {
  ReflectedClass* pOther = ToClass(other);
  if (!pOther)
    return RESULT_NULL_POINTER;
  if (!m_pClass)
    return RESULT_NOT_FOUND;
  // A plain "no" is RESULT_FALSE, distinct from the error codes above, so callers should not treat
  // everything other than RESULT_OK as a failure.
  return m_pClass->IsA(pOther) ? RESULT_OK : RESULT_FALSE;
}

Result CReflectedClassImpl::RegisterConstructor(const char* signature, NativeFunction function, void* userData) {
  if (!function)
    return RESULT_NULL_POINTER;
  if (!m_pClass)
    return RESULT_REFUSED;
  // The constructor is registered under the class's own name; the module supplies only the
  // signature and the callback.
  m_pClass->RegisterConstructor(ModuleFunction(m_pClass->GetName(), signature, function), userData);
  NoteRegistration(&m_pClass->m_Constructor.m_Function);
  return RESULT_OK;
}

// Fills one of the class's hook slots. Callback and user data are replaced together, so a second
// registration cannot pair the new function with the old data.
Result CReflectedClassImpl::SetHook(ReflectedHook& hook, const char* name, NativeFunction function, void* userData) {
  if (!function)
    return RESULT_NULL_POINTER;
  hook = {ModuleFunction(name, "t", function), userData};
  NoteRegistration(&hook.m_Function);
  return RESULT_OK;
}

Result CReflectedClassImpl::RegisterClone(NativeFunction function, void* userData) {
  // The class must be tested before the call, because naming m_Clone already reaches through
  // m_pClass. The move and toString variants depend on the same order.
  return m_pClass ? SetHook(m_pClass->m_Clone, "clone", function, userData) : RESULT_REFUSED;
}

Result CReflectedClassImpl::RegisterMove(NativeFunction function, void* userData) {
  return m_pClass ? SetHook(m_pClass->m_Move, "move", function, userData) : RESULT_REFUSED;
}

Result CReflectedClassImpl::RegisterToString(NativeFunction function, void* userData) {
  return m_pClass ? SetHook(m_pClass->m_ToString, "toString", function, userData) : RESULT_REFUSED;
}

Result CReflectedClassImpl::RegisterFunction(const char* name, const char* signature, NativeFunction function,
                                             void* userData) {
  if (!name || !function)
    return RESULT_NULL_POINTER;
  if (!m_pClass || !*name)
    return RESULT_REFUSED;
  NoteRegistration(&m_pClass->RegisterFunction(ModuleFunction(name, signature, function), userData)->m_Function);
  return RESULT_OK;
}

Result CReflectedClassImpl::AddProperty(void* userData, const char* name, uint8_t type, NativeFunction getter,
                                        NativeFunction setter) {
  if (!name || !getter)
    return RESULT_NULL_POINTER;
  if (!m_pClass || !*name || !IsValidPropertyType(type))
    return RESULT_REFUSED;
  // Accessors of a class carry the signature "t", as the hooks in SetHook do, while those of a
  // namespace have an empty one.
  NoteProperty(m_pClass->AddProperty(userData, name, type, ModuleFunction("", "t", getter),
                                     setter ? ModuleFunction("", "t", setter) : ScriptFunction()));
  return RESULT_OK;
}

}  // namespace Interfaces

namespace Modules {

// Has to run while the class still exists, since Detach reads and clears the wrapper slot inside
// it. The same holds for the namespace variant below.
void DetachClassWrapper(ReflectedClass* pClass) { Interfaces::CReflectedClassImpl::Detach(pClass); }
void DetachNamespaceWrapper(ReflectedNamespace* pNamespace) { Interfaces::CReflectedNamespaceImpl::Detach(pNamespace); }

}  // namespace Modules

}  // namespace Corvel3D
