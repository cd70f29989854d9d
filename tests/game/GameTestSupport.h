#pragma once
// Shared set-up of the game server tests: a process context whose log can be read back,
// with the embedded game data mounted.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"
#include "Engine/CorvelTar.h"
#include "Server/EmbeddedArchive.h"
#include "Server/Startup.h"

#include <memory>
#include <string>
#include <string_view>

namespace game_test {
// One context for the whole test program; the log file goes into memory.
class TestContext {
public:
  static TestContext& Get() {
    static TestContext instance;
    return instance;
  }

  std::string Log() const { return std::string(reinterpret_cast<const char*>(m_pLog->GetData()), m_pLog->GetSize()); }
  bool LogContains(std::string_view text) const { return Log().find(text) != std::string::npos; }
  void ClearLog() { m_pLog->Reset(); }
  Corvel3D::CFileSystem* GetFileSystem() { return m_Context.GetFileSystem(); }

private:
  TestContext() {
    Corvel3D::OS::Initialise();
    Corvel3D::SetContext(&m_Context);
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());
    m_Context.SetFileSystem(std::move(pFileSystem));
    m_pLog = Corvel3D::MakeStrong<Corvel3D::CUnlimitedStream>();
    m_Context.GetFileLog().Open(m_pLog.Get());
  }

  Corvel3D::Context m_Context;
  Corvel3D::Strong<Corvel3D::CUnlimitedStream> m_pLog;
};

inline TestContext& Context() { return TestContext::Get(); }
}  // namespace game_test
