// The blob class: a growable byte buffer, plus the cast/swap helpers.
#include "sqstdstream.h"

#include <cstdint>

namespace {

SQBlob* GetBlob(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, SQSTD_BLOB_TYPE_TAG, SQFalse)) || !p)
    return nullptr;
  return static_cast<SQBlob*>(static_cast<SQStream*>(p));
}

#define SETUP_BLOB(v)                                                                                                  \
  SQBlob* self = GetBlob(v, 1);                                                                                        \
  if (!self)                                                                                                           \
    return sq_throwerror(v, "invalid type tag");

SQInteger _blob_resize(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger size;
  sq_getinteger(v, 2, &size);
  if (size < 0 || size > SQBlob::kMaxSize)
    return sq_throwerror(v, "resize failed");
  self->Resize(size);
  return 0;
}

SQInteger _blob_swap4(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger num = (self->Len() - (self->Len() % 4)) >> 2;
  unsigned char* b = self->GetBuf();
  for (SQInteger i = 0; i < num; i++) {
    std::swap(b[i * 4], b[i * 4 + 3]);
    std::swap(b[i * 4 + 1], b[i * 4 + 2]);
  }
  return 0;
}

SQInteger _blob_swap2(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  SQInteger num = (self->Len() - (self->Len() % 2)) >> 1;
  unsigned char* b = self->GetBuf();
  for (SQInteger i = 0; i < num; i++)
    std::swap(b[i * 2], b[i * 2 + 1]);
  return 0;
}

SQInteger _blob__set(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  if (sq_gettype(v, 2) != OT_INTEGER && sq_gettype(v, 2) != OT_FLOAT) {
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  SQInteger idx, val;
  sq_getinteger(v, 2, &idx);
  if (SQ_FAILED(sq_getinteger(v, 3, &val)))
    return sq_throwerror(v, "value must be a number");
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  self->GetBuf()[idx] = (unsigned char)val;
  sq_push(v, 3);
  return 1;
}

SQInteger _blob__get(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  if (sq_gettype(v, 2) != OT_INTEGER && sq_gettype(v, 2) != OT_FLOAT) {
    sq_pushnull(v);
    return sq_throwobject(v);
  }
  SQInteger idx;
  sq_getinteger(v, 2, &idx);
  if (idx < 0 || idx >= self->Len())
    return sq_throwerror(v, "index out of range");
  sq_pushinteger(v, self->GetBuf()[idx]);
  return 1;
}

SQInteger _blob__nexti(HSQUIRRELVM v) {
  SETUP_BLOB(v);
  if (sq_gettype(v, 2) == OT_NULL) {
    if (self->Len() > 0)
      sq_pushinteger(v, 0);
    else
      sq_pushnull(v);
    return 1;
  }
  SQInteger idx;
  if (SQ_SUCCEEDED(sq_getinteger(v, 2, &idx))) {
    if (idx + 1 < self->Len())
      sq_pushinteger(v, idx + 1);
    else
      sq_pushnull(v);
    return 1;
  }
  return sq_throwerror(v, "internal error (_nexti) wrong argument type");
}

SQInteger _blob__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "blob", -1);
  return 1;
}

SQInteger _blob_releasehook(SQUserPointer p, SQInteger) {
  delete static_cast<SQBlob*>(static_cast<SQStream*>(p));
  return 1;
}

SQInteger _blob_constructor(HSQUIRRELVM v) {
  SQInteger nparam = sq_gettop(v);
  SQInteger size = 0;
  if (nparam == 2)
    sq_getinteger(v, 2, &size);
  if (size < 0)
    return sq_throwerror(v, "cannot create blob with negative size");
  if (size > SQBlob::kMaxSize)
    return sq_throwerror(v, "not enough memory");
  SQBlob* b = new SQBlob(v, size);
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<SQStream*>(b)))) {
    delete b;
    return sq_throwerror(v, "cannot create blob");
  }
  sq_setreleasehook(v, 1, _blob_releasehook);
  return 0;
}

SQInteger _blob__cloned(HSQUIRRELVM v) {
  SQBlob* other = GetBlob(v, 2);
  if (!other)
    return SQ_ERROR;
  SQBlob* thisone = new SQBlob(v, other->Len());
  std::memcpy(thisone->GetBuf(), other->GetBuf(), (size_t)other->Len());
  if (SQ_FAILED(sq_setinstanceup(v, 1, static_cast<SQStream*>(thisone)))) {
    delete thisone;
    return sq_throwerror(v, "cannot clone blob");
  }
  sq_setreleasehook(v, 1, _blob_releasehook);
  return 0;
}

const SQRegFunction _blob_methods[] = {{"constructor", _blob_constructor, -1, "xn"},
                                       {"resize", _blob_resize, 2, "xn"},
                                       {"swap2", _blob_swap2, 1, "x"},
                                       {"swap4", _blob_swap4, 1, "x"},
                                       {"_set", _blob__set, 3, "xnn"},
                                       {"_get", _blob__get, 2, "x."},
                                       {"_typeof", _blob__typeof, 1, "x"},
                                       {"_nexti", _blob__nexti, 2, "x"},
                                       {"_cloned", _blob__cloned, 2, "xx"},
                                       {nullptr, nullptr, 0, nullptr}};

SQInteger _g_blob_casti2f(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  uint32_t bits = (uint32_t)i;
  float f;
  std::memcpy(&f, &bits, 4);
  sq_pushfloat(v, f);
  return 1;
}

SQInteger _g_blob_castf2i(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  float ff = f;
  uint32_t bits;
  std::memcpy(&bits, &ff, 4);
  sq_pushinteger(v, (SQInteger)bits);
  return 1;
}

SQInteger _g_blob_swap2(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  uint16_t s = (uint16_t)i;
  s = (uint16_t)((s >> 8) | (s << 8));
  sq_pushinteger(v, s);
  return 1;
}

SQInteger _g_blob_swap4(HSQUIRRELVM v) {
  SQInteger i;
  sq_getinteger(v, 2, &i);
  uint32_t t = (uint32_t)i;
  t = (t >> 24) | ((t >> 8) & 0xff00) | ((t << 8) & 0xff0000) | (t << 24);
  sq_pushinteger(v, (SQInteger)(SQInt32)t);
  return 1;
}

SQInteger _g_blob_swapfloat(HSQUIRRELVM v) {
  SQFloat f;
  sq_getfloat(v, 2, &f);
  uint32_t t;
  std::memcpy(&t, &f, 4);
  t = (t >> 24) | ((t >> 8) & 0xff00) | ((t << 8) & 0xff0000) | (t << 24);
  std::memcpy(&f, &t, 4);
  sq_pushfloat(v, f);
  return 1;
}

const SQRegFunction bloblib_funcs[] = {{"casti2f", _g_blob_casti2f, 2, ".n"},     {"castf2i", _g_blob_castf2i, 2, ".n"},
                                       {"swap2", _g_blob_swap2, 2, ".n"},         {"swap4", _g_blob_swap4, 2, ".n"},
                                       {"swapfloat", _g_blob_swapfloat, 2, ".n"}, {nullptr, nullptr, 0, nullptr}};

}  // namespace

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
  SQBlob* b = GetBlob(v, idx);
  if (!b)
    return SQ_ERROR;
  *ptr = b->GetBuf();
  return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
  SQBlob* b = GetBlob(v, idx);
  if (!b)
    return -1;
  return b->Len();
}

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
  SQInteger top = sq_gettop(v);
  sq_pushregistrytable(v);
  sq_pushstring(v, "std_blob", -1);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    sq_remove(v, -2);     // registry
    sq_pushroottable(v);  // any `this`
    sq_pushinteger(v, size);
    if (SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse))) {
      sq_remove(v, -2);  // the class
      SQBlob* b = GetBlob(v, -1);
      if (b)
        return b->GetBuf();
    }
  }
  sq_settop(v, top);
  return nullptr;
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  return declare_stream(v, "blob", SQSTD_BLOB_TYPE_TAG, "std_blob", _blob_methods, bloblib_funcs);
}
