// Growable in-memory stream with a 256-byte inline buffer, so that typical
// outgoing messages are assembled without touching the heap.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Engine/CorvelStream.h"
#include "Engine/Streams/SeekPosition.h"

namespace Corvel3D {

CUnlimitedStream::~CUnlimitedStream() {
  if (m_pData != m_Inline)
    std::free(m_pData);
}

bool CUnlimitedStream::Grow(size_t required) {
  if (required <= m_Capacity)
    return true;
  // Positions are reported as long, so the content may never pass LONG_MAX.
  if (required > static_cast<size_t>(LONG_MAX))
    return false;
  size_t capacity = m_Capacity ? m_Capacity : 1;
  while (capacity < required)
    capacity = capacity > SIZE_MAX / 2 ? required : capacity * 2;
  uint8_t* pData;
  if (m_pData == m_Inline) {
    pData = static_cast<uint8_t*>(std::malloc(capacity));
    if (pData)
      std::memcpy(pData, m_Inline, m_Length);
  } else {
    pData = static_cast<uint8_t*>(std::realloc(m_pData, capacity));
  }
  if (!pData)
    return false;
  m_pData = pData;
  m_Capacity = capacity;
  return true;
}

bool CUnlimitedStream::Reserve(size_t capacity) { return Grow(capacity); }

size_t CUnlimitedStream::Write(const void* data, size_t count) {
  if (count == 0)
    return 0;
  if (count > SIZE_MAX - m_Position || !Grow(m_Position + count))
    return 0;
  std::memcpy(m_pData + m_Position, data, count);
  m_Position += count;
  m_Length = std::max(m_Length, m_Position);
  return count;
}

size_t CUnlimitedStream::Read(void* buffer, size_t count) {
  if (m_Position >= m_Length || count == 0)
    return 0;
  const size_t n = std::min(count, m_Length - m_Position);
  std::memcpy(buffer, m_pData + m_Position, n);
  m_Position += n;
  return n;
}

bool CUnlimitedStream::Seek(long offset, int origin) {
  const std::optional<size_t> target = CheckedSeekTarget(offset, origin, m_Position, m_Length);
  if (!target)
    return false;
  const size_t position = *target;
  if (position > m_Length) {
    // Seeking past the end extends the stream; the gap reads as zeros.
    if (!Grow(position))
      return false;
    std::memset(m_pData + m_Length, 0, position - m_Length);
    m_Length = position;
  }
  m_Position = position;
  return true;
}

long CUnlimitedStream::Tell() { return static_cast<long>(m_Position); }

size_t CUnlimitedStream::GetLength() { return m_Length; }

void CUnlimitedStream::Clear() {
  if (m_pData != m_Inline)
    std::free(m_pData);
  m_pData = m_Inline;
  m_Capacity = INLINE_CAPACITY;
  m_Position = 0;
  m_Length = 0;
}

void CUnlimitedStream::Reset() {
  m_Position = 0;
  m_Length = 0;
}

uint8_t* CUnlimitedStream::ClaimData(size_t& length) {
  length = 0;
  if (m_Length == 0) {
    Reset();
    return nullptr;
  }
  uint8_t* pData;
  if (m_pData == m_Inline) {
    pData = static_cast<uint8_t*>(std::malloc(m_Length));
    if (!pData)
      return nullptr;
    std::memcpy(pData, m_Inline, m_Length);
  } else {
    pData = m_pData;
    m_pData = m_Inline;
    m_Capacity = INLINE_CAPACITY;
  }
  length = m_Length;
  m_Position = 0;
  m_Length = 0;
  return pData;
}

size_t CUnlimitedStream::WriteTo(Stream* target, size_t offset, size_t count) const {
  if (!target || offset >= m_Length)
    return 0;
  return target->Write(m_pData + offset, std::min(count, m_Length - offset));
}

}  // namespace Corvel3D
