// The stack-based embedding API.
#include "sqaccount.h"
#include "sqcompiler.h"
#include "sqvm.h"

#include <cstdarg>
#include <cstdio>

#define API_TRY try {
#define API_CATCH                                                                                                      \
  }                                                                                                                    \
  catch (SQError&) {                                                                                                   \
    return SQ_ERROR;                                                                                                   \
  }                                                                                                                    \
  catch (std::bad_alloc&) {                                                                                            \
    v->_lasterror = v->ss()->MakeString("out of memory");                                                              \
    return SQ_ERROR;                                                                                                   \
  }

static SQRESULT ApiError(HSQUIRRELVM v, const char* msg) {
  v->_lasterror = v->ss()->MakeString(msg);
  return SQ_ERROR;
}

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  SQSharedState* ss = new SQSharedState();
  SQVM* v = new SQVM(ss);
  v->_uiRef++;
  ss->Init(v);
  v->Init(nullptr, initialstacksize);
  InitDefaultDelegates(v);
  RegisterBaseLib(v);
  return v;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
  SQVM* v = new SQVM(friendvm->ss());
  v->Init(friendvm, initialstacksize);
  friendvm->Push(SQObjectPtr(v));
  return v;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) {
  if (v->_suspended)
    return SQ_VMSTATE_SUSPENDED;
  if (!v->_callsstack.empty())
    return SQ_VMSTATE_RUNNING;
  return SQ_VMSTATE_IDLE;
}

void sq_seterrorhandler(HSQUIRRELVM v) {
  SQObjectPtr& o = v->Top();
  if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL)
    v->ss()->_errorhandler = o;
  v->Pop();
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) { v->ss()->_debughook_native = hook; }

void sq_setdebughook(HSQUIRRELVM v) {
  SQObjectPtr& o = v->Top();
  if (o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE || o._type == OT_NULL)
    v->ss()->_debughook_closure = o;
  v->Pop();
}

void sq_close(HSQUIRRELVM v) {
  SQSharedState* ss = v->ss();
  if (ss->_closing)
    return;
  ss->_closing = true;
  SQVM* mainvm = ss->_mainvm;
  std::vector<SQCollectable*> all;
  for (SQCollectable* c = ss->_gc_chain; c; c = c->_next) {
    all.push_back(c);
    c->_uiRef++;
  }
  for (SQCollectable* c : all) {
    if (c->GetType() == OT_THREAD && static_cast<SQVM*>(c)->_releasehook)
      static_cast<SQVM*>(c)->_releasehook(static_cast<SQVM*>(c)->_foreignptr, 0);
  }
  for (SQCollectable* c : all)
    c->Finalize();
  ss->_refs.clear();
  ss->_registry.Null();
  ss->_consts.Null();
  ss->_errorhandler.Null();
  ss->_debughook_closure.Null();
  ss->_table_default_delegate.Null();
  ss->_array_default_delegate.Null();
  ss->_string_default_delegate.Null();
  ss->_number_default_delegate.Null();
  ss->_generator_default_delegate.Null();
  ss->_closure_default_delegate.Null();
  ss->_thread_default_delegate.Null();
  ss->_class_default_delegate.Null();
  ss->_instance_default_delegate.Null();
  ss->_weakref_default_delegate.Null();
  for (SQCollectable* c : all) {
    if (--c->_uiRef == 0)
      c->Release();
  }
  if (--mainvm->_uiRef == 0)
    mainvm->Release();
  if (ss->_releasehook)
    ss->_releasehook(ss->_foreignptr, 0);
  for (auto& m : ss->_metamethodnames)
    m.Null();
  ss->_constructoridx.Null();
  ss->_interruptmsg.Null();
  ss->_oommsg.Null();
  // anything still alive here was leaked by the host (sq_addref without release)
  delete ss;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->ss()->_foreignptr = p; }
SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v) { return v->ss()->_foreignptr; }
void sq_setvmreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook) { v->_releasehook = hook; }
SQRELEASEHOOK sq_getvmreleasehook(HSQUIRRELVM v) { return v->_releasehook; }
void sq_setsharedreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook) { v->ss()->_releasehook = hook; }
SQRELEASEHOOK sq_getsharedreleasehook(HSQUIRRELVM v) { return v->ss()->_releasehook; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  v->ss()->_printfunc = printfunc;
  v->ss()->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->ss()->_printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->ss()->_errorfunc; }
SQInteger sq_getversion() { return SQUIRREL_VERSION_NUMBER; }
void sq_setcalldepthlimit(HSQUIRRELVM v, SQInteger maxframes) { v->ss()->_maxframes = maxframes > 16 ? maxframes : 16; }

void sq_requestinterrupt(HSQUIRRELVM v) { v->ss()->_interrupt.store(true, std::memory_order_relaxed); }
void sq_clearinterrupt(HSQUIRRELVM v) { v->ss()->_interrupt.store(false, std::memory_order_relaxed); }
void sq_setmemorylimit(HSQUIRRELVM v, SQUnsignedInteger bytes) { v->ss()->_memlimit = bytes; }
SQUnsignedInteger sq_getmemoryused(HSQUIRRELVM v) { return v->ss()->_memused; }
void sq_setmemorylimithook(HSQUIRRELVM v, SQMEMORYLIMITHOOK hook) { v->ss()->_memlimithook = hook; }
SQSharedState* sq_memorygroup(HSQUIRRELVM v) { return v->ss(); }
void sq_chargememory(SQSharedState* group, SQUnsignedInteger bytes) { group->Charge(bytes); }
void sq_refundmemory(SQSharedState* group, SQUnsignedInteger bytes) { group->Refund(bytes); }

// --- compiling ----------------------------------------------------------------------------

static SQRESULT CompileSource(HSQUIRRELVM v, const std::string& src, const SQChar* sourcename, SQBool raiseerror) {
  SQObjectPtr proto;
  std::string err;
  SQInteger line = 0, col = 0;
  const char* name = sourcename ? sourcename : "unnamedbuffer";
  if (!CompileScript(v, src, name, proto, err, line, col)) {
    v->_lasterror = v->ss()->MakeString(err);
    if (raiseerror && v->ss()->_compilererrorhandler)
      v->ss()->_compilererrorhandler(v, err.c_str(), name, line, col);
    return SQ_ERROR;
  }
  SQClosure* c = new SQClosure(v->ss());
  c->_function = proto;
  c->_root = MakeWeak(v->ss(), v->_roottable);
  v->Push(SQObjectPtr(c));
  return SQ_OK;
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror) {
  std::string src;
  for (;;) {
    SQInteger c = read(p);
    if (c == 0)
      break;
    src.push_back((char)c);
    if (src.size() > ((size_t)1 << 28))
      return ApiError(v, "source too large");
  }
  return CompileSource(v, src, sourcename, raiseerror);
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror) {
  std::string src(s, (size_t)size);
  // the lexer stops at the first NUL, as a reader returning 0 would
  size_t nul = src.find('\0');
  if (nul != std::string::npos)
    src.resize(nul);
  return CompileSource(v, src, sourcename, raiseerror);
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->ss()->_debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->ss()->_notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->ss()->_compilererrorhandler = f; }

// --- stack --------------------------------------------------------------------------------

void sq_push(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  v->Push(o);
}
void sq_pop(HSQUIRRELVM v, SQInteger n) { v->Pop(n); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->Remove(idx); }
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  SQInteger top = sq_gettop(v);
  if (top > newtop)
    v->Pop(top - newtop);
  else
    while (top++ < newtop)
      v->PushNull();
}
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
  API_TRY
  v->EnsureStack(nsize);
  return SQ_OK;
  API_CATCH
}
SQInteger sq_cmp(HSQUIRRELVM v) {
  try {
    return v->ObjCmp(stack_get(v, -1), stack_get(v, -2));
  } catch (SQError&) {
    return 0;
  }
}
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
  SQObjectPtr o = stack_get(src, idx);
  dest->Push(o);
}

// --- creating objects ---------------------------------------------------------------------

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  SQUserData* ud = new SQUserData(v->ss());
  ud->_size = (SQInteger)size;
  ud->_val = calloc(1, size ? (size_t)size : 1);
  v->Push(SQObjectPtr(ud));
  return ud->_val;
}
void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(SQTable::Create(v->ss(), 0))); }
void sq_newtableex(HSQUIRRELVM v, SQInteger cap) { v->Push(SQObjectPtr(SQTable::Create(v->ss(), cap))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) { v->Push(SQObjectPtr(SQArray::Create(v->ss(), size))); }

SQNativeClosure* NewNativeClosure(SQSharedState* ss, SQFUNCTION f, const char* name) {
  SQNativeClosure* nc = new SQNativeClosure(ss);
  nc->_function = f;
  if (name)
    nc->_name = ss->MakeString(name);
  return nc;
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  SQNativeClosure* nc = NewNativeClosure(v->ss(), func, nullptr);
  SQObjectPtr ncp(nc);
  for (SQUnsignedInteger i = 0; i < nfreevars; i++)
    nc->_outervalues.push_back(v->_stack[(size_t)(v->_top - 1 - (SQInteger)i)]);
  v->Pop((SQInteger)nfreevars);
  v->Push(ncp);
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  SQObjectPtr& o = stack_get(v, -1);
  if (o._type != OT_NATIVECLOSURE)
    return ApiError(v, "native closure expected");
  SQNativeClosure* nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  nc->_typecheck.clear();
  if (typemask) {
    if (!CompileTypemask(nc->_typecheck, typemask))
      return ApiError(v, "invalid typemask");
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
      nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
  } else if (nparamscheck == SQ_MATCHTYPEMASKSTRING) {
    nc->_nparamscheck = 0;
  }
  return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr env = stack_get(v, -1);
  if (o._type != OT_CLOSURE && o._type != OT_NATIVECLOSURE)
    return ApiError(v, "the target is not a closure");
  if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
    return ApiError(v, "invalid environment");
  SQObjectPtr w = MakeWeak(v->ss(), env);
  SQObjectPtr ret;
  if (o._type == OT_CLOSURE) {
    SQClosure* c = _closure(o)->Clone();
    c->_env = w;
    ret = SQObjectPtr(c);
  } else {
    SQNativeClosure* c = _nativeclosure(o)->Clone();
    c->_env = w;
    ret = SQObjectPtr(c);
  }
  v->Pop();
  v->Push(ret);
  return SQ_OK;
}

SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr c = stack_get(v, idx);
  SQObjectPtr t = stack_get(v, -1);
  if (c._type != OT_CLOSURE)
    return ApiError(v, "invalid type");
  if (t._type != OT_TABLE)
    return ApiError(v, "invalid type");
  _closure(c)->_root = MakeWeak(v->ss(), t);
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr c = stack_get(v, idx);
  if (c._type != OT_CLOSURE)
    return ApiError(v, "invalid type");
  const SQObjectPtr& r = _closure(c)->_root;
  if (r._type == OT_WEAKREF)
    v->Push(_weakref(r)->_obj);
  else
    v->PushNull();
  return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  if (!s) {
    v->PushNull();
    return;
  }
  v->Push(SQObjectPtr(SQString::Create(v->ss(), s, len)));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->PushNull(); }
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread) { v->Push(SQObjectPtr(thread)); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return stack_get(v, idx)._type; }

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
  API_TRY
  SQObjectPtr o = stack_get(v, idx), res;
  v->TypeOf(o, res);
  v->Push(res);
  return SQ_OK;
  API_CATCH
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  const SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    case OT_INSTANCE: return _instance(o)->_udsize;
    case OT_CLASS: return _class(o)->_udsize;
    default: return -1;
  }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return HashObj(stack_get(v, idx)); }

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "invalid type");
  v->Push(_class(o)->_base);
  return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
  SQObjectPtr& inst = stack_get(v, -1);
  SQObjectPtr& cl = stack_get(v, -2);
  if (inst._type != OT_INSTANCE || cl._type != OT_CLASS)
    return SQFalse;
  return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  API_TRY
  SQObjectPtr o = stack_get(v, idx), res;
  v->ToString(o, res);
  v->Push(res);
  return SQ_OK;
  API_CATCH
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = IsFalse(stack_get(v, idx)) ? SQFalse : SQTrue; }

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type & SQOBJECT_NUMERIC) {
    *i = tointeger(o);
    return SQ_OK;
  }
  if (o._type == OT_BOOL) {
    *i = _integer(o) ? 1 : 0;
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type & SQOBJECT_NUMERIC) {
    *f = tofloat(o);
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_BOOL) {
    *b = _integer(o) ? SQTrue : SQFalse;
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar** c, SQInteger* size) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_STRING)
    return SQ_ERROR;
  *c = _stringval(o);
  *size = _string(o)->_len;
  return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_STRING)
    return SQ_ERROR;
  *c = _stringval(o);
  return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_THREAD)
    return ApiError(v, "wrong type");
  *thread = _thread(o);
  return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_USERPOINTER)
    return ApiError(v, "wrong type");
  *p = _userpointer(o);
  return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_USERDATA)
    return ApiError(v, "wrong type");
  *p = _userdata(o)->_val;
  if (typetag)
    *typetag = _userdata(o)->_typetag;
  return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  const SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
    case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
    default: return ApiError(v, "invalid object type");
  }
}

SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) {
  switch (o->_type) {
    case OT_INSTANCE: *typetag = _instance(*o)->cls()->_typetag; return SQ_OK;
    case OT_USERDATA: *typetag = _userdata(*o)->_typetag; return SQ_OK;
    case OT_CLASS: *typetag = _class(*o)->_typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  if (SQ_FAILED(sq_getobjtypetag(&stack_get(v, idx), typetag)))
    return ApiError(v, "invalid object type");
  return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  const SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA: _userdata(o)->_hook = hook; break;
    case OT_INSTANCE: _instance(o)->_hook = hook; break;
    case OT_CLASS: _class(o)->_hook = hook; break;
    default: break;
  }
}

SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx) {
  const SQObjectPtr& o = stack_get(v, idx);
  switch (o._type) {
    case OT_USERDATA: return _userdata(o)->_hook;
    case OT_INSTANCE: return _instance(o)->_hook;
    case OT_CLASS: return _class(o)->_hook;
    default: return nullptr;
  }
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  auto& sp = v->ss()->_scratchpad;
  if (minsize < 0)
    minsize = 0;
  if ((SQInteger)sp.size() < minsize + 1)
    sp.resize((size_t)minsize + 1 + (size_t)minsize / 2);
  if (sp.empty())
    sp.resize(1);
  return sp.data();
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
  SQInteger n = (SQInteger)v->_callsstack.size();
  if (level < 0 || level >= n)
    return SQ_ERROR;
  CallInfo& ci = v->_callsstack[(size_t)(n - 1 - level)];
  if (ci._closure._type != OT_CLOSURE)
    return SQ_ERROR;
  SQFunctionProto* f = _closure(ci._closure)->proto();
  fi->funcid = f;
  fi->name = f->_name._type == OT_STRING ? _stringval(f->_name) : "unknown";
  fi->source = f->_sourcename._type == OT_STRING ? _stringval(f->_sourcename) : "unknown";
  fi->line = f->_lines.empty() ? 0 : f->_lines[0];
  return SQ_OK;
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger* nparams, SQInteger* nfreevars) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(o)->proto();
    *nparams = (SQInteger)f->_parameters.size();
    *nfreevars = (SQInteger)f->_outervalues.size();
    return SQ_OK;
  }
  if (o._type == OT_NATIVECLOSURE) {
    *nparams = _nativeclosure(o)->_nparamscheck;
    *nfreevars = (SQInteger)_nativeclosure(o)->_outervalues.size();
    return SQ_OK;
  }
  return ApiError(v, "the object is not a closure");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type == OT_CLOSURE)
    v->Push(_closure(o)->proto()->_name);
  else if (o._type == OT_NATIVECLOSURE)
    v->Push(_nativeclosure(o)->_name);
  else
    return ApiError(v, "the target is not a closure");
  return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_NATIVECLOSURE)
    return ApiError(v, "the object is not a nativeclosure");
  _nativeclosure(o)->_name = v->ss()->MakeString(name);
  return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE)
    return ApiError(v, "the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag, SQBool throwerror) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_INSTANCE) {
    if (throwerror)
      return ApiError(v, "the object is not a class instance");
    return SQ_ERROR;
  }
  if (typetag) {
    SQClass* c = _instance(o)->cls();
    while (c) {
      if (c->_typetag == typetag)
        break;
      c = c->_base._type == OT_CLASS ? _class(c->_base) : nullptr;
    }
    if (!c) {
      if (throwerror)
        return ApiError(v, "invalid type tag");
      return SQ_ERROR;
    }
  }
  *p = _instance(o)->_userpointer;
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  const SQObjectPtr& o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "the object is not a class");
  if (_class(o)->_locked)
    return ApiError(v, "the class is locked");
  _class(o)->_udsize = udsize < 0 ? 0 : udsize;
  return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  SQClass* base = nullptr;
  SQObjectPtr basep;
  if (hasbase) {
    basep = stack_get(v, -1);
    if (basep._type != OT_CLASS)
      return ApiError(v, "invalid base type");
    base = _class(basep);
  }
  SQObjectPtr c(new SQClass(v->ss(), base));
  if (hasbase)
    v->Pop();
  v->Push(c);
  return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "the object is not a class");
  v->Push(SQObjectPtr(_class(o)->CreateInstance()));
  return SQ_OK;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "the object is not a class");
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1), old;
  if (key._type == OT_NULL) {
    old = _class(o)->_attributes;
    _class(o)->_attributes = val;
  } else {
    if (!_class(o)->GetAttributes(key, old))
      return ApiError(v, "wrong index");
    _class(o)->SetAttributes(key, val);
  }
  v->Pop(2);
  v->Push(old);
  return SQ_OK;
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "the object is not a class");
  SQObjectPtr key = stack_get(v, -1), attrs;
  if (key._type == OT_NULL) {
    attrs = _class(o)->_attributes;
  } else if (!_class(o)->GetAttributes(key, attrs)) {
    return ApiError(v, "wrong index");
  }
  v->Pop();
  v->Push(attrs);
  return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_INSTANCE)
    return ApiError(v, "the object is not a class instance");
  v->Push(_instance(o)->_class);
  return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  v->Push(MakeWeak(v->ss(), o));
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  SQSharedState* ss = v->ss();
  switch (t) {
    case OT_TABLE: v->Push(ss->_table_default_delegate); break;
    case OT_ARRAY: v->Push(ss->_array_default_delegate); break;
    case OT_STRING: v->Push(ss->_string_default_delegate); break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: v->Push(ss->_number_default_delegate); break;
    case OT_GENERATOR: v->Push(ss->_generator_default_delegate); break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: v->Push(ss->_closure_default_delegate); break;
    case OT_THREAD: v->Push(ss->_thread_default_delegate); break;
    case OT_CLASS: v->Push(ss->_class_default_delegate); break;
    case OT_INSTANCE: v->Push(ss->_instance_default_delegate); break;
    case OT_WEAKREF: v->Push(ss->_weakref_default_delegate); break;
    default: return ApiError(v, "the type doesn't have a default delegate");
  }
  return SQ_OK;
}

SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_CLASS)
    return ApiError(v, "wrong type");
  SQObjectPtr key = stack_get(v, -1), val;
  if (!_class(o)->_members->Get(key, val))
    return ApiError(v, "wrong index");
  handle->_static = _member_type(val) == MEMBER_METHOD ? SQTrue : SQFalse;
  handle->_index = _member_idx(val);
  v->Pop();
  return SQ_OK;
}

static SQObjectPtr* HandleSlot(HSQUIRRELVM v, const SQObjectPtr& o, const HSQMEMBERHANDLE* h) {
  (void)v;
  if (o._type == OT_INSTANCE) {
    SQInstance* i = _instance(o);
    if (h->_static) {
      if (h->_index < 0 || h->_index >= (SQInteger)i->cls()->_methods.size())
        return nullptr;
      return &i->cls()->_methods[(size_t)h->_index].val;
    }
    if (h->_index < 0 || h->_index >= (SQInteger)i->_values.size())
      return nullptr;
    return &i->_values[(size_t)h->_index];
  }
  if (o._type == OT_CLASS) {
    SQClass* c = _class(o);
    auto& vec = h->_static ? c->_methods : c->_defaultvalues;
    if (h->_index < 0 || h->_index >= (SQInteger)vec.size())
      return nullptr;
    return &vec[(size_t)h->_index].val;
  }
  return nullptr;
}

SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr* s = HandleSlot(v, o, handle);
  if (!s)
    return ApiError(v, "wrong index");
  SQObjectPtr val = *s;
  v->Push(val);
  return SQ_OK;
}

SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr* s = HandleSlot(v, o, handle);
  if (!s)
    return ApiError(v, "wrong index");
  *s = stack_get(v, -1);
  v->Pop();
  return SQ_OK;
}

// --- tables, arrays and slots ---------------------------------------------------------------

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->ss()->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->ss()->_consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, -1);
  if (o._type != OT_TABLE && o._type != OT_NULL)
    return ApiError(v, "invalid type");
  v->_roottable = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
  SQObjectPtr o = stack_get(v, -1);
  if (o._type != OT_TABLE)
    return ApiError(v, "invalid type, expected table");
  v->ss()->_consts = o;
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  if (sq_gettop(v) < 3)
    return ApiError(v, "not enough params in the stack");
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
  v->Pop(2);
  API_TRY
  v->NewSlot(self, key, val, bstatic != 0);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -1), res;
  v->Pop();
  API_TRY
  v->DeleteSlot(self, key, res);
  if (pushval)
    v->Push(res);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
  v->Pop(2);
  API_TRY
  if (v->Set(self, key, val))
    return SQ_OK;
  v->RaiseIdxError(key);
  API_CATCH
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -1), res;
  v->Pop();
  API_TRY
  if (v->Get(self, key, res)) {
    v->Push(res);
    return SQ_OK;
  }
  v->RaiseIdxError(key);
  API_CATCH
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -1), res;
  v->Pop();
  bool found = false;
  switch (self._type) {
    case OT_TABLE:
      found = _table(self)->Get(key, res);
      if (found && res._type == OT_WEAKREF)
        res = _weakref(res)->_obj;
      break;
    case OT_CLASS: found = _class(self)->Get(key, res); break;
    case OT_INSTANCE: found = _instance(self)->Get(key, res); break;
    case OT_ARRAY: found = (key._type & SQOBJECT_NUMERIC) && _array(self)->Get(tointeger(key), res); break;
    default: return ApiError(v, "rawget works only on array/table/instance and class");
  }
  if (!found)
    return ApiError(v, "the index doesn't exist");
  v->Push(res);
  return SQ_OK;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
  v->Pop(2);
  if (key._type == OT_NULL)
    return ApiError(v, "null key");
  switch (self._type) {
    case OT_TABLE: _table(self)->NewSlot(key, val); return SQ_OK;
    case OT_CLASS: _class(self)->NewSlot(v->ss(), key, val, false); return SQ_OK;
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val))
        return SQ_OK;
      API_TRY v->RaiseIdxError(key);
      API_CATCH
    case OT_ARRAY:
      if ((key._type & SQOBJECT_NUMERIC) && _array(self)->Set(tointeger(key), val))
        return SQ_OK;
      API_TRY v->RaiseIdxError(key);
      API_CATCH
    default: return ApiError(v, "rawset works only on array/table/class and instance");
  }
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr key = stack_get(v, -1), res;
  v->Pop();
  if (self._type != OT_TABLE)
    return ApiError(v, "the object is not a table");
  if (_table(self)->Get(key, res))
    _table(self)->Remove(key);
  if (pushval)
    v->Push(res);
  return SQ_OK;
}

static SQRESULT NewMember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type != OT_CLASS)
    return ApiError(v, "new member only works with classes");
  SQObjectPtr key = stack_get(v, -3), val = stack_get(v, -2), attrs = stack_get(v, -1);
  v->Pop(3);
  API_TRY
  v->NewSlotA(self, key, val, attrs, bstatic != 0, raw);
  return SQ_OK;
  API_CATCH
}
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return NewMember(v, idx, bstatic, false); }
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) { return NewMember(v, idx, bstatic, true); }

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  _array(a)->Reserve(_array(a)->_values.size() + 1);
  _array(a)->_values.push_back(stack_get(v, -1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  if (_array(a)->_values.empty())
    return ApiError(v, "empty array");
  SQObjectPtr last = _array(a)->_values.back();
  _array(a)->_values.pop_back();
  if (pushval)
    v->Push(last);
  return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  if (newsize < 0)
    return ApiError(v, "negative size");
  if (newsize > kMaxArrayLen)
    return ApiError(v, "not enough memory");
  _array(a)->Reserve((size_t)newsize);
  _array(a)->_values.resize((size_t)newsize);
  return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  auto& vals = _array(a)->_values;
  for (size_t i = 0, j = vals.size(); i + 1 < j; i++, j--)
    std::swap(vals[i], vals[j - 1]);
  return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  auto& vals = _array(a)->_values;
  if (itemidx < 0 || itemidx >= (SQInteger)vals.size())
    return ApiError(v, "index out of range");
  vals.erase(vals.begin() + itemidx);
  return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  SQObjectPtr a = stack_get(v, idx);
  if (a._type != OT_ARRAY)
    return ApiError(v, "the object is not an array");
  auto& vals = _array(a)->_values;
  if (destpos < 0 || destpos > (SQInteger)vals.size())
    return ApiError(v, "index out of range");
  vals.insert(vals.begin() + destpos, stack_get(v, -1));
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr mt = stack_get(v, -1);
  if (self._type != OT_TABLE && self._type != OT_USERDATA)
    return ApiError(v, "wrong type");
  if (mt._type != OT_TABLE && mt._type != OT_NULL)
    return ApiError(v, "wrong type");
  SQDelegable* d = static_cast<SQDelegable*>(_refcounted(self));
  if (!d->SetDelegate(mt._type == OT_TABLE ? _table(mt) : nullptr))
    return ApiError(v, "delegate cycle");
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type != OT_TABLE && self._type != OT_USERDATA)
    return ApiError(v, "wrong type");
  SQTable* d = static_cast<SQDelegable*>(_refcounted(self))->_delegate;
  if (d)
    v->Push(SQObjectPtr(d));
  else
    v->PushNull();
  return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx), res;
  API_TRY
  v->Clone(o, res);
  v->Push(res);
  return SQ_OK;
  API_CATCH
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = stack_get(v, idx);
  SQObjectPtr val = stack_get(v, -1);
  if (self._type == OT_CLOSURE) {
    auto& ov = _closure(self)->_outervalues;
    if (nval >= ov.size())
      return ApiError(v, "invalid free var index");
    _outer(ov[(size_t)nval])->Ref() = val;
  } else if (self._type == OT_NATIVECLOSURE) {
    auto& ov = _nativeclosure(self)->_outervalues;
    if (nval >= ov.size())
      return ApiError(v, "invalid free var index");
    ov[(size_t)nval] = val;
  } else {
    return ApiError(v, "invalid type");
  }
  v->Pop();
  return SQ_OK;
}

const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  SQObjectPtr self = stack_get(v, idx);
  if (self._type == OT_CLOSURE) {
    SQClosure* c = _closure(self);
    if (nval >= c->_outervalues.size())
      return nullptr;
    SQObjectPtr val = _outer(c->_outervalues[(size_t)nval])->Ref();
    v->Push(val);
    return _stringval(c->proto()->_outervalues[(size_t)nval].name);
  }
  if (self._type == OT_NATIVECLOSURE) {
    SQNativeClosure* c = _nativeclosure(self);
    if (nval >= c->_outervalues.size())
      return nullptr;
    SQObjectPtr val = c->_outervalues[(size_t)nval];
    v->Push(val);
    return "@NATIVE";
  }
  return nullptr;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr refpos = stack_get(v, -1), key, val;
  SQInteger n = -1;
  switch (o._type) {
    case OT_TABLE: n = _table(o)->Next(false, refpos, key, val); break;
    case OT_ARRAY: n = _array(o)->Next(refpos, key, val); break;
    case OT_CLASS: n = _class(o)->Next(refpos, key, val); break;
    case OT_INSTANCE:
    case OT_GENERATOR:
    case OT_USERDATA: {
      API_TRY
      SQObjectPtr o1 = o, o2 = refpos;
      SQInteger jump = 0;
      if (!v->FOREACH_OP(o1, o2, key, val, jump))
        return SQ_ERROR;
      stack_get(v, -1) = o2;
      v->Push(key);
      v->Push(val);
      return SQ_OK;
      API_CATCH
    }
    default: return ApiError(v, "cannot iterate a value of this type");
  }
  if (n < 0)
    return SQ_ERROR;
  stack_get(v, -1) = SQObjectPtr(n);
  v->Push(key);
  v->Push(val);
  return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type != OT_WEAKREF)
    return ApiError(v, "the object must be a weakref");
  v->Push(_weakref(o)->_obj);
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  SQObjectPtr o = stack_get(v, idx);
  if (o._type == OT_TABLE)
    _table(o)->Clear();
  else if (o._type == OT_ARRAY)
    _array(o)->_values.clear();
  else
    return ApiError(v, "clear only works on table and array");
  return SQ_OK;
}

// --- calls --------------------------------------------------------------------------------

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  if (params < 1 || sq_gettop(v) < params + 1)
    return ApiError(v, "not enough parameters on the stack");
  SQObjectPtr res;
  SQInteger base = v->_top - params;
  SQObjectPtr callee = v->_stack[(size_t)(base - 1)];
  bool ok;
  try {
    ok = v->Call(callee, params, base, res, raiseerror != 0);
  } catch (SQError&) {
    ok = false;
  } catch (std::bad_alloc&) {
    v->_lasterror = v->ss()->MakeString("out of memory");
    ok = false;
  }
  if (!v->_suspended) {
    while (v->_top > base)
      v->Pop();
  }
  if (!ok) {
    if (raiseerror && callee._type == OT_NATIVECLOSURE)
      v->CallErrorHandler(v->_lasterror);
    return SQ_ERROR;
  }
  if (retval)
    v->Push(res);
  return SQ_OK;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
  (void)raiseerror;
  SQObjectPtr g = stack_get(v, -1);
  if (g._type != OT_GENERATOR)
    return ApiError(v, "only generators can be resumed");
  SQObjectPtr res;
  API_TRY
  if (!v->Resume(_generator(g), res))
    return SQ_ERROR;
  if (retval)
    v->Push(res);
  return SQ_OK;
  API_CATCH
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
  SQInteger n = (SQInteger)v->_callsstack.size();
  if ((SQInteger)level >= n)
    return nullptr;
  CallInfo& ci = v->_callsstack[(size_t)(n - 1 - (SQInteger)level)];
  if (ci._closure._type != OT_CLOSURE)
    return nullptr;
  SQFunctionProto* f = _closure(ci._closure)->proto();
  SQInteger ip = ci.Ip() - 1;
  SQUnsignedInteger seq = 0;
  for (auto& lv : f->_localvarinfos) {
    if (lv.startop <= ip && ip < lv.endop) {
      if (seq == idx) {
        SQObjectPtr val = v->_stack[(size_t)(ci._base + lv.pos)];
        v->Push(val);
        return _stringval(lv.name);
      }
      seq++;
    }
  }
  return nullptr;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
  if (v->_callsstack.empty())
    return ApiError(v, "no closure in the calls stack");
  v->Push(v->_callsstack.back()._closure);
  return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  v->_lasterror = v->ss()->MakeString(err);
  return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v) {
  v->_lasterror = stack_get(v, -1);
  v->Pop();
  return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams) {
  if (SQ_FAILED(sq_call(v, nparams, SQTrue, SQFalse)))
    return SQ_ERROR;
  return 1;
}

SQRESULT sq_suspendvm(HSQUIRRELVM) { return SQ_SUSPEND_FLAG; }

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
  if (!v->_suspended)
    return ApiError(v, "cannot resume a vm that is not running any code");
  SQObjectPtr wakeval;
  if (resumedret) {
    wakeval = stack_get(v, -1);
    v->Pop();
  }
  SQInteger target = v->_suspended_target;
  v->_stack[(size_t)target] = wakeval;
  for (SQInteger i = target + 1; i < v->_top; i++)
    v->_stack[(size_t)i].Null();
  v->_top = target + 1;
  SQObjectPtr res;
  bool ok;
  try {
    ok = v->Execute(SQObjectPtr(), 0, 0, res, raiseerror != 0, throwerror ? ET_RESUME_THROW_VM : ET_RESUME_VM);
  } catch (SQError&) {
    ok = false;
  }
  if (!ok)
    return SQ_ERROR;
  if (retval)
    v->Push(res);
  return SQ_OK;
}

// --- references -----------------------------------------------------------------------------

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  *po = stack_get(v, idx);
  return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(obj); }

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type))
    return;
  auto& e = v->ss()->_refs[po->_unVal.pRefCounted];
  if (e.second == 0)
    e.first = *po;
  e.second++;
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type))
    return SQTrue;
  auto& refs = v->ss()->_refs;
  auto it = refs.find(po->_unVal.pRefCounted);
  if (it == refs.end())
    return SQFalse;
  if (--it->second.second == 0) {
    SQObjectPtr keep = it->second.first;
    refs.erase(it);
    po->_type = OT_NULL;
    po->_unVal.raw = 0;
    return SQTrue;
  }
  return SQFalse;
}

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type))
    return 0;
  auto it = v->ss()->_refs.find(po->_unVal.pRefCounted);
  return it == v->ss()->_refs.end() ? 0 : it->second.second;
}

SQUnsignedInteger sq_getvmrefcount(HSQUIRRELVM, const HSQOBJECT* po) {
  if (!ISREFCOUNTED(po->_type))
    return 0;
  return po->_unVal.pRefCounted->_uiRef;
}

void sq_resetobject(HSQOBJECT* po) {
  po->_type = OT_NULL;
  po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(const HSQOBJECT* o) { return o->_type == OT_STRING ? _stringval(*o) : nullptr; }
SQBool sq_objtobool(const HSQOBJECT* o) { return o->_type == OT_BOOL && o->_unVal.nInteger ? SQTrue : SQFalse; }
SQInteger sq_objtointeger(const HSQOBJECT* o) { return (o->_type & SQOBJECT_NUMERIC) ? tointeger(*o) : 0; }
SQFloat sq_objtofloat(const HSQOBJECT* o) { return (o->_type & SQOBJECT_NUMERIC) ? tofloat(*o) : 0.0f; }
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
  return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->ss()->CollectGarbage(v, nullptr); }

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
  SQObjectPtr res;
  v->ss()->CollectGarbage(v, &res);
  v->Push(res);
  return SQ_OK;
}

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC, SQUserPointer) {
  return ApiError(v, "bytecode serialization is not supported");
}
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC, SQUserPointer) {
  return ApiError(v, "bytecode serialization is not supported");
}

void* sq_malloc(SQUnsignedInteger size) { return malloc((size_t)size); }
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) { return realloc(p, (size_t)newsize); }
void sq_free(void* p, SQUnsignedInteger) { free(p); }

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  SQInteger n = (SQInteger)v->_callsstack.size();
  if (level < 0 || level >= n)
    return SQ_ERROR;
  CallInfo& ci = v->_callsstack[(size_t)(n - 1 - level)];
  if (ci._closure._type == OT_CLOSURE) {
    SQFunctionProto* f = _closure(ci._closure)->proto();
    si->funcname = f->_name._type == OT_STRING ? _stringval(f->_name) : "unknown";
    si->source = f->_sourcename._type == OT_STRING ? _stringval(f->_sourcename) : "unknown";
    si->line = f->GetLine(ci.Ip() - 1);
  } else {
    SQNativeClosure* nc = _nativeclosure(ci._closure);
    si->funcname = nc->_name._type == OT_STRING ? _stringval(nc->_name) : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}
