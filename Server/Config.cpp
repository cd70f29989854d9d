#include "Server/Config.h"

#include "Server/BaseServer.h"
#include "Server/CommandLine.h"
#include "Server/Startup.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelModuleHost.h"
#include "Engine/CorvelStream.h"
#include "Multiplayer/Games.h"
#include "Scripting/ResourceManager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

using Corvel3D::CElementChunk;
using Corvel3D::GetContext;

namespace {
void ReadText(const CServerConfiguration& config, const char* name, std::string& value) {
  if (const char* text = config.GetText(name))
    value.assign(text, strnlen(text, tServerSettings::MAX_TEXT));
}

template <class T>
void ReadInteger(const CServerConfiguration& config, const char* name, T& value) {
  if (const char* text = config.GetText(name))
    value = static_cast<T>(ParseLooseInteger(text));  // port-like values keep the low 16 bits
}

// A port key: a whole number from 1 to 65535, or absent. Anything else is refused
// (start-up stops) instead of landing on some other port.
bool ReadPort(const CServerConfiguration& config, const char* name, std::uint16_t& value) {
  const char* text = config.GetText(name);
  if (text == nullptr)
    return true;
  int port = 0;
  if (!ParseWholeNumber(text, MIN_PORT, MAX_PORT, port)) {
    GetContext()->LogError(
        "The %s should be a number from 1 to 65535, not \"%s\"!", name,
        Corvel3D::EscapeLogText(std::string_view(text).substr(0, tServerSettings::MAX_TEXT)).c_str());
    return false;
  }
  value = static_cast<std::uint16_t>(port);
  return true;
}

// A whole number in [minimum, maximum], or absent; anything else stops start-up.
bool ReadLimit(const CServerConfiguration& config, const char* name, int minimum, int maximum, unsigned& value) {
  const char* text = config.GetText(name);
  if (text == nullptr)
    return true;
  int number = 0;
  if (!ParseWholeNumber(text, minimum, maximum, number)) {
    GetContext()->LogError("The %s should be a number from %d to %d!", name, minimum, maximum);
    return false;
  }
  value = static_cast<unsigned>(number);
  return true;
}

// The limits on query replies (see QueryLimiter.h).
bool ReadQueryLimits(const CServerConfiguration& config, Corvel3D::tQueryLimits& limits) {
  return ReadLimit(config, "queryburst", 0, 1000, limits.m_uiBurst) &&
         ReadLimit(config, "queryrate", 1, 1000, limits.m_uiRate) &&
         ReadLimit(config, "querybudget", 0, 100000, limits.m_uiBudget);
}

// scripttimeout (milliseconds, 0: none) and scriptmemory (MiB, 0: unlimited).
bool ParseScriptLimits(const CServerConfiguration& config, Corvel3D::CScripting& scripting) {
  unsigned timeout = Corvel3D::CScriptWatchdog::DEFAULT_TIMEOUT_MS;
  unsigned memory = Corvel3D::CScriptWatchdog::DEFAULT_MEMORY_MIB;
  if (!ReadLimit(config, "scripttimeout", 0, 86400000, timeout) ||
      !ReadLimit(config, "scriptmemory", 0, 1048576, memory))
    return false;
  scripting.GetWatchdog().SetTimeout(timeout);
  scripting.SetMemoryLimit(static_cast<std::size_t>(memory) << 20);
  return true;
}

void ReadNumber(const CServerConfiguration& config, const char* name, float& value) {
  if (const char* text = config.GetText(name))
    value = std::strtof(text, nullptr);
}

// Script database limits: dbtimeout (seconds), dbqueuelimit (queries per resource),
// dbrowlimit (rows per result). Values below the smallest sensible one keep the default.
void ReadDatabaseLimits(const CServerConfiguration& config, Corvel3D::tDatabaseLimits& limits) {
  float fTimeout = 0.0f;
  ReadNumber(config, "dbtimeout", fTimeout);
  if (fTimeout >= 0.001f)
    limits.m_Timeout = std::chrono::milliseconds(static_cast<long long>(fTimeout * 1000.0f));
  long long llValue = 0;
  ReadInteger(config, "dbqueuelimit", llValue);
  if (llValue >= 1)
    limits.m_uiQueueLimit = static_cast<std::size_t>(llValue);
  llValue = 0;
  ReadInteger(config, "dbrowlimit", llValue);
  if (llValue >= 1)
    limits.m_uiRowLimit = static_cast<std::size_t>(llValue);
}

// The first child named `first`, then every element child after it whatever its name.
template <class Visit>
void ForEachListEntry(const CElementChunk& list, const char* first, Visit visit) {
  const Corvel3D::CChunk* pFirst = list.FindChunk(Corvel3D::CHUNK_ELEMENT, 0, first);
  if (pFirst == nullptr)
    return;
  for (std::size_t i = pFirst->GetIndex(); i < list.GetChildCount(); ++i) {
    const Corvel3D::CChunk* pChild = list.GetChild(i);
    if (pChild != nullptr && pChild->GetType() == Corvel3D::CHUNK_ELEMENT)
      visit(static_cast<const CElementChunk&>(*pChild));
  }
}

// Every root child of that name, in order.
template <class Visit>
void ForEachNamed(const CServerConfiguration& config, const char* name, Visit visit) {
  for (const CElementChunk* pElement = config.Find(name); pElement != nullptr;
       pElement = config.Find(name, pElement->GetIndex() + 1))
    visit(*pElement);
}

// A relative src names a library below the server directory, like every other server file
// (dlopen alone would look for it in the working directory, or for a name without a slash
// in the system's library path).
std::string ModuleLibraryPath(const char* src) {
  std::string path = src;
  if (path.empty() || path[0] != '/') {
    const std::string directory = GetExecutableDirectory();
    path = (directory.empty() ? std::string("./") : directory) + path;
  }
  return path + ".so";
}

const char* ShortModuleName(const char* src) {
  const char* pShort = src;
  for (const char* p = src; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\')
      pShort = p + 1;
  }
  return pShort;
}
}  // namespace

std::string LowerSettingName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

const CElementChunk* CServerConfiguration::Find(const char* name, std::size_t start) const {
  if (name != nullptr)
    m_NamesRead.insert(LowerSettingName(name));
  return m_pRoot != nullptr ? m_pRoot->FindElement(name, start) : nullptr;
}

void CServerConfiguration::NoteWithoutEffect(const char* name, const char* why) const {
  std::string lower = LowerSettingName(name);
  m_NamesRead.insert(lower);
  m_WithoutEffect.insert_or_assign(std::move(lower), why);
}

const char* CServerConfiguration::GetText(const char* name) const {
  const CElementChunk* pElement = Find(name);
  return pElement != nullptr ? pElement->GetText() : nullptr;
}

bool ParseConfigBool(const char* text, bool& value) {
  if (text == nullptr)
    return false;
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0)
    value = true;
  else if (std::strcmp(text, "false") == 0 || std::strcmp(text, "0") == 0)
    value = false;
  else
    return false;
  return true;
}

bool CServerConfiguration::GetBoolValue(const char* name, bool bDefault) const {
  bool value = bDefault;
  return ParseConfigBool(GetText(name), value) ? value : bDefault;
}

std::unique_ptr<CElementChunk> LoadConfigurationFile(const std::string& path, eConfigurationLoad& result) {
  Corvel3D::Strong<Corvel3D::CStandardStream> pStream = Corvel3D::CStandardStream::Open(path.c_str(), "rb");
  if (pStream == nullptr) {
    result = eConfigurationLoad::CANNOT_OPEN;
    return nullptr;
  }
  std::unique_ptr<CElementChunk> pRoot = CElementChunk::Load(pStream.Get());
  result = pRoot != nullptr ? eConfigurationLoad::OK : eConfigurationLoad::CANNOT_PARSE;
  return pRoot;
}

const char* GetGameName(int iGame) {
  const Corvel3D::tGame* pGame = Corvel3D::FindGame(iGame);
  return pGame != nullptr ? pGame->m_szName : "";
}

int FindGameByName(std::string_view name) {
  // Identifiers without a game have an empty name, the first of them is 0 (no game).
  if (name.empty())
    return 0;
  const Corvel3D::tGame* pGame = Corvel3D::FindGameByName(name);
  return pGame != nullptr ? pGame->m_iId : -1;
}

bool CBaseServer::ParseConfig(const CServerConfiguration& config) {
  Corvel3D::Context* pContext = GetContext();
  tServerSettings& settings = m_Settings;

  // The log file first, so everything after it is recorded too.
  ReadText(config, "logpath", settings.m_LogPath);
  if (const char* format = config.GetText("logtimestamp"))
    pContext->GetFileLog().SetTimestampFormat(format);
  if (!settings.m_LogPath.empty())
    pContext->GetFileLog().Open(settings.m_LogPath.c_str());

  ReadText(config, "bindip", settings.m_BindIP);
  ReadText(config, "servername", settings.m_ServerName);
  ReadText(config, "gamemode", settings.m_GameMode);
  ReadText(config, "serverlistingurl", settings.m_ServerListingURL);
  if (settings.m_ServerListingURL.empty())
    settings.m_ServerListingURL = DEFAULT_SERVER_LISTING_HOST;
  settings.m_bServerBrowser = config.GetBoolValue("serverbrowser", settings.m_bServerBrowser);
  if (!ReadLimit(config, "serverlistingtimeout", 1, 300, settings.m_uiServerListingTimeout))
    return false;

  ReadInteger(config, "maxplayers", settings.m_iMaxPlayers);
  if (settings.m_iMaxPlayers == 0) {
    pContext->LogError("The max players should at least be 1!");
    return false;
  }
  if (static_cast<unsigned>(settings.m_iMaxPlayers) > 127) {
    pContext->LogError("The max players should not be set to anything more than 127!");
    return false;
  }

  if (!ParseScriptLimits(config, m_pResourceMgr->GetScripting()))
    return false;

  settings.m_bServerQuery = config.GetBoolValue("serverquery", settings.m_bServerQuery);
  if (!settings.m_bServerQuery)
    config.NoteWithoutEffect("serverquery",
                             "queries are always answered (queryburst, queryrate and querybudget limit the replies)");
  if (!ReadQueryLimits(config, settings.m_QueryLimits))
    return false;
  if (!ReadPort(config, "port", settings.m_usPort) || !ReadPort(config, "httpport", settings.m_usHTTPPort))
    return false;
  if (const char* text = config.GetText("httpurl"))
    settings.m_HTTPURL = text;
  settings.m_usRConPort = 23000;
  if (!ReadPort(config, "rconport", settings.m_usRConPort))
    return false;
  settings.m_bHTTPServer = config.GetBoolValue("httpserver", settings.m_bHTTPServer);
  settings.m_bRCon = config.GetBoolValue("rcon", settings.m_bRCon);
  if (settings.m_bRCon) {
    if (settings.m_usHTTPPort == settings.m_usRConPort) {
      pContext->LogError("The rconport and httpport cannot match!");
      return false;
    }
    if (const char* text = config.GetText("rconcert"))
      settings.m_RConCertificate = text;
    if (const char* text = config.GetText("rconkey"))
      settings.m_RConKey = text;
    if (const char* text = config.GetText("rconpassword")) {
      if (!Corvel3D::MakePasswordHash(text, settings.m_RConPassword)) {
        pContext->LogError("Failed to set the rcon password!");
        settings.m_bRCon = false;
      }
    }
  } else {
    // Known, and kept for when the remote console is turned on.
    for (const char* name : {"rconpassword", "rconcert", "rconkey"})
      config.Find(name);
  }

  ReadInteger(config, "syncinterval", settings.m_usSyncInterval);
  if (const char* text = config.GetText("syncmethod")) {
    if (strcasecmp(text, "none") == 0)
      settings.m_SyncMethod = SYNC_METHOD_NONE;
    else if (strcasecmp(text, "interval") == 0)
      settings.m_SyncMethod = SYNC_METHOD_INTERVAL;
    else if (strcasecmp(text, "replay") == 0)
      settings.m_SyncMethod = SYNC_METHOD_REPLAY;
    else {
      pContext->LogWarn("Invalid syncmethod specified, using interval!");
      settings.m_SyncMethod = SYNC_METHOD_INTERVAL;
    }
  }
  if (const char* text = config.GetText("syncpacketpriority")) {
    static constexpr const char* priorities[] = {"immediate", "high", "medium", "low"};
    settings.m_ucSyncPriority = 3;
    bool bKnown = false;
    for (std::uint8_t i = 0; i < 4; ++i) {
      if (strcasecmp(text, priorities[i]) == 0) {
        settings.m_ucSyncPriority = i;
        bKnown = true;
      }
    }
    if (!bKnown)
      pContext->LogWarn("Invalid syncpriority specified, using low!");
  }
  settings.m_uiSyncPacketFlags = 0;
  if (config.GetBoolValue("syncpacketreliable", false))
    settings.m_uiSyncPacketFlags |= 1;
  if (config.GetBoolValue("syncpacketunsequenced", false))
    settings.m_uiSyncPacketFlags |= 2;
  settings.m_bDuplicateNames = config.GetBoolValue("duplicatenames", settings.m_bDuplicateNames);
  settings.m_bMultithreaded = config.GetBoolValue("multithreaded", settings.m_bMultithreaded);
  if (const char* text = config.GetText("compression")) {
    if (!Corvel3D::ParseCompression(text, settings.m_Compression)) {
      pContext->LogWarn("Invalid compression specified, using rangecoder!");
      settings.m_Compression = Corvel3D::eCompression::RANGE_CODER;
    }
  }
  ReadDatabaseLimits(config, settings.m_DatabaseLimits);

  settings.m_MinClientVersion = tClientVersion{};
  if (const char* text = config.GetText("minclientversion")) {
    tClientVersion& version = settings.m_MinClientVersion;
    std::sscanf(text, "%d.%d.%d.%d", &version.m_iMajor, &version.m_iMinor, &version.m_iPatch, &version.m_iBuild);
  }
  if (!ReadLimit(config, "passwordattempts", 0, 1000, settings.m_uiPasswordAttempts))
    return false;
  if (const char* text = config.GetText("password")) {
    // Running without the configured password would let anyone in: refuse to start.
    if (!Corvel3D::MakePasswordHash(text, settings.m_Password)) {
      pContext->LogError("Failed to set the server password!");
      return false;
    }
  }

  if (const CElementChunk* pModules = config.Find("modules"))
    LoadModules(*pModules);

  if (!DefineScriptClasses()) {
    pContext->LogError("Unable to define all classes");
    return false;
  }

  RefreshResources();
  if (const CElementChunk* pResources = config.Find("resources"))
    ReadResourceList(*pResources);

  ForEachNamed(config, "cvar", [&](const CElementChunk& element) {
    const char* name = element.Attribute("name");
    const char* value = element.Attribute("value");
    if (name == nullptr)
      pContext->LogError("CVar in config without name attribute!");
    else if (value == nullptr)
      pContext->LogError("CVar %s in config without value attribute!", name);
    else
      m_CVars.Set(name, value);
  });

  ForEachNamed(config, "rule", [&](const CElementChunk& element) {
    const char* name = element.Attribute("name");
    const char* value = element.Attribute("value");
    if (name == nullptr)
      pContext->LogError("Rule in config without name attribute!");
    else if (value == nullptr)
      pContext->LogError("Rule %s in config without value attribute!", name);
    else
      SetRule(name, value);
  });

  ReadText(config, "game", settings.m_GameName);
  settings.m_iGame = FindGameByName(settings.m_GameName);
  settings.m_ListingGames = {settings.m_iGame};

  ReadNumber(config, "streamindistance", settings.m_fStreamInDistance);
  ReadNumber(config, "streamoutdistance", settings.m_fStreamOutDistance);
  return true;
}

void CBaseServer::LoadModules(const CElementChunk& modules) {
  Corvel3D::Context* pContext = GetContext();
  pContext->Log("Loading modules...");

  int iSeen = 0;
  int iLoaded = 0;
  ForEachListEntry(modules, "module", [&](const CElementChunk& element) {
    ++iSeen;
    const char* src = element.Attribute("src");
    if (src == nullptr) {
      pContext->LogError("Error loading module: attribute src not defined!");
      return;
    }
    if (LoadModule(src)) {
      pContext->Log("Loaded module %s", src);
      ++iLoaded;
    } else
      pContext->LogError("Error loading module %s!", src);
  });

  const int iFailed = iSeen - iLoaded;
  pContext->LogMessage(iFailed == 0 ? Corvel3D::LOGTYPE_INFO : Corvel3D::LOGTYPE_WARN,
                       "%i/%i Modules loaded, %i failed", iLoaded, iSeen, iFailed);
}

bool CBaseServer::LoadModule(const char* src) {
  Corvel3D::Context* pContext = GetContext();
  const char* shortName = ShortModuleName(src);
  const std::string path = ModuleLibraryPath(src);

  void* pLibrary = dlopen(path.c_str(), RTLD_NOW);
  if (pLibrary == nullptr) {
    pContext->LogWarn("Module %s failed to load!", shortName);
    return false;
  }
  const char* const* ppModuleName =
      static_cast<const char* const*>(Corvel3D::OS::LoadFunction(pLibrary, "MODULE_NAME"));
  void* pRegister = Corvel3D::OS::LoadFunction(pLibrary, "RegisterModule");
  if (pRegister == nullptr) {
    pContext->LogWarn("'RegisterModule' undefined in module %s!", shortName);
    dlclose(pLibrary);
    return false;
  }
  if (!RegisterModule(pLibrary, ppModuleName != nullptr ? *ppModuleName : nullptr, pRegister)) {
    pContext->LogWarn("Module %s failed to register: %s", shortName, Corvel3D::GetError());
    dlclose(pLibrary);
    return false;
  }
  return true;
}

// Calls RegisterModule with the namespace named by MODULE_NAME (when the module exports one)
// and a fresh module interface; a module that called SetError on it has failed.
bool CBaseServer::RegisterModule(void* pLibrary, const char* moduleName, void* pRegisterModule) {
  CServerResourceMgr& resources = *m_pResourceMgr;
  Corvel3D::ReflectedNamespace* pNamespace = nullptr;
  if (moduleName != nullptr && moduleName[0] != '\0')
    pNamespace = resources.GetScripting().GetModuleNamespace()->AddNamespace(moduleName);

  Corvel3D::Interfaces::IModuleInterface* pInterface =
      Corvel3D::Modules::CreateModuleInterface(resources.GetModuleHost());
  void* pValue = nullptr;
  const bool bRegistered = Corvel3D::Modules::Register(
      reinterpret_cast<Corvel3D::Interfaces::RegisterModuleFunction>(pRegisterModule), pNamespace, pInterface, pValue);
  pInterface->Release();
  if (!bRegistered)
    return false;
  resources.AddModule({pNamespace, pLibrary, pValue});
  return true;
}

// Every script host builds its classes from the reflection tree.
bool CBaseServer::DefineScriptClasses() { return m_pResourceMgr->GetScripting().DefineClasses(); }

void CBaseServer::RefreshResources() { m_pResourceMgr->RefreshResources(false); }

void CBaseServer::ReadResourceList(const CElementChunk& resources) {
  ForEachListEntry(resources, "resource", [&](const CElementChunk& element) {
    const char* src = element.Attribute("src");
    if (src == nullptr)
      return;
    if (const char* privileged = element.Attribute("privileged"))
      if (CResource* pResource = m_pResourceMgr->FindResourceByName(src))
        pResource->m_bPrivileged = ParseBooleanWord(privileged).value_or(pResource->m_bPrivileged);
    m_ResourcesToStart.emplace_back(src);
  });
}
