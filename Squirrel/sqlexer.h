// Tokeniser for Squirrel source text.
#pragma once

#include "sqobject.h"

#include <string>

enum SQToken {
  TK_EOF = 0,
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
  TK_LOCAL,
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
  TK_RAWCALL
};

struct SQCompileError {
  std::string msg;
  SQInteger line;
  SQInteger column;
};

class SQLexer {
public:
  SQLexer(std::string source);
  SQInteger Lex();  // next token
  [[noreturn]] void Error(const std::string& msg);

  SQInteger _token = 0;
  bool _nlbefore = false;  // a newline separates the previous token from this one
  SQInteger _prevtoken = 0;
  SQInteger _lasttokenline = 1;
  SQInteger _currentline = 1;
  SQInteger _currentcolumn = 0;
  std::string _svalue;
  SQInteger _nvalue = 0;
  SQFloat _fvalue = 0;

private:
  int Cur() const { return _pos < _src.size() ? (unsigned char)_src[_pos] : 0; }
  int Peek() const { return _pos + 1 < _src.size() ? (unsigned char)_src[_pos + 1] : 0; }
  bool AtEnd() const { return _pos >= _src.size(); }
  void Next();
  SQInteger ReadString(int delim, bool verbatim);
  SQInteger ReadNumber();
  SQInteger ReadId();
  void LexBlockComment();
  void LexLineComment();
  void AppendUtf8(SQUnsignedInteger cp);
  std::string _src;
  size_t _pos = 0;
};
