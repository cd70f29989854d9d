#pragma once
// The engine side of the native module interface (Engine/Module*.cpp): what the
// server gives the interface to work on, and the calls its module loader needs.
// Module authors use CorvelModule.h instead.

#include <memory>

#include "Engine/CorvelModule.h"

namespace Corvel3D {

class CBaseObject;
class CDefineHandlers;
class CNativeState;
class CScripting;
class ReflectedClass;
class ReflectedNamespace;

// What the module interface needs of the scripting layer. The owner (the
// resource manager) outlives every module; wrappers that modules still hold
// when the host goes away see it as gone and fail their operations.
class CModuleHost {
public:
  CModuleHost();
  virtual ~CModuleHost();
  CModuleHost(const CModuleHost&) = delete;
  CModuleHost& operator=(const CModuleHost&) = delete;

  virtual CScripting* GetScripting() = 0;
  virtual ReflectedNamespace* GetGlobalNamespace() = 0;
  // The namespace `module` that module namespaces go below.
  virtual ReflectedNamespace* GetModuleNamespace() = 0;
  virtual CDefineHandlers* GetDefineHandlers() = 0;
  // The class of function objects (`Function`), or null.
  virtual ReflectedClass* GetFunctionClass() = 0;
  // A garbage collection in every script engine.
  virtual void CollectGarbage() = 0;

  // A cell that reads this host until it is destroyed, then null.
  const std::shared_ptr<CModuleHost*>& GetLiveCell() const { return m_pLiveCell; }

  // Wrapper caches of the scripting layer and the define table (owned by the wrappers).
  void* m_pScriptingInterface = nullptr;
  void* m_pDefinesInterface = nullptr;

private:
  std::shared_ptr<CModuleHost*> m_pLiveCell;
};

namespace Modules {

// A fresh module interface (one reference, the caller's) for one RegisterModule call.
Interfaces::IModuleInterface* CreateModuleInterface(CModuleHost& host);
// True when SetError was called on the interface.
bool HasFailed(Interfaces::IModuleInterface* pInterface);

// Calls RegisterModule. False when the module called SetError on its interface
// or threw an exception (the error text says which); what it registered then can
// no longer be called ("Cannot call ..."), so its library may close.
bool Register(Interfaces::RegisterModuleFunction pfnRegister, void* pNamespace,
              Interfaces::IModuleInterface* pInterface, void*& result);
// Calls UnregisterModule; an exception thrown out of it is caught and reported
// in the error text (false).
bool CallUnregister(Interfaces::UnregisterModuleFunction pfnUnregister, void* value);

// Called by engine objects, classes and namespaces that are destroyed while a
// module still holds their wrapper: the wrapper then reports them as gone.
void DetachObjectWrapper(CBaseObject* pObject);
void DetachClassWrapper(ReflectedClass* pClass);
void DetachNamespaceWrapper(ReflectedNamespace* pNamespace);

}  // namespace Modules

}  // namespace Corvel3D
