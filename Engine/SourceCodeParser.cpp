// Parser of the C subset used by the game enumeration headers: enum declarations
// (with an optional underlying type) whose enumerators become define-table entries.

#include "Engine/CorvelDefines.h"

namespace Corvel3D {

CSourceCodeParser::CSourceCodeParser(Stream* pStream, CDefineHandlers* pDefines)
    : m_Lexer(pStream), m_pDefines(pDefines) {}

CSourceCodeParser::CSourceCodeParser(std::string text, CDefineHandlers* pDefines)
    : m_Lexer(std::move(text)), m_pDefines(pDefines) {}

void CSourceCodeParser::RegisterType(std::string_view name, size_t size) {
  m_Types.insert_or_assign(std::string(name), size);
}

void CSourceCodeParser::RegisterStandardTypes() {
  RegisterType("signed", 0);
  RegisterType("unsigned", 0);
  for (const char* name : {"char", "int8_t", "uint8_t", "Sint8", "Uint8"})
    RegisterType(name, 1);
  for (const char* name : {"short", "int16_t", "uint16_t", "Sint16", "Uint16"})
    RegisterType(name, 2);
  for (const char* name : {"int", "int32_t", "uint32_t", "Sint32", "Uint32"})
    RegisterType(name, 4);
  for (const char* name : {"long", "int64_t", "uint64_t", "Sint64", "Uint64"})
    RegisterType(name, 8);
}

std::string CSourceCodeParser::DescribeToken(int kind) const {
  if (kind == 0)
    return "end of file";
  if (const char* name = GetTokenKindName(kind))
    return name;
  return std::string(1, static_cast<char>(kind));
}

void CSourceCodeParser::Expect(int kind) {
  int token = m_Lexer.Lex();
  if (token != kind)
    m_Lexer.Error("got '%s' expected '%s'", DescribeToken(token).c_str(), DescribeToken(kind).c_str());
}

void CSourceCodeParser::Unexpected(int kind) {
  if (kind == TK_IDENTIFIER)
    m_Lexer.Error("unexpected identifier '%s'", m_Lexer.GetString().c_str());
  m_Lexer.Error("unexpected '%s'", DescribeToken(kind).c_str());
}

size_t CSourceCodeParser::ScanType() {
  for (;;) {
    int token = m_Lexer.Lex();
    if (token != TK_IDENTIFIER)
      Unexpected(token);
    auto type = m_Types.find(m_Lexer.GetString());
    if (type == m_Types.end())
      Unexpected(token);
    if (type->second != 0)
      return type->second;
  }
}

void CSourceCodeParser::DefineEnumerator(const std::string& name, uint32_t value) {
  m_pDefines->Define(name, static_cast<int>(value));
  m_Names.insert_or_assign(name, value);
}

void CSourceCodeParser::Assemble() {
  for (int token = m_Lexer.Lex(); token != 0; token = m_Lexer.Lex()) {
    if (token != TK_ENUM)
      Unexpected(token);
    Expect(TK_IDENTIFIER);  // the enumeration's name is not used

    token = m_Lexer.Lex();
    if (token == ';')
      continue;  // forward declaration
    if (token == ':') {
      ScanType();  // the underlying type does not change the values
      Expect('{');
    } else if (token != '{') {
      Unexpected(token);
    }

    uint32_t value = 0;
    for (token = m_Lexer.Lex(); token != '}'; token = m_Lexer.Lex()) {
      if (token != TK_IDENTIFIER)
        Unexpected(token);
      std::string name = m_Lexer.GetString();

      token = m_Lexer.Lex();
      if (token == '=') {
        token = m_Lexer.Lex();
        if (token == TK_INTEGER) {
          value = m_Lexer.GetInteger();
        } else if (token == TK_IDENTIFIER) {
          auto earlier = m_Names.find(m_Lexer.GetString());
          if (earlier == m_Names.end())
            m_Lexer.Error("unexpected identifier '%s'", m_Lexer.GetString().c_str());
          value = earlier->second;
        } else {
          Unexpected(token);
        }
        DefineEnumerator(name, value++);
        token = m_Lexer.Lex();
        if (token == '}')
          break;  // the last enumerator needs no trailing comma
        if (token != ',')
          m_Lexer.Error("got '%s' expected '%s'", DescribeToken(token).c_str(), ",");
        continue;
      }
      if (token == ',') {
        DefineEnumerator(name, value++);
        continue;
      }
      if (token == '}') {
        DefineEnumerator(name, value);
        break;
      }
      Unexpected(token);
    }
    Expect(';');
  }
}

}  // namespace Corvel3D
