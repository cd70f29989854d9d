#include "Scripting/Resource.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHBF.h"
#include "Engine/CorvelHash.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelTar.h"
#include "Scripting/CScripting.h"
#include "Scripting/MetaNames.h"
#include "Scripting/ResourceLog.h"
#include "Scripting/ResourceManager.h"

#include <cstring>
#include <strings.h>

using namespace Corvel3D;

namespace {
constexpr size_t COPY_BLOCK_SIZE = 1048576;

bool EqualsNoCase(const char* pszText, const char* pszWord) { return strcasecmp(pszText, pszWord) == 0; }

bool HasParentReference(std::string_view path) { return path.find("..") != std::string_view::npos; }

bool IsAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Every element of that name (any letter case) among the root's children, in order.
template <class Visitor>
bool ForEachElement(const CElementChunk& root, const char* pszName, Visitor visit) {
  size_t start = 0;
  while (const CChunk* pChunk = root.FindChunk(CHUNK_ELEMENT, start, pszName)) {
    start = pChunk->GetIndex() + 1;
    if (!visit(*static_cast<const CElementChunk*>(pChunk)))
      return false;
  }
  return true;
}

// The attribute's text, or an empty view when absent.
const char* Attribute(const CElementChunk& element, const char* pszName) { return element.Attribute(pszName); }
}  // namespace

CResource* GetCallingResource(const CNativeState* pState) {
  return pState != nullptr ? dynamic_cast<CResource*>(pState->m_pResource) : nullptr;
}

bool CResourceExport::Call(const CArgumentArray& args, CReturnValue* result) {
  CResource* pResource = m_pResource.Get();
  if (pResource == nullptr || !pResource->HasEnvironments() || !m_pFunction) {
    SetError("%s", "the resource of this export is not running");
    return false;
  }
  return m_pFunction->Call(args, result);
}

CResource::CResource(CResourceMgr* pManager, std::string_view name)
    : m_pManager(pManager), m_Name(name), m_pExports(Strong<CArgumentMap>::Adopt(new CArgumentMap())) {
  if (pManager != nullptr)
    SetReflectedClass(pManager->m_pResourceClass);
}

CResource::~CResource() {
  if (m_pManager != nullptr)
    Detach();
  DestroyEnvironments();
}

void CResource::Detach() {
  ClearScripts();
  m_ClientFiles.clear();
  m_Dependencies.clear();
  if (CResourceMgr* pManager = m_pManager) {
    pManager->GetEventHandlers().RemoveHandlersWithSource(this, nullptr);
    pManager->RefreshResourceState(this);
    RemoveOwnedThings();
  }
  DestroyEnvironments();
  m_pArchive.reset();
  m_pExports->Clear();
  m_bRunning = false;
  m_pManager = nullptr;
}

void CResource::ClearScripts() {
  m_ServerScripts.clear();
  m_ClientScripts.clear();
}

// ---- files ----

std::string CResource::JoinPath(std::string_view path) const {
  if (m_DirectoryPath.empty())
    return std::string(path);
  std::string joined = m_DirectoryPath;
  if (joined.back() != '/' && joined.back() != '\\')
    joined.push_back('/');
  joined.append(path);
  return joined;
}

bool CResource::LoadFileSystem() {
  if (m_pArchive != nullptr)
    return true;
  if (!m_DirectoryPath.empty())
    return true;
  if (m_ArchivePath.empty() || m_pManager == nullptr || m_pManager->GetFileSystem() == nullptr)
    return false;
  Strong<Stream> pStream = m_pManager->GetFileSystem()->Open(m_ArchivePath.c_str(), false);
  if (!pStream)
    return false;
  auto pArchive = std::make_unique<CTARArchive>();
  if (!pArchive->Read(pStream))
    return false;
  m_pArchive = std::move(pArchive);
  return true;
}

Strong<Stream> CResource::OpenFile(std::string_view path, bool bWrite) {
  if (!LoadFileSystem() || HasParentReference(path))
    return nullptr;
  CFileSystem* pFileSystem = m_pManager->GetFileSystem();
  if (pFileSystem == nullptr)
    return nullptr;
  const std::string text(path);
  if (IsAbsolute(path))
    return bWrite ? nullptr : pFileSystem->Open(text.c_str(), false);
  if (bWrite) {
    // An archive is read-only, and with no directory of its own the path would land
    // outside the resource.
    if (IsArchive())
      return nullptr;
    return pFileSystem->Open(JoinPath(path).c_str(), true);
  }
  if (m_pArchive != nullptr)
    if (Strong<Stream> pStream = m_pArchive->Open(("/" + text).c_str(), false))
      return pStream;
  return pFileSystem->Open(JoinPath(path).c_str(), false);
}

Strong<Stream> CResource::CreateFile(std::string_view path) {
  if (!LoadFileSystem() || HasParentReference(path) || IsAbsolute(path) || IsArchive())
    return nullptr;
  CFileSystem* pFileSystem = m_pManager->GetFileSystem();
  return pFileSystem != nullptr ? pFileSystem->Create(JoinPath(path).c_str()) : nullptr;
}

bool CResource::FileExists(std::string_view path, bool bFiles, bool bDirectories) {
  if (!LoadFileSystem() || HasParentReference(path))
    return false;
  CFileSystem* pFileSystem = m_pManager->GetFileSystem();
  if (pFileSystem == nullptr)
    return false;
  const std::string text(path);
  if (IsAbsolute(path))
    return pFileSystem->Exists(text.c_str(), bFiles, bDirectories);
  if (m_pArchive != nullptr && m_pArchive->Exists(("/" + text).c_str(), bFiles, bDirectories))
    return true;
  return pFileSystem->Exists(JoinPath(path).c_str(), bFiles, bDirectories);
}

// ---- meta file ----

bool CResource::ReadEntry(const char* pszSource, int32_t iKind, std::vector<tResourceScript>& list) {
  Strong<Stream> pStream = OpenFile(pszSource, false);
  if (!pStream) {
    ResourceLog(LOGTYPE_ERROR,
                iKind == RESOURCE_SCRIPT_MAP ? "unable to load map %s in resource %s!"
                                             : "unable to load script %s in resource %s!",
                pszSource, m_Name.c_str());
    return false;
  }
  tResourceScript& entry = list.emplace_back();
  entry.m_iKind = iKind;
  entry.m_Path = IsArchive() ? std::string(pszSource) : JoinPath(pszSource);
  entry.m_Size = pStream->GetLength();
  CBinaryReader reader(pStream);
  if (!reader.Read(static_cast<size_t>(entry.m_Size), entry.m_Content)) {
    ResourceLog(LOGTYPE_ERROR, "unable to read script %s in resource %s!", pszSource, m_Name.c_str());
    return false;
  }
  return true;
}

bool CResource::AddClientFile(const char* pszSource, Stream* pStream) {
  tResourceClientFile& file = m_ClientFiles.emplace_back();
  file.m_Name.assign(pszSource, strnlen(pszSource, tResourceClientFile::MAX_NAME));
  file.m_DownloadName = CSHA256::HashLowerCase(file.m_Name);
  file.m_uiSize = static_cast<uint32_t>(pStream->GetLength());
  file.m_uiCRC = CRC32Hash::GetHash(pStream);
  return true;
}

void CResource::CopyClientFiles() {
  CFileSystem* pFileSystem = m_pManager->GetFileSystem();
  if (pFileSystem == nullptr)
    return;
  static std::vector<uint8_t> s_Buffer(COPY_BLOCK_SIZE);
  for (const tResourceClientFile& file : m_ClientFiles) {
    Strong<Stream> pSource = OpenFile(file.m_Name, false);
    if (!pSource)
      continue;
    const std::string target = "/htdocs/resources/" + m_Name + "/" + file.m_DownloadName;
    Strong<Stream> pTarget = pFileSystem->Create(target.c_str());
    if (!pTarget)
      continue;
    while (size_t count = pSource->Read(s_Buffer.data(), s_Buffer.size()))
      if (pTarget->Write(s_Buffer.data(), count) != count)
        break;
  }
}

bool CResource::LoadMeta(bool bServerSide) {
  if (m_pManager == nullptr)
    return false;
  Strong<Stream> pMetaStream = OpenFile("meta.xml", false);
  if (!pMetaStream) {
    ResourceLog(LOGTYPE_ERROR, "unable to load meta.xml in resource %s!", m_Name.c_str());
    return false;
  }
  std::unique_ptr<CElementChunk> pMeta = CElementChunk::Load(pMetaStream);
  if (pMeta == nullptr) {
    ResourceLog(LOGTYPE_ERROR, "unable to load meta.xml in resource %s!", m_Name.c_str());
    return false;
  }
  const CElementChunk& root = *pMeta;
  WarnAboutUnknownMetaNames(root, m_Name);

  m_Dependencies.clear();
  const bool bDependencies = ForEachElement(root, "dependency", [&](const CElementChunk& element) {
    const char* pszSource = Attribute(element, "src");
    CResource* pDependency = pszSource != nullptr ? m_pManager->FindResourceByName(pszSource) : nullptr;
    if (pDependency == nullptr) {
      ResourceLog(LOGTYPE_WARN, "Unable to find dependency %s for resource %s!", pszSource != nullptr ? pszSource : "",
                  m_Name.c_str());
      return false;
    }
    m_Dependencies.emplace_back(pDependency);
    return true;
  });
  if (!bDependencies)
    return false;

  ClearScripts();
  m_ClientFiles.clear();

  // The list an entry of the given type attribute belongs to, or null (error logged).
  auto ListFor = [&](const char* pszType) -> std::vector<tResourceScript>* {
    if (EqualsNoCase(pszType, "server"))
      return &m_ServerScripts;
    if (EqualsNoCase(pszType, "client"))
      return &m_ClientScripts;
    ResourceLog(LOGTYPE_ERROR, "invalid type in resource %s!", m_Name.c_str());
    return nullptr;
  };

  const bool bMaps = ForEachElement(root, "map", [&](const CElementChunk& element) {
    const char* pszSource = Attribute(element, "src");
    if (pszSource == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "src attribute missing on map element in resource %s!", m_Name.c_str());
      return false;
    }
    const char* pszType = Attribute(element, "type");
    if (pszType == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "type attribute missing on map element in resource %s!", m_Name.c_str());
      return false;
    }
    std::vector<tResourceScript>* pList = ListFor(pszType);
    return pList != nullptr && ReadEntry(pszSource, RESOURCE_SCRIPT_MAP, *pList);
  });
  if (!bMaps)
    return false;

  const bool bScripts = ForEachElement(root, "script", [&](const CElementChunk& element) {
    const char* pszSource = Attribute(element, "src");
    if (pszSource == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "src attribute missing on script element in resource %s!", m_Name.c_str());
      return false;
    }
    const char* pszType = Attribute(element, "type");
    if (pszType == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "type attribute missing on script element in resource %s!", m_Name.c_str());
      return false;
    }
    const char* pszLanguage = Attribute(element, "language");
    if (pszLanguage == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "language attribute missing on script element in resource %s!", m_Name.c_str());
      return false;
    }
    std::vector<tResourceScript>* pList = ListFor(pszType);
    if (pList == nullptr)
      return false;
    int32_t iKind = RESOURCE_SCRIPT_UNKNOWN;
    if (EqualsNoCase(pszLanguage, "lua"))
      iKind = RESOURCE_SCRIPT_LUA;
    else if (EqualsNoCase(pszLanguage, "squirrel"))
      iKind = RESOURCE_SCRIPT_SQUIRREL;
    else if (EqualsNoCase(pszLanguage, "javascript"))
      iKind = RESOURCE_SCRIPT_JAVASCRIPT;
    else
      WarnAboutUnknownLanguage(pszLanguage, pszSource, m_Name);
    return ReadEntry(pszSource, iKind, *pList);
  });
  if (!bScripts)
    return false;

  const bool bFiles = ForEachElement(root, "file", [&](const CElementChunk& element) {
    const char* pszSource = Attribute(element, "src");
    const char* pszType = Attribute(element, "type");
    if (pszSource == nullptr || pszType == nullptr) {
      ResourceLog(LOGTYPE_ERROR, "src or type attribute missing on file element in resource %s!", m_Name.c_str());
      return false;
    }
    Strong<Stream> pStream = OpenFile(pszSource, false);
    if (!pStream) {
      ResourceLog(LOGTYPE_ERROR, "unable to load file %s in resource %s!", pszSource, m_Name.c_str());
      return false;
    }
    if (!EqualsNoCase(pszType, "client")) {
      ResourceLog(LOGTYPE_ERROR, "invalid type in resource %s!", m_Name.c_str());
      return false;
    }
    return AddClientFile(pszSource, pStream);
  });
  if (!bFiles)
    return false;

  if (bServerSide)
    CopyClientFiles();
  return true;
}

// ---- lifecycle ----

void CResource::CreateEnvironments() {
  CScripting& scripting = m_pManager->GetScripting();
  CScriptEnvironment** rgpSlots[] = {&m_pLuaEnvironment, &m_pJSEnvironment, &m_pSquirrelEnvironment};
  const char* rgpszEngines[] = {"Lua", "SpiderMonkey", "Squirrel"};
  for (size_t i = 0; i < 3; ++i) {
    CScriptingVM* pVM = scripting.GetVM(rgpszEngines[i]);
    if (pVM == nullptr)
      continue;
    CScriptEnvironment* pEnvironment = pVM->CreateEnvironment(m_Name.c_str());
    if (pEnvironment != nullptr) {
      pEnvironment->m_pResource = this;
      pEnvironment->m_Name = m_Name.c_str();
    }
    *rgpSlots[i] = pEnvironment;
  }
  m_bHasEnvironments = true;
}

void CResource::DestroyEnvironments() {
  for (CScriptEnvironment** ppEnvironment : {&m_pLuaEnvironment, &m_pJSEnvironment, &m_pSquirrelEnvironment}) {
    CScriptEnvironment* pEnvironment = std::exchange(*ppEnvironment, nullptr);
    if (pEnvironment == nullptr)
      continue;
    // Functions of the environment may outlive it; they no longer speak for this resource.
    pEnvironment->m_pResource = nullptr;
    pEnvironment->Destroy();
  }
  m_bHasEnvironments = false;
}

bool CResource::RunScript(const tResourceScript& script) {
  Strong<Stream> pStream = MakeStrong<CMemoryStream>(script.m_Content.data(), script.m_Content.size());
  CScriptEnvironment* pEnvironment = nullptr;
  switch (script.m_iKind) {
    case RESOURCE_SCRIPT_LUA: pEnvironment = m_pLuaEnvironment; break;
    case RESOURCE_SCRIPT_SQUIRREL: pEnvironment = m_pSquirrelEnvironment; break;
    case RESOURCE_SCRIPT_JAVASCRIPT: pEnvironment = m_pJSEnvironment; break;
    case RESOURCE_SCRIPT_MAP: {
      std::unique_ptr<CElementChunk> pTree = CElementChunk::Load(pStream);
      return pTree != nullptr && m_pManager->LoadMap(*pTree, this);
    }
    default:
      ResourceLog(LOGTYPE_ERROR,
                  "START: %s has no known language (lua, javascript or squirrel) in meta.xml of resource %s",
                  script.m_Path.c_str(), m_Name.c_str());
      return false;
  }
  return pEnvironment != nullptr && pEnvironment->DoFile(pStream, script.m_Path.c_str());
}

bool CResource::RunServerScripts() {
  // The scripts are copied: a script may refresh the resource list, which reloads the lists.
  const std::vector<tResourceScript> scripts = m_pManager->IsServerSide() ? m_ServerScripts : m_ClientScripts;
  for (const tResourceScript& script : scripts) {
    if (!HasEnvironments() || !RunScript(script))
      return false;
  }
  return true;
}

void CResource::RemoveOwnedThings() {
  CResourceMgr* pManager = m_pManager;
  pManager->RemoveThingsAssociatedWithResource(this);
  pManager->GetEventHandlers().RemoveHandlers(this);
  pManager->GetCommandHandlers().RemoveHandlers(this);
  pManager->GetTimers().RemoveTimers(this);
  pManager->GetKeyBinds().RemoveHandlers(this);
}

bool CResource::Fail() {
  ResourceLog(LOGTYPE_ERROR, "START: Resource %s failed to load!", m_Name.c_str());
  if (HasEnvironments() && !Stop(false)) {
    // A vetoed stop must not leave a half-started resource behind.
    RemoveOwnedThings();
    DestroyEnvironments();
    m_pArchive.reset();
  }
  m_bRunning = false;
  m_bStarting = false;
  return false;
}

bool CResource::Start() {
  ResourceLog(LOGTYPE_INFO, "START: Starting resource %s...", m_Name.c_str());
  if (m_bStarting) {
    ResourceLog(LOGTYPE_WARN, "START: Resource %s already starting!", m_Name.c_str());
    return false;
  }
  if (m_bRunning) {
    ResourceLog(LOGTYPE_WARN, "START: Resource %s already running!", m_Name.c_str());
    return false;
  }
  if (m_pManager == nullptr)
    return false;

  Strong<CResource> pHold = this;
  m_bStarting = true;

  for (size_t i = 0; i < m_Dependencies.size(); ++i) {
    Strong<CResource> pDependency = m_Dependencies[i].Get();
    if (!pDependency || pDependency->IsStarting() || pDependency->IsRunning())
      continue;
    if (!pDependency->Start()) {
      ResourceLog(LOGTYPE_ERROR, "START: Failed to start dependant resources for %s!", m_Name.c_str());
      m_bStarting = false;
      return false;
    }
  }

  CreateEnvironments();
  // Every engine there is must give an environment.
  CScripting& scripting = m_pManager->GetScripting();
  if ((scripting.GetVM("Lua") != nullptr && m_pLuaEnvironment == nullptr) ||
      (scripting.GetVM("SpiderMonkey") != nullptr && m_pJSEnvironment == nullptr) ||
      (scripting.GetVM("Squirrel") != nullptr && m_pSquirrelEnvironment == nullptr))
    return Fail();

  if (!LoadFileSystem() || !RunServerScripts())
    return Fail();

  if (m_pManager->m_pOnResourceStart != nullptr) {
    CArgumentArray arguments(1);
    arguments.AddObject(this);
    bool bPrevented = false;
    m_pManager->m_pOnResourceStart->Trigger(arguments, bPrevented);
    if (bPrevented)
      return Fail();
  }
  // A handler may have stopped the resource again.
  if (m_pManager == nullptr || !HasEnvironments())
    return Fail();

  ResourceLog(LOGTYPE_INFO, "START: Resource %s started.", m_Name.c_str());
  m_bRunning = true;
  m_bStarting = false;
  return true;
}

bool CResource::Stop(bool bRestarting, bool bVetoable) {
  ResourceLog(LOGTYPE_INFO, "STOP: Stopping resource %s...", m_Name.c_str());
  if ((!m_bRunning && !HasEnvironments()) || m_pManager == nullptr) {
    ResourceLog(LOGTYPE_WARN, "STOP: Resource %s already stopped!", m_Name.c_str());
    return false;
  }

  Strong<CResource> pHold = this;
  if (m_pManager->m_pOnResourceStop != nullptr) {
    CArgumentArray arguments(2);
    arguments.AddObject(this);
    arguments.AddBoolean(bRestarting);
    bool bPrevented = false;
    m_pManager->m_pOnResourceStop->Trigger(arguments, bPrevented);
    if (bPrevented && bVetoable) {
      ResourceLog(LOGTYPE_ERROR, "STOP: Resource %s failed to stop!", m_Name.c_str());
      return false;
    }
  }
  if (m_pManager == nullptr || (!m_bRunning && !HasEnvironments()))
    return true;  // a handler stopped it meanwhile

  RemoveOwnedThings();
  DestroyEnvironments();
  m_pArchive.reset();
  m_bRunning = false;
  ResourceLog(LOGTYPE_INFO, "STOP: Resource %s stopped.", m_Name.c_str());
  return true;
}

bool CResource::Restart() {
  ResourceLog(LOGTYPE_INFO, "RESTART: Restarting resource %s...", m_Name.c_str());
  Strong<CResource> pHold = this;
  if (!m_bRunning || !Stop(true))
    return false;
  return Start();
}

// ---- client description ----

bool CResource::WriteClientInfo(Stream* pStream) const {
  CBinaryWriter writer(pStream);
  bool bOk = writer.WriteString(m_Name) && writer.WriteUInt32(static_cast<uint32_t>(m_ClientScripts.size()));
  for (const tResourceScript& script : m_ClientScripts) {
    bOk = bOk && writer.WriteUInt8(static_cast<uint8_t>(script.m_iKind)) && writer.WriteString(script.m_Path) &&
          writer.WriteUInt32(static_cast<uint32_t>(script.m_Content.size())) &&
          (script.m_Content.empty() || writer.Write(script.m_Content.data(), script.m_Content.size()));
  }
  bOk = bOk && writer.WriteUInt32(static_cast<uint32_t>(m_ClientFiles.size()));
  for (const tResourceClientFile& file : m_ClientFiles) {
    bOk = bOk && writer.WriteString(file.m_Name) && writer.WriteString(file.m_DownloadName) &&
          writer.WriteUInt32(file.m_uiSize) && writer.WriteUInt32(file.m_uiCRC);
  }
  return bOk;
}
