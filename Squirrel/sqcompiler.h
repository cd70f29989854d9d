// Compiler from Squirrel source text to function prototypes.
#pragma once

#include "sqobject.h"

#include <string>

struct SQVM;

// Compiles `source` into the prototype of a vararg main function. On failure returns false
// and fills `err`, `line` and `column`.
bool CompileScript(SQVM* vm, const std::string& source, const std::string& sourcename, SQObjectPtr& outproto,
                   std::string& err, SQInteger& line, SQInteger& column);
