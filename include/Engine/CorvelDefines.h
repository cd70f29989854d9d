#pragma once
// The define table: named 32-bit integer constants that every script host
// publishes as globals. Native code adds entries directly; the game enumeration
// headers are parsed into it by a small C subset parser (enums, comments and
// skipped preprocessor lines) built on a general lexer for a C-like language.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Corvel3D {

class Stream;
class Logger;
class CVirtualFileMgr;

// ---------------------------------------------------------------------------
// Define table

enum eDefineKind : int {
  DEFINE_SIGNED = 0,
  DEFINE_UNSIGNED = 1,
};

struct tDefine {
  std::string m_Name;
  eDefineKind m_Kind;
  uint32_t m_Value;  // the 32 bits; read as int32_t for DEFINE_SIGNED

  int32_t GetSigned() const { return static_cast<int32_t>(m_Value); }
  // The value as scripts see it: signed entries sign-extended, unsigned ones not.
  int64_t GetNumber() const { return m_Kind == DEFINE_SIGNED ? int64_t(GetSigned()) : int64_t(m_Value); }
};

class CDefineHandlers {
public:
  CDefineHandlers() = default;
  CDefineHandlers(const CDefineHandlers&) = delete;
  CDefineHandlers& operator=(const CDefineHandlers&) = delete;

  // Entries are appended in definition order; names are not checked for duplicates.
  void Define(std::string_view name, int value);
  void Define(std::string_view name, unsigned value);

  // Parses one header and appends its enumerators. The file name only appears
  // in the error message. On the first error the message "<file>(<line>): <text>"
  // is logged as an error and parsing stops; what was defined before stays.
  // True when the whole file was read.
  bool Process(Stream* pStream, const char* fileName);

  const std::vector<tDefine>& GetDefines() const { return m_Defines; }
  size_t GetCount() const { return m_Defines.size(); }
  // The first entry of that name, or null.
  const tDefine* Find(std::string_view name) const;

  // Where parse errors go; null (the default) logs through the global context.
  void SetLogger(Logger* pLogger) { m_pLogger = pLogger; }
  Logger* GetLogger() const { return m_pLogger; }

private:
  std::vector<tDefine> m_Defines;
  Logger* m_pLogger = nullptr;
};

// ---------------------------------------------------------------------------
// Lexer

// Token kinds above the single characters. 309 has no name and is never produced;
// TK_UMINUS and TK_MODULO are reserved for parsers and never produced either.
enum eTokenKind : int {
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL,
  TK_INTEGER,
  TK_FLOAT,
  TK_BASE,
  TK_DELETE,
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_SWITCH,
  TK_ARROW,
  TK_AND,
  TK_OR,
  TK_IF,
  TK_ELSE,
  TK_WHILE,
  TK_BREAK,
  TK_FOR,
  TK_DO,
  TK_NULL,
  TK_FOREACH,
  TK_IN,
  TK_NEWSLOT,
  TK_MODULO,
  TK_LET,
  TK_CLONE,
  TK_FUNCTION,
  TK_RETURN,
  TK_TYPEOF,
  TK_UMINUS,
  TK_PLUSEQ,
  TK_MINUSEQ,
  TK_CONTINUE,
  TK_YIELD,
  TK_TRY,
  TK_CATCH,
  TK_THROW,
  TK_SHIFTL,
  TK_SHIFTR,
  TK_RESUME,
  TK_DOUBLE_COLON,
  TK_CASE,
  TK_DEFAULT,
  TK_THIS,
  TK_PLUSPLUS,
  TK_MINUSMINUS,
  TK_3WAYSCMP,
  TK_USHIFTR,
  TK_CLASS,
  TK_EXTENDS,
  TK_UNNAMED_309,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_VARPARAMS,
  TK___LINE__,
  TK___FILE__,
  TK_TRUE,
  TK_FALSE,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_ATTR_OPEN,
  TK_ATTR_CLOSE,
  TK_STATIC,
  TK_ENUM,
  TK_CONST,
  TK_RAWCALL,
  TK_END,
  TK_LAST = TK_END,
};

// The display name of a kind from 258 ("identifier", "string", ..., "end");
// null for anything else (and for the unnamed 309).
const char* GetTokenKindName(int kind);

// Thrown by CLexer::Error; carries the formatted message (at most 511 characters).
struct tLexerError {
  std::string m_Message;
  int m_iLine;
};

class CLexer {
public:
  // Reads the whole text of the stream (byte-order mark detected by the text reader).
  explicit CLexer(Stream* pStream);
  explicit CLexer(std::string text);

  // The next token: a character (1..255), a kind from eTokenKind, or 0 at the end.
  int Lex();
  int GetToken() const { return m_iToken; }
  int GetLine() const { return m_iLine; }
  // The text of the last identifier or string token.
  const std::string& GetString() const { return m_String; }
  uint32_t GetInteger() const { return m_uiInteger; }
  double GetFloat() const { return m_dFloat; }

  // Formats the message (into 512 bytes) and throws tLexerError with the current line.
  [[noreturn]] void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
  int Peek(size_t ahead = 0) const;
  int Next();
  void SkipLine();
  void SkipBlockComment();
  int ReadNumber();
  int ReadString(char delimiter);
  int ReadIdentifier();

  std::string m_Text;
  size_t m_Position = 0;
  int m_iLine = 1;
  int m_iToken = 0;
  std::string m_String;
  uint32_t m_uiInteger = 0;
  double m_dFloat = 0.0;
};

// ---------------------------------------------------------------------------
// Parser of enum declarations

class CSourceCodeParser {
public:
  CSourceCodeParser(Stream* pStream, CDefineHandlers* pDefines);
  CSourceCodeParser(std::string text, CDefineHandlers* pDefines);

  // Size 0 marks a modifier ("signed", "unsigned") that another type name must follow.
  void RegisterType(std::string_view name, size_t size);
  void RegisterStandardTypes();

  // Parses declarations until the end of the text; throws tLexerError on the first error.
  void Assemble();

  // Reads an underlying type; returns its size.
  size_t ScanType();
  // Reads the next token and fails unless it is of that kind.
  void Expect(int kind);
  [[noreturn]] void Unexpected(int kind);

  CLexer& GetLexer() { return m_Lexer; }

private:
  std::string DescribeToken(int kind) const;
  void DefineEnumerator(const std::string& name, uint32_t value);

  CLexer m_Lexer;
  CDefineHandlers* m_pDefines;
  std::map<std::string, size_t, std::less<>> m_Types;
  std::map<std::string, uint32_t, std::less<>> m_Names;
};

// ---------------------------------------------------------------------------
// Key constants (SDL 2 scan codes, key codes and modifiers)

struct tKeyConstant {
  const char* m_szName;
  int32_t m_iValue;
};

inline constexpr int32_t KEYSTATE_UP = 0;
inline constexpr int32_t KEYSTATE_DOWN = 1;
inline constexpr int32_t KEYSTATE_BOTH = 2;

// In the order of the SDL 2 headers.
std::span<const tKeyConstant> GetScanCodeConstants();
std::span<const tKeyConstant> GetKeyCodeConstants();
std::span<const tKeyConstant> GetKeyModifierConstants();
// Defines KEYSTATE_UP/DOWN/BOTH, then every scan code, key code and modifier.
void DefineKeyConstants(CDefineHandlers& defines);

}  // namespace Corvel3D
