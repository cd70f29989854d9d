// The define table and the entry point that parses a header into it.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelDefines.h"

namespace Corvel3D {

void CDefineHandlers::Define(std::string_view name, int value) {
  m_Defines.push_back({std::string(name), DEFINE_SIGNED, static_cast<uint32_t>(value)});
}

void CDefineHandlers::Define(std::string_view name, unsigned value) {
  m_Defines.push_back({std::string(name), DEFINE_UNSIGNED, value});
}

const tDefine* CDefineHandlers::Find(std::string_view name) const {
  for (const tDefine& define : m_Defines)
    if (define.m_Name == name)
      return &define;
  return nullptr;
}

bool CDefineHandlers::Process(Stream* pStream, const char* fileName) {
  CSourceCodeParser parser(pStream, this);
  parser.RegisterStandardTypes();
  try {
    parser.Assemble();
    return true;
  } catch (const tLexerError& error) {
    Logger fallback;
    Logger* pLogger = m_pLogger ? m_pLogger : &fallback;
    pLogger->LogFormatted(LOGTYPE_ERROR, "%s(%d): %s", fileName ? fileName : "", error.m_iLine,
                          error.m_Message.c_str());
    return false;
  }
}

}  // namespace Corvel3D
