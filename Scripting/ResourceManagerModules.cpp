// The native modules the resource manager keeps: the services they register
// through, and their end (UnregisterModule in load order, then the libraries close).

#include "Scripting/ResourceManager.h"

#include <dlfcn.h>

using namespace Corvel3D;

CScripting* CResourceModuleHost::GetScripting() { return &m_Manager.GetScripting(); }

ReflectedNamespace* CResourceModuleHost::GetGlobalNamespace() { return m_Manager.GetScripting().GetGlobal(); }

ReflectedNamespace* CResourceModuleHost::GetModuleNamespace() { return m_Manager.GetScripting().GetModuleNamespace(); }

CDefineHandlers* CResourceModuleHost::GetDefineHandlers() { return &m_Manager.GetDefines(); }

ReflectedClass* CResourceModuleHost::GetFunctionClass() { return m_Manager.GetScripting().GetFunctionClass(); }

void CResourceModuleHost::CollectGarbage() { m_Manager.CollectGarbage(); }

CModuleLibraries::~CModuleLibraries() {
  for (void* pLibrary : m_Libraries)
    dlclose(pLibrary);
}

void CResourceMgr::AddModule(const tLoadedModule& module) {
  m_Modules.push_back(module);
  m_ModuleLibraries.Add(module.m_pLibrary);
}

void CResourceMgr::UnregisterModules() {
  if (m_Modules.empty())
    return;
  // Script objects nobody holds any more die now, while their modules can still hear of it.
  CollectGarbage();
  for (const tLoadedModule& module : m_Modules) {
    auto pfnUnregister =
        reinterpret_cast<Interfaces::UnregisterModuleFunction>(OS::LoadFunction(module.m_pLibrary, "UnregisterModule"));
    if (pfnUnregister != nullptr && !Modules::CallUnregister(pfnUnregister, module.m_pValue))
      GetContext()->LogError("%s", GetError());
  }
  m_Modules.clear();
}
