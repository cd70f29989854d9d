// The io library: the file class, the standard streams, loadfile and dofile.
#include "sqstdstream.h"

#include <cstdint>
#include <cstdio>
#include <string>

SQFILE sqstd_fopen(const SQChar* path, const SQChar* mode) { return (SQFILE)fopen(path, mode); }
SQInteger sqstd_fread(SQUserPointer buf, SQInteger size, SQInteger count, SQFILE f) {
  return (SQInteger)fread(buf, (size_t)size, (size_t)count, (FILE*)f);
}
SQInteger sqstd_fwrite(const SQUserPointer buf, SQInteger size, SQInteger count, SQFILE f) {
  return (SQInteger)fwrite(buf, (size_t)size, (size_t)count, (FILE*)f);
}
SQInteger sqstd_fseek(SQFILE f, SQInteger offset, SQInteger origin) {
  int o;
  switch (origin) {
    case SQ_SEEK_CUR: o = SEEK_CUR; break;
    case SQ_SEEK_END: o = SEEK_END; break;
    case SQ_SEEK_SET: o = SEEK_SET; break;
    default: return -1;
  }
  return fseek((FILE*)f, (long)offset, o);
}
SQInteger sqstd_ftell(SQFILE f) { return ftell((FILE*)f); }
SQInteger sqstd_fflush(SQFILE f) { return fflush((FILE*)f); }
SQInteger sqstd_fclose(SQFILE f) { return fclose((FILE*)f); }
SQInteger sqstd_feof(SQFILE f) { return feof((FILE*)f); }

namespace {

struct SQFile : public SQStream {
  SQFile(SQFILE f, bool owns) : _handle(f), _owns(owns) {}
  ~SQFile() override { Close(); }
  void Close() {
    if (_handle && _owns)
      sqstd_fclose(_handle);
    _handle = nullptr;
    _owns = false;
  }
  SQInteger Read(void* buffer, SQInteger size) override { return sqstd_fread(buffer, 1, size, _handle); }
  SQInteger Write(void* buffer, SQInteger size) override { return sqstd_fwrite(buffer, 1, size, _handle); }
  SQInteger Flush() override { return sqstd_fflush(_handle); }
  SQInteger Tell() override { return sqstd_ftell(_handle); }
  SQInteger Len() override {
    SQInteger prev = Tell();
    sqstd_fseek(_handle, 0, SQ_SEEK_END);
    SQInteger size = Tell();
    sqstd_fseek(_handle, prev, SQ_SEEK_SET);
    return size;
  }
  SQInteger Seek(SQInteger offset, SQInteger origin) override {
    if (sqstd_fseek(_handle, offset, origin) != 0)
      return -1;
    return 0;
  }
  bool IsValid() override { return _handle != nullptr; }
  bool EOS() override {
    if (!_handle)
      return true;
    int c = fgetc((FILE*)_handle);
    if (c == EOF)
      return true;
    ungetc(c, (FILE*)_handle);
    return false;
  }
  SQFILE _handle;
  bool _owns;
};

SQInteger _file__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "file", -1);
  return 1;
}

SQInteger _file_releasehook(SQUserPointer p, SQInteger) {
  delete static_cast<SQFile*>(static_cast<SQStream*>(p));
  return 1;
}

SQInteger _file_constructor(HSQUIRRELVM v) {
  const SQChar* filename;
  const SQChar* mode;
  SQFILE newf;
  bool owns = true;
  if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING) {
    sq_getstring(v, 2, &filename);
    sq_getstring(v, 3, &mode);
    std::string m(mode);
    static const char* valid[] = {"r",  "w",   "a",   "r+",  "w+",  "a+",  "rb", "wb",
                                  "ab", "r+b", "w+b", "a+b", "rb+", "wb+", "ab+"};
    bool ok = false;
    for (const char* s : valid)
      ok = ok || m == s;
    if (!ok)
      return sq_throwerror(v, "cannot open file");
    newf = sqstd_fopen(filename, mode);
    if (!newf)
      return sq_throwerror(v, "cannot open file");
  } else if (sq_gettype(v, 2) == OT_USERPOINTER) {
    owns = !(sq_gettype(v, 3) == OT_NULL);
    sq_getuserpointer(v, 2, &newf);
  } else {
    return sq_throwerror(v, "wrong parameter");
  }
  SQFile* f = new SQFile(newf, owns);
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<SQStream*>(f)))) {
    delete f;
    return sq_throwerror(v, "cannot create file instance");
  }
  sq_setreleasehook(v, 1, _file_releasehook);
  return 0;
}

SQInteger _file_close(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, SQSTD_FILE_TYPE_TAG, SQTrue)) && p) {
    SQFile* f = static_cast<SQFile*>(static_cast<SQStream*>(p));
    if (!f->IsValid())
      return sq_throwerror(v, "the stream is invalid");
    f->Close();
  }
  return 0;
}

const SQRegFunction _file_methods[] = {{"constructor", _file_constructor, 3, "x"},
                                       {"_typeof", _file__typeof, 1, "x"},
                                       {"close", _file_close, 1, "x"},
                                       {nullptr, nullptr, 0, nullptr}};

SQInteger _g_io_loadfile(HSQUIRRELVM v) {
  const SQChar* filename;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3)
    sq_getbool(v, 3, &printerror);
  if (SQ_SUCCEEDED(sqstd_loadfile(v, filename, printerror)))
    return 1;
  return SQ_ERROR;
}

SQInteger _g_io_writeclosuretofile(HSQUIRRELVM v) {
  return sq_throwerror(v, "bytecode serialization is not supported");
}

SQInteger _g_io_dofile(HSQUIRRELVM v) {
  const SQChar* filename;
  SQBool printerror = SQFalse;
  sq_getstring(v, 2, &filename);
  if (sq_gettop(v) >= 3)
    sq_getbool(v, 3, &printerror);
  sq_push(v, 1);  // this
  if (SQ_SUCCEEDED(sqstd_dofile(v, filename, SQTrue, printerror)))
    return 1;
  return SQ_ERROR;
}

const SQRegFunction iolib_funcs[] = {{"loadfile", _g_io_loadfile, -2, ".sb"},
                                     {"dofile", _g_io_dofile, -2, ".sb"},
                                     {"writeclosuretofile", _g_io_writeclosuretofile, 3, ".sc"},
                                     {nullptr, nullptr, 0, nullptr}};

}  // namespace

SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_file", -1);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    sq_remove(v, -2);
    sq_pushroottable(v);
    sq_pushuserpointer(v, file);
    if (own)
      sq_pushinteger(v, 1);
    else
      sq_pushnull(v);
    if (SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse))) {
      sq_remove(v, -2);
      return SQ_OK;
    }
  }
  sq_settop(v, top);
  return SQ_ERROR;
}

SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
  SQUserPointer p = nullptr;
  if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, SQSTD_FILE_TYPE_TAG, SQFalse)) && p) {
    *file = static_cast<SQFile*>(static_cast<SQStream*>(p))->_handle;
    return SQ_OK;
  }
  return sq_throwerror(v, "not a file");
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  FILE* f = fopen(filename, "rb");
  if (!f)
    return sq_throwerror(v, "cannot open the file");
  std::string src;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    src.append(buf, n);
    if (src.size() > ((size_t)1 << 28)) {
      fclose(f);
      return sq_throwerror(v, "the file is too large");
    }
  }
  fclose(f);
  if (src.size() >= 2 && (unsigned char)src[0] == 0xFA && (unsigned char)src[1] == 0xFA)
    return sq_throwerror(v, "bytecode files are not supported");
  return sq_compilebuffer(v, src.data(), (SQInteger)src.size(), filename, printerror);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
  if (SQ_FAILED(sqstd_loadfile(v, filename, printerror)))
    return SQ_ERROR;
  sq_push(v, -2);
  if (SQ_SUCCEEDED(sq_call(v, 1, retval, SQTrue))) {
    sq_remove(v, retval ? -2 : -1);  // the closure
    return SQ_OK;
  }
  sq_pop(v, 1);
  return SQ_ERROR;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar*) {
  return sq_throwerror(v, "bytecode serialization is not supported");
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);
  declare_stream(v, "file", SQSTD_FILE_TYPE_TAG, "std_file", _file_methods, iolib_funcs);
  sq_pushstring(v, "stdout", -1);
  sqstd_createfile(v, stdout, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "stdin", -1);
  sqstd_createfile(v, stdin, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "stderr", -1);
  sqstd_createfile(v, stderr, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  return SQ_OK;
}
