#pragma once

// A server directory in a temporary folder, mounted as the virtual file system of a fresh
// context, with a server-side resource manager, the Lua engine and a "test" namespace that
// lets scripts report back. Log lines and command output are captured.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelStream.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/ResourceCommands.h"
#include "Scripting/ResourceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ResourceTest {
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Records what the manager asks of the game server.
class CTestServerLink : public IResourceServerLink {
public:
  struct tPacket {
    uint32_t m_uiId;
    std::vector<uint8_t> m_Body;
  };

  void SendToAllClients(uint32_t uiMessageId, const void* pBody, size_t length) override {
    const auto* pBytes = static_cast<const uint8_t*>(pBody);
    m_Packets.push_back({uiMessageId, std::vector<uint8_t>(pBytes, pBytes + length)});
  }

  void DestroyResourceElements(CResource* pResource) override { m_Destroyed.push_back(pResource->GetName()); }

  bool LoadMap(Corvel3D::CElementChunk& tree, CResource* pResource) override;

  std::vector<tPacket> m_Packets;
  std::vector<std::string> m_Destroyed;
  std::vector<std::string>* m_pRecords = nullptr;
};

// Collects what commands report.
class CCaptureLogger : public Corvel3D::Logger {
public:
  void Log(Corvel3D::eLogType type, const char* text) override { m_Lines.emplace_back(type, text); }
  bool Has(Corvel3D::eLogType type, const std::string& text) const {
    for (const auto& [lineType, line] : m_Lines)
      if (lineType == type && line == text)
        return true;
    return false;
  }

  std::vector<std::pair<Corvel3D::eLogType, std::string>> m_Lines;
};

class ResourceFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A directory resource (under "/resources/<folder>") with the given meta file and files.
  void WriteResource(const std::string& folder, const std::string& meta,
                     const std::vector<std::pair<std::string, std::string>>& files = {});
  // A resource with one server Lua script, main.lua, and optional extra meta elements.
  void WriteLuaResource(const std::string& folder, const std::string& code, const std::string& extraMeta = "");
  // Packs the files of a staging folder into "/resources/<name>" with the given tar format.
  void WriteTarResource(const std::string& name, const std::string& format,
                        const std::vector<std::pair<std::string, std::string>>& files);

  void Refresh(bool bLog = false) { m_pManager->RefreshResources(bLog); }
  CResource* Find(const std::string& name) { return m_pManager->FindResourceByName(name); }
  // Refreshes, then starts the resource and expects success.
  CResource* StartResource(const std::string& name);
  bool Command(const std::string& line) {
    return m_pManager->GetCommandHandlers().ConsoleCommandOnly(line, nullptr, true);
  }

  std::string Log() const;
  // True when a log line of that severity holds exactly the text.
  bool Logged(Corvel3D::eLogType type, const std::string& text) const;
  void ClearLog();

  std::string Path(const std::string& relative) const { return m_Root + "/" + relative; }

  std::string m_Root;
  std::unique_ptr<Corvel3D::Context> m_pContext;
  Corvel3D::Strong<Corvel3D::CUnlimitedStream> m_pLog;
  CTestServerLink m_Link;
  CCaptureLogger m_Output;
  std::unique_ptr<CServerResourceMgr> m_pManager;
  std::vector<std::string> m_Records;  // test.record(text) from scripts
  int m_iLogStart = 0;
};
}  // namespace ResourceTest
