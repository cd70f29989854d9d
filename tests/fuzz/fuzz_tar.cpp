// The tar reader, and opening every file it lists.

#include "FuzzSupport.h"

#include "Engine/CorvelTar.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  Corvel3D::CTARArchive archive;
  if (!archive.Read(fuzz::Bytes(data, size)))
    return 0;
  for (const auto& entry : archive.GetEntries()) {
    Corvel3D::Strong<Corvel3D::Stream> pFile = archive.Open(entry.m_Path.c_str(), false);
    if (pFile == nullptr)
      continue;
    char buffer[512];
    while (pFile->Read(buffer, sizeof(buffer)) > 0) {
    }
  }
  return 0;
}
