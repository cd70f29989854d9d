// Methods shared by every stream class (blob, file).
#include "sqstdstream.h"

#include <cstdint>

namespace {

SQStream* GetStream(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, (SQUserPointer)(uintptr_t)SQSTD_STREAM_TYPE_TAG, SQFalse)) || !p) {
    sq_throwerror(v, "the stream is invalid");
    return nullptr;
  }
  SQStream* s = static_cast<SQStream*>(p);
  if (!s->IsValid()) {
    sq_throwerror(v, "the stream is invalid");
    return nullptr;
  }
  return s;
}

#define SETUP_STREAM(v)                                                                                                \
  SQStream* self = GetStream(v);                                                                                       \
  if (!self)                                                                                                           \
    return SQ_ERROR;

SQInteger _stream_readblob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger size;
  sq_getinteger(v, 2, &size);
  if (size <= 0)
    return sq_throwerror(v, "invalid size");
  if (size > SQBlob::kMaxSize)
    return sq_throwerror(v, "not enough memory");
  std::vector<unsigned char> data((size_t)size);
  SQInteger res = self->Read(data.data(), size);
  if (res <= 0)
    return sq_throwerror(v, "no data left to read");
  unsigned char* blobp = (unsigned char*)sqstd_createblob(v, res);
  std::memcpy(blobp, data.data(), (size_t)res);
  return 1;
}

template <class T>
bool ReadValue(SQStream* s, T& out) {
  return s->Read(&out, sizeof(T)) == (SQInteger)sizeof(T);
}

SQInteger _stream_readn(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format;
  sq_getinteger(v, 2, &format);
  bool ok = true;
  switch (format) {
    case 'l': {
      SQInteger i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 'i': {
      SQInt32 i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 's': {
      int16_t i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 'w': {
      uint16_t i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 'c': {
      int8_t i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 'b': {
      uint8_t i;
      ok = ReadValue(self, i);
      if (ok)
        sq_pushinteger(v, i);
      break;
    }
    case 'f': {
      float f;
      ok = ReadValue(self, f);
      if (ok)
        sq_pushfloat(v, f);
      break;
    }
    case 'd': {
      double d;
      ok = ReadValue(self, d);
      if (ok)
        sq_pushfloat(v, (SQFloat)d);
      break;
    }
    default: return sq_throwerror(v, "invalid format");
  }
  if (!ok)
    return sq_throwerror(v, "io error");
  return 1;
}

SQInteger _stream_writeblob(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQUserPointer data;
  if (SQ_FAILED(sqstd_getblob(v, 2, &data)))
    return sq_throwerror(v, "invalid parameter");
  SQInteger size = sqstd_getblobsize(v, 2);
  if (self->Write(data, size) != size)
    return sq_throwerror(v, "io error");
  sq_pushinteger(v, size);
  return 1;
}

template <class T>
SQInteger WriteValue(HSQUIRRELVM v, SQStream* s, T val) {
  if (s->Write(&val, sizeof(T)) != (SQInteger)sizeof(T))
    return sq_throwerror(v, "io error");
  return 0;
}

SQInteger _stream_writen(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger format, ti;
  SQFloat tf;
  sq_getinteger(v, 3, &format);
  switch (format) {
    case 'l': sq_getinteger(v, 2, &ti); return WriteValue<SQInteger>(v, self, ti);
    case 'i': sq_getinteger(v, 2, &ti); return WriteValue<SQInt32>(v, self, (SQInt32)ti);
    case 's': sq_getinteger(v, 2, &ti); return WriteValue<int16_t>(v, self, (int16_t)ti);
    case 'w': sq_getinteger(v, 2, &ti); return WriteValue<uint16_t>(v, self, (uint16_t)ti);
    case 'c': sq_getinteger(v, 2, &ti); return WriteValue<int8_t>(v, self, (int8_t)ti);
    case 'b': sq_getinteger(v, 2, &ti); return WriteValue<uint8_t>(v, self, (uint8_t)ti);
    case 'f': sq_getfloat(v, 2, &tf); return WriteValue<float>(v, self, tf);
    case 'd': sq_getfloat(v, 2, &tf); return WriteValue<double>(v, self, (double)tf);
    default: return sq_throwerror(v, "invalid format");
  }
}

SQInteger _stream_seek(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  SQInteger offset, origin = SQ_SEEK_SET;
  sq_getinteger(v, 2, &offset);
  if (sq_gettop(v) > 2) {
    SQInteger t;
    sq_getinteger(v, 3, &t);
    switch (t) {
      case 'b': origin = SQ_SEEK_SET; break;
      case 'c': origin = SQ_SEEK_CUR; break;
      case 'e': origin = SQ_SEEK_END; break;
      default: return sq_throwerror(v, "invalid origin");
    }
  }
  sq_pushinteger(v, self->Seek(offset, origin));
  return 1;
}

SQInteger _stream_tell(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Tell());
  return 1;
}

SQInteger _stream_len(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  sq_pushinteger(v, self->Len());
  return 1;
}

SQInteger _stream_flush(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  if (!self->Flush())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger _stream_eos(HSQUIRRELVM v) {
  SETUP_STREAM(v);
  if (self->EOS())
    sq_pushinteger(v, 1);
  else
    sq_pushnull(v);
  return 1;
}

SQInteger _stream__cloned(HSQUIRRELVM v) { return sq_throwerror(v, "this object cannot be cloned"); }

const SQRegFunction _stream_methods[] = {{"readblob", _stream_readblob, 2, "xn"},
                                         {"readn", _stream_readn, 2, "xn"},
                                         {"writeblob", _stream_writeblob, -2, "xx"},
                                         {"writen", _stream_writen, 3, "xnn"},
                                         {"seek", _stream_seek, -2, "xnn"},
                                         {"tell", _stream_tell, 1, "x"},
                                         {"len", _stream_len, 1, "x"},
                                         {"eos", _stream_eos, 1, "x"},
                                         {"flush", _stream_flush, 1, "x"},
                                         {"_cloned", _stream__cloned, 0, nullptr},
                                         {nullptr, nullptr, 0, nullptr}};

void RegFuncs(HSQUIRRELVM v, const SQRegFunction* f, bool bstatic) {
  for (; f && f->name; f++) {
    sq_pushstring(v, f->name, -1);
    sq_newclosure(v, f->f, 0);
    sq_setparamscheck(v, f->nparamscheck, f->typemask);
    sq_setnativeclosurename(v, -1, f->name);
    sq_newslot(v, -3, bstatic ? SQTrue : SQFalse);
  }
}

void init_streamclass(HSQUIRRELVM v) {
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_stream", -1);
  if (SQ_FAILED(sq_get(v, -2))) {
    sq_pushstring(v, "std_stream", -1);
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, (SQUserPointer)(uintptr_t)SQSTD_STREAM_TYPE_TAG);
    RegFuncs(v, _stream_methods, false);
    sq_newslot(v, -3, SQFalse);
    sq_pushroottable(v);
    sq_pushstring(v, "stream", -1);
    sq_pushstring(v, "std_stream", -1);
    sq_get(v, -4);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  } else {
    sq_pop(v, 1);
  }
  sq_pop(v, 1);
}

}  // namespace

SQRESULT declare_stream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* reg_name,
                        const SQRegFunction* methods, const SQRegFunction* globals) {
  if (sq_gettype(v, -1) != OT_TABLE)
    return sq_throwerror(v, "table expected");
  SQInteger top = sq_gettop(v);
  init_streamclass(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, reg_name, -1);
  sq_pushstring(v, "std_stream", -1);
  if (SQ_FAILED(sq_get(v, -3))) {
    sq_settop(v, top);
    return SQ_ERROR;
  }
  sq_newclass(v, SQTrue);
  sq_settypetag(v, -1, typetag);
  RegFuncs(v, methods, false);
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_newslot(v, top, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, top);
  RegFuncs(v, globals, false);
  return SQ_OK;
}
