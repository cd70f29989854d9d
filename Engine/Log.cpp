// Log types and the Logger interface.
#include <cstdarg>
#include <cstdio>

#include "Engine/CorvelContext.h"

namespace Corvel3D {

const char* GetLogTypePrefix(eLogType type) {
  switch (type) {
    case LOGTYPE_VERBOSE: return "[VERBOSE] ";
    case LOGTYPE_DEBUG: return "[DEBUG]   ";
    case LOGTYPE_INFO: return "[INFO]    ";
    case LOGTYPE_WARN: return "[WARN]    ";
    case LOGTYPE_ERROR: return "[ERROR]   ";
    case LOGTYPE_CRITICAL: return "[CRITICAL]";
    default: return "";
  }
}

namespace {

// The length of the control character at i: 1 for a C0 control or DEL, 2 for a C1
// control in its UTF-8 form, 0 for anything else.
std::size_t ControlLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x20 || byte == 0x7F)
    return 1;
  if (byte == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F)
      return 2;
  }
  return 0;
}

}  // namespace

bool ContainsControlCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ControlLength(text, i) != 0)
      return true;
  }
  return false;
}

std::string EscapeLogText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t length = ControlLength(text, i);
    if (length == 0 || text[i] == '\t') {
      escaped += text[i];
      continue;
    }
    escaped += '?';
    i += length - 1;
  }
  return escaped;
}

const char* GetLogTypeColour(eLogType type) {
  switch (type) {
    case LOGTYPE_WARN: return LOG_COLOUR_YELLOW;
    case LOGTYPE_ERROR: return LOG_COLOUR_RED;
    case LOGTYPE_CRITICAL: return LOG_COLOUR_CRITICAL;
    default: return LOG_COLOUR_GREEN;
  }
}

void Logger::Log(eLogType type, const char* text) {
  if (Context* pContext = GetContext())
    pContext->LogMessage(type, "%s", text ? text : "");
  else
    printf("%s%s%s\n", GetLogTypeColour(type), text ? text : "", LOG_COLOUR_RESET);
}

void Logger::LogFormatted(eLogType type, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Log(type, buffer);
}

}  // namespace Corvel3D
