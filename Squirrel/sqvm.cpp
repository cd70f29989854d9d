// The interpreter loop and the object semantics (get/set, operators, calls) of the VM.
#include "sqvm.h"

#include "sqopcodes.h"

#include <cmath>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

// Runs script and native functions on one shared value stack and gives lookups, assignments and
// operators their meaning for each value type. Call dispatches by type to Execute, which drives
// Run over script frames, or to CallNative; both find their arguments already sitting at a stack
// base and write the result to an output reference. Operators and accessors that reach a
// metamethod push its arguments and go through CallMetaMethod, which re-enters Call. Errors travel
// as an empty SQError with the value in _lasterror; Execute turns them into a jump to a trap or a
// false result. Any re-entry may grow and move the stack, so slot references do not outlive it.
static constexpr SQInteger kMaxStackSlots = 1 << 23;

// Non-refcounted values pass through unchanged because there is no object to refer to weakly, and
// a weak reference is returned as it is, so weak references never nest here.
SQObjectPtr MakeWeak(SQSharedState*, const SQObject& o) {
  if (!ISREFCOUNTED(o._type))
    return SQObjectPtr(o);
  if (o._type == OT_WEAKREF)
    return SQObjectPtr(o);
  return SQObjectPtr(o._unVal.pRefCounted->GetWeakRef(o._type));
}

static inline void DerefWeak(SQObjectPtr& o) {
  if (o._type == OT_WEAKREF) {
    // The target is copied to a temporary first. Assigning straight from _obj would read a field
    // of the weak reference while o may be dropping the last count on it.
    SQObjectPtr t(_weakref(o)->_obj);
    o = std::move(t);
  }
}

SQVM::SQVM(SQSharedState* ss) : SQCollectable(ss) {}

SQVM::~SQVM() {
  // Outers can outlive the VM inside closures, so each takes a copy of its stack slot and loses
  // its VM pointer before the stack goes away.
  _closed = true;
  for (SQOuter* o : _openouters) {
    o->_value = _stack[(size_t)o->_idx];
    o->_vm = nullptr;
  }
  _openouters.clear();
  // The refund matches the sum of all charges: Init charges the first size and GrowStack only the
  // difference, so the current size in bytes is exactly what is owed.
  ss()->Refund(_stack.size() * sizeof(SQObjectPtr));
}

void SQVM::Release() { delete this; }

// A stack smaller than 64 slots is raised to 64. With a friend VM the new one shares its root
// table, so globals are common to both; without one it gets a fresh, empty table.
bool SQVM::Init(SQVM* friendvm, SQInteger stacksize) {
  if (stacksize < 64)
    stacksize = 64;
  ss()->Charge((size_t)stacksize * sizeof(SQObjectPtr));
  _stack.resize((size_t)stacksize);
  if (friendvm) {
    _roottable = friendvm->_roottable;
  } else {
    _roottable = SQObjectPtr(SQTable::Create(_sharedstate, 0));
  }
  return true;
}

// Only slots below _top count as live; anything above it is not marked, so code that parks a value
// on the stack must raise _top over it before a collection can run.
void SQVM::Mark(SQSharedState* ss) {
  for (SQInteger i = 0; i < _top && i < (SQInteger)_stack.size(); i++)
    ss->MarkObject(_stack[(size_t)i]);
  _callsstack.ForEach([ss](CallInfo& ci) { ss->MarkObject(ci._closure); });
  ss->MarkObject(_roottable);
  ss->MarkObject(_lasterror);
  ss->MarkObject(_debughook);
}

// Drops the references the VM holds so that cycles through it can be collected. Unlike the
// destructor, it sets the open outers to null instead of giving them their slot's value. The stack
// keeps its size, which the destructor's refund relies on.
void SQVM::Finalize() {
  for (SQOuter* o : _openouters) {
    o->_value.Null();
    o->_vm = nullptr;
  }
  _openouters.clear();
  _callsstack.clear();
  for (auto& s : _stack)
    s.Null();
  _top = 0;
  _stackbase = 0;
  _roottable.Null();
  _lasterror.Null();
  _debughook.Null();
  _etraps.clear();
}

// At least doubles the stack, so repeated small requests stay cheap: 1024 slots with 1030 needed
// become 2048, while 64 slots with 200 needed become 200, as 128 would not do. A request above
// 8388608 slots throws bad_alloc, which Execute and CallNative report as "out of memory". The
// resize can move every slot, so references taken earlier become invalid.
void SQVM::GrowStack(SQInteger needed) {
  if (needed > kMaxStackSlots)
    throw std::bad_alloc();
  size_t n = _stack.size() * 2;
  if ((SQInteger)n < needed)
    n = (size_t)needed;
  // Only the added slots are charged, and before the resize, so the accounting has been updated by
  // the time memory is taken.
  ss()->Charge((n - _stack.size()) * sizeof(SQObjectPtr));
  _stack.resize(n);
}

// Positive indexes are 1-based from the current frame base, so 1 is the slot at _stackbase. Zero
// and below count from _top: -1 is the topmost value, and 0 is the slot just above it.
SQObjectPtr& SQVM::StackAt(SQInteger idx) {
  if (idx > 0)
    return _stack[(size_t)(_stackbase + idx - 1)];
  return _stack[(size_t)(_top + idx)];
}

// Uses the same numbering as StackAt and closes the gap by moving later slots down. With base 10,
// top 15 and n = 2 the slot is 11: slots 12 to 14 move to 11 to 13, slot 14 is nulled and the top
// becomes 14.
void SQVM::Remove(SQInteger n) {
  SQInteger at = n >= 0 ? _stackbase + n - 1 : _top + n;
  for (SQInteger i = at; i < _top - 1; i++)
    _stack[(size_t)i] = std::move(_stack[(size_t)i + 1]);
  _stack[(size_t)--_top].Null();
}

// --- errors -------------------------------------------------------------------------------

void SQVM::Raise(const SQObject& err) {
  // The exception object is empty; the error value itself waits in _lasterror until a catch site
  // reads it, so nothing may overwrite it in between.
  _lasterror = err;
  throw SQError{};
}

// Raises the message prepared in the shared state. Execute ignores traps while the interrupt flag
// is set, so the resulting error leaves every script frame it owns.
void SQVM::RaiseInterrupt() {
  _lasterror = ss()->_interruptmsg;
  throw SQError{};
}

// Formats into 1024 bytes and silently cuts longer text. Callers that insert script strings
// therefore limit them with precisions such as %.900s, which keeps the end of the message intact.
// Control does not come back, which is why many switch cases end with this call and have no break.
void SQVM::RaiseError(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  _lasterror = ss()->MakeString(buf);
  throw SQError{};
}

std::string SQVM::PrintObjVal(const SQObject& o) {
  switch (o._type) {
    // The text stops at the first zero byte even if the string is longer, since it ends up in a C
    // format argument.
    case OT_STRING: return std::string(_stringval(o), strnlen(_stringval(o), (size_t)_string(o)->_len));
    case OT_INTEGER: return std::to_string(_integer(o));
    case OT_FLOAT: return FloatToStringErr(_float(o));
    default: return GetTypeName(o);
  }
}

void SQVM::RaiseIdxError(const SQObject& key) {
  std::string k = PrintObjVal(key);
  RaiseError("the index '%.900s' does not exist", k.c_str());
}

void SQVM::RaiseCompareError(const SQObject& a, const SQObject& b) {
  std::string x = PrintObjVal(a), y = PrintObjVal(b);
  RaiseError("comparison between '%.400s' and '%.400s'", x.c_str(), y.c_str());
}

// Turns the mask back into readable names by testing its low 24 bits one at a time and joining the
// matches with a bar, for example a table bit and a null bit give two names with one bar between
// them.
void SQVM::RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type) {
  std::string exp;
  for (int i = 0; i < 24; i++) {
    SQInteger mask = (SQInteger)1 << i;
    if (typemask & mask) {
      if (!exp.empty())
        exp += "|";
      exp += GetTypeName((SQObjectType)mask);
    }
  }
  RaiseError("parameter %lld has an invalid type '%s' ; expected: '%s'", nparam, GetTypeName((SQObjectType)type),
             exp.c_str());
}

// --- calls --------------------------------------------------------------------------------

void SQVM::CheckNativeDepth() {
  // The counter lives in the shared state, so nested calls of all VMs that share it count
  // together. The limit turns runaway recursion into a script error before the C++ stack is
  // exhausted.
  if (ss()->_nativedepth >= MAX_NATIVE_CALLS)
    RaiseError("Native stack overflow");
}

// Expects nparams arguments starting at stackbase, the first being `this`. Failure gives false
// with the error in _lasterror, though nested code may still throw. Tables, instances and userdata
// are callable only through their call metamethod.
bool SQVM::Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                bool raiseerror) {
  switch (closure._type) {
    case OT_CLOSURE: return Execute(closure, nparams, stackbase, outres, raiseerror);
    case OT_NATIVECLOSURE: {
      bool susp = false;
      return CallNative(_nativeclosure(closure), nparams, stackbase, outres, susp);
    }
    case OT_CLASS: {
      SQObjectPtr ctor, tmp;
      SQObjectPtr inst(_class(closure)->CreateInstance());
      // The new instance replaces whatever the caller put in the `this` slot, so the constructor
      // works on it.
      _stack[(size_t)stackbase] = inst;
      if (_class(closure)->GetConstructor(ctor)) {
        // The constructor's own return value lands in tmp and is dropped; the result of calling a
        // class is the instance. If the constructor fails, outres is left unset.
        if (!Call(ctor, nparams, stackbase, tmp, raiseerror))
          return false;
      }
      outres = inst;
      return true;
    }
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr mm;
      bool found = closure._type == OT_INSTANCE
                       ? _instance(closure)->GetMetaMethod(MT_CALL, mm)
                       : static_cast<SQDelegable*>(_refcounted(closure))->GetMetaMethod(this, MT_CALL, mm);
      if (found) {
        EnsureStack(2);
        // Moves the arguments up one slot, from the top down so that none is overwritten before it
        // has moved. With stackbase 10 and top 13, slots 12, 11 and 10 go to 13, 12 and 11; slot
        // 10 then takes the called object as the new `this`, and three parameters become four.
        for (SQInteger i = _top; i > stackbase; i--)
          _stack[(size_t)i] = std::move(_stack[(size_t)i - 1]);
        _top++;
        _stack[(size_t)stackbase] = closure;
        return Call(mm, nparams + 1, stackbase, outres, raiseerror);
      }
      break;
    }
    default: break;
  }
  _lasterror = ss()->MakeString(std::string("attempt to call '") + GetTypeName(closure) + "'");
  return false;
}

// For callers that want errors as exceptions: Call has already stored the value in _lasterror, so
// the empty SQError is enough to carry it on.
void SQVM::CallThrow(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres) {
  if (!Call(closure, nparams, stackbase, outres, false))
    throw SQError{};
}

// Calls a metamethod whose `this` and arguments were pushed on the stack top; pops them.
bool SQVM::CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres) {
  SQInteger base = _top - nparams;
  bool ok = Call(closure, nparams, base, outres, false);
  // Some callees have already lowered _top to base, as CallNative does, and others leave arguments
  // behind, as a class without a constructor does. Popping down to base instead of popping nparams
  // times covers both.
  while (_top > base)
    Pop();
  return ok;
}

// Translates a parameter type string into one mask per parameter. Letters joined by a bar share a
// mask, and blanks between parameters are skipped: "t|o i" gives two entries, table or null, then
// integer. An unknown letter or a trailing bar returns false, and entries already added to res
// stay there.
bool CompileTypemask(std::vector<SQInteger>& res, const char* typemask) {
  SQInteger mask = 0;
  size_t i = 0;
  while (typemask[i] != 0) {
    switch (typemask[i]) {
      case 'o': mask |= _RT_NULL; break;
      case 'i': mask |= _RT_INTEGER; break;
      case 'f': mask |= _RT_FLOAT; break;
      case 'n': mask |= (_RT_FLOAT | _RT_INTEGER); break;
      case 's': mask |= _RT_STRING; break;
      case 't': mask |= _RT_TABLE; break;
      case 'a': mask |= _RT_ARRAY; break;
      case 'u': mask |= _RT_USERDATA; break;
      case 'c': mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE); break;
      case 'b': mask |= _RT_BOOL; break;
      case 'g': mask |= _RT_GENERATOR; break;
      case 'p': mask |= _RT_USERPOINTER; break;
      case 'v': mask |= _RT_THREAD; break;
      case 'x': mask |= _RT_INSTANCE; break;
      case 'y': mask |= _RT_CLASS; break;
      case 'r': mask |= _RT_WEAKREF; break;
      case '.':
        // A dot stores -1, which CallNative takes as "any type" and does not test. It is pushed at
        // once, so the mask must be reset here instead of at the end of the loop.
        mask = -1;
        res.push_back(mask);
        i++;
        mask = 0;
        continue;
      case ' ': i++; continue;
      default: return false;
    }
    i++;
    if (typemask[i] == '|') {
      i++;
      if (typemask[i] == 0)
        return false;
      continue;
    }
    res.push_back(mask);
    mask = 0;
  }
  return true;
}

// Checks the arguments, pushes a native frame, runs the function and clears the frame's slots. On
// return _top equals newbase and _stackbase has its old value. suspend becomes true only when the
// function answers with the suspend flag, and the result is then the value on its stack top.
bool SQVM::CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval,
                      bool& suspend) {
  // Holds a count on the closure, because its slot or its last other reference may disappear while
  // the function runs.
  SQObjectPtr keep(nclosure);
  SQInteger oldbase = _stackbase;
  suspend = false;
  try {
    CheckNativeDepth();
    SQInteger nparamscheck = nclosure->_nparamscheck;
    // A positive check is an exact count, a negative one a minimum, and zero accepts anything. The
    // count includes `this`: 3 means `this` and two arguments, -2 means `this` and at least one.
    if ((nparamscheck > 0 && nparamscheck != nargs) || (nparamscheck < 0 && nargs < -nparamscheck))
      RaiseError("wrong number of parameters");
    const auto& tc = nclosure->_typecheck;
    SQInteger tcs = (SQInteger)tc.size();
    for (SQInteger i = 0; i < nargs && i < tcs; i++) {
      SQObjectPtr& a = _stack[(size_t)(newbase + i)];
      // Only parameters that have both a mask and an argument are tested; extra arguments beyond
      // the mask list pass unchecked.
      if (tc[(size_t)i] != -1 && !(_RAW_TYPE(a._type) & tc[(size_t)i]))
        RaiseParamTypeError(i, tc[(size_t)i], _RAW_TYPE(a._type));
    }
    if (nclosure->_env._type == OT_WEAKREF)
      _stack[(size_t)newbase] = _weakref(nclosure->_env)->_obj;
  } catch (SQError&) {
    // No frame has been pushed yet, so dropping the arguments and lowering _top is all the cleanup
    // needed; _stackbase has not changed.
    for (SQInteger i = newbase; i < _top; i++)
      _stack[(size_t)i].Null();
    _top = newbase;
    return false;
  }
  _callsstack.emplace_back();
  CallInfo& ci = _callsstack.back();
  ci._closure = keep;
  ci._base = newbase;
  ci._native = true;
  _stackbase = newbase;
  _top = newbase + nargs;
  SQInteger ret;
  try {
    EnsureStack((SQInteger)nclosure->_outervalues.size() + MIN_STACK_OVERHEAD);
    // Captured values are pushed after the arguments, so the function sees them at the positions
    // following its last parameter.
    for (auto& o : nclosure->_outervalues)
      _stack[(size_t)_top++] = o;
    _nnativecalls++;
    ss()->_nativedepth++;
    ret = nclosure->_function(this);
    _nnativecalls--;
    ss()->_nativedepth--;
  } catch (std::bad_alloc&) {
    _nnativecalls--;
    ss()->_nativedepth--;
    _lasterror = ss()->MakeString("out of memory");
    ret = SQ_ERROR;
  }
  bool ok = true;
  // This test comes before the sign test so that the flag is not taken for an ordinary result
  // code.
  if (ret == SQ_SUSPEND_FLAG) {
    suspend = true;
    if (_top > newbase)
      retval = _stack[(size_t)_top - 1];
    else
      retval.Null();
  } else if (ret < 0) {
    // A negative code means failure; the error value is expected in _lasterror and retval is left
    // as it was.
    ok = false;
  } else if (ret > 0 && _top > _stackbase) {
    retval = _stack[(size_t)_top - 1];
  } else {
    retval.Null();
  }
  _callsstack.pop_back();
  // The function may have pushed values above its arguments or popped some of them, so clearing
  // runs to the higher of the two ends. The result was copied to retval before this point.
  SQInteger hi = _top > newbase + nargs ? _top : newbase + nargs;
  for (SQInteger i = newbase; i < hi && i < (SQInteger)_stack.size(); i++)
    _stack[(size_t)i].Null();
  _top = newbase;
  _stackbase = oldbase;
  return ok;
}

// Arranges the arguments at base to fit the callee's parameters and sets _top just past them. Room
// for the whole frame is made first, since the default values and the vararg array may be written
// beyond the passed arguments. A wrong count raises before any frame is pushed.
bool SQVM::BuildParams(SQClosure* closure, SQInteger base, SQInteger& nargs) {
  SQFunctionProto* f = closure->proto();
  SQInteger nparams = (SQInteger)f->_parameters.size();
  SQInteger need = base + f->_stacksize + MIN_STACK_OVERHEAD;
  if (need > (SQInteger)_stack.size())
    GrowStack(need);
  if (f->_varparams) {
    if (nargs < nparams)
      RaiseError("wrong number of parameters (%lld passed, at least %lld required)", nargs, nparams);
    SQArray* arr = SQArray::Create(ss(), 0);
    SQObjectPtr arrp(arr);
    // Surplus arguments go into an array that takes the slot after the named parameters. With base
    // 10, two parameters and five arguments, slots 12 to 14 move into the array, the array goes to
    // slot 12, slots 13 and 14 are nulled and _top becomes 13.
    for (SQInteger i = nparams; i < nargs; i++)
      arr->_values.push_back(std::move(_stack[(size_t)(base + i)]));
    _stack[(size_t)(base + nparams)] = arrp;
    for (SQInteger i = nparams + 1; i < nargs; i++)
      _stack[(size_t)(base + i)].Null();
    _top = base + nparams + 1;
  } else if (nargs != nparams) {
    SQInteger ndef = f->_ndefaultparams;
    if (ndef && nargs < nparams && nargs >= nparams - ndef) {
      // Defaults belong to the last ndef parameters, hence the shift of the index. With four
      // parameters, two defaults and three arguments, only i = 3 is filled, from default 3 - (4 -
      // 2) = 1, the second one.
      for (SQInteger i = nargs; i < nparams; i++)
        _stack[(size_t)(base + i)] = closure->_defaultparams[(size_t)(i - (nparams - ndef))];
      _top = base + nparams;
    } else {
      RaiseError("wrong number of parameters (%lld passed, %lld required)", nargs, nparams);
    }
  } else {
    _top = base + nargs;
  }
  // A bound environment replaces the `this` passed by the caller. It is done last, after the slots
  // have settled.
  if (closure->_env._type == OT_WEAKREF)
    _stack[(size_t)base] = _weakref(closure->_env)->_obj;
  return f->_bgenerator;
}

// Pushes the frame of a script call whose arguments sit at base (inlined into Execute: natives
// calling back into script, as sort, map and metamethods do, enter through it every time).
[[gnu::always_inline]] static inline void StartFrame(SQVM* v, SQClosure* closure, SQInteger base, SQInteger nargs,
                                                     bool root) {
  // Script recursion is limited by frame count, apart from the native depth limit. The check comes
  // before any change, so a refused call leaves the call stack untouched.
  if ((SQInteger)v->_callsstack.size() >= v->ss()->_maxframes)
    v->RaiseError("stack overflow");
  const SQFunctionProto* f = closure->proto();
  // Takes the short way only when BuildParams would have nothing to rearrange: no varargs, an
  // exact count and no bound environment.
  if (!f->_varparams && nargs == (SQInteger)f->_parameters.size() && closure->_env._type != OT_WEAKREF) {
    // the arguments are the parameters: only the stack needs room
    SQInteger need = base + f->_stacksize + MIN_STACK_OVERHEAD;
    if (need > (SQInteger)v->_stack.size())
      v->GrowStack(need);
    v->_top = base + nargs;
  } else {
    v->BuildParams(closure, base, nargs);
  }
  CallInfo& ci = v->_callsstack.emplace_back();
  ci._closure._type = OT_CLOSURE;  // a pushed frame is blank: nothing to release
  ci._closure._unVal.pClosure = closure;
  // The frame's closure field was filled by hand, without the counting assignment, so the
  // reference it now owns has to be added here. Without it, releasing the frame would drop a count
  // that was never taken.
  closure->_uiRef++;
  ci._base = base;
  ci._root = root;
}

void SQVM::StartCall(SQClosure* closure, SQInteger base, SQInteger nargs, bool root) {
  StartFrame(this, closure, base, nargs, root);
}

// Moves the prepared arguments from base up to _top into a new generator, so the body starts later
// from its own saved stack. The generator comes back without an owner; the caller must wrap it in
// an SQObjectPtr before anything can release it.
static SQGenerator* MakeGenerator(SQVM* v, SQClosure* closure, SQInteger base) {
  SQGenerator* g = new SQGenerator(v->ss());
  g->_closure = SQObjectPtr(closure);
  for (SQInteger i = base; i < v->_top; i++)
    g->_stack.push_back(std::move(v->_stack[(size_t)i]));
  if (!g->_stack.empty())
    g->_stack[0] = MakeWeak(v->ss(), g->_stack[0]);
  v->_top = base;
  return g;
}

// Returns the one outer for a stack slot, creating it if needed, so that closures capturing the
// same variable share it. The list stays sorted by index and is searched from the end, where the
// newest frames are. With outers at 5 and 9, a request for 7 stops at position 1 and inserts
// between them.
SQOuter* SQVM::FindOuter(SQInteger stackidx) {
  size_t pos = _openouters.size();
  while (pos > 0 && _openouters[pos - 1]->_idx >= stackidx) {
    if (_openouters[pos - 1]->_idx == stackidx)
      return _openouters[pos - 1];
    pos--;
  }
  SQOuter* o = new SQOuter(ss());
  o->_vm = this;
  o->_idx = stackidx;
  _openouters.insert(_openouters.begin() + (long)pos, o);
  return o;
}

// Only takes the outer off the list, found by identity; it does not close it or copy its value.
void SQVM::RemoveOuter(SQOuter* o) {
  for (size_t i = _openouters.size(); i-- > 0;) {
    if (_openouters[i] == o) {
      _openouters.erase(_openouters.begin() + (long)i);
      return;
    }
  }
}

void SQVM::CloseOuters(SQInteger stackidx) {
  // The sorted order makes every outer at or above the index a run at the end of the list, so the
  // loop can stop at the first lower one. Callers do this before clearing slots, while the
  // captured values are still there.
  while (!_openouters.empty() && _openouters.back()->_idx >= stackidx) {
    SQOuter* o = _openouters.back();
    _openouters.pop_back();
    o->Close();
  }
}

// Drops the innermost frame while an error unwinds. Its traps go first, since they refer to the
// frame by index and would otherwise match a later frame in the same place. The frame's slots and
// _top are left alone, so the caller has to clear them. A generator whose frame is abandoned this
// way is killed.
void SQVM::LeaveFrame() {
  CallInfo& ci = _callsstack.back();
  SQInteger idx = (SQInteger)_callsstack.size() - 1;
  while (!_etraps.empty() && _etraps.back()._ci >= idx)
    _etraps.pop_back();
  CloseOuters(ci._base);
  if (ci._generator)
    ci._generator->Kill();
  _callsstack.pop_back();
}

void SQVM::CallErrorHandler(const SQObjectPtr& error) {
  // An error inside the handler must not start the handler again.
  if (_insidehandler)
    return;
  SQObjectPtr h = ss()->_errorhandler;
  if (h._type != OT_CLOSURE && h._type != OT_NATIVECLOSURE)
    return;
  _insidehandler = true;
  // The argument may be _lasterror itself, as in one call from Execute, and the handler can
  // overwrite that; the copy is what gets restored afterwards.
  SQObjectPtr saveerr = error;
  try {
    EnsureStack(4);
    SQInteger base = _top;
    PushMany({SQObjectPtr(_roottable), SQObjectPtr(error)});
    SQObjectPtr tmp;
    Call(h, 2, base, tmp, false);
    while (_top > base)
      Pop();
  } catch (...) {
  }
  _lasterror = saveerr;
  _insidehandler = false;
}

// Reports a call ('c'), return ('r') or new line ('l') of the innermost script frame.
void SQVM::CallDebugHook(SQInteger type, SQInteger line) {
  // The flag keeps the hook's own calls and lines from triggering the hook again. Native frames on
  // top are not reported either.
  if (_insidehook || _callsstack.empty())
    return;
  CallInfo& ci = _callsstack.back();
  if (ci._closure._type != OT_CLOSURE)
    return;
  SQFunctionProto* f = _closure(ci._closure)->proto();
  const char* src = f->_sourcename._type == OT_STRING ? _stringval(f->_sourcename) : "unknown";
  const char* fname = f->_name._type == OT_STRING ? _stringval(f->_name) : "unknown";
  _insidehook = true;
  SQSharedState* s = ss();
  if (s->_debughook_native) {
    s->_debughook_native(this, type, src, line, fname);
  } else {
    SQObjectPtr hook = s->_debughook_closure;
    // The hook can fail or run code that sets an error, so _lasterror is put back afterwards and
    // the interrupted script does not notice. The hook's own failure is ignored.
    SQObjectPtr err = _lasterror;
    SQInteger base = _top;
    EnsureStack(6);
    PushMany({SQObjectPtr(_roottable), SQObjectPtr(type), SQObjectPtr(f->_sourcename), SQObjectPtr(line),
              SQObjectPtr(f->_name)});
    SQObjectPtr tmp;
    Call(hook, 5, base, tmp, false);
    while (_top > base)
      Pop();
    _lasterror = err;
  }
  _insidehook = false;
}

// --- object access ------------------------------------------------------------------------

bool SQVM::InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
  SQObjectPtr* dd = nullptr;
  SQSharedState* s = ss();
  switch (self._type) {
    case OT_TABLE: dd = &s->_table_default_delegate; break;
    case OT_ARRAY: dd = &s->_array_default_delegate; break;
    case OT_STRING: dd = &s->_string_default_delegate; break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: dd = &s->_number_default_delegate; break;
    case OT_GENERATOR: dd = &s->_generator_default_delegate; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: dd = &s->_closure_default_delegate; break;
    case OT_THREAD: dd = &s->_thread_default_delegate; break;
    case OT_CLASS: dd = &s->_class_default_delegate; break;
    case OT_INSTANCE: dd = &s->_instance_default_delegate; break;
    case OT_WEAKREF: dd = &s->_weakref_default_delegate; break;
    default: return false;
  }
  return dd->_type == OT_TABLE && _table(*dd)->Get(key, dest);
}

// 0: found, 1: not found (no metamethod or it threw null)
int SQVM::FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest) {
  // Keeps the metamethod alive in a local for the whole call, whatever the script does to the
  // delegate or class it came from.
  SQObjectPtr mm;
  bool has = false;
  if (self._type == OT_INSTANCE)
    has = _instance(self)->GetMetaMethod(MT_GET, mm);
  else if (self._type == OT_TABLE || self._type == OT_USERDATA)
    has = static_cast<SQDelegable*>(_refcounted(self))->GetMetaMethod(this, MT_GET, mm);
  if (!has)
    return 1;
  PushMany({SQObjectPtr(self), SQObjectPtr(key)});
  if (CallMetaMethod(mm, 2, dest))
    return 0;
  if (_lasterror._type == OT_NULL)
    return 1;  // `throw null` means "not found"
  // Any error other than null is a real failure and continues to the caller's trap with _lasterror
  // unchanged.
  throw SQError{};
}

// Returns false when the key does not exist and leaves raising an error to the caller. Metamethod
// errors come out as exceptions. With raw set, neither metamethods nor default methods are tried,
// but the delegate chain of a table or userdata still is.
bool SQVM::Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw) {
  switch (self._type) {
    case OT_TABLE: {
      SQTable* t = _table(self);
      if (t->Get(key, dest)) {
        // A weak reference stored in a table is handed out as its target, here and for values
        // found in delegates.
        DerefWeak(dest);
        return true;
      }
      for (SQTable* d = t->_delegate; d; d = d->_delegate) {
        if (d->Get(key, dest)) {
          DerefWeak(dest);
          return true;
        }
      }
      if (raw)
        return false;
      // the delegate is searched like any table, default methods included
      if (t->_delegate && InvokeDefaultDelegate(self, key, dest))
        return true;
      SQObjectPtr s2 = self, k2 = key;  // the metamethod may move the stack
      if (FallBackGet(s2, k2, dest) == 0)
        return true;
      return InvokeDefaultDelegate(s2, k2, dest);
    }
    case OT_ARRAY:
      // Numeric keys are element indexes and their answer is final; a missing index does not go on
      // to the default methods.
      if (key._type & SQOBJECT_NUMERIC)
        return _array(self)->Get(tointeger(key), dest);
      if (raw)
        return false;
      return InvokeDefaultDelegate(self, key, dest);
    case OT_INSTANCE:
      if (_instance(self)->Get(key, dest))
        return true;
      if (raw)
        return false;
      {
        SQObjectPtr s2 = self, k2 = key;  // the metamethod may move the stack
        if (FallBackGet(s2, k2, dest) == 0)
          return true;
        return InvokeDefaultDelegate(s2, k2, dest);
      }
    case OT_CLASS:
      if (_class(self)->Get(key, dest))
        return true;
      if (raw)
        return false;
      return InvokeDefaultDelegate(self, key, dest);
    case OT_STRING:
      if (key._type & SQOBJECT_NUMERIC) {
        SQInteger n = tointeger(key), len = _string(self)->_len;
        // Negative indexes count from the end: for length 5, -1 becomes 4, while -6 becomes -1 and
        // fails the range test.
        if (n < 0)
          n += len;
        if (n >= 0 && n < len) {
          // Characters are read as signed bytes, so byte 0xE9 gives -23, not 233.
          dest = SQObjectPtr((SQInteger)(signed char)_stringval(self)[n]);
          return true;
        }
        return false;
      }
      if (raw)
        return false;
      return InvokeDefaultDelegate(self, key, dest);
    case OT_USERDATA: {
      for (SQTable* d = _userdata(self)->_delegate; d; d = d->_delegate) {
        if (d->Get(key, dest))
          return true;
      }
      if (raw)
        return false;
      return FallBackGet(self, key, dest) == 0;
    }
    case OT_NULL: return false;
    default:
      if (raw)
        return false;
      return InvokeDefaultDelegate(self, key, dest);
  }
}

// Same result codes as FallBackGet: 0 when the metamethod handled the assignment, 1 when there is
// none or it threw null. Its return value is discarded.
int SQVM::FallBackSet(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val) {
  SQObjectPtr mm;
  bool has = false;
  if (self._type == OT_INSTANCE)
    has = _instance(self)->GetMetaMethod(MT_SET, mm);
  else if (self._type == OT_TABLE || self._type == OT_USERDATA)
    has = static_cast<SQDelegable*>(_refcounted(self))->GetMetaMethod(this, MT_SET, mm);
  if (!has)
    return 1;
  PushMany({SQObjectPtr(self), SQObjectPtr(key), SQObjectPtr(val)});
  SQObjectPtr tmp;
  if (CallMetaMethod(mm, 3, tmp))
    return 0;
  if (_lasterror._type == OT_NULL)
    return 1;
  throw SQError{};
}

// Assigns without the new-slot operation, and returns false if nothing accepted the key. Types
// that cannot be assigned to raise an error instead. With raw set, a table tries only its own
// slots and an instance only its members.
bool SQVM::Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool raw) {
  switch (self._type) {
    case OT_TABLE: {
      SQTable* t = _table(self);
      if (t->Set(key, val))
        return true;
      if (raw)
        return false;
      // A delegate that accepts the key takes the write itself, so the change is visible through
      // every table sharing that delegate. Only when the whole chain refuses does _set get its
      // turn.
      for (SQTable* d = t->_delegate; d; d = d->_delegate) {
        if (d->Set(key, val))
          return true;
      }
      return FallBackSet(self, key, val) == 0;
    }
    case OT_ARRAY:
      if (!(key._type & SQOBJECT_NUMERIC))
        return false;
      return _array(self)->Set(tointeger(key), val);
    case OT_INSTANCE:
      if (_instance(self)->Set(key, val))
        return true;
      if (raw)
        return false;
      return FallBackSet(self, key, val) == 0;
    case OT_USERDATA:
      if (raw)
        return false;
      return FallBackSet(self, key, val) == 0;
    case OT_CLASS: RaiseError("trying to set 'class'");
    default: RaiseError("trying to set '%s'", GetTypeName(self));
  }
}

// Implements slot creation. A _newslot metamethod replaces the whole operation, so it must store
// the value itself if it wants it kept. For tables it is asked only when the key is absent; an
// existing key is overwritten directly.
void SQVM::NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
  if (key._type == OT_NULL)
    RaiseError("null cannot be used as index");
  switch (self._type) {
    case OT_TABLE: {
      SQTable* t = _table(self);
      if (t->_delegate && t->FindIndex(key) < 0) {  // only a delegate can intercept a new key
        SQObjectPtr mm;
        if (t->GetMetaMethod(this, MT_NEWSLOT, mm)) {
          PushMany({SQObjectPtr(self), SQObjectPtr(key), SQObjectPtr(val)});
          SQObjectPtr tmp;
          if (!CallMetaMethod(mm, 3, tmp))
            throw SQError{};
          return;
        }
      }
      t->NewSlot(key, val);
      return;
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr mm;
      bool has = self._type == OT_INSTANCE ? _instance(self)->GetMetaMethod(MT_NEWSLOT, mm)
                                           : _userdata(self)->GetMetaMethod(this, MT_NEWSLOT, mm);
      if (has) {
        PushMany({SQObjectPtr(self), SQObjectPtr(key), SQObjectPtr(val)});
        SQObjectPtr tmp;
        if (!CallMetaMethod(mm, 3, tmp))
          throw SQError{};
        return;
      }
      RaiseError("class instances do not support the new slot operator");
    }
    case OT_CLASS: {
      SQClass* c = _class(self);
      // Once the class is locked, only functions are let through to the class's own NewSlot, which
      // can still refuse.
      if (c->_locked && val._type != OT_CLOSURE && val._type != OT_NATIVECLOSURE)
        RaiseError("trying to modify a class that has already been instantiated");
      // A function remembers the first class it is put into. A later insertion into another class
      // leaves _base alone, because it is no longer null.
      if (val._type == OT_CLOSURE && _closure(val)->_base._type == OT_NULL)
        _closure(val)->_base = self;
      if (!c->NewSlot(ss(), key, val, bstatic))
        RaiseError("trying to modify a class that has already been instantiated");
      return;
    }
    default: RaiseError("indexing %s with %s", GetTypeName(self), GetTypeName(key));
  }
}

// Adds a class member together with its attributes. Unless raw is set, a _newmember metamethod
// receives all five values and nothing is stored here. The checks that follow are those NewSlot
// applies to classes.
void SQVM::NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, const SQObjectPtr& attrs,
                    bool bstatic, bool raw) {
  if (self._type != OT_CLASS)
    RaiseError("object must be a class");
  SQClass* c = _class(self);
  if (!raw && c->_metamethods[MT_NEWMEMBER]._type != OT_NULL) {
    PushMany({SQObjectPtr(self), SQObjectPtr(key), SQObjectPtr(val), SQObjectPtr(attrs), SQObjectPtr(bstatic)});
    SQObjectPtr tmp;
    if (!CallMetaMethod(c->_metamethods[MT_NEWMEMBER], 5, tmp))
      throw SQError{};
    return;
  }
  if (key._type == OT_NULL)
    RaiseError("null cannot be used as index");
  if (c->_locked && val._type != OT_CLOSURE && val._type != OT_NATIVECLOSURE)
    RaiseError("trying to modify a class that has already been instantiated");
  if (val._type == OT_CLOSURE && _closure(val)->_base._type == OT_NULL)
    _closure(val)->_base = self;
  if (!c->NewSlot(ss(), key, val, bstatic))
    RaiseError("trying to modify a class that has already been instantiated");
  // Attributes are attached by key, so this has to follow the successful creation of the slot.
  if (attrs._type != OT_NULL)
    c->SetAttributes(key, attrs);
}

// Deletes a table slot and returns the old value in res. If _delslot exists, it does the work and
// its return value becomes the result. Instances and userdata can be deleted from only through
// that metamethod.
void SQVM::DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res) {
  switch (self._type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
      SQObjectPtr mm;
      bool has = self._type == OT_INSTANCE
                     ? _instance(self)->GetMetaMethod(MT_DELSLOT, mm)
                     : static_cast<SQDelegable*>(_refcounted(self))->GetMetaMethod(this, MT_DELSLOT, mm);
      if (has) {
        PushMany({SQObjectPtr(self), SQObjectPtr(key)});
        if (!CallMetaMethod(mm, 2, res))
          throw SQError{};
        return;
      }
      if (self._type != OT_TABLE)
        RaiseError("cannot delete a slot from %s", GetTypeName(self));
      // The value is fetched before removal, as it is the result of the expression. Only the
      // table's own slots are searched, so a key found just in a delegate raises the index error.
      if (!_table(self)->Get(key, res))
        RaiseIdxError(key);
      _table(self)->Remove(key);
      return;
    }
    default: RaiseError("attempt to delete a slot from a %s", GetTypeName(self));
  }
}

void SQVM::Clone(const SQObjectPtr& self, SQObjectPtr& target) {
  SQObjectPtr mm;
  switch (self._type) {
    case OT_TABLE:
      // The copy is made first and _cloned is then looked up on it; without that metamethod the
      // copy is already the final result.
      target = SQObjectPtr(_table(self)->Clone());
      if (!_table(target)->GetMetaMethod(this, MT_CLONED, mm))
        return;
      break;
    case OT_INSTANCE:
      target = SQObjectPtr(_instance(self)->Clone(ss()));
      if (!_instance(target)->GetMetaMethod(MT_CLONED, mm))
        return;
      break;
    case OT_ARRAY: {
      SQArray* a = SQArray::Create(ss(), 0);
      SQObjectPtr keep(a);
      a->Reserve(_array(self)->_values.size());
      // Copies the element list only; objects inside the array are shared between the original and
      // the clone.
      a->_values = _array(self)->_values;
      target = SQObjectPtr(a);
      return;
    }
    default: RaiseError("cloning a %s", GetTypeName(self));
  }
  // _cloned runs with the new object as `this` and the original as its argument, so it can adjust
  // the copy.
  PushMany({SQObjectPtr(target), SQObjectPtr(self)});
  SQObjectPtr tmp;
  if (!CallMetaMethod(mm, 2, tmp))
    throw SQError{};
}

// Gives the root table a function was bound to, as long as the weak reference still has a target;
// native frames and functions without such a root fall back to the VM's own root table.
static inline SQObjectPtr ClosureRoot(SQVM* v, const CallInfo& ci) {
  if (ci._closure._type == OT_CLOSURE) {
    const SQObjectPtr& r = _closure(ci._closure)->_root;
    if (r._type == OT_WEAKREF && _weakref(r)->_obj._type != OT_NULL)
      return SQObjectPtr(_weakref(r)->_obj);
  }
  return v->_roottable;
}

// Identifier lookup in the root table of the running closure.
bool SQVM::RootGet(const CallInfo& ci, const SQObjectPtr& key, SQObjectPtr& dest) {
  if (ci._closure._type == OT_CLOSURE) {
    const SQObjectPtr& r = _closure(ci._closure)->_root;
    if (r._type == OT_WEAKREF && _weakref(r)->_obj._type == OT_TABLE) {
      SQTable* t = _table(_weakref(r)->_obj);
      SQInteger i = t->FindIndex(key);
      // Weak references are left to the slower Get below, which replaces them with their target;
      // copying the slot directly would expose the weak reference.
      if (i >= 0 && t->_nodes[(size_t)i].val._type != OT_WEAKREF) {
        dest = t->_nodes[(size_t)i].val;
        return true;
      }
    }
  }
  SQObjectPtr root = ClosureRoot(this, ci);
  return root._type == OT_TABLE && Get(root, key, dest);
}

// Resolves a bare name: first in `this` of the running frame, then in the closure's root table.
// The result is false if neither has it.
bool SQVM::GetVar(const SQObjectPtr& key, SQObjectPtr& dest) {
  CallInfo& ci = _callsstack.back();
  {
    // fast path: an own slot of a table `this` (no call-out, so a reference is safe)
    const SQObjectPtr& selfref = _stack[(size_t)ci._base];
    if (selfref._type == OT_TABLE) {
      SQTable* t = _table(selfref);
      SQInteger i = t->FindIndex(key);
      if (i >= 0) {
        dest = t->_nodes[(size_t)i].val;
        DerefWeak(dest);
        return true;
      }
    } else if (selfref._type == OT_INSTANCE && _instance(selfref)->_class._type == OT_CLASS) {
      SQInstance* inst = _instance(selfref);
      if (inst->Get(key, dest))
        return true;  // members and methods of an instance `this`
      // Checking for _get matters for the order: with that metamethod present it must be asked
      // before the default methods and globals, so the general path below is taken.
      if (inst->cls()->_metamethods[MT_GET]._type == OT_NULL) {
        // without _get only the instance methods remain before the root table: globals
        // used in methods take this path
        const SQObjectPtr& dd = ss()->_instance_default_delegate;
        if (dd._type == OT_TABLE && _table(dd)->Get(key, dest))
          return true;
        return RootGet(ci, key, dest);
      }
    }
  }
  // The general path may run _get, which can move the stack, so `this` is copied out of its slot.
  SQObjectPtr self = _stack[(size_t)ci._base];
  if (Get(self, key, dest))
    return true;
  return RootGet(ci, key, dest);
}

// Assigns to a bare name, trying `this` and then the root table. It does not create a slot: a name
// found in neither raises the index error.
void SQVM::SetVar(const SQObjectPtr& key, const SQObjectPtr& val) {
  CallInfo& ci = _callsstack.back();
  SQObjectPtr self = _stack[(size_t)ci._base];
  SQObjectPtr tmp;
  if (self._type == OT_TABLE || self._type == OT_INSTANCE || self._type == OT_CLASS || self._type == OT_USERDATA) {
    if (self._type == OT_TABLE && _table(self)->Set(key, val))
      return;
    if (self._type == OT_INSTANCE && _instance(self)->Set(key, val))
      return;
    // The probe decides whether the name belongs to `this`; if it does, a failed Set is an error
    // and the root table is not tried. Tables are probed raw, so neither _get nor a default method
    // name can claim the variable, while delegated keys still count.
    if (Get(self, key, tmp, self._type == OT_TABLE)) {
      if (Set(self, key, val))
        return;
      RaiseIdxError(key);
    }
  } else if (self._type != OT_NULL) {
    RaiseError("trying to set '%s'", GetTypeName(self));
  }
  SQObjectPtr root = ClosureRoot(this, ci);
  if (root._type == OT_TABLE && Set(root, key, val))
    return;
  RaiseIdxError(key);
}

// --- operators ----------------------------------------------------------------------------

static const char kArithChars[] = {'+', '-', '*', '/', '%'};

// Applies the rules in a fixed order: two integers, any numeric mix, string concatenation, then
// the left operand's metamethod. The right operand's metamethod is not consulted, and a table plus
// a string concatenates even if the table defines _add.
void SQVM::ArithOp(int op, SQObjectPtr& dest, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    SQInteger x = _integer(a), y = _integer(b);
    SQInteger r;
    switch (op) {
      // Add, subtract and multiply go through unsigned arithmetic, so overflow wraps around;
      // signed overflow would be undefined in C++.
      case AR_ADD: r = (SQInteger)((SQUnsignedInteger)x + (SQUnsignedInteger)y); break;
      case AR_SUB: r = (SQInteger)((SQUnsignedInteger)x - (SQUnsignedInteger)y); break;
      case AR_MUL: r = (SQInteger)((SQUnsignedInteger)x * (SQUnsignedInteger)y); break;
      case AR_DIV:
        if (y == 0)
          RaiseError("division by zero");
        // Dividing the smallest integer by -1 overflows and can trap in hardware. Negating in
        // unsigned arithmetic wraps to the same smallest integer instead.
        r = (y == -1) ? (SQInteger)(0ULL - (SQUnsignedInteger)x) : x / y;
        break;
      default:
        if (y == 0)
          RaiseError("modulo by zero");
        // Handled apart for the same overflow; the remainder by -1 is 0 for any x. Otherwise the
        // sign follows the left operand: -7 % 3 gives -1.
        r = (y == -1) ? 0 : x % y;
        break;
    }
    dest = SQObjectPtr(r);
    return;
  }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {
    // One float operand is enough to make the whole operation float: 7 / 2 is 3, but 7 / 2.0 is
    // 3.5. There is no zero check here, unlike for integers.
    SQFloat x = tofloat(a), y = tofloat(b), r;
    switch (op) {
      case AR_ADD: r = x + y; break;
      case AR_SUB: r = x - y; break;
      case AR_MUL: r = x * y; break;
      case AR_DIV: r = x / y; break;
      default: r = fmodf(x, y); break;
    }
    dest = SQObjectPtr(r);
    return;
  }
  if (op == AR_ADD && (a._type == OT_STRING || b._type == OT_STRING)) {
    StringCat(a, b, dest);
    return;
  }
  if (a._type == OT_TABLE || a._type == OT_INSTANCE || a._type == OT_USERDATA) {
    static const SQMetaMethod mms[] = {MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO};
    SQObjectPtr mm;
    bool has = a._type == OT_INSTANCE ? _instance(a)->GetMetaMethod(mms[op], mm)
                                      : static_cast<SQDelegable*>(_refcounted(a))->GetMetaMethod(this, mms[op], mm);
    if (has) {
      PushMany({SQObjectPtr(a), SQObjectPtr(b)});
      // The metamethod writes to a local, so dest changes only after it has succeeded.
      SQObjectPtr res;
      if (!CallMetaMethod(mm, 2, res))
        throw SQError{};
      dest = res;
      return;
    }
  }
  RaiseError("arith op %c on between '%s' and '%s'", kArithChars[op], GetTypeName(a), GetTypeName(b));
}

// Works on integers alone: floats are not converted and no metamethod is tried.
void SQVM::BitwiseOp(int op, SQObjectPtr& dest, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type != OT_INTEGER || b._type != OT_INTEGER)
    RaiseBitwiseError(a._type, b._type);
  dest = SQObjectPtr(IntBitwise(op, _integer(a), _integer(b)));
}

void SQVM::RaiseBitwiseError(SQObjectType a, SQObjectType b) {
  RaiseError("bitwise op between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
}

void SQVM::NegOp(SQObjectPtr& dest, const SQObjectPtr& o) {
  switch (o._type) {
    // Negation wraps too, so the smallest integer stays as it is.
    case OT_INTEGER: dest = SQObjectPtr((SQInteger)(0ULL - (SQUnsignedInteger)_integer(o))); return;
    case OT_FLOAT: dest = SQObjectPtr(-_float(o)); return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      bool has = o._type == OT_INSTANCE ? _instance(o)->GetMetaMethod(MT_UNM, mm)
                                        : static_cast<SQDelegable*>(_refcounted(o))->GetMetaMethod(this, MT_UNM, mm);
      if (has) {
        Push(o);
        SQObjectPtr res;
        if (!CallMetaMethod(mm, 1, res))
          throw SQError{};
        dest = res;
        return;
      }
      break;
    }
    default: break;
  }
  RaiseError("attempt to negate a %s", GetTypeName(o));
}

// Same-type values other than floats compare by their raw contents, which for objects means
// identity. Floats need the language comparison, so that 0.0 equals -0.0 and NaN differs from
// itself. Mixed numbers compare as floats, so 1 equals 1.0. No metamethod is involved.
bool SQVM::IsEqual(const SQObject& a, const SQObject& b) {
  if (a._type == b._type) {
    if (a._type == OT_FLOAT)
      return a._unVal.fFloat == b._unVal.fFloat;
    return a._unVal.raw == b._unVal.raw;
  }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC))
    return tofloat(a) == tofloat(b);
  return false;
}

// Three-way order: negative, zero or positive. Only the sign has meaning, since strcmp and _cmp
// may return any magnitude. Objects of one type without a _cmp metamethod are ordered by address,
// which is consistent within a run but says nothing about their contents.
SQInteger SQVM::ObjCmp(const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type == b._type) {
    switch (a._type) {
      case OT_INTEGER: return _integer(a) < _integer(b) ? -1 : (_integer(a) == _integer(b) ? 0 : 1);
      case OT_FLOAT: return _float(a) < _float(b) ? -1 : (_float(a) == _float(b) ? 0 : 1);
      case OT_STRING: return strcmp(_stringval(a), _stringval(b));
      case OT_NULL: return 0;
      case OT_BOOL: return _integer(a) - _integer(b);
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE: {
        // An object equals itself without asking _cmp.
        if (_refcounted(a) == _refcounted(b))
          return 0;
        SQObjectPtr mm;
        bool has = a._type == OT_INSTANCE ? _instance(a)->GetMetaMethod(MT_CMP, mm)
                                          : static_cast<SQDelegable*>(_refcounted(a))->GetMetaMethod(this, MT_CMP, mm);
        if (has) {
          PushMany({SQObjectPtr(a), SQObjectPtr(b)});
          SQObjectPtr res;
          if (!CallMetaMethod(mm, 2, res))
            throw SQError{};
          if (res._type != OT_INTEGER)
            RaiseError("_cmp must return an integer");
          return _integer(res);
        }
        break;
      }
      default: break;
    }
    return (uintptr_t)_refcounted(a) < (uintptr_t)_refcounted(b)
               ? -1
               : ((uintptr_t)_refcounted(a) == (uintptr_t)_refcounted(b) ? 0 : 1);
  }
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {
    SQFloat x = tofloat(a), y = tofloat(b);
    return x < y ? -1 : (x == y ? 0 : 1);
  }
  // Null sorts below every other type. Both being null was settled in the same-type branch.
  if (a._type == OT_NULL)
    return -1;
  if (b._type == OT_NULL)
    return 1;
  // With different types only the left operand's _cmp is consulted; if it has none, the comparison
  // raises an error.
  if (a._type == OT_TABLE || a._type == OT_INSTANCE || a._type == OT_USERDATA) {
    SQObjectPtr mm;
    bool has = a._type == OT_INSTANCE ? _instance(a)->GetMetaMethod(MT_CMP, mm)
                                      : static_cast<SQDelegable*>(_refcounted(a))->GetMetaMethod(this, MT_CMP, mm);
    if (has) {
      PushMany({SQObjectPtr(a), SQObjectPtr(b)});
      SQObjectPtr res;
      if (!CallMetaMethod(mm, 2, res))
        throw SQError{};
      if (res._type != OT_INTEGER)
        RaiseError("_cmp must return an integer");
      return _integer(res);
    }
  }
  RaiseCompareError(a, b);
}

bool SQVM::CmpOp(int op, const SQObjectPtr& a, const SQObjectPtr& b) {
  if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
    SQInteger x = _integer(a), y = _integer(b);
    switch (op) {
      case CMP_LT: return x < y;
      case CMP_LE: return x <= y;
      case CMP_GT: return x > y;
      default: return x >= y;
    }
  }
  // Floats are compared directly and not through ObjCmp: with a NaN operand all four operators
  // must be false, which a three-way result cannot express.
  if ((a._type & SQOBJECT_NUMERIC) && (b._type & SQOBJECT_NUMERIC)) {
    SQFloat x = tofloat(a), y = tofloat(b);
    switch (op) {
      case CMP_LT: return x < y;
      case CMP_LE: return x <= y;
      case CMP_GT: return x > y;
      default: return x >= y;
    }
  }
  SQInteger r = ObjCmp(a, b);
  switch (op) {
    case CMP_LT: return r < 0;
    case CMP_LE: return r <= 0;
    case CMP_GT: return r > 0;
    default: return r >= 0;
  }
}

void SQVM::ToString(const SQObjectPtr& oref, SQObjectPtr& res) {
  char buf[128];
  SQObjectPtr o = oref;  // a _tostring call may move the stack
  switch (o._type) {
    case OT_STRING: res = o; return;
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%lld", _integer(o)); break;
    // %g prints six significant digits at most, so 3.14159274 becomes 3.14159.
    case OT_FLOAT: snprintf(buf, sizeof(buf), "%g", (double)_float(o)); break;
    case OT_BOOL: res = ss()->MakeString(_integer(o) ? "true" : "false"); return;
    case OT_NULL: res = ss()->MakeString("null"); return;
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      bool has = o._type == OT_INSTANCE
                     ? _instance(o)->GetMetaMethod(MT_TOSTRING, mm)
                     : static_cast<SQDelegable*>(_refcounted(o))->GetMetaMethod(this, MT_TOSTRING, mm);
      if (has) {
        Push(o);
        SQObjectPtr r;
        if (!CallMetaMethod(mm, 1, r))
          throw SQError{};
        // A _tostring result that is not a string is ignored and the type name with the address is
        // used instead.
        if (r._type == OT_STRING) {
          res = r;
          return;
        }
      }
      snprintf(buf, sizeof(buf), "(%s : 0x%p)", GetTypeName(o), (void*)_refcounted(o));
      break;
    }
    default: snprintf(buf, sizeof(buf), "(%s : 0x%p)", GetTypeName(o), (void*)_refcounted(o)); break;
  }
  res = ss()->MakeString(buf);
}

// The text of one operand of a concatenation: strings as they are, integers formatted into
// buf (no string object for the intermediate), anything else through ToString into keep.
static std::string_view CatOperand(SQVM* v, const SQObjectPtr& o, SQObjectPtr& keep, char (&buf)[32]) {
  if (o._type == OT_STRING)
    return _string(o)->view();
  if (o._type == OT_INTEGER) {
    auto r = std::to_chars(buf, buf + sizeof buf, (long long)_integer(o));
    return {buf, (size_t)(r.ptr - buf)};
  }
  v->ToString(o, keep);
  return _string(keep)->view();
}

void SQVM::StringCat(const SQObjectPtr& aref, const SQObjectPtr& bref, SQObjectPtr& dest) {
  SQObjectPtr a = aref, b = bref, sa, sb;  // a _tostring call may move the stack
  char bufa[32], bufb[32];
  std::string_view va = CatOperand(this, a, sa, bufa);
  std::string_view vb = CatOperand(this, b, sb, bufb);
  size_t n = va.size() + vb.size();
  // The combined length is checked before the string is built, so an oversized result fails as a
  // script error.
  if (n > (size_t)kMaxStringLen)
    RaiseError("not enough memory");
  // Joins both parts straight into one string object; for "n" and 12 no separate object is made
  // for "12".
  dest = SQObjectPtr(ss()->AddString(va, vb));
}

// A _typeof metamethod decides the result alone, and what it returns is not checked to be a
// string.
void SQVM::TypeOf(const SQObjectPtr& o, SQObjectPtr& dest) {
  if (o._type == OT_TABLE || o._type == OT_INSTANCE || o._type == OT_USERDATA) {
    SQObjectPtr mm;
    bool has = o._type == OT_INSTANCE ? _instance(o)->GetMetaMethod(MT_TYPEOF, mm)
                                      : static_cast<SQDelegable*>(_refcounted(o))->GetMetaMethod(this, MT_TYPEOF, mm);
    if (has) {
      Push(o);
      if (!CallMetaMethod(mm, 1, dest))
        throw SQError{};
      return;
    }
  }
  dest = ss()->MakeString(GetTypeName(o));
}

// A right operand that is not a class is an error, but a left operand that is not an instance just
// gives false.
bool SQVM::InstanceOf(const SQObjectPtr& inst, const SQObjectPtr& cls) {
  if (cls._type != OT_CLASS)
    RaiseError("cannot apply instanceof between a %s and a %s", GetTypeName(cls), GetTypeName(inst));
  if (inst._type != OT_INSTANCE)
    return false;
  return _instance(inst)->InstanceOf(_class(cls));
}

// --- iteration ----------------------------------------------------------------------------

// Returns 1 when an element was produced, 0 when the iteration is over.
SQInteger SQVM::FOREACH_OP(SQObjectPtr& o1, SQObjectPtr& o2, SQObjectPtr& o3, SQObjectPtr& o4, SQInteger&) {
  SQInteger nrefidx;
  switch (o1._type) {
    case OT_TABLE:
      nrefidx = _table(o1)->Next(false, o2, o3, o4);
      if (nrefidx == -1)
        return 0;
      o2 = SQObjectPtr(nrefidx);
      return 1;
    case OT_ARRAY:
      nrefidx = _array(o1)->Next(o2, o3, o4);
      if (nrefidx == -1)
        return 0;
      o2 = SQObjectPtr(nrefidx);
      return 1;
    case OT_STRING: {
      // For "ab" the first step gives key 0 and value 97 and stores 1 in o2; the third step finds
      // index 2 equal to the length and ends the loop.
      SQInteger idx = o2._type == OT_NULL ? 0 : _integer(o2);
      if (idx >= _string(o1)->_len)
        return 0;
      o3 = SQObjectPtr(idx);
      o4 = SQObjectPtr((SQInteger)(signed char)_stringval(o1)[idx]);
      o2 = SQObjectPtr(idx + 1);
      return 1;
    }
    case OT_CLASS:
      nrefidx = _class(o1)->Next(o2, o3, o4);
      if (nrefidx == -1)
        return 0;
      o2 = SQObjectPtr(nrefidx);
      return 1;
    case OT_USERDATA:
    case OT_INSTANCE: {
      SQObjectPtr mm;
      bool has = o1._type == OT_INSTANCE ? _instance(o1)->GetMetaMethod(MT_NEXTI, mm)
                                         : _userdata(o1)->GetMetaMethod(this, MT_NEXTI, mm);
      if (!has)
        RaiseError("_nexti failed");
      // _nexti receives the previous index and returns the next one, or null to finish. That index
      // serves as the key, as the new state and as the subscript for fetching the value, so an
      // index that Get cannot resolve is an error.
      PushMany({SQObjectPtr(o1), SQObjectPtr(o2)});
      SQObjectPtr itr;
      if (!CallMetaMethod(mm, 2, itr))
        throw SQError{};
      if (itr._type == OT_NULL)
        return 0;
      SQObjectPtr val;
      if (!Get(o1, itr, val))
        RaiseError("_nexti returned an invalid idx");
      o2 = itr;
      o3 = itr;
      o4 = val;
      return 1;
    }
    case OT_GENERATOR: {
      SQGenerator* g = _generator(o1);
      if (g->_state == eDead)
        return 0;
      SQObjectPtr val;
      // The loop slot alone should not have to keep the generator alive while its body runs.
      SQObjectPtr keep = o1;
      if (!Resume(g, val))
        throw SQError{};
      // A generator that ends during this step has returned instead of yielding, so that final
      // value is not passed to the loop body.
      if (g->_state == eDead)
        return 0;
      SQInteger idx = o2._type == OT_NULL ? 0 : _integer(o2);
      // Generators have no keys of their own, so the key is a running count from 0.
      o3 = SQObjectPtr(idx);
      o2 = SQObjectPtr(idx + 1);
      o4 = val;
      return 1;
    }
    default: RaiseError("cannot iterate %s", GetTypeName(o1));
  }
}

// Runs the generator until it yields or returns, with its frame placed at the current stack top.
// False means an error, with the value in _lasterror.
bool SQVM::Resume(SQGenerator* gen, SQObjectPtr& dest) {
  SQObjectPtr g(gen);
  return Execute(g, 0, _top, dest, false, ET_RESUME_GENERATOR);
}

// --- the interpreter ----------------------------------------------------------------------

namespace {
// Counts one nested Execute in the VM and in the shared depth limit. The destructor undoes both on
// any exit, exceptions included, so the counters cannot drift.
struct ExecGuard {
  SQVM* v;
  explicit ExecGuard(SQVM* vm) : v(vm) {
    v->_nestedcalls++;
    v->ss()->_nativedepth++;
  }
  ~ExecGuard() {
    v->_nestedcalls--;
    v->ss()->_nativedepth--;
  }
};
}  // namespace

// Puts a suspended generator back on the stack at the current top, which may differ from where it
// last ran. All checks come before the first move, so a refused resume leaves the saved state
// intact.
static void PushGeneratorFrame(SQVM* v, SQGenerator* gen, bool root) {
  if (gen->_state == eDead)
    v->RaiseError("resuming dead generator");
  if (gen->_state == eRunning)
    v->RaiseError("resuming active generator");
  if ((SQInteger)v->_callsstack.size() >= v->ss()->_maxframes)
    v->RaiseError("stack overflow");
  SQClosure* cl = _closure(gen->_closure);
  SQInteger newbase = v->_top;
  SQInteger need = newbase + (SQInteger)gen->_stack.size() + cl->proto()->_stacksize + MIN_STACK_OVERHEAD;
  if (need > (SQInteger)v->_stack.size())
    v->GrowStack(need);
  for (size_t i = 0; i < gen->_stack.size(); i++)
    v->_stack[(size_t)newbase + i] = std::move(gen->_stack[i]);
  v->_top = newbase + (SQInteger)gen->_stack.size();
  DerefWeak(v->_stack[(size_t)newbase]);
  gen->_stack.clear();
  v->_callsstack.emplace_back();
  CallInfo& ci = v->_callsstack.back();
  ci._closure = gen->_closure;
  ci._base = newbase;
  ci.SetIp(gen->_ip);
  ci._generator = gen;
  ci._root = root;
  SQInteger ciidx = (SQInteger)v->_callsstack.size() - 1;
  for (SQOuter* o : gen->_outers) {
    o->_gen = nullptr;
    o->_vm = v;
    // Saved positions are relative to the generator's frame and are shifted to the new base: index
    // 2 with base 40 becomes slot 42. The loop that follows finds the place that keeps the list of
    // open outers sorted.
    o->_idx += newbase;
    size_t pos = v->_openouters.size();
    while (pos > 0 && v->_openouters[pos - 1]->_idx > o->_idx)
      pos--;
    v->_openouters.insert(v->_openouters.begin() + (long)pos, o);
  }
  gen->_outers.clear();
  // Traps get the new frame index as well as the shifted stack position, because the old frame
  // number means nothing after a resume.
  for (auto& t : gen->_etraps)
    v->_etraps.push_back(SQExceptionTrap{t._stacksize + newbase, t._ip, ciidx});
  gen->_etraps.clear();
  gen->_state = eRunning;
}

// Moves the running generator frame into its generator object.
static void SuspendGeneratorFrame(SQVM* v, CallInfo& ci, SQInteger nextip) {
  SQGenerator* gen = ci._generator;
  SQInteger base = ci._base;
  SQInteger ciidx = (SQInteger)v->_callsstack.size() - 1;
  gen->_stack.clear();
  for (SQInteger i = base; i < v->_top; i++)
    gen->_stack.push_back(std::move(v->_stack[(size_t)i]));
  if (!gen->_stack.empty())
    gen->_stack[0] = MakeWeak(v->ss(), gen->_stack[0]);
  while (!v->_openouters.empty() && v->_openouters.back()->_idx >= base) {
    SQOuter* o = v->_openouters.back();
    v->_openouters.pop_back();
    o->_vm = nullptr;
    // While the generator is suspended, captured variables live in its saved stack, so the outer
    // is tied to the generator and no longer to the VM.
    o->_gen = gen;
    o->_idx -= base;
    gen->_outers.push_back(o);
  }
  size_t first = v->_etraps.size();
  // Traps are stacked in frame order, so those of the innermost frame form a run at the end of the
  // list.
  while (first > 0 && v->_etraps[first - 1]._ci == ciidx)
    first--;
  for (size_t i = first; i < v->_etraps.size(); i++) {
    SQExceptionTrap t = v->_etraps[i];
    t._stacksize -= base;
    gen->_etraps.push_back(t);
  }
  v->_etraps.resize(first);
  gen->_ip = nextip;
  gen->_state = eSuspended;
  v->_top = base;
}

// Runs script code until the frames it started are finished, and returns false with _lasterror set
// on failure. It sets up a frame according to et, then calls Run in a loop; a caught error
// re-enters Run at the handler. Nested calls each have their own Execute and handle only their own
// frames.
bool SQVM::Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecutionType et) {
  if (ss()->_nativedepth >= MAX_NATIVE_CALLS) {
    _lasterror = ss()->MakeString("Native stack overflow");
    for (SQInteger i = stackbase; i < _top; i++)
      _stack[(size_t)i].Null();
    if (et == ET_CALL)
      _top = stackbase;
    return false;
  }
  ExecGuard guard(this);
  // The index of the first frame owned by this call. Frames below it belong to an outer Execute,
  // and their traps must be left to it.
  SQInteger entryci = (SQInteger)_callsstack.size();
  SQInteger entrybase = stackbase;
  bool throwfirst = false;
  try {
    if (et == ET_CALL || et == ET_RESUME_GENERATOR)
      CheckInterrupt();
    switch (et) {
      case ET_CALL: {
        SQClosure* cl = _closure(closure);
        if (cl->proto()->_bgenerator) {
          // Calling a generator function runs none of its body; it only binds the arguments and
          // returns the generator object.
          BuildParams(cl, stackbase, nargs);
          outres = SQObjectPtr(MakeGenerator(this, cl, stackbase));
          _top = stackbase;
          return true;
        }
        StartFrame(this, cl, stackbase, nargs, true);
        break;
      }
      case ET_RESUME_GENERATOR:
        PushGeneratorFrame(this, _generator(closure), true);
        entrybase = _callsstack.back()._base;
        break;
      case ET_RESUME_VM:
      case ET_RESUME_THROW_VM:
        // Resuming a thread takes over its whole call stack, so every frame belongs to this call
        // and an error may unwind all of them.
        entryci = 0;
        entrybase = _callsstack.empty() ? 0 : _callsstack.front()._base;
        _suspended = false;
        // The throw is delayed until the main loop, where the suspended script's own traps can
        // catch it. The value must already be in _lasterror.
        throwfirst = et == ET_RESUME_THROW_VM;
        break;
    }
  } catch (SQError&) {
    // Setup failed before any frame was started, so only the arguments need clearing.
    for (SQInteger i = stackbase; i < _top; i++)
      _stack[(size_t)i].Null();
    _top = stackbase;
    if (raiseerror)
      CallErrorHandler(_lasterror);
    return false;
  } catch (std::bad_alloc&) {
    _lasterror = ss()->MakeString("out of memory");
    for (SQInteger i = stackbase; i < _top; i++)
      _stack[(size_t)i].Null();
    _top = stackbase;
    return false;
  }
  for (;;) {
    bool errored = false;
    try {
      if (throwfirst) {
        throwfirst = false;
        throw SQError{};
      }
      if (Run(entryci, outres)) {
        return true;
      }
      return true;  // suspended
    } catch (SQError&) {
      errored = true;
    } catch (std::bad_alloc&) {
      _lasterror = ss()->MakeString("out of memory");
      errored = true;
    }
    if (errored) {
      // The handler call and the unwinding can overwrite _lasterror, so the value is kept here for
      // the catch block or the caller.
      SQObjectPtr err = _lasterror;
      // an interrupt unwinds every frame: no try/catch stops it
      bool hastrap =
          !_etraps.empty() && _etraps.back()._ci >= entryci && !ss()->_interrupt.load(std::memory_order_relaxed);
      // The handler is called before any frame is left, so the call stack still shows where the
      // error happened. With _notifyallexceptions set it also hears of errors a script will catch.
      if ((raiseerror && !hastrap) || ss()->_notifyallexceptions)
        CallErrorHandler(err);
      if (hastrap) {
        SQExceptionTrap t = _etraps.back();
        // The trap is removed before its handler runs, so an error thrown inside the catch block
        // goes to the next enclosing trap.
        _etraps.pop_back();
        // Leaves the frames above the one with the trap. With a trap in frame 3 and six frames on
        // the stack, frames 5 and 4 go and frame 3 continues.
        while ((SQInteger)_callsstack.size() - 1 > t._ci)
          LeaveFrame();
        // Outers must take their values before the loop below nulls the slots they refer to.
        CloseOuters(t._stacksize);
        for (SQInteger i = t._stacksize; i < _top; i++)
          _stack[(size_t)i].Null();
        _top = t._stacksize;
        EnsureStack(MIN_STACK_OVERHEAD);
        // The error value takes the slot at the trap's saved stack height, and Run then continues
        // at the handler's address in the same frame.
        _stack[(size_t)_top++] = err;
        _callsstack.back().SetIp(t._ip);
        continue;
      }
      while ((SQInteger)_callsstack.size() > entryci)
        LeaveFrame();
      // With no trap left, everything from the lowest slot this call used is cleared. For a call
      // both bases are equal; for a resumed thread only its first frame's base counts.
      SQInteger lo = entrybase < stackbase ? entrybase : stackbase;
      if (et == ET_RESUME_VM || et == ET_RESUME_THROW_VM)
        lo = entrybase;  // the callee below stays
      CloseOuters(lo);
      for (SQInteger i = lo; i < _top; i++)
        _stack[(size_t)i].Null();
      _top = lo;
      // Restored last, so the caller sees the original error and not one set during unwinding.
      _lasterror = err;
      return false;
    }
  }
}

SQGenerator* SQVM::MakeGeneratorFor(SQClosure* cl, SQInteger base) { return MakeGenerator(this, cl, base); }
void SQVM::SuspendGenerator(CallInfo& ci, SQInteger nextip) { SuspendGeneratorFrame(this, ci, nextip); }
// Pushes the frame without marking it as root, unlike the resume through Execute, so the generator
// can run inside a Run that is already active.
void SQVM::PushGenerator(SQGenerator* g) { PushGeneratorFrame(this, g, false); }
