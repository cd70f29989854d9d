// The string library: format, strip, split, escape, prefix tests and the regexp class.
#include "sqstdlib.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsFmtFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

}  // namespace

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
  const SQChar* format;
  SQInteger fmtlen;
  if (SQ_FAILED(sq_getstringandsize(v, nformatstringidx, &format, &fmtlen)))
    return sq_throwerror(v, "string expected");
  std::string dest;
  SQInteger nparam = nformatstringidx + 1;
  SQInteger top = sq_gettop(v);
  SQInteger n = 0;
  while (n < fmtlen) {
    if (format[n] != '%') {
      dest.push_back(format[n++]);
      continue;
    }
    if (n + 1 < fmtlen && format[n + 1] == '%') {
      dest.push_back('%');
      n += 2;
      continue;
    }
    // parse one directive
    std::string spec = "%";
    n++;
    while (n < fmtlen && IsFmtFlag(format[n]))
      spec.push_back(format[n++]);
    int wd = 0;
    while (n < fmtlen && isdigit((unsigned char)format[n])) {
      spec.push_back(format[n++]);
      if (++wd > 2)
        return sq_throwerror(v, "width format too long");
    }
    if (n < fmtlen && format[n] == '.') {
      spec.push_back(format[n++]);
      int pd = 0;
      while (n < fmtlen && isdigit((unsigned char)format[n])) {
        spec.push_back(format[n++]);
        if (++pd > 2)
          return sq_throwerror(v, "precision format too long");
      }
    }
    if (n >= fmtlen)
      return sq_throwerror(v, "invalid format");
    char conv = format[n++];
    if (!strchr("diouxXcfeEgGs", conv))
      return sq_throwerror(v, "invalid format");
    if (nparam > top)
      return sq_throwerror(v, "not enough parameters for the given format string");
    char buf[512];
    switch (conv) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c': {
        SQInteger i;
        SQObjectType t = sq_gettype(v, nparam);
        if (t != OT_INTEGER && t != OT_FLOAT && t != OT_BOOL)
          return sq_throwerror(v, "integer expected for the specified format");
        sq_getinteger(v, nparam, &i);
        if (conv == 'c') {
          spec.push_back('c');
          snprintf(buf, sizeof(buf), spec.c_str(), (int)i);
        } else {
          spec += "ll";
          spec.push_back(conv);
          snprintf(buf, sizeof(buf), spec.c_str(), (long long)i);
        }
        dest += buf;
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        SQFloat f;
        if (SQ_FAILED(sq_getfloat(v, nparam, &f)))
          return sq_throwerror(v, "float expected for the specified format");
        spec.push_back(conv);
        snprintf(buf, sizeof(buf), spec.c_str(), (double)f);
        dest += buf;
        break;
      }
      case 's': {
        const SQChar* s;
        if (SQ_FAILED(sq_getstring(v, nparam, &s)))
          return sq_throwerror(v, "string expected for the specified format");
        spec.push_back('s');
        int need = snprintf(nullptr, 0, spec.c_str(), s);
        if (need < 0)
          return sq_throwerror(v, "invalid format");
        std::string tmp((size_t)need + 1, '\0');
        snprintf(tmp.data(), tmp.size(), spec.c_str(), s);
        tmp.resize((size_t)need);
        dest += tmp;
        break;
      }
      default: return sq_throwerror(v, "invalid format");
    }
    nparam++;
    if (dest.size() > ((size_t)1 << 26))
      return sq_throwerror(v, "not enough memory");
  }
  *outlen = (SQInteger)dest.size();
  *output = sq_getscratchpad(v, (SQInteger)dest.size() + 1);
  std::memcpy(*output, dest.data(), dest.size());
  (*output)[dest.size()] = 0;
  return SQ_OK;
}

void sqstd_pushstringf(HSQUIRRELVM v, const SQChar* s, ...) {
  va_list ap;
  va_start(ap, s);
  char buf[1024];
  int n = vsnprintf(buf, sizeof(buf), s, ap);
  va_end(ap);
  if (n < 0)
    n = 0;
  if (n >= (int)sizeof(buf))
    n = (int)sizeof(buf) - 1;
  sq_pushstring(v, buf, n);
}

namespace {

SQInteger _string_printf(HSQUIRRELVM v) {
  SQChar* dest = nullptr;
  SQInteger length = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &length, &dest)))
    return SQ_ERROR;
  SQPRINTFUNCTION printfunc = sq_getprintfunc(v);
  if (printfunc)
    printfunc(v, "%s", dest);
  return 0;
}

SQInteger _string_format(HSQUIRRELVM v) {
  SQChar* dest = nullptr;
  SQInteger length = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &length, &dest)))
    return SQ_ERROR;
  sq_pushstring(v, dest, length);
  return 1;
}

void Strip(HSQUIRRELVM v, bool left, bool right) {
  const SQChar* str;
  SQInteger len;
  sq_getstringandsize(v, 2, &str, &len);
  SQInteger b = 0, e = len;
  if (left)
    while (b < e && isspace((unsigned char)str[b]))
      b++;
  if (right)
    while (e > b && isspace((unsigned char)str[e - 1]))
      e--;
  sq_pushstring(v, str + b, e - b);
}

SQInteger _string_strip(HSQUIRRELVM v) {
  Strip(v, true, true);
  return 1;
}
SQInteger _string_lstrip(HSQUIRRELVM v) {
  Strip(v, true, false);
  return 1;
}
SQInteger _string_rstrip(HSQUIRRELVM v) {
  Strip(v, false, true);
  return 1;
}

SQInteger _string_split(HSQUIRRELVM v) {
  const SQChar *str, *seps;
  SQInteger len, seplen;
  SQBool skipempty = SQFalse;
  sq_getstringandsize(v, 2, &str, &len);
  sq_getstringandsize(v, 3, &seps, &seplen);
  if (sq_gettop(v) > 3)
    sq_getbool(v, 4, &skipempty);
  if (seplen == 0)
    return sq_throwerror(v, "empty separators string");
  sq_newarray(v, 0);
  SQInteger start = 0;
  for (SQInteger i = 0; i < len; i++) {
    if (memchr(seps, str[i], (size_t)seplen)) {
      if (!skipempty || i > start) {
        sq_pushstring(v, str + start, i - start);
        sq_arrayappend(v, -2);
      }
      start = i + 1;
    }
  }
  if (len > start) {
    sq_pushstring(v, str + start, len - start);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger _string_escape(HSQUIRRELVM v) {
  const SQChar* str;
  SQInteger len;
  sq_getstringandsize(v, 2, &str, &len);
  std::string out;
  for (SQInteger i = 0; i < len; i++) {
    unsigned char c = (unsigned char)str[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case 0: out += "\\0"; break;
      default:
        if (isprint(c)) {
          out.push_back((char)c);
        } else {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\x%02x", c);
          out += buf;
        }
    }
  }
  sq_pushstring(v, out.data(), (SQInteger)out.size());
  return 1;
}

SQInteger _string_startswith(HSQUIRRELVM v) {
  const SQChar *str, *cmp;
  SQInteger len, cmplen;
  sq_getstringandsize(v, 2, &str, &len);
  sq_getstringandsize(v, 3, &cmp, &cmplen);
  sq_pushbool(v, cmplen <= len && memcmp(str, cmp, (size_t)cmplen) == 0);
  return 1;
}

SQInteger _string_endswith(HSQUIRRELVM v) {
  const SQChar *str, *cmp;
  SQInteger len, cmplen;
  sq_getstringandsize(v, 2, &str, &len);
  sq_getstringandsize(v, 3, &cmp, &cmplen);
  sq_pushbool(v, cmplen <= len && memcmp(str + len - cmplen, cmp, (size_t)cmplen) == 0);
  return 1;
}

// --- regexp class -------------------------------------------------------------------------

SQInteger _rexobj_releasehook(SQUserPointer p, SQInteger) {
  sqstd_rex_free((SQRex*)p);
  return 1;
}

SQRex* GetRex(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, nullptr, SQFalse)) || !p)
    return nullptr;
  return (SQRex*)p;
}

#define SETUP_REX(v)                                                                                                   \
  SQRex* self = GetRex(v);                                                                                             \
  if (!self)                                                                                                           \
    return sq_throwerror(v, "invalid regexp");

void PushMatch(HSQUIRRELVM v, SQInteger begin, SQInteger end) {
  sq_newtable(v);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, begin);
  sq_rawset(v, -3);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, end);
  sq_rawset(v, -3);
}

SQInteger _regexp_match(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar* str;
  sq_getstring(v, 2, &str);
  sq_pushbool(v, sqstd_rex_match(self, str));
  return 1;
}

bool StartIndex(HSQUIRRELVM v, const SQChar* str, SQInteger& start) {
  start = 0;
  if (sq_gettop(v) > 2)
    sq_getinteger(v, 3, &start);
  SQInteger len = (SQInteger)strlen(str);
  return start >= 0 && start <= len;
}

SQInteger _regexp_search(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar *str, *begin, *end;
  SQInteger start;
  sq_getstring(v, 2, &str);
  if (!StartIndex(v, str, start))
    return 0;
  if (sqstd_rex_search(self, str + start, &begin, &end)) {
    PushMatch(v, begin - str, end - str);
    return 1;
  }
  return 0;
}

SQInteger _regexp_capture(HSQUIRRELVM v) {
  SETUP_REX(v);
  const SQChar *str, *begin, *end;
  SQInteger start;
  sq_getstring(v, 2, &str);
  if (!StartIndex(v, str, start))
    return 0;
  if (sqstd_rex_search(self, str + start, &begin, &end)) {
    SQInteger n = sqstd_rex_getsubexpcount(self);
    sq_newarray(v, 0);
    for (SQInteger i = 0; i < n; i++) {
      SQRexMatch match;
      sqstd_rex_getsubexp(self, i, &match);
      if (match.begin && match.len >= 0)
        PushMatch(v, match.begin - str, match.begin - str + match.len);
      else
        PushMatch(v, 0, 0);
      sq_arrayappend(v, -2);
    }
    return 1;
  }
  return 0;
}

SQInteger _regexp_subexpcount(HSQUIRRELVM v) {
  SETUP_REX(v);
  sq_pushinteger(v, sqstd_rex_getsubexpcount(self));
  return 1;
}

SQInteger _regexp_constructor(HSQUIRRELVM v) {
  const SQChar* error = nullptr;
  const SQChar* pattern;
  sq_getstring(v, 2, &pattern);
  SQRex* rex = sqstd_rex_compile(pattern, &error);
  if (!rex)
    return sq_throwerror(v, error ? error : "invalid expression");
  sq_setinstanceup(v, 1, rex);
  sq_setreleasehook(v, 1, _rexobj_releasehook);
  return 0;
}

SQInteger _regexp__typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

const SQRegFunction rexobj_funcs[] = {{"constructor", _regexp_constructor, 2, ".s"},
                                      {"search", _regexp_search, -2, "xsn"},
                                      {"match", _regexp_match, 2, "xs"},
                                      {"capture", _regexp_capture, -2, "xsn"},
                                      {"subexpcount", _regexp_subexpcount, 1, "x"},
                                      {"_typeof", _regexp__typeof, 1, "x"},
                                      {nullptr, nullptr, 0, nullptr}};

const SQRegFunction stringlib_funcs[] = {
    {"format", _string_format, -2, ".s"},     {"printf", _string_printf, -2, ".s"},
    {"strip", _string_strip, 2, ".s"},        {"lstrip", _string_lstrip, 2, ".s"},
    {"rstrip", _string_rstrip, 2, ".s"},      {"split", _string_split, -3, ".ssb"},
    {"escape", _string_escape, 2, ".s"},      {"startswith", _string_startswith, 3, ".ss"},
    {"endswith", _string_endswith, 3, ".ss"}, {nullptr, nullptr, 0, nullptr}};

void RegFuncs(HSQUIRRELVM v, const SQRegFunction* f) {
  for (; f->name; f++) {
    sq_pushstring(v, f->name, -1);
    sq_newclosure(v, f->f, 0);
    sq_setparamscheck(v, f->nparamscheck, f->typemask);
    sq_setnativeclosurename(v, -1, f->name);
    sq_newslot(v, -3, SQFalse);
  }
}

}  // namespace

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  sq_newclass(v, SQFalse);
  RegFuncs(v, rexobj_funcs);
  sq_newslot(v, -3, SQFalse);
  RegFuncs(v, stringlib_funcs);
  return 1;
}
