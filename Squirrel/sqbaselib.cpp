// Base library (globals registered by the VM) and the default delegates of the basic types.
#include "sqvm.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Index 1 is the receiver (`this`), so script arguments begin at index 2. The result is a
// reference into the VM stack, which is why handlers that go on to push values or run script code,
// such as tbl_filter, first copy what they need into local SQObjectPtr variables.
SQObjectPtr& Arg(HSQUIRRELVM v, SQInteger i) { return stack_get(v, i); }
// The count includes the receiver at index 1, so `NArgs(v) > 2` means that a second script
// argument was passed.
SQInteger NArgs(HSQUIRRELVM v) { return sq_gettop(v); }

// Handlers follow the native call convention: returning 1 means the value on top of the stack is
// the result, 0 means the call yields null, and SQ_ERROR means it failed with the error already
// recorded.
SQInteger Ret(HSQUIRRELVM v, const SQObject& o) {
  v->Push(o);
  return 1;
}
SQInteger RetStr(HSQUIRRELVM v, std::string_view s) { return Ret(v, v->ss()->MakeString(s)); }

struct RegEntry {
  const char* name;
  // Native handler; it reads its arguments through Arg and reports its outcome with its return
  // value.
  SQFUNCTION f;
  // Argument count including `this`: a positive number must match exactly, a negative one is a
  // minimum, and 0 turns the check off. For example -2 accepts `this` plus one or more arguments.
  SQInteger nparams;
  // One type group per position, starting with `this`; `.` accepts any type and `|` joins
  // alternatives. Null leaves the closure's type check empty, so argument types are not tested.
  const char* mask;
};

void RegisterIn(SQVM* v, SQTable* t, const RegEntry* regs) {
  for (const RegEntry* r = regs; r->name; r++) {
    SQNativeClosure* nc = NewNativeClosure(v->ss(), r->f, r->name);
    nc->_nparamscheck = r->nparams;
    if (r->mask)
      CompileTypemask(nc->_typecheck, r->mask);
    t->NewSlot(v->ss()->MakeString(r->name), SQObjectPtr(nc));
  }
}

// ---------------------------------------------------------------------------------------
// base functions

void PrintOut(HSQUIRRELVM v, bool err, const SQObjectPtr& s) {
  SQPRINTFUNCTION f = err ? v->ss()->_errorfunc : v->ss()->_printfunc;
  if (f)
    f(v, "%s", _stringval(s));
}

SQInteger base_print(HSQUIRRELVM v) {
  SQObjectPtr s;
  try {
    v->ToString(Arg(v, 2), s);
  } catch (SQError&) {
    return SQ_ERROR;
  }
  PrintOut(v, false, s);
  return 0;
}

SQInteger base_error(HSQUIRRELVM v) {
  SQObjectPtr s;
  try {
    v->ToString(Arg(v, 2), s);
  } catch (SQError&) {
    return SQ_ERROR;
  }
  PrintOut(v, true, s);
  return 0;
}

SQInteger base_assert(HSQUIRRELVM v) {
  if (IsFalse(Arg(v, 2))) {
    if (NArgs(v) > 2) {
      SQObjectPtr s;
      try {
        v->ToString(Arg(v, 3), s);
      } catch (SQError&) {
        return SQ_ERROR;
      }
      v->_lasterror = s;
      return SQ_ERROR;
    }
    return sq_throwerror(v, "assertion failed");
  }
  return 0;
}

SQInteger base_array(HSQUIRRELVM v) {
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0)
    return sq_throwerror(v, "array size cannot be negative");
  if (n > kMaxArrayLen)
    return sq_throwerror(v, "not enough memory");
  SQArray* a = SQArray::Create(v->ss(), 0);
  SQObjectPtr ap(a);
  SQObjectPtr fill;
  if (NArgs(v) > 2)
    fill = Arg(v, 3);
  a->Reserve((size_t)n);
  a->_values.assign((size_t)n, fill);
  return Ret(v, ap);
}

SQInteger base_type(HSQUIRRELVM v) { return RetStr(v, GetTypeName(Arg(v, 2))); }

SQInteger base_callee(HSQUIRRELVM v) {
  if (v->_callsstack.size() < 2)
    return sq_throwerror(v, "no closure in the calls stack");
  return Ret(v, v->_callsstack[v->_callsstack.size() - 2]._closure);
}

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

SQInteger base_compilestring(HSQUIRRELVM v) {
  const char* name = "unnamedbuffer";
  if (NArgs(v) > 2)
    name = _stringval(Arg(v, 3));
  SQObjectPtr src = Arg(v, 2);
  if (SQ_FAILED(sq_compilebuffer(v, _stringval(src), _string(src)->_len, name, SQFalse)))
    return SQ_ERROR;
  return 1;
}

SQInteger base_collectgarbage(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(sq_collectgarbage(v))); }
SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
  // The API call leaves its own result on the stack, so there is nothing to push before returning
  // 1.
  sq_resurrectunreachable(v);
  return 1;
}

SQInteger base_getroottable(HSQUIRRELVM v) { return Ret(v, v->_roottable); }
SQInteger base_setroottable(HSQUIRRELVM v) {
  // The old table is copied out before the slot is overwritten and then returned, so a script can
  // put it back later. The root table belongs to this VM alone, whereas the const table handled
  // below sits in the shared state and changes for each VM that uses that state.
  SQObjectPtr old = v->_roottable;
  v->_roottable = Arg(v, 2);
  return Ret(v, old);
}
SQInteger base_getconsttable(HSQUIRRELVM v) { return Ret(v, v->ss()->_consts); }
SQInteger base_setconsttable(HSQUIRRELVM v) {
  SQObjectPtr old = v->ss()->_consts;
  v->ss()->_consts = Arg(v, 2);
  return Ret(v, old);
}

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
  // The handler is kept in the shared state, so setting it from one thread also affects the others
  // that share it. The same goes for the debug hook and the debug info flag below.
  v->ss()->_errorhandler = Arg(v, 2);
  return 0;
}
SQInteger base_setdebughook(HSQUIRRELVM v) {
  v->ss()->_debughook_closure = Arg(v, 2);
  return 0;
}
SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
  v->ss()->_debuginfo = !IsFalse(Arg(v, 2));
  return 0;
}

SQInteger StackInfosOf(HSQUIRRELVM v, HSQUIRRELVM target, SQInteger level) {
  SQStackInfos si;
  if (SQ_FAILED(sq_stackinfos(target, level, &si))) {
    v->PushNull();
    return 1;
  }
  SQSharedState* ss = v->ss();
  SQTable* t = SQTable::Create(ss, 0);
  SQObjectPtr tp(t);
  t->NewSlot(ss->MakeString("func"), ss->MakeString(si.funcname));
  t->NewSlot(ss->MakeString("src"), ss->MakeString(si.source));
  t->NewSlot(ss->MakeString("line"), SQObjectPtr(si.line));
  SQTable* locals = SQTable::Create(ss, 0);
  SQObjectPtr lp(locals);
  CallInfo& ci = target->_callsstack[target->_callsstack.size() - 1 - (size_t)level];
  if (ci._closure._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(ci._closure)->proto();
    SQInteger ip = ci.Ip() - 1;
    for (auto& lv : f->_localvarinfos) {
      if (lv.startop <= ip && ip < lv.endop)
        locals->NewSlot(lv.name, target->_stack[(size_t)(ci._base + lv.pos)]);
    }
  }
  t->NewSlot(ss->MakeString("locals"), lp);
  return Ret(v, tp);
}

// Level 0 is the frame of this native call itself; level 1 is the function that called it.
SQInteger base_getstackinfos(HSQUIRRELVM v) { return StackInfosOf(v, v, tointeger(Arg(v, 2))); }

SQInteger base_newthread(HSQUIRRELVM v) {
  SQObjectPtr f = Arg(v, 2);
  if (f._type != OT_CLOSURE)
    return sq_throwerror(v, "parameter 1 has an invalid type 'function' ; expected: 'closure'");
  SQVM* th = new SQVM(v->ss());
  SQObjectPtr tp(th);
  th->Init(v, 64);
  th->Push(f);
  return Ret(v, tp);
}

// Suspending is allowed only with one level of VM execution and one native call, this one, in
// progress. A further native call or metamethod would have C++ frames of its own waiting on the
// machine stack, and those cannot be left and re-entered later.
SQInteger base_suspend(HSQUIRRELVM v) {
  if (v->_nestedcalls != 1 || v->_nnativecalls != 1)
    return sq_throwerror(v, "cannot suspend through native calls/metamethods");
  // The value returned by sq_suspendvm must be passed through unchanged, since it is what tells
  // the VM to suspend rather than to take a normal result.
  return sq_suspendvm(v);
}

// ---------------------------------------------------------------------------------------
// numbers

SQInteger num_tofloat(HSQUIRRELVM v) {
  SQObjectPtr& o = Arg(v, 1);
  if (o._type == OT_BOOL)
    return Ret(v, SQObjectPtr((SQFloat)(_integer(o) ? 1 : 0)));
  return Ret(v, SQObjectPtr(tofloat(o)));
}
SQInteger num_tointeger(HSQUIRRELVM v) {
  SQObjectPtr& o = Arg(v, 1);
  if (o._type == OT_BOOL)
    return Ret(v, SQObjectPtr((SQInteger)(_integer(o) ? 1 : 0)));
  return Ret(v, SQObjectPtr(tointeger(o)));
}
SQInteger obj_tostring(HSQUIRRELVM v) {
  SQObjectPtr s;
  try {
    v->ToString(Arg(v, 1), s);
  } catch (SQError&) {
    return SQ_ERROR;
  }
  return Ret(v, s);
}
SQInteger num_tochar(HSQUIRRELVM v) {
  SQObjectPtr& o = Arg(v, 1);
  char c = (char)(o._type == OT_BOOL ? _integer(o) : tointeger(o));
  return RetStr(v, std::string_view(&c, 1));
}
SQInteger obj_weakref(HSQUIRRELVM v) { return Ret(v, MakeWeak(v->ss(), Arg(v, 1))); }

// ---------------------------------------------------------------------------------------
// strings

bool ParseNumberPrefix(const char* s, SQObjectPtr& out, bool wantint) {
  const char* p = s;
  while (*p && isspace((unsigned char)*p))
    p++;
  const char* start = p;
  if (*p == '+' || *p == '-')
    p++;
  const char* digits = p;
  while (isdigit((unsigned char)*p))
    p++;
  bool hasdigits = p > digits;
  bool isfloat = false;
  if (*p == '.') {
    const char* q = p + 1;
    while (isdigit((unsigned char)*q))
      q++;
    if (hasdigits || q > p + 1) {
      isfloat = true;
      hasdigits = true;
      p = q;
    }
  }
  if (hasdigits && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (*q == '+' || *q == '-')
      q++;
    if (isdigit((unsigned char)*q)) {
      while (isdigit((unsigned char)*q))
        q++;
      isfloat = true;
      p = q;
    }
  }
  if (!hasdigits)
    return false;
  std::string num(start, (size_t)(p - start));
  if (isfloat) {
    double d = strtod(num.c_str(), nullptr);
    if (wantint)
      out = SQObjectPtr((SQInteger)d);
    else
      out = SQObjectPtr((SQFloat)d);
  } else {
    errno = 0;
    long long n = strtoll(num.c_str(), nullptr, 10);
    if (wantint)
      out = SQObjectPtr((SQInteger)n);
    else
      out = SQObjectPtr((SQFloat)strtod(num.c_str(), nullptr));
  }
  return true;
}

SQInteger str_len(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(_string(Arg(v, 1))->_len)); }

SQInteger str_tointeger(HSQUIRRELVM v) {
  SQObjectPtr s = Arg(v, 1);
  if (NArgs(v) > 1) {
    SQInteger base = tointeger(Arg(v, 2));
    if (base < 2 || base > 36)
      return Ret(v, SQObjectPtr((SQInteger)0));
    char* end = nullptr;
    long long n = strtoll(_stringval(s), &end, (int)base);
    if (end == _stringval(s))
      return sq_throwerror(v, "cannot convert the string");
    return Ret(v, SQObjectPtr((SQInteger)n));
  }
  SQObjectPtr r;
  if (!ParseNumberPrefix(_stringval(s), r, true))
    return sq_throwerror(v, "cannot convert the string");
  return Ret(v, r);
}

SQInteger str_tofloat(HSQUIRRELVM v) {
  SQObjectPtr r;
  if (!ParseNumberPrefix(_stringval(Arg(v, 1)), r, false))
    return sq_throwerror(v, "cannot convert the string");
  return Ret(v, r);
}

bool SliceRange(HSQUIRRELVM v, SQInteger len, SQInteger& start, SQInteger& end) {
  start = tointeger(Arg(v, 2));
  end = NArgs(v) > 2 ? tointeger(Arg(v, 3)) : len;
  if (start < 0)
    start += len;
  if (end < 0)
    end += len;
  if (start > end) {
    sq_throwerror(v, "wrong indexes");
    return false;
  }
  if (start < 0 || end > len) {
    sq_throwerror(v, "slice out of range");
    return false;
  }
  return true;
}

SQInteger str_slice(HSQUIRRELVM v) {
  SQObjectPtr s = Arg(v, 1);
  SQInteger start, end;
  if (!SliceRange(v, _string(s)->_len, start, end))
    return SQ_ERROR;
  return RetStr(v, std::string_view(_stringval(s) + start, (size_t)(end - start)));
}

SQInteger str_find(HSQUIRRELVM v) {
  SQObjectPtr s = Arg(v, 1), sub = Arg(v, 2);
  SQInteger start = NArgs(v) > 2 ? tointeger(Arg(v, 3)) : 0;
  SQInteger len = _string(s)->_len;
  if (start < 0 || start > len)
    return 0;
  const char* r = strstr(_stringval(s) + start, _stringval(sub));
  if (!r)
    return 0;
  return Ret(v, SQObjectPtr((SQInteger)(r - _stringval(s))));
}

SQInteger str_case(HSQUIRRELVM v, bool upper) {
  SQObjectPtr s = Arg(v, 1);
  std::string r(_string(s)->view());
  for (char& c : r) {
    unsigned char u = (unsigned char)c;
    if (u < 0x80)
      c = (char)(upper ? toupper(u) : tolower(u));
  }
  return RetStr(v, r);
}
SQInteger str_tolower(HSQUIRRELVM v) { return str_case(v, false); }
SQInteger str_toupper(HSQUIRRELVM v) { return str_case(v, true); }

// ---------------------------------------------------------------------------------------
// tables

SQInteger tbl_len(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(sq_getsize(v, 1))); }

SQInteger container_rawget(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawget(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger container_rawset(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_push(v, 3);
  SQObjectPtr self = Arg(v, 1);
  if (self._type == OT_CLASS && _class(self)->_locked && Arg(v, 3)._type != OT_CLOSURE &&
      Arg(v, 3)._type != OT_NATIVECLOSURE) {
    v->Pop(2);
    return Ret(v, self);
  }
  if (SQ_FAILED(sq_rawset(v, 1)))
    return SQ_ERROR;
  return Ret(v, self);
}
SQInteger container_rawin(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), key = Arg(v, 2);
  bool r = false;
  switch (self._type) {
    case OT_TABLE: r = _table(self)->FindIndex(key) >= 0; break;
    case OT_CLASS: r = _class(self)->_members->FindIndex(key) >= 0; break;
    case OT_INSTANCE: r = _instance(self)->cls()->_members->FindIndex(key) >= 0; break;
    default: break;
  }
  return Ret(v, SQObjectPtr(r));
}
SQInteger tbl_rawdelete(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue)))
    return SQ_ERROR;
  return 1;
}
SQInteger obj_clear(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_clear(v, 1)))
    return SQ_ERROR;
  return Ret(v, SQObjectPtr(Arg(v, 1)));
}
SQInteger tbl_setdelegate(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  sq_push(v, 2);
  if (SQ_FAILED(sq_setdelegate(v, 1)))
    return SQ_ERROR;
  return Ret(v, self);
}
SQInteger tbl_getdelegate(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getdelegate(v, 1)))
    return SQ_ERROR;
  return 1;
}

bool CallFunc(HSQUIRRELVM v, const SQObjectPtr& f, std::initializer_list<SQObjectPtr> args, SQObjectPtr& res) {
  SQInteger base = v->_top;
  v->EnsureStack((SQInteger)args.size() + 1);
  for (auto& a : args)
    v->Push(a);
  bool ok = v->Call(f, (SQInteger)args.size(), base, res, false);
  while (v->_top > base)
    v->Pop();
  return ok;
}

SQInteger ClosureArity(const SQObjectPtr& f, bool& varargs) {
  varargs = false;
  if (f._type == OT_CLOSURE) {
    varargs = _closure(f)->proto()->_varparams;
    return (SQInteger)_closure(f)->proto()->_parameters.size();
  }
  if (f._type == OT_NATIVECLOSURE) {
    SQInteger n = _nativeclosure(f)->_nparamscheck;
    if (n <= 0)
      varargs = true;
    return n < 0 ? -n : n;
  }
  return 0;
}

SQInteger tbl_filter(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
  SQTable* t = _table(self);
  SQObjectPtr res(SQTable::Create(v->ss(), 0));
  v->Push(res);  // keeps the result reachable for the collector
  SQObjectPtr key, val, itr, r;
  SQInteger idx;
  while ((idx = t->Next(false, itr, key, val)) != -1) {
    itr = SQObjectPtr(idx);
    if (!CallFunc(v, f, {self, key, val}, r))
      return SQ_ERROR;
    if (!IsFalse(r))
      _table(res)->NewSlot(key, val);
  }
  return 1;
}

SQInteger tbl_map(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
  SQTable* t = _table(self);
  SQObjectPtr res(SQArray::Create(v->ss(), 0));
  v->Push(res);
  SQObjectPtr key, val, itr, r;
  SQInteger idx;
  while ((idx = t->Next(false, itr, key, val)) != -1) {
    itr = SQObjectPtr(idx);
    if (!CallFunc(v, f, {self, key, val}, r))
      return SQ_ERROR;
    _array(res)->Reserve(_array(res)->_values.size() + 1);
    _array(res)->_values.push_back(r);
  }
  return 1;
}

SQInteger tbl_keysvalues(HSQUIRRELVM v, bool keys) {
  SQTable* t = _table(Arg(v, 1));
  SQObjectPtr res(SQArray::Create(v->ss(), 0));
  SQObjectPtr key, val, itr;
  SQInteger idx;
  while ((idx = t->Next(false, itr, key, val)) != -1) {
    itr = SQObjectPtr(idx);
    _array(res)->Reserve(_array(res)->_values.size() + 1);
    _array(res)->_values.push_back(keys ? key : val);
  }
  return Ret(v, res);
}
SQInteger tbl_keys(HSQUIRRELVM v) { return tbl_keysvalues(v, true); }
SQInteger tbl_values(HSQUIRRELVM v) { return tbl_keysvalues(v, false); }

// ---------------------------------------------------------------------------------------
// arrays

SQInteger arr_len(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(_array(Arg(v, 1))->Size())); }
SQInteger arr_append(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  if (_array(self)->Size() >= kMaxArrayLen)
    return sq_throwerror(v, "not enough memory");
  _array(self)->Reserve(_array(self)->_values.size() + 1);
  _array(self)->_values.push_back(Arg(v, 2));
  return Ret(v, self);
}
SQInteger arr_extend(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), other = Arg(v, 2);
  std::vector<SQObjectPtr> copy = _array(other)->_values;
  auto& dst = _array(self)->_values;
  if (dst.size() + copy.size() > (size_t)kMaxArrayLen)
    return sq_throwerror(v, "not enough memory");
  _array(self)->Reserve(dst.size() + copy.size());
  dst.insert(dst.end(), copy.begin(), copy.end());
  return Ret(v, self);
}
SQInteger arr_pop(HSQUIRRELVM v) {
  auto& vals = _array(Arg(v, 1))->_values;
  if (vals.empty())
    return sq_throwerror(v, "empty array");
  SQObjectPtr last = vals.back();
  vals.pop_back();
  return Ret(v, last);
}
SQInteger arr_top(HSQUIRRELVM v) {
  auto& vals = _array(Arg(v, 1))->_values;
  if (vals.empty())
    return sq_throwerror(v, "top() on a empty array");
  return Ret(v, SQObjectPtr(vals.back()));
}
SQInteger arr_insert(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  auto& vals = _array(self)->_values;
  SQInteger idx = tointeger(Arg(v, 2));
  if (idx < 0 || idx > (SQInteger)vals.size())
    return sq_throwerror(v, "index out of range");
  if (vals.size() >= (size_t)kMaxArrayLen)
    return sq_throwerror(v, "not enough memory");
  _array(self)->Reserve(vals.size() + 1);
  vals.insert(vals.begin() + idx, Arg(v, 3));
  return Ret(v, self);
}
SQInteger arr_remove(HSQUIRRELVM v) {
  auto& vals = _array(Arg(v, 1))->_values;
  SQInteger idx = tointeger(Arg(v, 2));
  if (idx < 0 || idx >= (SQInteger)vals.size())
    return sq_throwerror(v, "idx out of range");
  SQObjectPtr r = vals[(size_t)idx];
  vals.erase(vals.begin() + idx);
  return Ret(v, r);
}
SQInteger arr_resize(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  SQInteger n = tointeger(Arg(v, 2));
  if (n < 0)
    return sq_throwerror(v, "resizing to negative length");
  if (n > kMaxArrayLen)
    return sq_throwerror(v, "not enough memory");
  SQObjectPtr fill;
  if (NArgs(v) > 2)
    fill = Arg(v, 3);
  _array(self)->Reserve((size_t)n);
  _array(self)->_values.resize((size_t)n, fill);
  return Ret(v, self);
}
SQInteger arr_reverse(HSQUIRRELVM v) {
  sq_arrayreverse(v, 1);
  return Ret(v, SQObjectPtr(Arg(v, 1)));
}
SQInteger arr_slice(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  SQInteger start, end;
  if (!SliceRange(v, _array(self)->Size(), start, end))
    return SQ_ERROR;
  SQArray* a = SQArray::Create(v->ss(), 0);
  SQObjectPtr ap(a);
  a->Reserve((size_t)(end - start));
  a->_values.assign(_array(self)->_values.begin() + start, _array(self)->_values.begin() + end);
  return Ret(v, ap);
}

// compare for sort: returns false on error
bool SortCompareSlow(HSQUIRRELVM v, const SQObjectPtr& f, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger& r);

// Inline for the common case, integers without a comparator, which needs no call at all.
inline bool SortCompare(HSQUIRRELVM v, const SQObjectPtr& f, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger& r) {
  if (f._type == OT_NULL && a._type == OT_INTEGER && b._type == OT_INTEGER) {
    r = _integer(a) < _integer(b) ? -1 : (_integer(a) == _integer(b) ? 0 : 1);
    return true;
  }
  return SortCompareSlow(v, f, a, b, r);
}

// The default order of values other than two integers.
[[gnu::noinline]] bool SortCompareObjects(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger& r) {
  try {
    r = v->ObjCmp(a, b);
  } catch (SQError&) {
    return false;
  }
  return true;
}

bool SortCompareSlow(HSQUIRRELVM v, const SQObjectPtr& f, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger& r) {
  if (f._type == OT_NULL)
    return SortCompareObjects(v, a, b, r);
  SQObjectPtr res;
  SQInteger base = v->_top;
  v->EnsureStack(3);
  // slots above the top are null: the arguments are copied in without releasing anything
  SQObjectPtr* args = v->_stack.data() + base;
  new (&args[0]) SQObjectPtr(v->_roottable);
  new (&args[1]) SQObjectPtr(a);
  new (&args[2]) SQObjectPtr(b);
  v->_top = base + 3;
  bool ok = f._type == OT_CLOSURE ? v->Execute(f, 3, base, res, false) : v->Call(f, 3, base, res, false);
  while (v->_top > base)
    v->Pop();
  if (!ok)
    return false;
  if (res._type == OT_INTEGER)
    r = _integer(res);
  else if (res._type == OT_FLOAT)
    r = _float(res) < 0 ? -1 : (_float(res) > 0 ? 1 : 0);
  else if (res._type == OT_BOOL)
    r = _integer(res);
  else {
    sq_throwerror(v, "numeric value expected as return value of the compare function");
    return false;
  }
  return true;
}

bool SiftDown(HSQUIRRELVM v, const SQObjectPtr& f, SQArray* arr, SQInteger root, SQInteger bottom) {
  for (;;) {
    SQInteger maxchild = root * 2 + 1;
    if (maxchild > bottom)
      return true;
    if (maxchild + 1 <= bottom) {
      SQInteger r;
      if (!SortCompare(v, f, arr->_values[(size_t)maxchild], arr->_values[(size_t)maxchild + 1], r))
        return false;
      if (r < 0)
        maxchild++;
    }
    if ((SQInteger)arr->_values.size() <= bottom)
      return true;  // the comparator shrank the array
    SQInteger r;
    if (!SortCompare(v, f, arr->_values[(size_t)root], arr->_values[(size_t)maxchild], r))
      return false;
    if ((SQInteger)arr->_values.size() <= bottom)
      return true;
    if (r >= 0)
      return true;
    std::swap(arr->_values[(size_t)root], arr->_values[(size_t)maxchild]);
    root = maxchild;
  }
}

SQInteger arr_sort(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1);
  SQObjectPtr f;
  if (NArgs(v) > 1)
    f = Arg(v, 2);
  SQArray* a = _array(self);
  SQInteger n = a->Size();
  if (n > 1) {
    for (SQInteger i = n / 2 - 1; i >= 0; i--)
      if (!SiftDown(v, f, a, i, n - 1))
        return SQ_ERROR;
    for (SQInteger i = n - 1; i >= 1; i--) {
      if (i >= a->Size())
        continue;
      std::swap(a->_values[0], a->_values[(size_t)i]);
      if (!SiftDown(v, f, a, 0, i - 1))
        return SQ_ERROR;
    }
  }
  return Ret(v, self);
}

SQInteger arr_map_apply(HSQUIRRELVM v, bool inplace) {
  SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
  bool varargs;
  SQInteger arity = ClosureArity(f, varargs);
  if (!varargs && (arity < 2 || arity > 4))
    return sq_throwerror(v, "attempt to call 'array'");
  SQArray* a = _array(self);
  SQObjectPtr out(SQArray::Create(v->ss(), 0));
  v->Push(out);
  for (SQInteger i = 0; i < a->Size(); i++) {
    SQObjectPtr r, item = a->_values[(size_t)i];
    bool ok;
    if (varargs || arity == 2)
      ok = CallFunc(v, f, {self, item}, r);
    else if (arity == 3)
      ok = CallFunc(v, f, {self, item, SQObjectPtr(i)}, r);
    else
      ok = CallFunc(v, f, {self, item, SQObjectPtr(i), self}, r);
    if (!ok)
      return SQ_ERROR;
    if (inplace) {
      if (i < a->Size())
        a->_values[(size_t)i] = r;
    } else {
      _array(out)->Reserve(_array(out)->_values.size() + 1);
      _array(out)->_values.push_back(r);
    }
  }
  return Ret(v, inplace ? self : out);
}
SQInteger arr_map(HSQUIRRELVM v) { return arr_map_apply(v, false); }
SQInteger arr_apply(HSQUIRRELVM v) { return arr_map_apply(v, true); }

SQInteger arr_reduce(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
  SQArray* a = _array(self);
  SQInteger i = 0;
  SQObjectPtr acc;
  if (NArgs(v) > 2) {
    acc = Arg(v, 3);
  } else {
    if (a->Size() == 0)
      return 0;
    acc = a->_values[0];
    i = 1;
  }
  for (; i < a->Size(); i++) {
    SQObjectPtr r;
    if (!CallFunc(v, f, {self, acc, a->_values[(size_t)i]}, r))
      return SQ_ERROR;
    acc = r;
  }
  return Ret(v, acc);
}

SQInteger arr_filter(HSQUIRRELVM v) {
  SQObjectPtr self = Arg(v, 1), f = Arg(v, 2);
  SQArray* a = _array(self);
  SQObjectPtr out(SQArray::Create(v->ss(), 0));
  v->Push(out);
  for (SQInteger i = 0; i < a->Size(); i++) {
    SQObjectPtr r, item = a->_values[(size_t)i];
    if (!CallFunc(v, f, {self, SQObjectPtr(i), item}, r))
      return SQ_ERROR;
    if (!IsFalse(r)) {
      _array(out)->Reserve(_array(out)->_values.size() + 1);
      _array(out)->_values.push_back(item);
    }
  }
  return 1;
}

SQInteger arr_find(HSQUIRRELVM v) {
  SQArray* a = _array(Arg(v, 1));
  SQObjectPtr x = Arg(v, 2);
  for (SQInteger i = 0; i < a->Size(); i++) {
    if (SQVM::IsEqual(a->_values[(size_t)i], x))
      return Ret(v, SQObjectPtr(i));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// closures

SQInteger closure_call_impl(HSQUIRRELVM v, bool raise) {
  SQObjectPtr f = Arg(v, 1);
  SQInteger nargs = NArgs(v) - 1;
  SQObjectPtr res;
  if (!v->Call(f, nargs, v->_stackbase + 1, res, raise))
    return SQ_ERROR;
  return Ret(v, res);
}
SQInteger closure_call(HSQUIRRELVM v) { return closure_call_impl(v, true); }
SQInteger closure_pcall(HSQUIRRELVM v) { return closure_call_impl(v, false); }

SQInteger closure_acall_impl(HSQUIRRELVM v, bool raise) {
  SQObjectPtr f = Arg(v, 1), arr = Arg(v, 2);
  std::vector<SQObjectPtr> args = _array(arr)->_values;
  SQInteger base = v->_top;
  v->EnsureStack((SQInteger)args.size() + 2);
  for (auto& a : args)
    v->Push(a);
  SQObjectPtr res;
  if (!v->Call(f, (SQInteger)args.size(), base, res, raise))
    return SQ_ERROR;
  return Ret(v, res);
}
SQInteger closure_acall(HSQUIRRELVM v) { return closure_acall_impl(v, true); }
SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acall_impl(v, false); }

SQInteger closure_bindenv(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_bindenv(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger closure_setroot(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_setclosureroot(v, 1)))
    return SQ_ERROR;
  return 0;
}
SQInteger closure_getroot(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getclosureroot(v, 1)))
    return SQ_ERROR;
  return 1;
}

SQInteger closure_getinfos(HSQUIRRELVM v) {
  SQObjectPtr o = Arg(v, 1);
  SQSharedState* ss = v->ss();
  SQObjectPtr res(SQTable::Create(ss, 0));
  SQTable* t = _table(res);
  if (o._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(o)->proto();
    SQObjectPtr params(SQArray::Create(ss, 0));
    for (auto& p : f->_parameters)
      _array(params)->_values.push_back(p);
    // the extra arguments arrive in the implicit last parameter `vargv`
    if (f->_varparams)
      _array(params)->_values.push_back(ss->MakeString("vargv"));
    SQObjectPtr defs(SQArray::Create(ss, 0));
    for (auto& d : _closure(o)->_defaultparams)
      _array(defs)->_values.push_back(d);
    t->NewSlot(ss->MakeString("native"), SQObjectPtr(false));
    t->NewSlot(ss->MakeString("name"), f->_name);
    t->NewSlot(ss->MakeString("src"), f->_sourcename);
    t->NewSlot(ss->MakeString("parameters"), params);
    t->NewSlot(ss->MakeString("defparams"), defs);
    t->NewSlot(ss->MakeString("varargs"), SQObjectPtr((SQInteger)(f->_varparams ? 1 : 0)));
  } else {
    SQNativeClosure* nc = _nativeclosure(o);
    t->NewSlot(ss->MakeString("native"), SQObjectPtr(true));
    t->NewSlot(ss->MakeString("name"), nc->_name);
    t->NewSlot(ss->MakeString("paramscheck"), SQObjectPtr(nc->_nparamscheck));
    SQObjectPtr tc;
    if (!nc->_typecheck.empty()) {
      tc = SQObjectPtr(SQArray::Create(ss, 0));
      for (SQInteger m : nc->_typecheck)
        _array(tc)->_values.push_back(SQObjectPtr(m));
    }
    t->NewSlot(ss->MakeString("typecheck"), tc);
  }
  return Ret(v, res);
}

// ---------------------------------------------------------------------------------------
// generators, threads, weak references

SQInteger gen_getstatus(HSQUIRRELVM v) {
  switch (_generator(Arg(v, 1))->_state) {
    case eRunning: return RetStr(v, "running");
    case eSuspended: return RetStr(v, "suspended");
    default: return RetStr(v, "dead");
  }
}

SQInteger thread_call(HSQUIRRELVM v) {
  SQObjectPtr tp = Arg(v, 1);
  SQVM* th = _thread(tp);
  if (th->_suspended)
    return sq_throwerror(v, "attempt to call 'integer'");
  if (!th->_callsstack.empty())
    return sq_throwerror(v, "attempt to call 'thread'");
  if (th->_top < 1)
    return sq_throwerror(v, "the thread has no function");
  SQObjectPtr f = th->_stack[0];
  while (th->_top > 1)
    th->Pop();
  th->Push(th->_roottable);
  SQInteger nargs = NArgs(v);
  for (SQInteger i = 2; i <= nargs; i++)
    th->Push(Arg(v, i));
  SQObjectPtr res;
  if (!th->Call(f, nargs, 1, res, true)) {
    v->_lasterror = th->_lasterror;
    while (th->_top > 1)
      th->Pop();
    return SQ_ERROR;
  }
  return Ret(v, res);
}

SQInteger thread_wakeup_impl(HSQUIRRELVM v, bool isthrow) {
  SQObjectPtr tp = Arg(v, 1);
  SQVM* th = _thread(tp);
  if (!th->_suspended) {
    if (th->_callsstack.empty())
      return sq_throwerror(v, "cannot wakeup a idle thread");
    return sq_throwerror(v, "cannot wakeup a running thread");
  }
  SQObjectPtr wakeval;
  if (NArgs(v) > 1)
    wakeval = Arg(v, 2);
  bool propagate = true;
  if (isthrow && NArgs(v) > 2)
    propagate = !IsFalse(Arg(v, 3));
  SQInteger target = th->_suspended_target;
  if (!isthrow)
    th->_stack[(size_t)target] = wakeval;
  for (SQInteger i = target + 1; i < th->_top; i++)
    th->_stack[(size_t)i].Null();
  th->_top = target + 1;
  if (isthrow)
    th->_lasterror = wakeval;
  SQObjectPtr res;
  if (!th->Execute(SQObjectPtr(), 0, 0, res, true, isthrow ? ET_RESUME_THROW_VM : ET_RESUME_VM)) {
    if (th->_top < 1)
      th->Push(SQObjectPtr());
    if (isthrow && !propagate)
      return 0;
    v->_lasterror = th->_lasterror;
    return SQ_ERROR;
  }
  return Ret(v, res);
}
SQInteger thread_wakeup(HSQUIRRELVM v) { return thread_wakeup_impl(v, false); }
SQInteger thread_wakeupthrow(HSQUIRRELVM v) { return thread_wakeup_impl(v, true); }

SQInteger thread_getstatus(HSQUIRRELVM v) {
  switch (sq_getvmstate(_thread(Arg(v, 1)))) {
    case SQ_VMSTATE_IDLE: return RetStr(v, "idle");
    case SQ_VMSTATE_RUNNING: return RetStr(v, "running");
    default: return RetStr(v, "suspended");
  }
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
  SQObjectPtr tp = Arg(v, 1);
  // The frames come from the given thread, while the resulting table is pushed on the caller's
  // stack.
  return StackInfosOf(v, _thread(tp), tointeger(Arg(v, 2)));
}

// Yields the referenced object, or null once that object has been released.
SQInteger weakref_ref(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(_weakref(Arg(v, 1))->_obj)); }

// ---------------------------------------------------------------------------------------
// classes and instances

SQInteger class_getattributes(HSQUIRRELVM v) {
  sq_push(v, 2);
  if (SQ_FAILED(sq_getattributes(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger class_setattributes(HSQUIRRELVM v) {
  sq_push(v, 2);
  sq_push(v, 3);
  if (SQ_FAILED(sq_setattributes(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger class_instance(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_createinstance(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger class_getbase(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getbase(v, 1)))
    return SQ_ERROR;
  return 1;
}
SQInteger class_newmember_impl(HSQUIRRELVM v, bool raw) {
  SQObjectPtr attrs, key = Arg(v, 2), val = Arg(v, 3);
  bool bstatic = false;
  if (NArgs(v) > 3)
    attrs = Arg(v, 4);
  if (NArgs(v) > 4)
    bstatic = !IsFalse(Arg(v, 5));
  v->Push(key);
  v->Push(val);
  v->Push(attrs);
  if (SQ_FAILED(raw ? sq_rawnewmember(v, 1, bstatic) : sq_newmember(v, 1, bstatic)))
    return SQ_ERROR;
  return 0;
}
SQInteger class_newmember(HSQUIRRELVM v) { return class_newmember_impl(v, false); }
SQInteger class_rawnewmember(HSQUIRRELVM v) { return class_newmember_impl(v, true); }

SQInteger inst_getclass(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_getclass(v, 1)))
    return SQ_ERROR;
  return 1;
}

const RegEntry kBaseFuncs[] = {{"print", base_print, 2, nullptr},
                               {"error", base_error, 2, nullptr},
                               {"assert", base_assert, -2, nullptr},
                               {"array", base_array, -2, ".n"},
                               {"type", base_type, 2, nullptr},
                               {"callee", base_callee, 0, nullptr},
                               {"dummy", base_dummy, 0, nullptr},
                               {"compilestring", base_compilestring, -2, ".ss"},
                               {"collectgarbage", base_collectgarbage, 0, nullptr},
                               {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
                               {"getroottable", base_getroottable, 1, nullptr},
                               {"setroottable", base_setroottable, 2, ".t"},
                               {"getconsttable", base_getconsttable, 1, nullptr},
                               {"setconsttable", base_setconsttable, 2, ".t"},
                               {"seterrorhandler", base_seterrorhandler, 2, ".c|o"},
                               {"setdebughook", base_setdebughook, 2, ".c|o"},
                               {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
                               {"getstackinfos", base_getstackinfos, 2, ".n"},
                               {"newthread", base_newthread, 2, ".c"},
                               {"suspend", base_suspend, -1, nullptr},
                               {nullptr, nullptr, 0, nullptr}};

const RegEntry kNumberDelegate[] = {{"tofloat", num_tofloat, 1, "n|b"},     {"tointeger", num_tointeger, 1, "n|b"},
                                    {"tostring", obj_tostring, 1, nullptr}, {"tochar", num_tochar, 1, "n|b"},
                                    {"weakref", obj_weakref, 1, nullptr},   {nullptr, nullptr, 0, nullptr}};

const RegEntry kStringDelegate[] = {{"len", str_len, 1, "s"},
                                    {"tointeger", str_tointeger, -1, "sn"},
                                    {"tofloat", str_tofloat, 1, "s"},
                                    {"tostring", obj_tostring, 1, nullptr},
                                    {"slice", str_slice, -2, "snn"},
                                    {"find", str_find, -2, "ssn"},
                                    {"tolower", str_tolower, 1, "s"},
                                    {"toupper", str_toupper, 1, "s"},
                                    {"weakref", obj_weakref, 1, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};

const RegEntry kTableDelegate[] = {{"len", tbl_len, 1, "t"},
                                   {"rawget", container_rawget, 2, "t"},
                                   {"rawset", container_rawset, 3, "t"},
                                   {"rawdelete", tbl_rawdelete, 2, "t"},
                                   {"rawin", container_rawin, 2, "t"},
                                   {"weakref", obj_weakref, 1, nullptr},
                                   {"tostring", obj_tostring, 1, nullptr},
                                   {"clear", obj_clear, 1, "."},
                                   {"setdelegate", tbl_setdelegate, 2, ".t|o"},
                                   {"getdelegate", tbl_getdelegate, 1, "."},
                                   {"filter", tbl_filter, 2, "tc"},
                                   {"map", tbl_map, 2, "tc"},
                                   {"keys", tbl_keys, 1, "t"},
                                   {"values", tbl_values, 1, "t"},
                                   {nullptr, nullptr, 0, nullptr}};

const RegEntry kArrayDelegate[] = {{"len", arr_len, 1, "a"},
                                   {"append", arr_append, 2, "a"},
                                   {"extend", arr_extend, 2, "aa"},
                                   {"push", arr_append, 2, "a"},
                                   {"pop", arr_pop, 1, "a"},
                                   {"top", arr_top, 1, "a"},
                                   {"insert", arr_insert, 3, "an"},
                                   {"remove", arr_remove, 2, "an"},
                                   {"resize", arr_resize, -2, "an"},
                                   {"reverse", arr_reverse, 1, "a"},
                                   {"sort", arr_sort, -1, "ac"},
                                   {"slice", arr_slice, -2, "ann"},
                                   {"weakref", obj_weakref, 1, nullptr},
                                   {"tostring", obj_tostring, 1, nullptr},
                                   {"clear", obj_clear, 1, "."},
                                   {"map", arr_map, 2, "ac"},
                                   {"apply", arr_apply, 2, "ac"},
                                   {"reduce", arr_reduce, -2, "ac"},
                                   {"filter", arr_filter, 2, "ac"},
                                   {"find", arr_find, 2, "a."},
                                   {nullptr, nullptr, 0, nullptr}};

const RegEntry kClosureDelegate[] = {{"call", closure_call, -1, "c"},
                                     {"pcall", closure_pcall, -1, "c"},
                                     {"acall", closure_acall, 2, "ca"},
                                     {"pacall", closure_pacall, 2, "ca"},
                                     {"weakref", obj_weakref, 1, nullptr},
                                     {"tostring", obj_tostring, 1, nullptr},
                                     {"bindenv", closure_bindenv, 2, "c x|y|t"},
                                     {"getinfos", closure_getinfos, 1, "c"},
                                     {"getroot", closure_getroot, 1, "c"},
                                     {"setroot", closure_setroot, 2, "ct"},
                                     {nullptr, nullptr, 0, nullptr}};

const RegEntry kGeneratorDelegate[] = {{"getstatus", gen_getstatus, 1, "g"},
                                       {"weakref", obj_weakref, 1, nullptr},
                                       {"tostring", obj_tostring, 1, nullptr},
                                       {nullptr, nullptr, 0, nullptr}};

const RegEntry kThreadDelegate[] = {{"call", thread_call, -1, "v"},
                                    {"wakeup", thread_wakeup, -1, "v"},
                                    {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
                                    {"getstatus", thread_getstatus, 1, "v"},
                                    {"weakref", obj_weakref, 1, nullptr},
                                    {"getstackinfos", thread_getstackinfos, 2, "vn"},
                                    {"tostring", obj_tostring, 1, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};

const RegEntry kClassDelegate[] = {{"getattributes", class_getattributes, 2, "y."},
                                   {"setattributes", class_setattributes, 3, "y.."},
                                   {"rawget", container_rawget, 2, "y"},
                                   {"rawset", container_rawset, 3, "y"},
                                   {"rawin", container_rawin, 2, "y"},
                                   {"weakref", obj_weakref, 1, nullptr},
                                   {"tostring", obj_tostring, 1, nullptr},
                                   {"instance", class_instance, 1, "y"},
                                   {"getbase", class_getbase, 1, "y"},
                                   {"newmember", class_newmember, -3, "y"},
                                   {"rawnewmember", class_rawnewmember, -3, "y"},
                                   {nullptr, nullptr, 0, nullptr}};

const RegEntry kInstanceDelegate[] = {{"getclass", inst_getclass, 1, "x"},  {"rawget", container_rawget, 2, "x"},
                                      {"rawset", container_rawset, 3, "x"}, {"rawin", container_rawin, 2, "x"},
                                      {"weakref", obj_weakref, 1, nullptr}, {"tostring", obj_tostring, 1, nullptr},
                                      {nullptr, nullptr, 0, nullptr}};

const RegEntry kWeakrefDelegate[] = {{"ref", weakref_ref, 1, "r"},
                                     {"weakref", obj_weakref, 1, nullptr},
                                     {"tostring", obj_tostring, 1, nullptr},
                                     {nullptr, nullptr, 0, nullptr}};

// Builds a new table of methods for one type; the returned reference is what keeps it alive until
// the caller stores it.
SQObjectPtr MakeDelegate(SQVM* v, const RegEntry* regs) {
  SQObjectPtr t(SQTable::Create(v->ss(), 0));
  RegisterIn(v, _table(t), regs);
  return t;
}

}  // namespace

// Fills the shared state with the method tables used for values of the basic types. They belong to
// the shared state and not to v, so threads created from it use the same tables.
void InitDefaultDelegates(SQVM* v) {
  SQSharedState* ss = v->ss();
  ss->_table_default_delegate = MakeDelegate(v, kTableDelegate);
  ss->_array_default_delegate = MakeDelegate(v, kArrayDelegate);
  ss->_string_default_delegate = MakeDelegate(v, kStringDelegate);
  ss->_number_default_delegate = MakeDelegate(v, kNumberDelegate);
  ss->_closure_default_delegate = MakeDelegate(v, kClosureDelegate);
  ss->_generator_default_delegate = MakeDelegate(v, kGeneratorDelegate);
  ss->_thread_default_delegate = MakeDelegate(v, kThreadDelegate);
  ss->_class_default_delegate = MakeDelegate(v, kClassDelegate);
  ss->_instance_default_delegate = MakeDelegate(v, kInstanceDelegate);
  ss->_weakref_default_delegate = MakeDelegate(v, kWeakrefDelegate);
}

// Installs the functions and version and size constants in the root table of v. That table must
// already exist, because _roottable is used as a table without a check.
void RegisterBaseLib(SQVM* v) {
  SQTable* root = _table(v->_roottable);
  RegisterIn(v, root, kBaseFuncs);
  SQSharedState* ss = v->ss();
  root->NewSlot(ss->MakeString("_versionnumber_"), SQObjectPtr((SQInteger)SQUIRREL_VERSION_NUMBER));
  root->NewSlot(ss->MakeString("_version_"), ss->MakeString(SQUIRREL_VERSION));
  root->NewSlot(ss->MakeString("_charsize_"), SQObjectPtr((SQInteger)sizeof(SQChar)));
  root->NewSlot(ss->MakeString("_intsize_"), SQObjectPtr((SQInteger)sizeof(SQInteger)));
  root->NewSlot(ss->MakeString("_floatsize_"), SQObjectPtr((SQInteger)sizeof(SQFloat)));
}
