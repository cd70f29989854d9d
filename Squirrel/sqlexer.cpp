// Tokeniser for Squirrel source text.
#include "sqlexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

static const std::unordered_map<std::string, SQInteger>& Keywords() {
  static const std::unordered_map<std::string, SQInteger> k = {{"while", TK_WHILE},
                                                               {"do", TK_DO},
                                                               {"if", TK_IF},
                                                               {"else", TK_ELSE},
                                                               {"break", TK_BREAK},
                                                               {"continue", TK_CONTINUE},
                                                               {"return", TK_RETURN},
                                                               {"null", TK_NULL},
                                                               {"function", TK_FUNCTION},
                                                               {"local", TK_LOCAL},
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
                                                               {"rawcall", TK_RAWCALL}};
  return k;
}

SQLexer::SQLexer(std::string source) : _src(std::move(source)) {
  // a UTF-8 byte order mark is skipped
  if (_src.size() >= 3 && (unsigned char)_src[0] == 0xEF && (unsigned char)_src[1] == 0xBB &&
      (unsigned char)_src[2] == 0xBF)
    _pos = 3;
  _currentcolumn = 1;
}

void SQLexer::Error(const std::string& msg) { throw SQCompileError{msg, _currentline, _currentcolumn}; }

void SQLexer::Next() {
  if (_pos < _src.size()) {
    _pos++;
    _currentcolumn++;
  }
}

void SQLexer::LexBlockComment() {
  for (;;) {
    if (AtEnd())
      Error("missing \"*/\" in comment");
    int c = Cur();
    if (c == '*' && Peek() == '/') {
      Next();
      Next();
      return;
    }
    if (c == '\n') {
      _currentline++;
      _currentcolumn = 0;
      _nlbefore = true;
    }
    Next();
  }
}

void SQLexer::LexLineComment() {
  while (!AtEnd() && Cur() != '\n')
    Next();
}

SQInteger SQLexer::Lex() {
  _prevtoken = _token;
  _nlbefore = false;
  _lasttokenline = _currentline;
  for (;;) {
    if (AtEnd())
      return _token = TK_EOF;
    int c = Cur();
    switch (c) {
      case '\t':
      case '\r':
      case ' ':
      case '\v':
      case '\f': Next(); continue;
      case '\n':
        _currentline++;
        _nlbefore = true;
        Next();
        _currentcolumn = 1;
        continue;
      case '#': LexLineComment(); continue;
      case '/':
        Next();
        if (Cur() == '*') {
          Next();
          LexBlockComment();
          continue;
        }
        if (Cur() == '/') {
          LexLineComment();
          continue;
        }
        if (Cur() == '=') {
          Next();
          return _token = TK_DIVEQ;
        }
        if (Cur() == '>') {
          Next();
          return _token = TK_ATTR_CLOSE;
        }
        return _token = '/';
      case '=':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_EQ;
        }
        return _token = '=';
      case '<':
        Next();
        if (Cur() == '=') {
          Next();
          if (Cur() == '>') {
            Next();
            return _token = TK_3WAYSCMP;
          }
          return _token = TK_LE;
        }
        if (Cur() == '-') {
          Next();
          return _token = TK_NEWSLOT;
        }
        if (Cur() == '<') {
          Next();
          return _token = TK_SHIFTL;
        }
        if (Cur() == '/') {
          Next();
          return _token = TK_ATTR_OPEN;
        }
        return _token = '<';
      case '>':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_GE;
        }
        if (Cur() == '>') {
          Next();
          if (Cur() == '>') {
            Next();
            return _token = TK_USHIFTR;
          }
          return _token = TK_SHIFTR;
        }
        return _token = '>';
      case '!':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_NE;
        }
        return _token = '!';
      case '@': {
        Next();
        if (Cur() != '"')
          return _token = '@';
        Next();
        return _token = ReadString('"', true);
      }
      case '"':
      case '\'': {
        Next();
        return _token = ReadString(c, false);
      }
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case ';':
      case ',':
      case '?':
      case '^':
      case '~': Next(); return _token = c;
      case '.':
        Next();
        if (Cur() != '.')
          return _token = '.';
        Next();
        if (Cur() != '.')
          Error("invalid token '..'");
        Next();
        return _token = TK_VARPARAMS;
      case '&':
        Next();
        if (Cur() == '&') {
          Next();
          return _token = TK_AND;
        }
        return _token = '&';
      case '|':
        Next();
        if (Cur() == '|') {
          Next();
          return _token = TK_OR;
        }
        return _token = '|';
      case ':':
        Next();
        if (Cur() == ':') {
          Next();
          return _token = TK_DOUBLE_COLON;
        }
        return _token = ':';
      case '*':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_MULEQ;
        }
        return _token = '*';
      case '%':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_MODEQ;
        }
        return _token = '%';
      case '-':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_MINUSEQ;
        }
        if (Cur() == '-') {
          Next();
          return _token = TK_MINUSMINUS;
        }
        return _token = '-';
      case '+':
        Next();
        if (Cur() == '=') {
          Next();
          return _token = TK_PLUSEQ;
        }
        if (Cur() == '+') {
          Next();
          return _token = TK_PLUSPLUS;
        }
        return _token = '+';
      default:
        if (isdigit(c))
          return _token = ReadNumber();
        if (isalpha(c) || c == '_')
          return _token = ReadId();
        if (iscntrl(c))
          Error("unexpected character(control)");
        Next();
        return _token = c;
    }
  }
}

SQInteger SQLexer::ReadId() {
  _svalue.clear();
  while (isalnum(Cur()) || Cur() == '_') {
    _svalue.push_back((char)Cur());
    Next();
  }
  auto it = Keywords().find(_svalue);
  if (it != Keywords().end())
    return it->second;
  return TK_IDENTIFIER;
}

void SQLexer::AppendUtf8(SQUnsignedInteger cp) {
  if (cp < 0x80) {
    _svalue.push_back((char)cp);
  } else if (cp < 0x800) {
    _svalue.push_back((char)(0xC0 | (cp >> 6)));
    _svalue.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    _svalue.push_back((char)(0xE0 | (cp >> 12)));
    _svalue.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    _svalue.push_back((char)(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    _svalue.push_back((char)(0xF0 | (cp >> 18)));
    _svalue.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
    _svalue.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
    _svalue.push_back((char)(0x80 | (cp & 0x3F)));
  }
}

SQInteger SQLexer::ReadString(int delim, bool verbatim) {
  _svalue.clear();
  for (;;) {
    if (AtEnd())
      Error("unfinished string");
    int c = Cur();
    if (c == delim) {
      Next();
      if (verbatim && Cur() == '"') {  // "" inside a verbatim string
        _svalue.push_back('"');
        Next();
        continue;
      }
      break;
    }
    if (c == '\n') {
      if (!verbatim)
        Error("newline in a constant");
      _svalue.push_back('\n');
      Next();
      _currentline++;
      _currentcolumn = 1;
      continue;
    }
    if (c == '\\' && !verbatim) {
      Next();
      int e = Cur();
      switch (e) {
        case 'x':
        case 'u':
        case 'U': {
          Next();
          int maxdigits = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
          if (!isxdigit(Cur()))
            Error("hexadecimal number expected");
          SQUnsignedInteger v = 0;
          for (int n = 0; n < maxdigits && isxdigit(Cur()); n++) {
            int d = Cur();
            v = v * 16 + (SQUnsignedInteger)(isdigit(d) ? d - '0' : (tolower(d) - 'a' + 10));
            Next();
          }
          if (e == 'x')
            _svalue.push_back((char)v);
          else
            AppendUtf8(v);
          continue;
        }
        case 't': _svalue.push_back('\t'); break;
        case 'a': _svalue.push_back('\a'); break;
        case 'b': _svalue.push_back('\b'); break;
        case 'n': _svalue.push_back('\n'); break;
        case 'r': _svalue.push_back('\r'); break;
        case 'v': _svalue.push_back('\v'); break;
        case 'f': _svalue.push_back('\f'); break;
        case '0': _svalue.push_back('\0'); break;
        case '\\': _svalue.push_back('\\'); break;
        case '"': _svalue.push_back('"'); break;
        case '\'': _svalue.push_back('\''); break;
        default: Error("unrecognised escaper char");
      }
      Next();
      continue;
    }
    _svalue.push_back((char)c);
    Next();
  }
  if (delim == '\'') {
    if (_svalue.empty())
      Error("empty constant");
    if (_svalue.size() > 1)
      Error("constant too long");
    _nvalue = (signed char)_svalue[0];
    return TK_INTEGER;
  }
  return TK_STRING_LITERAL;
}

SQInteger SQLexer::ReadNumber() {
  std::string buf;
  int first = Cur();
  Next();
  if (first == '0' && (Cur() == 'x' || Cur() == 'X')) {
    Next();
    SQUnsignedInteger v = 0;
    int n = 0;
    while (isxdigit(Cur())) {
      int d = Cur();
      v = v * 16 + (SQUnsignedInteger)(isdigit(d) ? d - '0' : (tolower(d) - 'a' + 10));
      if (++n > 16)
        Error("too many digits for an Hex number");
      Next();
    }
    _nvalue = (SQInteger)v;
    return TK_INTEGER;
  }
  if (first == '0' && isdigit(Cur())) {
    // octal
    SQUnsignedInteger v = 0;
    bool bad = false;
    std::string digits;
    while (isdigit(Cur())) {
      int d = Cur();
      if (d > '7')
        bad = true;
      digits.push_back((char)d);
      v = v * 8 + (SQUnsignedInteger)(d - '0');
      Next();
    }
    if (bad) {
      if (digits.size() == 1) {  // "08" and "09" are taken as decimal
        _nvalue = digits[0] - '0';
        return TK_INTEGER;
      }
      Error("invalid octal number");
    }
    _nvalue = (SQInteger)v;
    return TK_INTEGER;
  }
  buf.push_back((char)first);
  bool isfloat = false;
  while (isdigit(Cur())) {
    buf.push_back((char)Cur());
    Next();
  }
  if (Cur() == '.') {
    isfloat = true;
    buf.push_back('.');
    Next();
    while (isdigit(Cur())) {
      buf.push_back((char)Cur());
      Next();
    }
  }
  if (Cur() == 'e' || Cur() == 'E') {
    isfloat = true;
    buf.push_back('e');
    Next();
    if (Cur() == '+' || Cur() == '-') {
      buf.push_back((char)Cur());
      Next();
    }
    if (!isdigit(Cur()))
      Error("exponent expected");
    while (isdigit(Cur())) {
      buf.push_back((char)Cur());
      Next();
    }
  }
  if (isfloat) {
    _fvalue = (SQFloat)strtod(buf.c_str(), nullptr);
    return TK_FLOAT;
  }
  SQUnsignedInteger v = 0;
  for (char ch : buf)
    v = v * 10 + (SQUnsignedInteger)(ch - '0');
  _nvalue = (SQInteger)v;
  return TK_INTEGER;
}
