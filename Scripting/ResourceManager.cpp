#include "Scripting/ResourceManager.h"

#include "Engine/CorvelCRC32.h"
#include "Scripting/ResourceLog.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelMathScript.h"
#include "Engine/CorvelTar.h"
#include "Engine/Streams/ScriptStream.h"

#include <algorithm>
#include <strings.h>

using namespace Corvel3D;

// ---- define table ----

size_t CDefineConstants::GetConstantCount() const { return m_pDefines->GetCount(); }

bool CDefineConstants::GetConstant(size_t index, const char*& name, bool& bUnsigned, uint32_t& value) const {
  const std::vector<tDefine>& defines = m_pDefines->GetDefines();
  if (index >= defines.size())
    return false;
  name = defines[index].m_Name.c_str();
  bUnsigned = defines[index].m_Kind == DEFINE_UNSIGNED;
  value = defines[index].m_Value;
  return true;
}

// ---- construction ----

CResourceMgr::CResourceMgr(Context* pContext, CCommandHandlers* pCommandHandlers)
    : m_pContext(pContext),
      m_pOwnCommandHandlers(pCommandHandlers == nullptr ? std::make_unique<CCommandHandlers>() : nullptr),
      m_pCommandHandlers(pCommandHandlers != nullptr ? pCommandHandlers : m_pOwnCommandHandlers.get()),
      m_ScriptCommands(m_pCommandHandlers), m_Constants(&m_Defines), m_ModuleHost(*this) {
  ReflectedNamespace* pGlobal = m_Scripting.GetGlobal();
  RegisterGenericFunctions();
  Reflection::RegisterFunctions(&m_Scripting, m_Scripting.GetReflectionNamespace());
  RegisterStreamClasses(pGlobal);
  RegisterMathClasses(pGlobal);
  m_EventHandlers.RegisterFunctions(&m_Scripting, pGlobal);
  m_ScriptCommands.RegisterFunctions(&m_Scripting, pGlobal);
  m_Timers.RegisterFunctions(&m_Scripting, pGlobal);
  m_KeyBinds.RegisterFunctions(&m_Scripting, pGlobal);
  m_Xml.RegisterFunctions(&m_Scripting, pGlobal);
  DefineConstants();
  m_Scripting.m_pConstants = &m_Constants;
  RegisterFunctions(&m_Scripting);
  CreateResourceEvents();
  // os.exit and the like end the server the way the console's "quit" does.
  m_Scripting.m_ShutdownRequest = [this]() {
    ResourceLog(LOGTYPE_INFO, "Script requested server shutdown!");
    return m_pCommandHandlers->Trigger("quit", std::nullopt, nullptr, true);
  };
}

CResourceMgr::~CResourceMgr() {
  ClearAllResources();
  // Services holding script functions go before the engines (member order does the rest).
  m_KeyBinds.RemoveHandlers(nullptr);
  m_Timers.RemoveTimers(nullptr);
  UnregisterModules();
}

void CResourceMgr::CreateResourceEvents() {
  m_pOnResourceStart = m_EventHandlers.CreateEventType("OnResourceStart", "Called when a resource starts", 1, false);
  if (m_pOnResourceStart != nullptr) {
    m_pOnResourceStart->m_ArgumentNames = "resource";
    m_pOnResourceStart->m_bCancellable = true;
    m_pOnResourceStart->m_iSourceArgument = 0;
  }
  m_pOnResourceStop = m_EventHandlers.CreateEventType("OnResourceStop", "Called when a resource stops", 2, false);
  if (m_pOnResourceStop != nullptr) {
    m_pOnResourceStop->m_ArgumentNames = "resource, restarting";
    m_pOnResourceStop->m_bCancellable = true;
    m_pOnResourceStop->m_iSourceArgument = 0;
  }
}

void CResourceMgr::SetServerSide(bool bServerSide) {
  m_bServerSide = bServerSide;
  m_pCommandHandlers->SetServerSide(bServerSide);
  m_KeyBinds.SetServerSide(bServerSide);
}

void CResourceMgr::SetClientObjectGetter(std::function<CBaseObject*(CNetMachine*)> getter) {
  m_ScriptCommands.SetClientObjectGetter(getter);
  m_KeyBinds.SetClientObjectGetter(std::move(getter));
}

CFileSystem* CResourceMgr::GetFileSystem() const {
  Context* pContext = GetContext();
  return pContext != nullptr ? pContext->GetFileSystem() : nullptr;
}

void CResourceMgr::CollectGarbage() { m_Scripting.CollectGarbage(); }

void CResourceMgr::StopContainedResources() {
  CScriptWatchdog& watchdog = m_Scripting.GetWatchdog();
  if (!watchdog.HasContained() || watchdog.GetDepth() > 0)
    return;
  for (const CScriptWatchdog::tContained& entry : watchdog.TakeContained()) {
    auto* pResource = dynamic_cast<CResource*>(entry.m_pResource.Get());
    if (pResource == nullptr || !pResource->IsRunning())
      continue;  // a start that failed this way has stopped it already
    if (entry.m_Reason == CScriptWatchdog::eReason::OUT_OF_MEMORY)
      ResourceLog(LOGTYPE_ERROR, "Resource %s exceeded the script memory limit of %zu MiB and is stopped",
                  entry.m_Name.c_str(), m_Scripting.GetMemoryLimit() >> 20);
    else
      ResourceLog(LOGTYPE_ERROR, "Resource %s ran longer than %u ms and is stopped", entry.m_Name.c_str(),
                  watchdog.GetTimeout());
    pResource->Stop(false, false);
  }
  // What the stopped resources held is garbage now; an engine at its limit needs it back.
  m_Scripting.CollectGarbage();
}

// ---- virtual operations ----

Strong<CResource> CResourceMgr::NewResource(std::string_view name) { return MakeStrong<CResource>(this, name); }

void CResourceMgr::RefreshResourceState(CResource*) {}

void CResourceMgr::RemoveThingsAssociatedWithResource(CResource*) {}

bool CResourceMgr::LoadMap(CElementChunk&, CResource*) { return false; }

// ---- registry ----

uint32_t CResourceMgr::HashName(std::string_view name) { return CRC32Hash::GetHash(name, true); }

CResource* CResourceMgr::FindResourceByName(std::string_view name) const {
  const auto it = m_ByHash.find(HashName(name));
  return it != m_ByHash.end() ? it->second : nullptr;
}

void CResourceMgr::EnsureLoadedResource(std::string_view name, std::string_view directoryPath,
                                        std::string_view archivePath, bool bLog) {
  CResource* pResource = FindResourceByName(name);
  if (pResource == nullptr) {
    Strong<CResource> pNew = NewResource(name);
    if (!pNew)
      return;
    pResource = pNew;
    m_ByHash.emplace(HashName(name), pResource);
    m_Resources.push_back(std::move(pNew));
    if (bLog)
      ResourceLog(LOGTYPE_INFO, "Found new resource %.*s", static_cast<int>(name.size()), name.data());
  }
  pResource->m_DirectoryPath.assign(directoryPath);
  pResource->m_ArchivePath.assign(archivePath);
}

void CResourceMgr::EraseResource(CResource* pResource) {
  Strong<CResource> pHold = pResource;
  const auto it =
      std::find_if(m_Resources.begin(), m_Resources.end(), [pResource](const auto& p) { return p.Get() == pResource; });
  if (it == m_Resources.end())
    return;
  if (pResource->IsRunning())
    pResource->Stop(false);
  // The stop may have run scripts that changed the registry.
  const auto found =
      std::find_if(m_Resources.begin(), m_Resources.end(), [pResource](const auto& p) { return p.Get() == pResource; });
  if (found != m_Resources.end())
    m_Resources.erase(found);
  const auto byHash = m_ByHash.find(HashName(pResource->GetName()));
  if (byHash != m_ByHash.end() && byHash->second == pResource)
    m_ByHash.erase(byHash);
  pResource->Detach();
}

void CResourceMgr::ScanDirectory(const std::string& path, std::unordered_set<uint32_t>& found) {
  CFileSystem* pFileSystem = GetFileSystem();
  if (pFileSystem == nullptr)
    return;
  struct tEntry {
    std::string m_Name;
    bool m_bFile;
    bool m_bDirectory;
  };
  // Entries are collected first: a nested enumeration inside the callback is not needed.
  std::vector<tEntry> entries;
  pFileSystem->Enumerate(path.c_str(), [&entries](const CFileMgr::tDirectoryEntry& entry) {
    entries.push_back({entry.m_pszName, entry.m_bIsFile, entry.m_bIsDirectory});
    return true;
  });
  for (const tEntry& entry : entries) {
    const std::string& name = entry.m_Name;
    if (name.empty() || name.front() == '.')
      continue;
    if (entry.m_bDirectory) {
      if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        ScanDirectory(path + "/" + name, found);
      else {
        EnsureLoadedResource(name, path + "/" + name, "", m_bLogScan);
        found.insert(HashName(name));
      }
      continue;
    }
    if (!entry.m_bFile)
      continue;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || strcasecmp(name.c_str() + dot + 1, "tar") != 0)
      continue;
    const std::string resourceName = name.substr(0, dot);
    EnsureLoadedResource(resourceName, "", path + "/" + name, m_bLogScan);
    found.insert(HashName(resourceName));
  }
}

const std::string* CResourceMgr::GetScanFailure(std::string_view name) const {
  const auto it = m_ScanFailures.find(HashName(name));
  return it != m_ScanFailures.end() ? &it->second : nullptr;
}

void CResourceMgr::RefreshResources(bool bLog) {
  ResourceLog(LOGTYPE_INFO, "Scanning resources...");
  for (const Strong<CResource>& pResource : m_Resources) {
    pResource->m_DirectoryPath.clear();
    pResource->m_ArchivePath.clear();
    pResource->m_pArchive.reset();
  }

  std::unordered_set<uint32_t> found;
  m_bLogScan = bLog;
  ScanDirectory("/resources", found);

  const std::vector<Strong<CResource>> known = m_Resources;
  for (const Strong<CResource>& pResource : known) {
    if (found.contains(HashName(pResource->GetName())))
      continue;
    if (bLog)
      ResourceLog(LOGTYPE_INFO, "Removing resource %s", pResource->GetName().c_str());
    EraseResource(pResource);
  }

  ResourceLog(LOGTYPE_INFO, "Loading resources...");
  const std::vector<Strong<CResource>> loading = m_Resources;
  m_ScanFailures.clear();
  for (const Strong<CResource>& pResource : loading) {
    CResourceLogCapture capture;
    if (pResource->GetManager() != this || pResource->LoadMeta(m_bServerSide))
      continue;
    m_ScanFailures[HashName(pResource->GetName())] = capture.GetLast();
    ResourceLog(LOGTYPE_WARN, "Failed to load resource %s!", pResource->GetName().c_str());
    EraseResource(pResource);
  }
  ResourceLog(LOGTYPE_INFO, "%d resources in the resource cache", static_cast<int>(m_Resources.size()));
}

void CResourceMgr::ClearAllResources() {
  if (m_Resources.empty())
    return;
  const std::vector<Strong<CResource>> resources = m_Resources;
  for (const Strong<CResource>& pResource : resources)
    if (pResource->IsRunning())
      pResource->Stop(false);
  for (const Strong<CResource>& pResource : resources)
    EraseResource(pResource);
  m_Resources.clear();
  m_ByHash.clear();
  CollectGarbage();
}

// ---- network game layer ----

CNetGameResourceMgr::CNetGameResourceMgr(Context* pContext, CCommandHandlers* pCommandHandlers)
    : CResourceMgr(pContext, pCommandHandlers), m_NetworkHandlers(true, this) {}

CNetGameResourceMgr::~CNetGameResourceMgr() {
  // While the handler table still exists.
  ClearAllResources();
  m_NetworkHandlers.Clear();
}

void CNetGameResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource) {
  m_NetworkHandlers.RemoveResourceHandlers(pResource);
}

// ---- server layer ----

CServerResourceMgr::CServerResourceMgr(Context* pContext, CCommandHandlers* pCommandHandlers,
                                       IResourceServerLink* pServerLink)
    : CNetGameResourceMgr(pContext, pCommandHandlers), m_pServerLink(pServerLink) {
  SetServerSide(true);
}

CServerResourceMgr::~CServerResourceMgr() {
  // While this layer still exists, so that clients hear of every resource that goes.
  ClearAllResources();
}

void CServerResourceMgr::RefreshResourceState(CResource* pResource) {
  if (m_pServerLink == nullptr || pResource == nullptr)
    return;
  CUnlimitedStream body;
  CBinaryWriter writer(&body);
  uint32_t uiId = PACKET_RESOURCE_STOP;
  if (pResource->IsRunning()) {
    uiId = PACKET_RESOURCE_START;
    writer.WriteUInt32(1);
    pResource->WriteClientInfo(&body);
  } else
    writer.WriteUInt32(HashName(pResource->GetName()));
  m_pServerLink->SendToAllClients(uiId, body.GetData(), body.GetSize());
}

void CServerResourceMgr::RemoveThingsAssociatedWithResource(CResource* pResource) {
  if (m_pServerLink != nullptr)
    m_pServerLink->DestroyResourceElements(pResource);
  CNetGameResourceMgr::RemoveThingsAssociatedWithResource(pResource);
}

bool CServerResourceMgr::LoadMap(CElementChunk& tree, CResource* pResource) {
  return m_pServerLink != nullptr && m_pServerLink->LoadMap(tree, pResource);
}

bool CServerResourceMgr::WriteResourceList(Stream* pStream) const {
  CBinaryWriter writer(pStream);
  uint32_t uiRunning = 0;
  for (const Strong<CResource>& pResource : GetResources())
    uiRunning += pResource->IsRunning() ? 1 : 0;
  bool bOk = writer.WriteUInt32(uiRunning);
  for (const Strong<CResource>& pResource : GetResources())
    if (pResource->IsRunning())
      bOk = pResource->WriteClientInfo(pStream) && bOk;
  return bOk;
}
