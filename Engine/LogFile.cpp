// The log file: timestamped, prefixed CR LF lines in UTF-8, between banners.
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"

namespace Corvel3D {

namespace {
constexpr const char* kDashes = "------------------------------------------------------------";
constexpr const char* kStarted = "--------------------- Logging Started ----------------------";
constexpr const char* kEnded = "---------------------- Logging Ended -----------------------";
}  // namespace

CFileLog::CFileLog(Context* pOwner, const char* timestampFormat) : m_pOwner(pOwner) {
  m_szTimestampFormat[0] = '\0';
  SetTimestampFormat(timestampFormat);
}

CFileLog::~CFileLog() { Close(); }

void CFileLog::SetTimestampFormat(const char* format) {
  if (!format || !*format)
    format = DEFAULT_LOG_TIMESTAMP;
  size_t length = strnlen(format, sizeof(m_szTimestampFormat) - 1);
  memcpy(m_szTimestampFormat, format, length);
  m_szTimestampFormat[length] = '\0';
}

bool CFileLog::Open(const char* logPath) {
  CFileSystem* pFileSystem = m_pOwner ? m_pOwner->GetFileSystem() : nullptr;
  if (!pFileSystem || !logPath)
    return false;
  char path[128];
  snprintf(path, sizeof(path), "%.63s/ServerLog.log", logPath);
  Strong<Stream> pStream = pFileSystem->Open(path, true);
  if (!pStream)
    pStream = pFileSystem->Create(path);
  return pStream && Open(pStream.Get());
}

bool CFileLog::Open(Stream* pStream) {
  if (!pStream)
    return false;
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  Close();
  pStream->AddRef();
  m_pFile = pStream;
  m_pFile->Seek(0, STREAM_SEEK_END);
  WriteStartBanner();
  return true;
}

void CFileLog::WriteStartBanner() {
  Print("%s", kDashes);
  Print("%s", kStarted);
  Print("%s", kDashes);
  Print("Corvel %d.%d.%d", 1, 2, 0);
  Print("Platform: %s", "Linux");
  utsname system;
  if (uname(&system) == 0)
    Print("%s %s", system.sysname, system.machine);
  else
    Print("%s %s", "", "");
  Print("%s", kDashes);
}

void CFileLog::Close() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  if (!m_pFile)
    return;
  Print("%s", kDashes);
  Print("%s", kEnded);
  Print("%s", kDashes);
  Stream* pFile = m_pFile;
  m_pFile = nullptr;
  pFile->Release();
}

void CFileLog::WriteToLog(eLogType type, const char* text) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  Strong<Stream> pStream(m_pFile);  // keeps the file alive while this line is written
  if (!pStream)
    return;

  char line[4096 + 512 + 32];
  size_t length = 0;
  if (m_szTimestampFormat[0]) {
    char stamp[512];
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    if (strftime(stamp, sizeof(stamp), m_szTimestampFormat, &local) == 0)
      stamp[0] = '\0';
    length += size_t(snprintf(line, sizeof(line), "<%s> ", stamp));
  }
  length +=
      size_t(snprintf(line + length, sizeof(line) - length, "%s%s\r\n", GetLogTypePrefix(type), text ? text : ""));
  length = std::min(length, sizeof(line) - 1);

  CTextWriter writer(pStream);
  writer.Write(line, length);
  if (auto* pStandard = dynamic_cast<CStandardStream*>(pStream.Get()))
    pStandard->Flush();  // a line is on disk once it is logged
}

void CFileLog::Print(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  WriteToLog(LOGTYPE_NONE, text);
}

}  // namespace Corvel3D
