// Standard libraries of the Squirrel engine: aux (error handlers), blob, io, math, string
// (with the regexp engine) and system. Each register function adds its functions and
// classes to the table on top of the stack (normally the root table).
#pragma once

#include "squirrel.h"

// aux
void sqstd_seterrorhandlers(HSQUIRRELVM v);
void sqstd_printcallstack(HSQUIRRELVM v);
SQRESULT sqstd_throwerrorf(HSQUIRRELVM v, const SQChar* fmt, ...) __attribute__((format(printf, 2, 3)));

// blob
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);

// io
#define SQSTD_STREAM_TYPE_TAG 0x80000000
#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2
using SQFILE = void*;
SQFILE sqstd_fopen(const SQChar* path, const SQChar* mode);
SQInteger sqstd_fread(SQUserPointer buf, SQInteger size, SQInteger count, SQFILE f);
SQInteger sqstd_fwrite(const SQUserPointer buf, SQInteger size, SQInteger count, SQFILE f);
SQInteger sqstd_fseek(SQFILE f, SQInteger offset, SQInteger origin);
SQInteger sqstd_ftell(SQFILE f);
SQInteger sqstd_fflush(SQFILE f);
SQInteger sqstd_fclose(SQFILE f);
SQInteger sqstd_feof(SQFILE f);
SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own);
SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file);
SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror);
SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror);
SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename);
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);

// Byte stream interface shared by blobs and files.
struct SQStream {
  virtual ~SQStream() {}
  virtual SQInteger Read(void* buffer, SQInteger size) = 0;
  virtual SQInteger Write(void* buffer, SQInteger size) = 0;
  virtual SQInteger Flush() = 0;
  virtual SQInteger Tell() = 0;
  virtual SQInteger Len() = 0;
  virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
  virtual bool IsValid() = 0;
  virtual bool EOS() = 0;
};

// math
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

// string
struct SQRex;
struct SQRexMatch {
  const SQChar* begin;
  SQInteger len;
};
SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error);
void sqstd_rex_free(SQRex* exp);
SQBool sqstd_rex_match(SQRex* exp, const SQChar* text);
SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin, const SQChar** out_end);
SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end, const SQChar** out_begin,
                             const SQChar** out_end);
SQInteger sqstd_rex_getsubexpcount(SQRex* exp);
SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp);
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output);
void sqstd_pushstringf(HSQUIRRELVM v, const SQChar* s, ...) __attribute__((format(printf, 2, 3)));
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

// system
SQInteger sqstd_register_systemlib(HSQUIRRELVM v);
