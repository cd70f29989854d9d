// The process context: console and file logging, user agent, file system ownership.
#include <cstdio>
#include <cstring>

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"

namespace Corvel3D {

namespace {
Context* g_pContext = nullptr;
constexpr size_t kMessageSize = 4096;
}  // namespace

Context* GetContext() { return g_pContext; }
void SetContext(Context* pContext) { g_pContext = pContext; }

Context::Context(const char* timestampFormat) : m_FileLog(this, timestampFormat) {}

Context::~Context() {
  // The log file came from the file system: end it before the mounts go.
  m_FileLog.Close();
  m_pFileSystem.reset();
  if (g_pContext == this)
    g_pContext = nullptr;
}

void Context::SetFileSystem(std::unique_ptr<CFileSystem> pFileSystem) { m_pFileSystem = std::move(pFileSystem); }

void Context::AddUserAgent(const char* token) {
  if (!token)
    return;
  if (!m_UserAgent.empty())
    m_UserAgent += ' ';
  m_UserAgent += token;
}

void Context::Emit(eLogType type, const char* colour, const char* format, va_list args) {
  char text[kMessageSize];
  vsnprintf(text, sizeof(text), format ? format : "", args);
  size_t length = strlen(text);
  if (length && text[length - 1] == '\n')
    text[--length] = '\0';

  m_FileLog.WriteToLog(type, text);

  // One write per line keeps lines from different threads apart.
  char line[kMessageSize + 32];
  int lineLength = m_bConsoleColours ? snprintf(line, sizeof(line), "%s%s%s\n", colour, text, LOG_COLOUR_RESET)
                                     : snprintf(line, sizeof(line), "%s\n", text);
  if (lineLength > 0) {
    fwrite(line, 1, strlen(line), stdout);
    fflush(stdout);
  }
}

void Context::LogMessageV(eLogType type, const char* format, va_list args) {
  Emit(type, GetLogTypeColour(type), format, args);
}

void Context::LogMessage(eLogType type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(type, format, args);
  va_end(args);
}

void Context::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(LOGTYPE_INFO, LOG_COLOUR_GREEN, format, args);
  va_end(args);
}

void Context::LogWarn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(LOGTYPE_WARN, LOG_COLOUR_YELLOW, format, args);
  va_end(args);
}

void Context::LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(LOGTYPE_ERROR, LOG_COLOUR_RED, format, args);
  va_end(args);
}

}  // namespace Corvel3D
