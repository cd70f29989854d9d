// The system library: environment, processes, clock and dates.
#include "sqstdlib.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

SQInteger _system_getenv(HSQUIRRELVM v) {
  const SQChar* s;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) {
    const char* e = getenv(s);
    if (e)
      sq_pushstring(v, e, -1);
    else
      sq_pushnull(v);
    return 1;
  }
  return 0;
}

SQInteger _system_system(HSQUIRRELVM v) {
  const SQChar* s;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &s))) {
    sq_pushinteger(v, system(s));
    return 1;
  }
  return sq_throwerror(v, "wrong param");
}

SQInteger _system_clock(HSQUIRRELVM v) {
  sq_pushfloat(v, ((SQFloat)clock()) / (SQFloat)CLOCKS_PER_SEC);
  return 1;
}

SQInteger _system_time(HSQUIRRELVM v) {
  sq_pushinteger(v, (SQInteger)time(nullptr));
  return 1;
}

SQInteger _system_remove(HSQUIRRELVM v) {
  const SQChar* s;
  sq_getstring(v, 2, &s);
  if (remove(s) == -1)
    return sq_throwerror(v, "remove() failed");
  return 0;
}

SQInteger _system_rename(HSQUIRRELVM v) {
  const SQChar *oldn, *newn;
  sq_getstring(v, 2, &oldn);
  sq_getstring(v, 3, &newn);
  if (rename(oldn, newn) == -1)
    return sq_throwerror(v, "rename() failed");
  return 0;
}

void _set_integer_slot(HSQUIRRELVM v, const SQChar* name, SQInteger val) {
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, val);
  sq_rawset(v, -3);
}

SQInteger _system_date(HSQUIRRELVM v) {
  time_t t;
  SQInteger it;
  SQInteger format = 'l';
  if (sq_gettop(v) > 1) {
    sq_getinteger(v, 2, &it);
    t = (time_t)it;
    if (sq_gettop(v) > 2)
      sq_getinteger(v, 3, &format);
  } else {
    time(&t);
  }
  struct tm tmv;
  struct tm* date = format == 'u' ? gmtime_r(&t, &tmv) : localtime_r(&t, &tmv);
  if (!date)
    return sq_throwerror(v, "crt api failure");
  sq_newtable(v);
  _set_integer_slot(v, "sec", date->tm_sec);
  _set_integer_slot(v, "min", date->tm_min);
  _set_integer_slot(v, "hour", date->tm_hour);
  _set_integer_slot(v, "day", date->tm_mday);
  _set_integer_slot(v, "month", date->tm_mon);
  _set_integer_slot(v, "year", date->tm_year + 1900);
  _set_integer_slot(v, "wday", date->tm_wday);
  _set_integer_slot(v, "yday", date->tm_yday);
  return 1;
}

const SQRegFunction systemlib_funcs[] = {{"getenv", _system_getenv, 2, ".s"},  {"system", _system_system, 2, ".s"},
                                         {"clock", _system_clock, 0, nullptr}, {"time", _system_time, 1, nullptr},
                                         {"date", _system_date, -1, ".nn"},    {"remove", _system_remove, 2, ".s"},
                                         {"rename", _system_rename, 3, ".ss"}, {nullptr, nullptr, 0, nullptr}};

}  // namespace

SQInteger sqstd_register_systemlib(HSQUIRRELVM v) {
  for (const SQRegFunction* f = systemlib_funcs; f->name; f++) {
    sq_pushstring(v, f->name, -1);
    sq_newclosure(v, f->f, 0);
    sq_setparamscheck(v, f->nparamscheck, f->typemask);
    sq_setnativeclosurename(v, -1, f->name);
    sq_newslot(v, -3, SQFalse);
  }
  return 1;
}
