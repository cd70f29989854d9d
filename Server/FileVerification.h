#pragma once
// Client file verification: the reference digests of the configured game files and the
// check of a client's answer.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvel3D {
class Stream;
class CVirtualFileMgr;
}  // namespace Corvel3D

// Disconnection reason of a failed answer.
inline constexpr std::uint32_t DISCONNECT_FILE_VERIFICATION_FAILED = 14;

struct tVerificationEntry {
  std::string m_GamePath;  // the file on the client
  std::array<std::uint32_t, 4> m_Digest{};
};

class CFileVerification {
public:
  // Hashes the reference copy and appends the entry; false (logged) when the source path
  // is blank or cannot be opened.
  bool AddFile(const char* gamePath, const char* sourcePath, Corvel3D::CVirtualFileMgr* pFileSystem);

  // The request body: uint32 count, then each game path as a string.
  bool WriteRequest(Corvel3D::Stream* pStream) const;

  // Checks an answer body; logs the refusal with the address. True when it matches.
  bool CheckAnswer(Corvel3D::Stream* pStream, const char* address) const;

  const std::vector<tVerificationEntry>& GetEntries() const { return m_Entries; }
  void Clear() { m_Entries.clear(); }

private:
  std::vector<tVerificationEntry> m_Entries;
};
