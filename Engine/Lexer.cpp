// A lexer for a C-like language: punctuation as single characters, words,
// literals and compound operators as kinds from 258. Headers use only a few of
// them, but the whole operator set is recognised so any C-like text tokenises.

#include "Engine/CorvelDefines.h"
#include "Engine/CorvelStream.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

namespace Corvel3D {

namespace {

constexpr std::array<const char*, TK_LAST - TK_IDENTIFIER + 1> g_TokenKindNames = {
    "identifier",    "string",     "integer",    "float",          "base",          "delete",       "TK_EQ",
    "TK_NE",         "TK_LE",      "TK_GE",      "TK_SWITCH",      "TK_ARROW",      "TK_AND",       "TK_OR",
    "TK_IF",         "TK_ELSE",    "TK_WHILE",   "TK_BREAK",       "TK_FOR",        "TK_DO",        "TK_NULL",
    "TK_FOREACH",    "TK_IN",      "TK_NEWSLOT", "TK_MODULO",      "let",           "TK_CLONE",     "TK_FUNCTION",
    "TK_RETURN",     "TK_TYPEOF",  "TK_UMINUS",  "TK_PLUSEQ",      "TK_MINUSEQ",    "TK_CONTINUE",  "yield",
    "TK_TRY",        "TK_CATCH",   "TK_THROW",   "TK_SHIFTL",      "TK_SHIFTR",     "TK_RESUME",    "TK_DOUBLE_COLON",
    "TK_CASE",       "TK_DEFAULT", "TK_THIS",    "TK_PLUSPLUS",    "TK_MINUSMINUS", "TK_3WAYSCMP",  "TK_USHIFTR",
    "TK_CLASS",      "TK_EXTENDS", nullptr,      "TK_CONSTRUCTOR", "TK_INSTANCEOF", "TK_VARPARAMS", "TK___LINE__",
    "TK___FILE__",   "TK_TRUE",    "TK_FALSE",   "TK_MULEQ",       "TK_DIVEQ",      "TK_MODEQ",     "TK_ATTR_OPEN",
    "TK_ATTR_CLOSE", "TK_STATIC",  "TK_ENUM",    "TK_CONST",       "TK_RAWCALL",    "end",
};
static_assert(TK_END == 326 && TK_UNNAMED_309 == 309 && TK_ENUM == 323);

const std::unordered_map<std::string_view, int>& Keywords() {
  static const std::unordered_map<std::string_view, int> keywords = {
      {"while", TK_WHILE},
      {"do", TK_DO},
      {"if", TK_IF},
      {"else", TK_ELSE},
      {"break", TK_BREAK},
      {"continue", TK_CONTINUE},
      {"return", TK_RETURN},
      {"null", TK_NULL},
      {"function", TK_FUNCTION},
      {"let", TK_LET},
      {"for", TK_FOR},
      {"foreach", TK_FOREACH},
      {"in", TK_IN},
      {"typeof", TK_TYPEOF},
      {"base", TK_BASE},
      {"delete", TK_DELETE},
      {"try", TK_TRY},
      {"catch", TK_CATCH},
      {"throw", TK_THROW},
      {"clone", TK_CLONE},
      {"yield", TK_YIELD},
      {"resume", TK_RESUME},
      {"switch", TK_SWITCH},
      {"case", TK_CASE},
      {"default", TK_DEFAULT},
      {"this", TK_THIS},
      {"class", TK_CLASS},
      {"extends", TK_EXTENDS},
      {"constructor", TK_CONSTRUCTOR},
      {"instanceof", TK_INSTANCEOF},
      {"true", TK_TRUE},
      {"false", TK_FALSE},
      {"static", TK_STATIC},
      {"enum", TK_ENUM},
      {"const", TK_CONST},
      {"__LINE__", TK___LINE__},
      {"__FILE__", TK___FILE__},
      {"rawcall", TK_RAWCALL},
      {"end", TK_END},
  };
  return keywords;
}

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(int c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string LoadStreamText(Stream* pStream) {
  if (!pStream)
    return {};
  CTextReader reader(pStream);
  size_t length = 0;
  const char* text = reader.LoadText(length);
  return text ? std::string(text, length) : std::string();
}

}  // namespace

const char* GetTokenKindName(int kind) {
  if (kind < TK_IDENTIFIER || kind > TK_LAST)
    return nullptr;
  return g_TokenKindNames[size_t(kind - TK_IDENTIFIER)];
}

CLexer::CLexer(Stream* pStream) : m_Text(LoadStreamText(pStream)) {}

CLexer::CLexer(std::string text) : m_Text(std::move(text)) {}

void CLexer::Error(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  throw tLexerError{buffer, m_iLine};
}

int CLexer::Peek(size_t ahead) const {
  size_t at = m_Position + ahead;
  return at < m_Text.size() ? static_cast<unsigned char>(m_Text[at]) : -1;
}

int CLexer::Next() {
  int c = Peek();
  if (c >= 0) {
    ++m_Position;
    if (c == '\n')
      ++m_iLine;
  }
  return c;
}

// Skips through the next line feed (inclusive).
void CLexer::SkipLine() {
  for (int c = Next(); c >= 0 && c != '\n'; c = Next()) {
  }
}

void CLexer::SkipBlockComment() {
  for (;;) {
    int c = Next();
    if (c < 0)
      Error("missing \"*/\" in comment");
    if (c == '*' && Peek() == '/') {
      Next();
      return;
    }
  }
}

int CLexer::Lex() {
  for (;;) {
    int c = Peek();
    switch (c) {
      case -1: return m_iToken = 0;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '\v':
      case '\f': Next(); continue;
      case '#': SkipLine(); continue;
      case '/':
        Next();
        if (Peek() == '/') {
          SkipLine();
          continue;
        }
        if (Peek() == '*') {
          Next();
          SkipBlockComment();
          continue;
        }
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_DIVEQ;
        }
        if (Peek() == '>') {
          Next();
          return m_iToken = TK_ATTR_CLOSE;
        }
        return m_iToken = '/';
      case '=':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_EQ;
        }
        return m_iToken = '=';
      case '<':
        Next();
        if (Peek() == '=') {
          Next();
          if (Peek() == '>') {
            Next();
            return m_iToken = TK_3WAYSCMP;
          }
          return m_iToken = TK_LE;
        }
        if (Peek() == '-') {
          Next();
          return m_iToken = TK_NEWSLOT;
        }
        if (Peek() == '<') {
          Next();
          return m_iToken = TK_SHIFTL;
        }
        if (Peek() == '/') {
          Next();
          return m_iToken = TK_ATTR_OPEN;
        }
        return m_iToken = '<';
      case '>':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_GE;
        }
        if (Peek() == '>') {
          Next();
          if (Peek() == '>') {
            Next();
            return m_iToken = TK_USHIFTR;
          }
          return m_iToken = TK_SHIFTR;
        }
        return m_iToken = '>';
      case '!':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_NE;
        }
        return m_iToken = '!';
      case '&':
        Next();
        if (Peek() == '&') {
          Next();
          return m_iToken = TK_AND;
        }
        return m_iToken = '&';
      case '|':
        Next();
        if (Peek() == '|') {
          Next();
          return m_iToken = TK_OR;
        }
        return m_iToken = '|';
      case ':':
        Next();
        if (Peek() == ':') {
          Next();
          return m_iToken = TK_DOUBLE_COLON;
        }
        return m_iToken = ':';
      case '*':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_MULEQ;
        }
        return m_iToken = '*';
      case '%':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_MODEQ;
        }
        return m_iToken = '%';
      case '+':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_PLUSEQ;
        }
        if (Peek() == '+') {
          Next();
          return m_iToken = TK_PLUSPLUS;
        }
        return m_iToken = '+';
      case '-':
        Next();
        if (Peek() == '=') {
          Next();
          return m_iToken = TK_MINUSEQ;
        }
        if (Peek() == '-') {
          Next();
          return m_iToken = TK_MINUSMINUS;
        }
        if (Peek() == '>') {
          Next();
          return m_iToken = TK_ARROW;
        }
        return m_iToken = '-';
      case '.':
        Next();
        if (Peek() != '.')
          return m_iToken = '.';
        Next();
        if (Peek() != '.')
          Error("invalid token '..'");
        Next();
        return m_iToken = TK_VARPARAMS;
      case '"':
      case '\'': Next(); return m_iToken = ReadString(static_cast<char>(c));
      default:
        if (IsDigit(c))
          return m_iToken = ReadNumber();
        if (IsLetter(c))
          return m_iToken = ReadIdentifier();
        if (c < 32 || c == 127)
          Error("unexpected character(control)");
        Next();
        return m_iToken = c;
    }
  }
}

int CLexer::ReadIdentifier() {
  size_t start = m_Position;
  while (IsLetter(Peek()) || IsDigit(Peek()))
    Next();
  m_String.assign(m_Text, start, m_Position - start);
  auto keyword = Keywords().find(m_String);
  return keyword != Keywords().end() ? keyword->second : TK_IDENTIFIER;
}

int CLexer::ReadNumber() {
  size_t start = m_Position;
  if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
    Next();
    Next();
    uint32_t value = 0;
    int digits = 0;
    while (IsHexDigit(Peek())) {
      if (++digits > 8)
        Error("too many digits for an Hex number");
      value = (value << 4) | uint32_t(HexValue(Next()));
    }
    m_uiInteger = value;
    return TK_INTEGER;
  }
  if (Peek() == '0' && IsDigit(Peek(1))) {
    Next();
    uint32_t value = 0;
    while (IsDigit(Peek())) {
      int digit = Next() - '0';
      if (digit > 7)
        Error("invalid octal number");
      value = value * 8 + uint32_t(digit);
    }
    m_uiInteger = value;
    return TK_INTEGER;
  }

  uint32_t value = 0;
  bool isFloat = false;
  while (IsDigit(Peek()))
    value = value * 10 + uint32_t(Next() - '0');
  if (Peek() == '.') {
    isFloat = true;
    Next();
    while (IsDigit(Peek()))
      Next();
  }
  if (Peek() == 'e' || Peek() == 'E') {
    isFloat = true;
    Next();
    if (Peek() == '+' || Peek() == '-')
      Next();
    if (!IsDigit(Peek()))
      Error("exponent expected");
    while (IsDigit(Peek()))
      Next();
  }
  if (isFloat) {
    m_dFloat = strtod(m_Text.substr(start, m_Position - start).c_str(), nullptr);
    return TK_FLOAT;
  }
  m_uiInteger = value;
  return TK_INTEGER;
}

// A quoted literal with C escapes. A single-quoted literal of one character is
// an integer (its code); any other is a string.
int CLexer::ReadString(char delimiter) {
  m_String.clear();
  for (;;) {
    int c = Next();
    if (c < 0 || c == '\n')
      Error("error parsing the string");
    if (c == delimiter)
      break;
    if (c != '\\') {
      m_String.push_back(static_cast<char>(c));
      continue;
    }
    c = Next();
    switch (c) {
      case 't': m_String.push_back('\t'); break;
      case 'a': m_String.push_back('\a'); break;
      case 'b': m_String.push_back('\b'); break;
      case 'n': m_String.push_back('\n'); break;
      case 'r': m_String.push_back('\r'); break;
      case 'v': m_String.push_back('\v'); break;
      case 'f': m_String.push_back('\f'); break;
      case '0': m_String.push_back('\0'); break;
      case '\\':
      case '"':
      case '\'':
      case '?': m_String.push_back(static_cast<char>(c)); break;
      case 'x': {
        if (!IsHexDigit(Peek()))
          Error("error parsing the string");
        int value = 0;
        for (int digits = 0; digits < 2 && IsHexDigit(Peek()); ++digits)
          value = value * 16 + HexValue(Next());
        m_String.push_back(static_cast<char>(value));
        break;
      }
      default: Error("error parsing the string");
    }
  }
  if (delimiter == '\'') {
    if (m_String.size() != 1)
      Error("error parsing the string");
    m_uiInteger = static_cast<unsigned char>(m_String[0]);
    return TK_INTEGER;
  }
  return TK_STRING_LITERAL;
}

}  // namespace Corvel3D
