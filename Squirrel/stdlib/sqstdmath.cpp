// The math library.
#include "sqstdlib.h"

#include <cmath>
#include <cstdlib>

namespace {

#define SINGLE_ARG_FUNC(name)                                                                                          \
  SQInteger math_##name(HSQUIRRELVM v) {                                                                               \
    SQFloat f;                                                                                                         \
    sq_getfloat(v, 2, &f);                                                                                             \
    sq_pushfloat(v, (SQFloat)name(f));                                                                                 \
    return 1;                                                                                                          \
  }

#define TWO_ARGS_FUNC(name)                                                                                            \
  SQInteger math_##name(HSQUIRRELVM v) {                                                                               \
    SQFloat p1, p2;                                                                                                    \
    sq_getfloat(v, 2, &p1);                                                                                            \
    sq_getfloat(v, 3, &p2);                                                                                            \
    sq_pushfloat(v, (SQFloat)name(p1, p2));                                                                            \
    return 1;                                                                                                          \
  }

SQInteger math_srand(HSQUIRRELVM v) {
  SQInteger i;
  if (SQ_FAILED(sq_getinteger(v, 2, &i)))
    return sq_throwerror(v, "invalid param");
  srand((unsigned int)i);
  return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
  sq_pushinteger(v, rand());
  return 1;
}

SQInteger math_abs(HSQUIRRELVM v) {
  SQInteger n;
  sq_getinteger(v, 2, &n);
  sq_pushinteger(v, n < 0 ? (SQInteger)(0ULL - (SQUnsignedInteger)n) : n);
  return 1;
}

SINGLE_ARG_FUNC(sqrt)
SINGLE_ARG_FUNC(fabs)
SINGLE_ARG_FUNC(sin)
SINGLE_ARG_FUNC(cos)
SINGLE_ARG_FUNC(asin)
SINGLE_ARG_FUNC(acos)
SINGLE_ARG_FUNC(log)
SINGLE_ARG_FUNC(log10)
SINGLE_ARG_FUNC(tan)
SINGLE_ARG_FUNC(atan)
TWO_ARGS_FUNC(atan2)
TWO_ARGS_FUNC(pow)
SINGLE_ARG_FUNC(floor)
SINGLE_ARG_FUNC(ceil)
SINGLE_ARG_FUNC(exp)

const SQRegFunction mathlib_funcs[] = {
    {"sqrt", math_sqrt, 2, ".n"},    {"sin", math_sin, 2, ".n"},   {"cos", math_cos, 2, ".n"},
    {"asin", math_asin, 2, ".n"},    {"acos", math_acos, 2, ".n"}, {"log", math_log, 2, ".n"},
    {"log10", math_log10, 2, ".n"},  {"tan", math_tan, 2, ".n"},   {"atan", math_atan, 2, ".n"},
    {"atan2", math_atan2, 3, ".nn"}, {"pow", math_pow, 3, ".nn"},  {"floor", math_floor, 2, ".n"},
    {"ceil", math_ceil, 2, ".n"},    {"exp", math_exp, 2, ".n"},   {"srand", math_srand, 2, ".n"},
    {"rand", math_rand, 1, nullptr}, {"fabs", math_fabs, 2, ".n"}, {"abs", math_abs, 2, ".n"},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  for (const SQRegFunction* f = mathlib_funcs; f->name; f++) {
    sq_pushstring(v, f->name, -1);
    sq_newclosure(v, f->f, 0);
    sq_setparamscheck(v, f->nparamscheck, f->typemask);
    sq_setnativeclosurename(v, -1, f->name);
    sq_newslot(v, -3, SQFalse);
  }
  sq_pushstring(v, "RAND_MAX", -1);
  sq_pushinteger(v, RAND_MAX);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "PI", -1);
  sq_pushfloat(v, (SQFloat)M_PI);
  sq_newslot(v, -3, SQFalse);
  return SQ_OK;
}
