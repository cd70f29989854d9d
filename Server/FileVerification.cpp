#include "Server/FileVerification.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelHash.h"
#include "Engine/CorvelStream.h"

#include <algorithm>

using Corvel3D::GetContext;

bool CFileVerification::AddFile(const char* gamePath, const char* sourcePath, Corvel3D::CVirtualFileMgr* pFileSystem) {
  GetContext()->Log("Adding anticheat file %s. Game path: %s", sourcePath, gamePath);
  if (sourcePath == nullptr || sourcePath[0] == '\0') {
    GetContext()->LogWarn("An anticheat file path is blank.");
    return false;
  }
  Corvel3D::Strong<Corvel3D::Stream> pFile = pFileSystem != nullptr ? pFileSystem->Open(sourcePath, false) : nullptr;
  if (pFile == nullptr) {
    GetContext()->LogWarn("Failed to read anticheat file %s.", sourcePath);
    return false;
  }
  Corvel3D::CMD5Hash hash;
  hash.UpdateFromStream(pFile.Get());
  hash.Final();
  m_Entries.push_back({gamePath, hash.GetWords()});
  return true;
}

bool CFileVerification::WriteRequest(Corvel3D::Stream* pStream) const {
  Corvel3D::CBinaryWriter writer(pStream);
  bool ok = writer.WriteUInt32(static_cast<std::uint32_t>(m_Entries.size()));
  for (const tVerificationEntry& entry : m_Entries)
    ok = ok && writer.WriteString(entry.m_GamePath);
  return ok;
}

bool CFileVerification::CheckAnswer(Corvel3D::Stream* pStream, const char* address) const {
  Corvel3D::CBinaryReader reader(pStream);
  std::uint32_t count = 0;
  if (!reader.ReadUInt32(count) || count != m_Entries.size()) {
    GetContext()->LogWarn("CONNECT: %s revoked connection [CRC CHECK FAILED]", address);
    return false;
  }
  for (const tVerificationEntry& entry : m_Entries) {
    std::uint32_t words[4];
    if (!reader.ReadUInt32(words, 4) || !std::equal(entry.m_Digest.begin(), entry.m_Digest.end(), words)) {
      GetContext()->LogWarn("CONNECT: %s revoked connection [CRC CHECK FAILED - %s]", address,
                            entry.m_GamePath.c_str());
      return false;
    }
  }
  return true;
}
