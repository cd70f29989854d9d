// Command-line interpreter: `sq FILE.nut [args...]` runs a script with the standard libraries.
#include <squirrel.h>
#include <sqstdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

static void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
}

static void ErrorFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sq FILE.nut [args...]\n");
    return 2;
  }
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, PrintFunc, ErrorFunc);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_systemlib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_seterrorhandlers(v);
  int status = 0;
  if (SQ_SUCCEEDED(sqstd_loadfile(v, argv[1], SQTrue))) {
    sq_pushroottable(v);
    for (int i = 2; i < argc; i++)
      sq_pushstring(v, argv[i], -1);
    if (SQ_FAILED(sq_call(v, argc - 1, SQFalse, SQTrue)))
      status = 1;
    sq_pop(v, 1);
  } else {
    const SQChar* err = nullptr;
    sq_getlasterror(v);
    if (SQ_SUCCEEDED(sq_getstring(v, -1, &err)) && strcmp(err, "cannot open the file") == 0)
      fprintf(stderr, "sq: cannot open %s\n", argv[1]);
    sq_pop(v, 1);
    status = 1;
  }
  fflush(stdout);
  sq_pop(v, 1);
  sq_close(v);
  return status;
}
