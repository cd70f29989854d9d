// Text output with the byte-order mark of the writer's encoding at the start of
// the target. Only UTF-8 text is written.

#include <cstdio>

#include "Engine/CorvelStream.h"

namespace Corvel3D {

namespace {

bool WriteAll(Stream* pStream, const void* data, size_t count) {
  return count == 0 || pStream->Write(data, count) == count;
}

bool WriteMark(Stream* pStream, eEncoding encoding, bool bigEndian) {
  static constexpr uint8_t kUTF8[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t kUTF16LE[] = {0xFF, 0xFE};
  static constexpr uint8_t kUTF16BE[] = {0xFE, 0xFF};
  static constexpr uint8_t kUTF32LE[] = {0xFF, 0xFE, 0x00, 0x00};
  static constexpr uint8_t kUTF32BE[] = {0x00, 0x00, 0xFE, 0xFF};
  switch (encoding) {
    case ENCODING_UTF8: return WriteAll(pStream, kUTF8, sizeof kUTF8);
    case ENCODING_UTF16:
      return bigEndian ? WriteAll(pStream, kUTF16BE, sizeof kUTF16BE) : WriteAll(pStream, kUTF16LE, sizeof kUTF16LE);
    case ENCODING_UTF32:
      return bigEndian ? WriteAll(pStream, kUTF32BE, sizeof kUTF32BE) : WriteAll(pStream, kUTF32LE, sizeof kUTF32LE);
    default: return true;
  }
}

}  // namespace

bool CTextWriter::Write(const char* text, size_t length) {
  if (!m_pStream)
    return false;
  if (m_pStream->Tell() == 0 && !WriteMark(m_pStream.Get(), m_Encoding, m_bBigEndian))
    return false;
  if (m_Encoding != ENCODING_UTF8)
    return false;
  return !text ? length == 0 : WriteAll(m_pStream.Get(), text, length);
}

bool CTextWriter::PrintV(const char* format, va_list args) {
  char buffer[4096];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0)
    return false;
  const size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  return Write(buffer, length);
}

bool CTextWriter::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = PrintV(format, args);
  va_end(args);
  return ok;
}

}  // namespace Corvel3D
