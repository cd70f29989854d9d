// Auxiliary library: the default error handlers and the call-stack dump.
#include "sqstdlib.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLocal(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar* name) {
  switch (sq_gettype(v, -1)) {
    case OT_NULL: pf(v, "[%s] NULL\n", name); break;
    case OT_INTEGER: {
      SQInteger i;
      sq_getinteger(v, -1, &i);
      pf(v, "[%s] %lld\n", name, i);
      break;
    }
    case OT_FLOAT: {
      SQFloat f;
      sq_getfloat(v, -1, &f);
      pf(v, "[%s] %.14g\n", name, (double)f);
      break;
    }
    case OT_USERPOINTER: pf(v, "[%s] USERPOINTER\n", name); break;
    case OT_STRING: {
      const SQChar* s;
      sq_getstring(v, -1, &s);
      pf(v, "[%s] \"%s\"\n", name, s);
      break;
    }
    case OT_TABLE: pf(v, "[%s] TABLE\n", name); break;
    case OT_ARRAY: pf(v, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: pf(v, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: pf(v, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: pf(v, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: pf(v, "[%s] USERDATA\n", name); break;
    case OT_THREAD: pf(v, "[%s] THREAD\n", name); break;
    case OT_CLASS: pf(v, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: pf(v, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: pf(v, "[%s] WEAKREF\n", name); break;
    case OT_BOOL: {
      SQBool b;
      sq_getbool(v, -1, &b);
      pf(v, "[%s] %s\n", name, b ? "true" : "false");
      break;
    }
    default: break;
  }
}

SQInteger aux_printerror(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (pf) {
    const SQChar* sErr = nullptr;
    if (sq_gettop(v) >= 1) {
      if (SQ_SUCCEEDED(sq_getstring(v, 2, &sErr)))
        pf(v, "\nAN ERROR HAS OCCURRED [%s]\n", sErr);
      else
        pf(v, "\nAN ERROR HAS OCCURRED [unknown]\n");
      sqstd_printcallstack(v);
    }
  }
  return 0;
}

void aux_compiler_error(HSQUIRRELVM v, const SQChar* sErr, const SQChar* sSource, SQInteger line, SQInteger column) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (pf)
    pf(v, "%s line = (%lld) column = (%lld) : error %s\n", sSource, line, column, sErr);
}

}  // namespace

void sqstd_printcallstack(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf)
    return;
  SQStackInfos si;
  SQInteger level = 1;
  pf(v, "\nCALLSTACK\n");
  while (SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) {
    pf(v, "*FUNCTION [%s()] %s line [%lld]\n", si.funcname, si.source, si.line);
    level++;
  }
  pf(v, "\nLOCALS\n");
  for (level = 0; level < 10; level++) {
    // collect the names first: most recently declared is printed first
    std::vector<std::string> names;
    SQUnsignedInteger seq = 0;
    const SQChar* name;
    while ((name = sq_getlocal(v, (SQUnsignedInteger)level, seq)) != nullptr) {
      names.push_back(name);
      sq_pop(v, 1);
      seq++;
    }
    for (SQUnsignedInteger i = seq; i-- > 0;) {
      name = sq_getlocal(v, (SQUnsignedInteger)level, i);
      if (!name)
        continue;
      PrintLocal(v, pf, name);
      sq_pop(v, 1);
    }
  }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, aux_compiler_error);
  sq_newclosure(v, aux_printerror, 0);
  sq_seterrorhandler(v);
}

SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return sq_throwerror(v, buf);
}
