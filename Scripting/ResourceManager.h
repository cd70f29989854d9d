#pragma once

// The resource manager: the registry of resources found under "/resources" (directories and
// tar archives, inside any depth of "[group]" directories), and the owner of every script
// service the resources share. Its constructor builds the whole language-neutral script API:
// the scripting layer, events, commands, defines, timers, key binds, XML, streams, the
// constants and the resource API.
//
// Three layers form one object: CResourceMgr (resources and services), CNetGameResourceMgr
// (adds the clean-up of network handlers) and CServerResourceMgr (adds the client
// notifications and the link to the game server).

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelReference.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Scripting/CScripting.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/Events.h"
#include "Scripting/KeyBinds.h"
#include "Scripting/Resource.h"
#include "Scripting/ScriptCommands.h"
#include "Scripting/Timers.h"
#include "Scripting/XML.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Corvel3D {
class CElementChunk;
class CFileSystem;
class Context;
}  // namespace Corvel3D

// Publishes the define table to the script hosts.
class CDefineConstants : public Corvel3D::IScriptConstants {
public:
  explicit CDefineConstants(const Corvel3D::CDefineHandlers* pDefines) : m_pDefines(pDefines) {}

  size_t GetConstantCount() const override;
  bool GetConstant(size_t index, const char*& name, bool& bUnsigned, uint32_t& value) const override;

private:
  const Corvel3D::CDefineHandlers* m_pDefines;
};

class CResourceMgr;

// The scripting layer, define table and garbage collection as native modules reach them.
class CResourceModuleHost : public Corvel3D::CModuleHost {
public:
  explicit CResourceModuleHost(CResourceMgr& manager) : m_Manager(manager) {}

  Corvel3D::CScripting* GetScripting() override;
  Corvel3D::ReflectedNamespace* GetGlobalNamespace() override;
  Corvel3D::ReflectedNamespace* GetModuleNamespace() override;
  Corvel3D::CDefineHandlers* GetDefineHandlers() override;
  Corvel3D::ReflectedClass* GetFunctionClass() override;
  void CollectGarbage() override;

private:
  CResourceMgr& m_Manager;
};

// A native module that registered.
struct tLoadedModule {
  Corvel3D::ReflectedNamespace* m_pNamespace = nullptr;  // made for MODULE_NAME, or null
  void* m_pLibrary = nullptr;                            // handle from dlopen
  void* m_pValue = nullptr;                              // what RegisterModule returned
};

// Closes the libraries of the loaded modules when it goes. It is the first member of the
// resource manager, so that it goes last: script objects that carry a module's destruction
// callback may only die with the script engines, and the module's code must still be there.
class CModuleLibraries {
public:
  CModuleLibraries() = default;
  ~CModuleLibraries();
  CModuleLibraries(const CModuleLibraries&) = delete;
  CModuleLibraries& operator=(const CModuleLibraries&) = delete;

  void Add(void* pLibrary) { m_Libraries.push_back(pLibrary); }

private:
  std::vector<void*> m_Libraries;  // load order
};

class CResourceMgr {
public:
  // Uses the given command table, or a table of its own when there is none.
  explicit CResourceMgr(Corvel3D::Context* pContext, CCommandHandlers* pCommandHandlers = nullptr);
  virtual ~CResourceMgr();
  CResourceMgr(const CResourceMgr&) = delete;
  CResourceMgr& operator=(const CResourceMgr&) = delete;

  virtual Corvel3D::Strong<CResource> NewResource(std::string_view name);
  // Tells clients whether the resource runs (nothing here).
  virtual void RefreshResourceState(CResource* pResource);
  // Removes what the resource's scripts left outside the services: elements, network handlers.
  virtual void RemoveThingsAssociatedWithResource(CResource* pResource);
  // Loads a map element tree for the resource; false when it cannot.
  virtual bool LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource);

  static uint32_t HashName(std::string_view name);
  CResource* FindResourceByName(std::string_view name) const;
  void EnsureLoadedResource(std::string_view name, std::string_view directoryPath, std::string_view archivePath,
                            bool bLog);
  // Scans "/resources" and reloads every meta file.
  void RefreshResources(bool bLog);
  // Why the last scan dropped a resource of that name (the meta file's error), or null.
  const std::string* GetScanFailure(std::string_view name) const;
  // Stops and forgets every resource.
  void ClearAllResources();
  // Registry order.
  const std::vector<Corvel3D::Strong<CResource>>& GetResources() const { return m_Resources; }

  // Garbage collection in every script engine.
  void CollectGarbage();
  // Stops every resource the script watchdog caught running too long or over
  // the memory limit. Called between frames, never from inside a script.
  void StopContainedResources();

  // The resource script API (functions, the class "Resource").
  void RegisterFunctions(Corvel3D::CScripting* pScripting);

  // What native modules register through.
  Corvel3D::CModuleHost& GetModuleHost() { return m_ModuleHost; }
  // Keeps a module that registered; at destruction its UnregisterModule runs (load order).
  void AddModule(const tLoadedModule& module);
  const std::vector<tLoadedModule>& GetModules() const { return m_Modules; }

  // How a client object (CNetMachine) is handed to scripts; until set, scripts get null.
  void SetClientObjectGetter(std::function<Corvel3D::CBaseObject*(CNetMachine*)> getter);

  // The context given at construction, else the process context.
  Corvel3D::Context* GetContext() const { return m_pContext != nullptr ? m_pContext : Corvel3D::GetContext(); }
  Corvel3D::CFileSystem* GetFileSystem() const;
  Corvel3D::CScripting& GetScripting() { return m_Scripting; }
  CEventHandlers& GetEventHandlers() { return m_EventHandlers; }
  CCommandHandlers& GetCommandHandlers() { return *m_pCommandHandlers; }
  Corvel3D::CDefineHandlers& GetDefines() { return m_Defines; }
  CTimerHandlers& GetTimers() { return m_Timers; }
  CKeyBinds& GetKeyBinds() { return m_KeyBinds; }
  CXmlInterface& GetXml() { return m_Xml; }
  bool IsServerSide() const { return m_bServerSide; }

  Corvel3D::ReflectedClass* m_pResourceClass = nullptr;
  CEventType* m_pOnResourceStart = nullptr;
  CEventType* m_pOnResourceStop = nullptr;

protected:
  void SetServerSide(bool bServerSide);
  // Forgets the resource: stops it when it runs, releases what it owns, erases it.
  void EraseResource(CResource* pResource);

  Corvel3D::Context* m_pContext;
  CModuleLibraries m_ModuleLibraries;
  // The engines go last: every service below may hold script functions.
  Corvel3D::CScripting m_Scripting;
  CEventHandlers m_EventHandlers;
  std::unique_ptr<CCommandHandlers> m_pOwnCommandHandlers;
  CCommandHandlers* m_pCommandHandlers;
  CScriptCommands m_ScriptCommands;
  Corvel3D::CDefineHandlers m_Defines;
  CDefineConstants m_Constants;
  CTimerHandlers m_Timers;
  CKeyBinds m_KeyBinds;
  CXmlInterface m_Xml;
  // Goes first: wrappers that modules keep see the services as gone from then on.
  CResourceModuleHost m_ModuleHost;
  bool m_bServerSide = false;

private:
  void RegisterGenericFunctions();
  void DefineConstants();
  void CreateResourceEvents();
  void ScanDirectory(const std::string& path, std::unordered_set<uint32_t>& found);
  void UnregisterModules();

  std::vector<Corvel3D::Strong<CResource>> m_Resources;
  std::unordered_map<uint32_t, std::string> m_ScanFailures;  // by name hash
  std::unordered_map<uint32_t, CResource*> m_ByHash;
  std::vector<tLoadedModule> m_Modules;  // load order
  bool m_bLogScan = false;
};

// Adds the network handlers a resource registers: they go when the resource stops.
class CNetGameResourceMgr : public CResourceMgr {
public:
  explicit CNetGameResourceMgr(Corvel3D::Context* pContext, CCommandHandlers* pCommandHandlers = nullptr);
  ~CNetGameResourceMgr() override;

  void RemoveThingsAssociatedWithResource(CResource* pResource) override;

  Corvel3D::CNetworkHandlers& GetNetworkHandlers() { return m_NetworkHandlers; }

private:
  Corvel3D::CNetworkHandlers m_NetworkHandlers;
};

// What the resource manager needs of the game server.
class IResourceServerLink {
public:
  virtual ~IResourceServerLink() = default;
  // Sends a message (reliable, channel 9) to every connected client.
  virtual void SendToAllClients(uint32_t uiMessageId, const void* pBody, size_t length) = 0;
  // Destroys every element the resource created.
  virtual void DestroyResourceElements(CResource* pResource) = 0;
  // Loads a map of the resource.
  virtual bool LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource) = 0;
};

class CServerResourceMgr : public CNetGameResourceMgr {
public:
  static constexpr uint32_t PACKET_RESOURCE_START = 8;
  static constexpr uint32_t PACKET_RESOURCE_STOP = 9;

  explicit CServerResourceMgr(Corvel3D::Context* pContext, CCommandHandlers* pCommandHandlers = nullptr,
                              IResourceServerLink* pServerLink = nullptr);
  ~CServerResourceMgr() override;

  void RefreshResourceState(CResource* pResource) override;
  void RemoveThingsAssociatedWithResource(CResource* pResource) override;
  bool LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource) override;

  // The body of the resource list a client asks for: the number of running resources,
  // then the client description of each, in registry order.
  bool WriteResourceList(Corvel3D::Stream* pStream) const;

  void SetServerLink(IResourceServerLink* pServerLink) { m_pServerLink = pServerLink; }
  IResourceServerLink* GetServerLink() const { return m_pServerLink; }

private:
  IResourceServerLink* m_pServerLink;
};
