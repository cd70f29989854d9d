#pragma once

// A resource: a directory or tar archive under "/resources" with a meta.xml that names its
// dependencies, server and client scripts, maps and client files. The resource caches its
// scripts when the meta file is read, runs them in one environment per script engine while
// it is started, and is the sandbox through which its scripts reach files.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Engine/CorvelStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvel3D {
class CNativeState;
class CScriptEnvironment;
class CTARArchive;
}  // namespace Corvel3D

class CResourceMgr;

enum eResourceScriptKind : int32_t {
  RESOURCE_SCRIPT_UNKNOWN = 0,
  RESOURCE_SCRIPT_LUA = 1,
  RESOURCE_SCRIPT_SQUIRREL = 2,
  RESOURCE_SCRIPT_JAVASCRIPT = 3,
  RESOURCE_SCRIPT_MAP = 4,
};

// One script or map of the meta file, with its whole content.
struct tResourceScript {
  int32_t m_iKind = RESOURCE_SCRIPT_UNKNOWN;
  std::string m_Path;
  uint64_t m_Size = 0;
  std::vector<uint8_t> m_Content;
};

// One client file: its name, the name it is downloaded under, its size and CRC-32.
struct tResourceClientFile {
  static constexpr size_t MAX_NAME = 255;

  std::string m_Name;          // at most MAX_NAME characters
  std::string m_DownloadName;  // 64 upper-case hexadecimal characters
  uint32_t m_uiSize = 0;
  uint32_t m_uiCRC = 0;
};

class CResource : public Corvel3D::CBaseObject {
public:
  CResource(CResourceMgr* pManager, std::string_view name);
  ~CResource() override;

  // (Re)reads meta.xml: dependencies, scripts and maps (contents cached), client files
  // (hashed and copied into the download area when bServerSide).
  bool LoadMeta(bool bServerSide);
  // Makes the files reachable: loads the archive of an archive resource.
  bool LoadFileSystem();

  virtual bool Start();
  // bVetoable false: an "OnResourceStop" handler preventing it is overruled (a
  // resource stopped for running away must not keep itself running).
  bool Stop(bool bRestarting, bool bVetoable = true);
  bool Restart();

  // The file sandbox. Paths with ".." are refused; "/..." paths are read-only paths of the
  // virtual file system; anything else is relative to the resource.
  Corvel3D::Strong<Corvel3D::Stream> OpenFile(std::string_view path, bool bWrite);
  Corvel3D::Strong<Corvel3D::Stream> CreateFile(std::string_view path);
  bool FileExists(std::string_view path, bool bFiles, bool bDirectories);

  // Appends the description clients need: client scripts (with contents) and client files.
  bool WriteClientInfo(Corvel3D::Stream* pStream) const;
  void ClearScripts();

  // Started: set when Start completes, cleared by Stop.
  bool IsRunning() const { return m_bRunning; }
  bool IsStarting() const { return m_bStarting; }
  // True while the script environments exist (during Start and while running).
  bool HasEnvironments() const { return m_bHasEnvironments; }
  bool IsArchive() const { return !m_ArchivePath.empty() || m_pArchive != nullptr; }

  // Called by the manager when it forgets the resource: releases everything the resource
  // owns and cuts the link to the manager (a resource kept alive by a script then refuses
  // to start).
  void Detach();

  const std::string& GetName() const { return m_Name; }
  CResourceMgr* GetManager() const { return m_pManager; }
  Corvel3D::CArgumentMap* GetExports() const { return m_pExports.Get(); }

  CResourceMgr* m_pManager;
  std::string m_Name;
  Corvel3D::CScriptEnvironment* m_pLuaEnvironment = nullptr;
  Corvel3D::CScriptEnvironment* m_pJSEnvironment = nullptr;
  Corvel3D::CScriptEnvironment* m_pSquirrelEnvironment = nullptr;
  std::vector<Corvel3D::Weak<CResource>> m_Dependencies;
  std::vector<tResourceScript> m_ServerScripts;
  std::vector<tResourceScript> m_ClientScripts;
  std::vector<tResourceClientFile> m_ClientFiles;
  bool m_bPrivileged = false;
  bool m_bStarting = false;
  std::string m_DirectoryPath;
  std::string m_ArchivePath;
  std::unique_ptr<Corvel3D::CTARArchive> m_pArchive;
  Corvel3D::Strong<Corvel3D::CArgumentMap> m_pExports;
  // Seconds its scripts' handlers ran, since the server started (see ScriptTime.h).
  double m_dScriptSeconds = 0.0;

private:
  bool Fail();
  bool RunServerScripts();
  bool RunScript(const tResourceScript& script);
  void CreateEnvironments();
  void DestroyEnvironments();
  void RemoveOwnedThings();
  bool ReadEntry(const char* pszSource, int32_t iKind, std::vector<tResourceScript>& list);
  bool AddClientFile(const char* pszSource, Corvel3D::Stream* pStream);
  void CopyClientFiles();
  std::string JoinPath(std::string_view path) const;

  bool m_bRunning = false;
  bool m_bHasEnvironments = false;
};

// The resource whose script made the native call, or null.
CResource* GetCallingResource(const Corvel3D::CNativeState* pState);

// A function stored with exportFunction: refuses to run once its resource has stopped, so a
// caller never reaches the resource's discarded environment.
class CResourceExport : public Corvel3D::CFunction {
public:
  CResourceExport(CResource* pResource, Corvel3D::CFunction* pFunction)
      : m_pResource(pResource), m_pFunction(pFunction) {}

  bool Call(const Corvel3D::CArgumentArray& args, Corvel3D::CReturnValue* result) override;

  Corvel3D::Weak<CResource> m_pResource;
  Corvel3D::Strong<Corvel3D::CFunction> m_pFunction;
};
