// A window on a parent stream: members of archives, chunks of container files.

#include <algorithm>
#include <climits>

#include "Engine/CorvelStream.h"
#include "Engine/Streams/SeekPosition.h"

namespace Corvel3D {

CStreamRangeStream::CStreamRangeStream(Stream* parent, size_t offset, size_t length)
    : m_pParent(parent), m_Offset(offset), m_Length(length) {}

// Positions the parent at the window's position; false when it cannot be reached.
static bool SeekParent(Stream* pParent, size_t offset, size_t position) {
  if (!pParent || position > static_cast<size_t>(LONG_MAX) - std::min(offset, static_cast<size_t>(LONG_MAX)))
    return false;
  return pParent->Seek(static_cast<long>(offset + position), STREAM_SEEK_START);
}

size_t CStreamRangeStream::Read(void* buffer, size_t count) {
  if (m_Position >= m_Length || count == 0)
    return 0;
  if (!SeekParent(m_pParent.Get(), m_Offset, m_Position))
    return 0;
  const size_t n = m_pParent->Read(buffer, std::min(count, m_Length - m_Position));
  m_Position += n;
  return n;
}

size_t CStreamRangeStream::Write(const void* data, size_t count) {
  if (count == 0 || m_Position > m_Length || count > m_Length - m_Position)
    return 0;
  if (!SeekParent(m_pParent.Get(), m_Offset, m_Position))
    return 0;
  const size_t n = m_pParent->Write(data, count);
  m_Position += n;
  return n;
}

bool CStreamRangeStream::Seek(long offset, int origin) {
  const std::optional<size_t> target = WrappingSeekTarget(offset, origin, m_Position, m_Length);
  if (!target)
    return false;
  m_Position = *target;
  return true;
}

long CStreamRangeStream::Tell() { return static_cast<long>(m_Position); }

size_t CStreamRangeStream::GetLength() { return m_Length; }

}  // namespace Corvel3D
