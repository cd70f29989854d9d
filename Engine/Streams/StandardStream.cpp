// A stream over a stdio file handle.

#include "Engine/CorvelStream.h"

namespace Corvel3D {

CStandardStream::~CStandardStream() {
  if (m_pFile)
    std::fclose(m_pFile);
}

Strong<CStandardStream> CStandardStream::Open(const char* path, const char* mode) {
  if (!path || !mode)
    return nullptr;
  FILE* pFile = std::fopen(path, mode);
  if (!pFile)
    return nullptr;
  return MakeStrong<CStandardStream>(pFile);
}

size_t CStandardStream::Read(void* buffer, size_t count) {
  if (!m_pFile || count == 0)
    return 0;
  return std::fread(buffer, 1, count, m_pFile);
}

size_t CStandardStream::Write(const void* data, size_t count) {
  if (!m_pFile || count == 0)
    return 0;
  return std::fwrite(data, 1, count, m_pFile);
}

bool CStandardStream::Seek(long offset, int origin) {
  if (!m_pFile || origin < STREAM_SEEK_START || origin > STREAM_SEEK_END)
    return false;
  static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  return std::fseek(m_pFile, offset, kOrigins[origin]) == 0;
}

long CStandardStream::Tell() { return m_pFile ? std::ftell(m_pFile) : -1; }

bool CStandardStream::Flush() { return m_pFile && std::fflush(m_pFile) == 0; }

}  // namespace Corvel3D
