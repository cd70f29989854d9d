#pragma once
// Shared set-up of the fuzz targets: one process context for the whole run, with the
// embedded game data mounted and no log file (so a long run never grows memory).

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"
#include "Server/EmbeddedArchive.h"
#include "Server/Startup.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace fuzz {
class FuzzContext {
public:
  static FuzzContext& Get() {
    static FuzzContext instance;
    return instance;
  }

private:
  FuzzContext() {
    Corvel3D::OS::Initialise();
    Corvel3D::SetContext(&m_Context);
    auto pFileSystem = std::make_unique<Corvel3D::CFileSystem>();
    MountMemoryArchive(*pFileSystem, GetEmbeddedArchive());
    m_Context.SetFileSystem(std::move(pFileSystem));
  }

  Corvel3D::Context m_Context;
};

inline void Initialise() { FuzzContext::Get(); }

// A read-only stream over the fuzzer's bytes.
inline Corvel3D::Strong<Corvel3D::Stream> Bytes(const std::uint8_t* data, std::size_t size) {
  return Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(data, size);
}
}  // namespace fuzz
