// Registration and lookup in the reflection tree.

#include "Engine/CorvelReflection.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReference.h"

#include <cstring>

namespace Corvel3D {

namespace {

ModuleCallAdapter g_pfnModuleCallAdapter = nullptr;

template <typename List>
auto* Append(List& list, auto&& item) {
  list.push_back(std::move(item));
  return list.back().get();
}

std::unique_ptr<ReflectedProperty> MakeProperty(void* pUserData, const char* name, uint8_t type,
                                                const ScriptFunction& getter, const ScriptFunction& setter,
                                                bool bObsolete) {
  auto pProperty = std::make_unique<ReflectedProperty>();
  pProperty->m_bObsolete = bObsolete;
  pProperty->m_Getter = getter;
  pProperty->m_Setter = setter;
  pProperty->m_Name = name ? name : "";
  pProperty->m_Type = type;
  pProperty->m_pUserData = pUserData;
  return pProperty;
}

std::unique_ptr<ReflectedFunction> MakeFunction(const ScriptFunction& function, void* pUserData, bool bObsolete) {
  auto pFunction = std::make_unique<ReflectedFunction>();
  pFunction->m_bObsolete = bObsolete;
  pFunction->m_Function = function;
  pFunction->m_pUserData = pUserData;
  return pFunction;
}

ReflectedProperty* FindIn(const std::vector<std::unique_ptr<ReflectedProperty>>& list, std::string_view name) {
  for (const auto& pProperty : list)
    if (pProperty->m_Name == name)
      return pProperty.get();
  return nullptr;
}

}  // namespace

void SetModuleCallAdapter(ModuleCallAdapter adapter) { g_pfnModuleCallAdapter = adapter; }

int GetRequiredArgumentCount(std::string_view signature) {
  int count = 0;
  for (char c : signature) {
    if (c == '|' || c == '*')
      break;
    if (c != 't')
      ++count;
  }
  return count;
}

ScriptFunction::ScriptFunction(const char* name, const char* signature, tNative native, ModuleCallback moduleCallback)
    : m_Name(name ? name : ""), m_Signature(signature ? signature : ""), m_pCallback(native.m_pGeneric),
      m_pModuleCallback(moduleCallback), m_pDirect(native.m_pDirect), m_pDirectPlan(native.m_pPlan) {}

void ScriptFunction::NameTheFailure(CNativeState* pState) const {
  if (pState == nullptr || !pState->m_bHasError)
    return;
  const int index = pState->m_iErrorArgument;
  if (index >= 0 && pState->m_pszExpected != nullptr) {
    // The script names of the math classes, not their C++ ones.
    std::string_view word = pState->m_pszExpected;
    if (word == "Vector3D")
      word = "Vec3";
    else if (word == "Vector2D")
      word = "Vec2";
    const bool bNamed = static_cast<size_t>(index) < m_ArgumentNames.size();
    SetError("%s: expected %.*s for argument %d%s%s%s", m_Name.c_str(), static_cast<int>(word.size()), word.data(),
             index + 1, bNamed ? " (" : "", bNamed ? m_ArgumentNames[static_cast<size_t>(index)].c_str() : "",
             bNamed ? ")" : "");
  }
  // Other failures keep the native's own text, which says what went wrong in its words.
}

ReflectedFunction* ReflectedFunction::Describe(std::string_view argumentNames, std::string_view description) {
  m_Function.m_ArgumentNames.clear();
  size_t start = 0;
  while (start < argumentNames.size()) {
    const size_t end = argumentNames.find_first_of(" ,", start);
    const std::string_view name =
        argumentNames.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!name.empty())
      m_Function.m_ArgumentNames.emplace_back(name);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  m_Description.assign(description);
  return this;
}

bool ScriptFunction::CallModule(CNativeState* pState, int argc, void* pUserData) const {
  if (m_pCallback)
    return m_pCallback(pState, argc, pUserData);
  if (m_pModuleCallback && g_pfnModuleCallAdapter)
    return g_pfnModuleCallAdapter(m_pModuleCallback, pState, argc, pUserData);
  SetError("Cannot call %s", m_Name.c_str());
  return false;
}

// ReflectedClass

ReflectedClass::ReflectedClass(const char* name, ReflectedClass* pParent)
    : m_Name(name ? name : ""), m_pParent(pParent) {
  // Lets objects and argument values walk class ancestry without knowing this registry.
  static const bool s_bParentProcInstalled = [] {
    SetReflectedClassParentProc([](const ReflectedClass* pClass) { return pClass->m_pParent; });
    return true;
  }();
  (void)s_bParentProcInstalled;
}

ReflectedClass::~ReflectedClass() {
  Clear();
  if (m_pInterface)
    Modules::DetachClassWrapper(this);
}

ReflectedFunction* ReflectedClass::RegisterFunction(const char* name, const char* signature, tNative native,
                                                    void* pUserData, bool bObsolete) {
  return RegisterFunction(ScriptFunction(name, signature, native), pUserData, bObsolete);
}

ReflectedFunction* ReflectedClass::RegisterFunction(const ScriptFunction& function, void* pUserData, bool bObsolete) {
  return Append(m_Functions, MakeFunction(function, pUserData, bObsolete));
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUserData, const char* name, uint8_t type, tNative getter,
                                               tNative setter, bool bObsolete) {
  return AddProperty(pUserData, name, type, ScriptFunction("", "t", getter),
                     setter.m_pGeneric ? ScriptFunction("", "t.", setter) : ScriptFunction(), bObsolete);
}

ReflectedProperty* ReflectedClass::AddProperty(void* pUserData, const char* name, uint8_t type,
                                               const ScriptFunction& getter, const ScriptFunction& setter,
                                               bool bObsolete) {
  return Append(m_Properties, MakeProperty(pUserData, name, type, getter, setter, bObsolete));
}

void ReflectedClass::RegisterConstructor(const char* signature, NativeCallback callback, void* pUserData) {
  RegisterConstructor(ScriptFunction(m_Name.c_str(), signature, callback), pUserData);
}

void ReflectedClass::RegisterConstructor(const ScriptFunction& function, void* pUserData) {
  m_Constructor.m_Function = function;
  m_Constructor.m_Function.m_Name = m_Name;
  m_Constructor.m_pUserData = pUserData;
}

void ReflectedClass::SetCloneHook(const char* signature, NativeCallback callback, void* pUserData) {
  m_Clone = {ScriptFunction("clone", signature, callback), pUserData};
}

void ReflectedClass::SetMoveHook(const char* signature, NativeCallback callback, void* pUserData) {
  m_Move = {ScriptFunction("move", signature, callback), pUserData};
}

void ReflectedClass::SetToStringHook(const char* signature, NativeCallback callback, void* pUserData) {
  m_ToString = {ScriptFunction("tostring", signature, callback), pUserData};
}

ReflectedProperty* ReflectedClass::FindProperty(std::string_view name) const {
  for (const ReflectedClass* pClass = this; pClass; pClass = pClass->m_pParent)
    if (ReflectedProperty* pProperty = FindIn(pClass->m_Properties, name))
      return pProperty;
  return nullptr;
}

ReflectedProperty* ReflectedClass::GetProperty(const char* name) const {
  ReflectedProperty* pProperty = FindProperty(name ? name : "");
  if (!pProperty)
    SetError("Property %s not found.", name ? name : "");
  return pProperty;
}

bool ReflectedClass::IsA(const ReflectedClass* pClass) const {
  for (const ReflectedClass* p = this; p; p = p->m_pParent)
    if (p == pClass)
      return true;
  return false;
}

void* ReflectedClass::GetUserData(uint32_t engine) const {
  for (size_t i = 0; i < m_UserDataCount; ++i)
    if (m_rgUserData[i].m_uiEngine == engine)
      return m_rgUserData[i].m_pData;
  return nullptr;
}

bool ReflectedClass::SetUserData(uint32_t engine, void* pData, void (*pfnDestructor)(void*)) {
  for (size_t i = 0; i < m_UserDataCount; ++i) {
    tUserData& entry = m_rgUserData[i];
    if (entry.m_uiEngine == engine) {
      if (entry.m_pfnDestructor && entry.m_pData && entry.m_pData != pData)
        entry.m_pfnDestructor(entry.m_pData);
      entry.m_pData = pData;
      entry.m_pfnDestructor = pfnDestructor;
      return true;
    }
  }
  if (!CORVEL_ASSERT(m_UserDataCount < MAX_ENGINES))
    return false;
  m_rgUserData[m_UserDataCount++] = {engine, pfnDestructor, pData};
  return true;
}

void ReflectedClass::RemoveUserData(uint32_t engine) {
  for (size_t i = 0; i < m_UserDataCount; ++i) {
    if (m_rgUserData[i].m_uiEngine != engine)
      continue;
    tUserData entry = m_rgUserData[i];
    for (size_t j = i + 1; j < m_UserDataCount; ++j)
      m_rgUserData[j - 1] = m_rgUserData[j];
    m_rgUserData[--m_UserDataCount] = {};
    if (entry.m_pfnDestructor)
      entry.m_pfnDestructor(entry.m_pData);
    return;
  }
}

void ReflectedClass::Clear() {
  m_Functions.clear();
  m_Properties.clear();
  m_Constructor = {};
  m_Clone = {};
  m_Move = {};
  m_ToString = {};
  for (size_t i = 0; i < m_UserDataCount; ++i) {
    tUserData& entry = m_rgUserData[i];
    if (entry.m_pfnDestructor)
      entry.m_pfnDestructor(entry.m_pData);
    entry = {};
  }
  m_UserDataCount = 0;
}

// ReflectedNamespace

ReflectedNamespace::ReflectedNamespace(const char* name) : m_Name(name ? name : "") {}

ReflectedNamespace::~ReflectedNamespace() {
  Clear();
  if (m_pInterface)
    Modules::DetachNamespaceWrapper(this);
}

ReflectedNamespace* ReflectedNamespace::FindNamespace(std::string_view name) const {
  for (const auto& pChild : m_Namespaces)
    if (pChild->m_Name == name)
      return pChild.get();
  return nullptr;
}

void ReflectedNamespace::AddAlias(const char* alias) {
  if (!alias || !*alias || alias == m_Name || HasAlias(alias))
    return;
  m_Aliases.emplace_back(alias);
}

bool ReflectedNamespace::HasAlias(std::string_view alias) const {
  for (const std::string& existing : m_Aliases)
    if (existing == alias)
      return true;
  return false;
}

bool ReflectedNamespace::HasMember(std::string_view name) const {
  for (const auto& pFunction : m_Functions)
    if (pFunction->m_Function.m_Name == name)
      return true;
  for (const auto& pClass : m_Classes)
    if (pClass->m_Name == name)
      return true;
  return FindProperty(name) || FindNamespace(name);
}

ReflectedNamespace* ReflectedNamespace::AddNamespace(const char* name) {
  if (ReflectedNamespace* pExisting = FindNamespace(name ? name : ""))
    return pExisting;
  return Append(m_Namespaces, std::make_unique<ReflectedNamespace>(name));
}

ReflectedClass* ReflectedNamespace::NewClass(const char* name, ReflectedClass* pParent) {
  ReflectedClass* pClass = Append(m_Classes, std::make_unique<ReflectedClass>(name, pParent));
  const std::string_view n = pClass->m_Name;
  if (n == "Stream")
    m_pStreamClass = pClass;
  else if (n == "Matrix4x4")
    m_pMatrix4x4Class = pClass;
  else if (n == "Vec2")
    m_pVec2Class = pClass;
  else if (n == "Vec3")
    m_pVec3Class = pClass;
  return pClass;
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const char* name, const char* signature, tNative native,
                                                        void* pUserData, bool bObsolete) {
  return RegisterFunction(ScriptFunction(name, signature, native), pUserData, bObsolete);
}

ReflectedFunction* ReflectedNamespace::RegisterFunction(const ScriptFunction& function, void* pUserData,
                                                        bool bObsolete) {
  return Append(m_Functions, MakeFunction(function, pUserData, bObsolete));
}

ReflectedProperty* ReflectedNamespace::AddProperty(void* pUserData, const char* name, uint8_t type, tNative getter,
                                                   tNative setter, bool bObsolete) {
  return AddProperty(pUserData, name, type, ScriptFunction("", "", getter),
                     setter.m_pGeneric ? ScriptFunction("", ".", setter) : ScriptFunction(), bObsolete);
}

ReflectedProperty* ReflectedNamespace::AddProperty(void* pUserData, const char* name, uint8_t type,
                                                   const ScriptFunction& getter, const ScriptFunction& setter,
                                                   bool bObsolete) {
  return Append(m_Properties, MakeProperty(pUserData, name, type, getter, setter, bObsolete));
}

ReflectedProperty* ReflectedNamespace::FindProperty(std::string_view name) const { return FindIn(m_Properties, name); }

void ReflectedNamespace::Clear() {
  m_Functions.clear();
  m_Properties.clear();
  for (auto& pClass : m_Classes)
    pClass->Clear();
  m_Classes.clear();
  for (auto& pChild : m_Namespaces)
    pChild->Clear();
  m_Namespaces.clear();
  m_pStreamClass = m_pMatrix4x4Class = m_pVec2Class = m_pVec3Class = nullptr;
}

}  // namespace Corvel3D
