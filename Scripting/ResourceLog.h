#pragma once

// Log lines of the resource services go to the process context (when there is one), or,
// while a command runs them on someone's behalf (the refresh command), to that command's
// output logger, so a remote console sees them too.

#include "Engine/CorvelContext.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

// While one lives, the last warning or error that ResourceLog wrote on this thread is kept,
// so that a caller can repeat why something failed.
class CResourceLogCapture {
public:
  CResourceLogCapture() : m_pOuter(Active()) { Active() = this; }
  ~CResourceLogCapture() { Active() = m_pOuter; }
  CResourceLogCapture(const CResourceLogCapture&) = delete;
  CResourceLogCapture& operator=(const CResourceLogCapture&) = delete;

  const std::string& GetLast() const { return m_Last; }
  void Set(std::string text) { m_Last = std::move(text); }

  static CResourceLogCapture*& Active() {
    thread_local CResourceLogCapture* s_pActive = nullptr;
    return s_pActive;
  }

private:
  CResourceLogCapture* m_pOuter;
  std::string m_Last;
};

// While one lives, ResourceLog lines of this thread go to that logger instead of the context.
class CResourceLogRedirect {
public:
  explicit CResourceLogRedirect(Corvel3D::Logger* pLogger) : m_pPrevious(std::exchange(Target(), pLogger)) {}
  ~CResourceLogRedirect() { Target() = m_pPrevious; }
  CResourceLogRedirect(const CResourceLogRedirect&) = delete;
  CResourceLogRedirect& operator=(const CResourceLogRedirect&) = delete;

  static Corvel3D::Logger*& Target() {
    static thread_local Corvel3D::Logger* s_pTarget = nullptr;
    return s_pTarget;
  }

private:
  Corvel3D::Logger* m_pPrevious;
};

inline void ResourceLog(Corvel3D::eLogType type, const char* pszFormat, ...) CORVEL_PRINTF(2, 3);

inline void ResourceLog(Corvel3D::eLogType type, const char* pszFormat, ...) {
  // Resource, script and file names come from folders, archives and meta files: shown
  // with their control bytes escaped.
  char buffer[4096];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
  va_end(args);
  const std::string text = Corvel3D::EscapeLogText(buffer);
  if (CResourceLogCapture* pCapture = CResourceLogCapture::Active();
      pCapture != nullptr && type >= Corvel3D::LOGTYPE_WARN)
    pCapture->Set(text);
  if (Corvel3D::Logger* pLogger = CResourceLogRedirect::Target())
    pLogger->Log(type, text.c_str());
  else if (Corvel3D::Context* pContext = Corvel3D::GetContext())
    pContext->LogMessage(type, "%s", text.c_str());
}
