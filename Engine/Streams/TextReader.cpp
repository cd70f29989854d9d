// Text input: byte-order mark detection, one-time loading of the whole text as
// UTF-8 bytes, then characters and lines from the loaded copy.

#include <algorithm>
#include <cstring>
#include <string>

#include "Engine/CorvelStream.h"
#include "Engine/Streams/SeekPosition.h"

namespace Corvel3D {

bool CTextReader::DetermineEncoding() {
  if (!m_pStream)
    return false;
  uint8_t mark[4] = {};
  size_t got = 0;
  while (got < sizeof mark) {
    const size_t r = m_pStream->Read(mark + got, sizeof mark - got);
    if (r == 0)
      break;
    got += r;
  }
  size_t markLength = 0;
  m_bBigEndian = false;
  if (got >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    m_Encoding = ENCODING_UTF8;
    markLength = 3;
  } else if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    m_Encoding = ENCODING_UTF16;
    markLength = 2;
  } else if (got >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
    m_Encoding = ENCODING_UTF16;
    m_bBigEndian = true;
    markLength = 2;
  } else if (got >= 4 && mark[0] == 0x00 && mark[1] == 0x00 && mark[2] == 0xFE && mark[3] == 0xFF) {
    m_Encoding = ENCODING_UTF32;
    m_bBigEndian = true;
    markLength = 4;
  } else {
    m_Encoding = ENCODING_UTF8;
  }
  // Skip the mark, or go back to where we were when there is none.
  const long delta = static_cast<long>(markLength) - static_cast<long>(got);
  if (delta != 0)
    m_pStream->Seek(delta, STREAM_SEEK_CURRENT);
  return true;
}

bool CTextReader::Load() {
  m_bLoadAttempted = true;
  m_pText.reset();
  m_TextLength = 0;
  m_Position = 0;
  if (!m_pStream)
    return false;
  if (m_Encoding == ENCODING_UNKNOWN)
    DetermineEncoding();
  if (m_Encoding != ENCODING_UTF8 && !(m_Encoding == ENCODING_UTF16 && !m_bBigEndian))
    return false;

  // Read to the end; the buffer grows with what actually arrives.
  std::string data;
  const size_t expected = m_pStream->GetRemaining();
  data.reserve(std::min<size_t>(expected, 1 << 20));
  char chunk[4096];
  for (;;) {
    const size_t r = m_pStream->Read(chunk, sizeof chunk);
    if (r == 0)
      break;
    data.append(chunk, r);
  }

  if (m_Encoding == ENCODING_UTF16) {
    // Each little-endian code unit keeps its low byte (Latin-1 survives).
    const size_t units = data.size() / 2;
    for (size_t i = 0; i < units; ++i)
      data[i] = data[2 * i];
    data.resize(units);
  }

  m_pText = std::make_unique_for_overwrite<char[]>(data.size() + 1);
  std::memcpy(m_pText.get(), data.data(), data.size());
  m_pText[data.size()] = '\0';
  m_TextLength = data.size();
  return true;
}

bool CTextReader::EnsureLoaded() {
  if (!m_bLoadAttempted)
    Load();
  return m_pText != nullptr;
}

const char* CTextReader::LoadText(size_t& length) {
  length = 0;
  if (!EnsureLoaded())
    return nullptr;
  length = m_TextLength;
  return m_pText.get();
}

size_t CTextReader::Read(char* buffer, size_t count) {
  if (!EnsureLoaded() || m_Position >= m_TextLength || count == 0)
    return 0;
  const size_t n = std::min(count, m_TextLength - m_Position);
  std::memcpy(buffer, m_pText.get() + m_Position, n);
  m_Position += n;
  return n;
}

bool CTextReader::ReadCharacter(char32_t& character) {
  if (!EnsureLoaded() || m_Position >= m_TextLength)
    return false;
  const auto* text = reinterpret_cast<const uint8_t*>(m_pText.get());
  const uint8_t lead = text[m_Position++];
  size_t continuations;
  char32_t value;
  if (lead < 0x80) {
    character = lead;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    continuations = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    continuations = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    continuations = 3;
    value = lead & 0x07;
  } else {
    // A stray continuation byte or 0xF8 and above: skipped, reported as the replacement character.
    character = 0xFFFD;
    return true;
  }
  for (size_t i = 0; i < continuations; ++i) {
    if (m_Position >= m_TextLength)
      return false;
    const uint8_t byte = text[m_Position++];
    if ((byte & 0xC0) != 0x80)
      return false;
    value = (value << 6) | (byte & 0x3F);
  }
  character = value;
  return true;
}

bool CTextReader::ReadLine(char* buffer, size_t size, size_t* pLength) {
  if (pLength)
    *pLength = 0;
  if (!buffer || size == 0)
    return false;
  buffer[0] = '\0';
  if (!EnsureLoaded() || m_Position >= m_TextLength)
    return false;

  const char* start = m_pText.get() + m_Position;
  const size_t available = m_TextLength - m_Position;
  const size_t limit = std::min(available, size - 1);
  const void* lf = std::memchr(start, '\n', limit);
  size_t lineLength;
  size_t consumed;
  if (lf) {
    lineLength = static_cast<size_t>(static_cast<const char*>(lf) - start);
    consumed = lineLength + 1;
    if (lineLength > 0 && start[lineLength - 1] == '\r')
      --lineLength;
  } else if (limit == available) {
    // The last line, without a line feed (a trailing CR stays).
    lineLength = available;
    consumed = available;
  } else if (start[limit] == '\n') {
    // Exactly size - 1 bytes before the line feed: the line still fits.
    lineLength = limit;
    consumed = limit + 1;
    if (lineLength > 0 && start[lineLength - 1] == '\r')
      --lineLength;
  } else if (start[limit] == '\r' && limit + 1 < available && start[limit + 1] == '\n') {
    lineLength = limit;
    consumed = limit + 2;
  } else {
    // The line does not fit: skip what was read and one more character.
    m_Position += limit;
    char32_t skipped;
    ReadCharacter(skipped);
    return false;
  }
  std::memcpy(buffer, start, lineLength);
  buffer[lineLength] = '\0';
  m_Position += consumed;
  if (pLength)
    *pLength = lineLength;
  return true;
}

bool CTextReader::Seek(long offset, int origin) {
  if (!EnsureLoaded())
    return false;
  const std::optional<size_t> target = CheckedSeekTarget(offset, origin, m_Position, m_TextLength);
  if (!target || *target > m_TextLength)
    return false;
  m_Position = *target;
  return true;
}

size_t CTextReader::GetLength() {
  EnsureLoaded();
  return m_TextLength;
}

}  // namespace Corvel3D
