// A fixed view on a caller's buffer: received messages and archive contents
// are read in place through it.

#include <algorithm>
#include <cstring>

#include "Engine/CorvelStream.h"
#include "Engine/Streams/SeekPosition.h"

namespace Corvel3D {

CMemoryStream::CMemoryStream(void* data, size_t length, bool readable, bool writable)
    : m_pData(static_cast<uint8_t*>(data)), m_Length(data ? length : 0),
      m_Flags((readable ? ACCESS_READ : 0) | (writable ? ACCESS_WRITE : 0)) {}

// The pointer is only written through when ACCESS_WRITE is set, which this
// constructor never sets.
CMemoryStream::CMemoryStream(const void* data, size_t length)
    : CMemoryStream(const_cast<void*>(data), length, true, false) {}

size_t CMemoryStream::Read(void* buffer, size_t count) {
  if (!(m_Flags & ACCESS_READ) || m_Position >= m_Length || count == 0)
    return 0;
  const size_t n = std::min(count, m_Length - m_Position);
  std::memcpy(buffer, m_pData + m_Position, n);
  m_Position += n;
  return n;
}

size_t CMemoryStream::Write(const void* data, size_t count) {
  if (!(m_Flags & ACCESS_WRITE) || count == 0)
    return 0;
  if (m_Position > m_Length || count > m_Length - m_Position)
    return 0;
  std::memcpy(m_pData + m_Position, data, count);
  m_Position += count;
  return count;
}

// No bounds check: a position past the end simply reads nothing.
bool CMemoryStream::Seek(long offset, int origin) {
  const std::optional<size_t> target = WrappingSeekTarget(offset, origin, m_Position, m_Length);
  if (!target)
    return false;
  m_Position = *target;
  return true;
}

long CMemoryStream::Tell() { return static_cast<long>(m_Position); }

size_t CMemoryStream::GetLength() { return m_Length; }

}  // namespace Corvel3D
