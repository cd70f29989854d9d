// The bytecode interpreter loop.
#include "sqopcodes.h"
#include "sqvm.h"

#include <cmath>

// Frame slots are counted from base and operand slots from _top, which is the index one past the
// last live slot. With base 10 and _top 16, STK(0) is slot 10 and holds the frame's `this`, while
// TOP(1) is slot 15 and TOP(2) slot 14. Both macros index _stack afresh at every use, so they stay
// right after the stack has been reallocated, while a reference taken from them does not.
#define STK(i) _stack[(size_t)(base + (i))]
#define TOP(n) _stack[(size_t)(_top - (n))]
// slots above the top never hold references, so a push can construct in place
#define PUSH(v) (new (&_stack[(size_t)_top++]) SQObjectPtr(v))
// PUSH of a copy of a value that stays where it is, inlined even in the largest handlers
#define PUSH_COPY(v) CopyInto(&_stack[(size_t)_top++], (v))

// Raw construction: the type and the value are overwritten without releasing what was there, so
// the target slot must hold no reference. Slots above the top meet that condition. The count is
// raised for reference counted types only.
[[gnu::always_inline]] static inline void CopyInto(SQObjectPtr* slot, const SQObject& v) {
  slot->_type = v._type;
  slot->_unVal = v._unVal;
  if (ISREFCOUNTED(v._type))
    v._unVal.pRefCounted->_uiRef++;
}
// Popping nulls the slot as well as lowering the top, which is what keeps references out of the
// slots above the top. PUSH, PUSH_COPY and the handlers that write a slot field by field depend on
// it.
#define POP1() (_stack[(size_t)--_top].Null())

// Clears the slots [p, e); the caller knows that nothing freed here can move the stack.
[[gnu::always_inline]] static inline void ClearSlots(SQObjectPtr* p, SQObjectPtr* e) {
  // The end is exclusive: a frame with base 10 and _top 14 has slots 10 to 13 cleared, and an
  // empty range does nothing.
  for (; p < e; ++p)
    p->Null();
}
// Loops go through a backward jump: that is where a requested interrupt is noticed.
#define JUMP(off)                                                                                                      \
  do {                                                                                                                 \
    if ((off) < 0 && _sharedstate->_interrupt.load(std::memory_order_relaxed)) [[unlikely]] {                          \
      SAVE_PC();                                                                                                       \
      RaiseInterrupt();                                                                                                \
    }                                                                                                                  \
    pc += (off);                                                                                                       \
  } while (0)

// Owned from the start: capturing a variable allocates and may fail under a memory limit.
static SQObjectPtr NewClosure(SQVM* v, SQClosure* parent, SQFunctionProto* fp, SQInteger base, SQInteger ndefaults) {
  SQObjectPtr owner(new SQClosure(v->ss()));
  SQClosure* c = _closure(owner);
  c->_function = SQObjectPtr(fp);
  // a closure remembers the root table current when it is made (not its parent's)
  const SQObjectPtr& pr = parent->_root;
  // When the parent's weak reference already points at the current root table it is shared.
  // Otherwise, as after the root table has been replaced, a new weak reference is made.
  if (pr._type == OT_WEAKREF && RawEquals(_weakref(pr)->_obj, v->_roottable))
    c->_root = pr;
  else
    c->_root = MakeWeak(v->ss(), v->_roottable);
  c->_outervalues.reserve(fp->_outervalues.size());
  for (auto& ov : fp->_outervalues) {
    // A captured variable that is a local of the running frame is looked up by its absolute slot,
    // so base must be the base of the frame executing the closure instruction. A variable from
    // further out has already been captured by the parent, and ov.src then indexes the parent's
    // own outer values.
    if (ov.type == otLOCAL)
      c->_outervalues.push_back(SQObjectPtr(v->FindOuter(base + ov.src)));
    else
      c->_outervalues.push_back(parent->_outervalues[(size_t)ov.src]);
  }
  // Default values were pushed in order and are copied from the deepest one up, so they keep their
  // order: with _top 10 and two defaults, slots 8 and 9 are read in turn. They stay on the stack
  // here, and the OP_CLOSURE handler pops them afterwards.
  for (SQInteger i = ndefaults; i > 0; i--)
    c->_defaultparams.push_back(v->_stack[(size_t)(v->_top - i)]);
  return owner;
}

// Lookup of a key the common way: an own slot of a table or a member of an instance. Other
// cases (delegates, metamethods, default methods) are left to SQVM::Get.
static inline bool FastGet(const SQObjectPtr& self, const SQObject& key, SQObjectPtr& dest) {
  if (self._type == OT_TABLE) {
    SQTable* t = _table(self);
    SQInteger i = t->FindIndex(key);
    if (i < 0)
      return false;
    const SQObjectPtr& v = t->_nodes[(size_t)i].val;
    // A weak reference stored in a slot has to be unwrapped before script sees it, so this case
    // counts as a miss and goes to the general lookup.
    if (v._type == OT_WEAKREF)
      return false;
    dest = v;
    return true;
  }
  if (self._type == OT_INSTANCE)
    return _instance(self)->Get(key, dest);
  return false;
}

// The member index of `key` in a class through the instruction's cache (kNoMember when the
// class has none: a layout only changes by adding members, so the answer holds for it).
constexpr int32_t kNoMember = -1;
// The key is a literal fixed by the instruction, so comparing the class layout id is enough to
// validate the cache. A miss is remembered too, as kNoMember, which saves repeating a failed
// search for classes of the same layout. SQClass must therefore change _layoutid whenever its
// member set changes.
[[gnu::always_inline]] static inline int32_t CachedMemberIndex(SQMemberCache& c, SQClass* cls, const SQObject& key) {
  if (c.layout != cls->_layoutid) [[unlikely]] {
    SQInteger i = cls->_members->FindIndex(key);
    c.layout = cls->_layoutid;
    c.member = i < 0 ? kNoMember : (int32_t)_integer(cls->_members->_nodes[(size_t)i].val);
  }
  return c.member;
}

// The member `key` of an instance through the instruction's cache; null when the class has
// no such member (delegation, _get and default methods are left to the caller).
[[gnu::always_inline]] static inline const SQObjectPtr* CachedMember(SQMemberCache& c, SQInstance* inst,
                                                                     const SQObject& key) {
  SQClass* cls = inst->cls();
  int32_t m = CachedMemberIndex(c, cls, key);
  if (m == kNoMember)
    return nullptr;
  // A member entry packs an index above a two-bit tag. The entry 22, for example, splits into
  // index 5 (22 >> 2) and tag 2 (22 & 3). A field is read from the instance's own values, while
  // other members come from the method list shared through the class. kNoMember has to be tested
  // first, since -1 would also split into an index and a tag.
  SQInteger idx = m >> 2;
  return (m & 3) == MEMBER_FIELD ? &inst->_values[(size_t)idx] : &cls->_methods[(size_t)idx].val;
}

// The member `key` of a class itself (`base.method`, `Class.field`), like SQClass::Get.
[[gnu::always_inline]] static inline const SQObjectPtr* CachedClassMember(SQMemberCache& c, SQClass* cls,
                                                                          const SQObject& key) {
  int32_t m = CachedMemberIndex(c, cls, key);
  if (m == kNoMember)
    return nullptr;
  // Same decoding as for an instance, except that a field yields the default value stored in the
  // class, there being no instance to read from.
  SQInteger idx = m >> 2;
  return (m & 3) == MEMBER_FIELD ? &cls->_defaultvalues[(size_t)idx].val : &cls->_methods[(size_t)idx].val;
}

// An own slot of a table through the instruction's cache (null when absent or weak).
[[gnu::always_inline]] static inline const SQObjectPtr* CachedSlot(SQMemberCache& c, SQTable* t, const SQObject& key) {
  // The cached slot is only a hint, proved on each use by the range test and the key comparison,
  // so one instruction may meet different tables. If slot 6 was remembered and the next table has
  // 4 nodes, the range test fails and FindIndex runs. A failed search leaves the hint as it was.
  size_t i = c.slot;
  if (i >= t->_nodes.size() || !RawEquals(t->_nodes[i].key, key)) [[unlikely]] {
    SQInteger f = t->FindIndex(key);
    if (f < 0)
      return nullptr;
    c.slot = (uint32_t)f;
    i = (size_t)f;
  }
  const SQObjectPtr& v = t->_nodes[i].val;
  return v._type == OT_WEAKREF ? nullptr : &v;
}

// FastGet through the instruction's cache.
[[gnu::always_inline]] static inline bool CachedGet(SQMemberCache& c, const SQObjectPtr& self, const SQObject& key,
                                                    SQObjectPtr& dest) {
  // Finds a pointer to the member first and copies it out at the end. On false, dest has not been
  // written, which OP_GETK and OP_PREPCALLK rely on when they pass the free slot at _top as the
  // destination and then fall back to the general path.
  const SQObjectPtr* v = nullptr;
  if (self._type == OT_TABLE)
    v = CachedSlot(c, _table(self), key);
  else if (self._type == OT_INSTANCE && _instance(self)->_class._type == OT_CLASS)
    v = CachedMember(c, _instance(self), key);
  else if (self._type == OT_CLASS)
    v = CachedClassMember(c, _class(self), key);
  else if (key._type == OT_STRING && (self._type == OT_ARRAY || self._type == OT_STRING)) {
    // a default method of an array or a string (`a.append`, `s.len`): a slot of its delegate
    const SQObjectPtr& dd = self._type == OT_ARRAY ? _array(self)->_sharedstate->_array_default_delegate
                                                   : _string(self)->_sharedstate->_string_default_delegate;
    if (dd._type == OT_TABLE)
      v = CachedSlot(c, _table(dd), key);
  }
  if (!v)
    return false;
  // A member holding a weak reference yields the object it refers to. Table slots never get here
  // with one, because CachedSlot reports them as a miss.
  if (v->_type == OT_WEAKREF)
    dest = _weakref(*v)->_obj;
  else
    dest = *v;
  return true;
}

// Runs the frame on top of _callsstack until a frame marked _root returns or yields, and then
// returns true with the result in outres. A false result means that a native call suspended the
// VM, with the frames left in place. A script function called from script gets a new CallInfo and
// continues in this same loop, so plain script calls use no extra C++ stack. Errors leave the
// function as exceptions.
bool SQVM::Run(SQInteger entryci, SQObjectPtr& outres) {
  (void)entryci;
  CallInfo* ci;
  SQClosure* closure;
  // the next instruction; GCC would keep it in a stack slot in a function this large, which
  // puts a store-to-load round trip on every dispatch
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
  register const SQInstruction* pc asm("r12");
#else
  const SQInstruction* pc;
#endif
  const SQObjectPtr* lits;
  SQMemberCache* caches;  // indexed by an instruction's c - 1
  SQInteger base;
  // Scratch values shared by the handlers. They live outside the loop because NEXT leaves a
  // handler by a computed goto, which runs no destructors; a handler that needs an owning local of
  // its own has to end that scope first or leave through NEXT_SCOPED.
  SQObjectPtr tmp, tmp2;

// Reloads the cached frame state from the top CallInfo. It has to run after a frame is pushed or
// popped, because ci, closure, lits, caches, base and pc still describe the old one. A null _pc
// stands for a frame that has not started and selects the first instruction.
#define LOAD_FRAME()                                                                                                   \
  do {                                                                                                                 \
    ci = &_callsstack.back();                                                                                          \
    closure = _closure(ci->_closure);                                                                                  \
    lits = closure->proto()->_literals.data();                                                                         \
    caches = closure->proto()->_caches.data();                                                                         \
    base = ci->_base;                                                                                                  \
    pc = ci->_pc ? ci->_pc : closure->proto()->_instructions.data();                                                   \
  } while (0)

  // Indexed directly by opcode, so the labels must stand in the same order as the opcode
  // enumeration. The assertion below compares the number of entries only and would not notice two
  // labels swapped.
  static void* const kDispatch[] = {
      &&L_OP_LOADNULL,  &&L_OP_LOADBOOL,   &&L_OP_LOADINT,   &&L_OP_LOADK,    &&L_OP_LOADROOT, &&L_OP_GETBASE,
      &&L_OP_GETLOCAL,  &&L_OP_SETLOCAL,   &&L_OP_SETLOCALP, &&L_OP_GETOUTER, &&L_OP_SETOUTER, &&L_OP_POP,
      &&L_OP_POPN,      &&L_OP_DUP,        &&L_OP_DUP2,      &&L_OP_GETVAR,   &&L_OP_SETVAR,   &&L_OP_GET,
      &&L_OP_GETK,      &&L_OP_SET,        &&L_OP_NEWSLOT,   &&L_OP_DELETE,   &&L_OP_PREPCALL, &&L_OP_PREPCALLK,
      &&L_OP_CALL,      &&L_OP_TAILCALL,   &&L_OP_RETURN,    &&L_OP_ADD,      &&L_OP_SUB,      &&L_OP_MUL,
      &&L_OP_DIV,       &&L_OP_MOD,        &&L_OP_BITW,      &&L_OP_EQ,       &&L_OP_NE,       &&L_OP_CMP,
      &&L_OP_IN,        &&L_OP_INSTANCEOF, &&L_OP_TYPEOF,    &&L_OP_CLONE,    &&L_OP_NEG,      &&L_OP_NOT,
      &&L_OP_BNOT,      &&L_OP_JMP,        &&L_OP_JZ,        &&L_OP_JNZ,      &&L_OP_AND,      &&L_OP_OR,
      &&L_OP_INCL,      &&L_OP_INCO,       &&L_OP_INCV,      &&L_OP_INC,      &&L_OP_CMPSETV,  &&L_OP_CMPSET,
      &&L_OP_NEWTABLE,  &&L_OP_NEWARRAY,   &&L_OP_NEWSLOTT,  &&L_OP_CLOSURE,  &&L_OP_BINDENV,  &&L_OP_CLASS,
      &&L_OP_NEWMEMBER, &&L_OP_FOREACH,    &&L_OP_TRAP,      &&L_OP_POPTRAP,  &&L_OP_THROW,    &&L_OP_YIELD,
      &&L_OP_RESUME,    &&L_OP_CLOSE,      &&L_OP_ADDLL,     &&L_OP_ADDLI,    &&L_OP_ADDSL,    &&L_OP_ADDSI,
      &&L_OP_SUBLL,     &&L_OP_SUBLI,      &&L_OP_SUBSL,     &&L_OP_SUBSI,    &&L_OP_MULLL,    &&L_OP_MULLI,
      &&L_OP_MULSL,     &&L_OP_MULSI,      &&L_OP_JCMP,      &&L_OP_JCMPLL,   &&L_OP_JCMPLI,   &&L_OP_JEQ,
      &&L_OP_BITWLL,    &&L_OP_BITWLI,     &&L_OP_BITWSL,    &&L_OP_BITWSI,   &&L_OP_ARITHL};
  static_assert(sizeof(kDispatch) / sizeof(kDispatch[0]) == OP_LAST_OPCODE + 1, "dispatch table out of date");
// pc has already moved past the instruction being executed. Operands are therefore read one entry
// back, and jump offsets count from the following instruction.
#define in (pc[-1])
// The frame learns its position only when something else may look at it: a handler that may
// call out starts with SAVE_PC(); the plain ones (loads, stores, jumps, and the fast paths of
// arithmetic, comparisons and cached lookups) record it only on their way into code that may
// call out, raise an error or run a hook (SLOW).
#define SAVE_PC() (ci->_pc = pc)
// Stores the position before evaluating the call and yields the call's value, so it can stand
// inside a condition or an initializer.
#define SLOW(call) (SAVE_PC(), (call))
#define NEXT                                                                                                           \
  do {                                                                                                                 \
    ++pc;                                                                                                              \
    goto* dispatch[pc[-1].op];                                                                                         \
  } while (0)
// handlers with owning locals leave their scope through a plain goto, so destructors run
#define NEXT_SCOPED goto L_next
  // Cached because testing the hook on every dispatch would be costly. It is refreshed in L_hook
  // and after native calls, where a hook may have been set or removed.
  bool hookon = DebugHookActive();
  // No real line equals -1, so the first instruction executed under a hook reports a line event.
  SQInteger hookline = -1;
  // with a debug hook every instruction goes through L_hook first
  static void* const kHookDispatch[] = {
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook,
      &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook, &&L_hook};
  static_assert(sizeof(kHookDispatch) == sizeof(kDispatch), "hook table out of date");
  // Switching tables turns hooks on or off without a test in NEXT: under a hook every opcode leads
  // to L_hook, otherwise straight to its handler.
  void* const* dispatch = hookon ? kHookDispatch : kDispatch;
// The flag and the table must change together. L_next tests hookon while NEXT follows dispatch,
// and the two ways of dispatching would disagree if only one were updated.
#define SET_HOOK(on) (hookon = (on), dispatch = hookon ? kHookDispatch : kDispatch)
  LOAD_FRAME();
  // The call event is sent only when the frame stands at its first instruction, so re-entering a
  // frame that has already run part of its code does not report a second call.
  if (hookon && pc == closure->proto()->_instructions.data())
    CallDebugHook('c', closure->proto()->GetLine(0));
  NEXT;  // the first instruction is dispatched like every other one
  for (;;) {
  L_next:
    ++pc;
    if (hookon) {
    L_hook:
      SAVE_PC();
      // The state is read again for each instruction. Once the hook is gone, this instruction
      // still runs below, and the following NEXT takes the direct table.
      SET_HOOK(DebugHookActive());
      if (hookon) {
        // pc has been advanced, so the index of the current instruction is one less: if pc is 8
        // entries from the start, the line of instruction 7 is looked up. A line event is sent
        // only when the line differs from the last one reported.
        SQInteger line = closure->proto()->GetLine(pc - 1 - closure->proto()->_instructions.data());
        if (line != hookline) {
          hookline = line;
          CallDebugHook('l', line);
        }
        // The return event is sent before the handler runs, while the frame still exists.
        // Resetting hookline makes the caller's line count as new once execution is back there.
        if (in.op == OP_RETURN) {
          CallDebugHook('r', line);
          hookline = -1;
        }
      }
      // This has to use kDispatch and not dispatch: the hook table would lead straight back to
      // L_hook.
      goto* kDispatch[in.op];
    }
    // Reached through L_next when no hook is active. Handlers carry both a case and a label so
    // that the switch and the dispatch tables enter the same code.
    switch (in.op) {
      case OP_LOADNULL:
      L_OP_LOADNULL:
        _stack[(size_t)_top++].Null();
        NEXT;
      case OP_LOADBOOL:
      L_OP_LOADBOOL:
        PUSH(SQObjectPtr(in.a != 0));
        NEXT;
      case OP_LOADINT:
      L_OP_LOADINT : {
        // The free slot holds no reference, so type and value are written directly with nothing to
        // release.
        SQObjectPtr* d = _stack.data() + _top++;
        d->_type = OT_INTEGER;
        d->_unVal.nInteger = in.b;
        NEXT;
      }
      case OP_LOADK:
      L_OP_LOADK:
        PUSH_COPY(lits[in.b]);
        NEXT;
      case OP_LOADROOT:
      L_OP_LOADROOT : {
        SAVE_PC();
        const SQObjectPtr& r = closure->_root;
        // The closure's root table is held weakly. If it was never set or its table is gone, the
        // VM's current root table is used instead.
        if (r._type == OT_WEAKREF && _weakref(r)->_obj._type != OT_NULL)
          PUSH(SQObjectPtr(_weakref(r)->_obj));
        else
          PUSH(_roottable);
        NEXT;
      }
      case OP_GETBASE:
      L_OP_GETBASE:
        SAVE_PC();
        // `base` is resolved through the class the running closure belongs to, not through `this`,
        // so an inherited method sees the parent of the class that defined it. A closure without a
        // class gets null.
        if (closure->_base._type == OT_CLASS)
          PUSH(_class(closure->_base)->_base);
        else
          _stack[(size_t)_top++].Null();
        NEXT;
      case OP_GETLOCAL:
      L_OP_GETLOCAL : {
        SQObjectPtr* sb = _stack.data();
        CopyInto(sb + _top++, sb[base + in.b]);
        NEXT;
      }
      case OP_SETLOCAL:
      L_OP_SETLOCAL:
        // Copies, leaving the value on the stack as the result of the assignment expression.
        // OP_SETLOCALP is the form that consumes it.
        STK(in.b) = TOP(1);
        NEXT;
      case OP_SETLOCALP:
      L_OP_SETLOCALP : {
        SQObjectPtr* sb = _stack.data();
        SQObjectPtr* src = sb + --_top;
        SQObjectPtr* dst = sb + base + in.b;
        // Moves the top value into the local without touching its count. The old value is released
        // last, when both slots are already in their final state, because freeing an object can
        // set off further releases.
        SQObjectType ot = dst->_type;
        SQObjectValue ov = dst->_unVal;
        dst->_type = src->_type;
        dst->_unVal = src->_unVal;
        src->_type = OT_NULL;
        src->_unVal.raw = 0;
        __Release(ot, ov);
        NEXT;
      }
      case OP_GETOUTER:
      L_OP_GETOUTER : {
        // While _vm or _gen is set the variable still lives in a stack or generator slot, and
        // Ref() locates it. Otherwise the value is held in the outer itself and is read directly.
        SQOuter* o = _outer(closure->_outervalues[(size_t)in.b]);
        PUSH_COPY(o->_vm || o->_gen ? o->Ref() : o->_value);  // closed: the usual case in a closure
        NEXT;
      }
      case OP_SETOUTER:
      L_OP_SETOUTER:
        _outer(closure->_outervalues[(size_t)in.b])->Ref() = TOP(1);
        NEXT;
      case OP_POP:
      L_OP_POP:
        POP1();
        NEXT;
      case OP_POPN:
      L_OP_POPN:
        for (int i = 0; i < in.b; i++)
          POP1();
        NEXT;
      case OP_DUP:
      L_OP_DUP:
        tmp = TOP(1);
        PUSH(tmp);
        NEXT;
      case OP_DUP2:
      L_OP_DUP2:
        // Duplicates a pair in order: a, b becomes a, b, a, b. Both values are taken before the
        // first push because TOP counts from the moving top.
        tmp = TOP(2);
        tmp2 = TOP(1);
        PUSH(tmp);
        PUSH(tmp2);
        NEXT;
// With a = 1 a call is being prepared, so `this` is pushed above the value just fetched. That
// leaves the callee below the first argument, the layout OP_CALL expects.
#define GETVAR_DONE                                                                                                    \
  do {                                                                                                                 \
    if (in.a)                                                                                                          \
      PUSH_COPY(STK(0));                                                                                               \
    NEXT;                                                                                                              \
  } while (0)
      case OP_GETVAR:
      L_OP_GETVAR : {
        // a global seen from a function called with the root table as `this`, or a member
        // used in a method; with a = 1 `this` follows it (the callee and `this` of a call)
        const SQObjectPtr& self = STK(0);
        // An own slot of the table is the quick case. An absent or weakly held slot falls through
        // to GetVar below, which does the full search.
        if (self._type == OT_TABLE) {
          if (const SQObjectPtr* v = CachedSlot(caches[in.c - 1], _table(self), lits[in.b])) {
            PUSH_COPY(*v);
            GETVAR_DONE;
          }
        } else if (self._type == OT_INSTANCE && _instance(self)->_class._type == OT_CLASS) {
          SQMemberCache& c = caches[in.c - 1];
          SQInstance* inst = _instance(self);
          if (const SQObjectPtr* v = CachedMember(c, inst, lits[in.b])) {
            if (v->_type == OT_WEAKREF)
              PUSH_COPY(_weakref(*v)->_obj);
            else
              PUSH_COPY(*v);
            GETVAR_DONE;
          }
          // a global used in a method: no member, no _get and no default method by that name
          // leave the closure's root table (as in SQVM::GetVar)
          const SQObjectPtr& r = closure->_root;
          const SQObjectPtr& dd = ss()->_instance_default_delegate;
          if (inst->cls()->_metamethods[MT_GET]._type == OT_NULL && r._type == OT_WEAKREF &&
              _weakref(r)->_obj._type == OT_TABLE && dd._type == OT_TABLE && _table(dd)->FindIndex(lits[in.b]) < 0) {
            if (const SQObjectPtr* v = CachedSlot(c, _table(_weakref(r)->_obj), lits[in.b])) {
              PUSH_COPY(*v);
              GETVAR_DONE;
            }
          }
        }
      }
        // Reached when no quick path produced a value. The position is saved first since GetVar
        // may run script and RaiseIdxError reports an error from here.
        if (!SLOW(GetVar(lits[in.b], tmp)))
          SLOW(RaiseIdxError(lits[in.b]));
        PUSH(std::move(tmp));
        GETVAR_DONE;
#undef GETVAR_DONE
      case OP_SETVAR:
      L_OP_SETVAR : {
        SAVE_PC();
        // a field assigned in a method
        const SQObjectPtr& self = STK(0);
        // Only a field may be written this way. A name that resolves to a method, or to nothing in
        // the class, goes on to SetVar. On both paths the assigned value stays on top as the
        // result of the expression.
        if (self._type == OT_INSTANCE && _instance(self)->_class._type == OT_CLASS) {
          SQMemberCache& c = caches[in.c - 1];
          // CachedMember fills the cache entry as a side effect, so c.member can be decoded right
          // after it succeeds. The test order matters: before the call the entry may describe
          // another class.
          if (CachedMember(c, _instance(self), lits[in.b]) && (c.member & 3) == MEMBER_FIELD) {
            _instance(self)->_values[(size_t)(c.member >> 2)] = TOP(1);
            NEXT;
          }
        }
      }
        tmp = TOP(1);
        SetVar(lits[in.b], tmp);
        NEXT;
      case OP_GET:
      L_OP_GET:
        SAVE_PC();
        // Integer indexing of an array needs no delegate search, and an index outside the array
        // raises an error at once. For a table, FastGet tries the own slot and Get follows for
        // delegates and metamethods.
        if (TOP(2)._type == OT_ARRAY && TOP(1)._type == OT_INTEGER) {
          if (!_array(TOP(2))->Get(_integer(TOP(1)), tmp))
            RaiseIdxError(TOP(1));
        } else if (!(TOP(2)._type == OT_TABLE && FastGet(TOP(2), TOP(1), tmp)) && !Get(TOP(2), TOP(1), tmp)) {
          RaiseIdxError(TOP(1));
        }
        // The result waits in tmp because the object and the key may hold the last references to
        // what it came from. Only then is the key popped and the object's slot overwritten:
        // object, key becomes value.
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_GETK:
      L_OP_GETK:
        if (in.a) {  // the object is local d: on a cache hit it never goes on the stack
          // The value is written straight into the free slot at _top, and the top is raised only
          // on a hit. On a miss the slot is untouched, and the object is pushed there for the
          // general path.
          if (CachedGet(caches[in.c - 1], STK(in.d), lits[in.b], _stack[(size_t)_top])) {
            _top++;
            NEXT;
          }
          PUSH_COPY(STK(in.d));  // from here on the same as GETLOCAL d; GETK
        }
        if (!CachedGet(caches[in.c - 1], TOP(1), lits[in.b], tmp) && !SLOW(Get(TOP(1), lits[in.b], tmp)))
          SLOW(RaiseIdxError(lits[in.b]));
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_SET:
      L_OP_SET:
        SAVE_PC();
        // Array elements are stored directly, with an error for an index outside the array. For a
        // table, Set on the table itself is tried first, and the VM's Set follows when it reports
        // failure.
        if (TOP(3)._type == OT_ARRAY && TOP(2)._type == OT_INTEGER) {
          if (!_array(TOP(3))->Set(_integer(TOP(2)), TOP(1)))
            RaiseIdxError(TOP(2));
        } else if (!(TOP(3)._type == OT_TABLE && _table(TOP(3))->Set(TOP(2), TOP(1))) && !Set(TOP(3), TOP(2), TOP(1))) {
          RaiseIdxError(TOP(2));
        }
        // Object, key, value collapses to value. The moved-from value slot is already empty, so
        // lowering the top is enough for it, while the key still has to be released by POP1.
        TOP(3) = std::move(TOP(1));
        _top--;
        POP1();
        NEXT;
      case OP_NEWSLOT:
      L_OP_NEWSLOT:
        SAVE_PC();
        NewSlot(TOP(3), TOP(2), TOP(1), false);
        TOP(3) = std::move(TOP(1));
        _top--;
        POP1();
        NEXT;
      case OP_DELETE:
      L_OP_DELETE:
        SAVE_PC();
        // The removed value goes to tmp and becomes the result, replacing object and key on the
        // stack.
        DeleteSlot(TOP(2), TOP(1), tmp);
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_PREPCALL:
      L_OP_PREPCALL:
        SAVE_PC();
        if (!Get(TOP(2), TOP(1), tmp))
          RaiseIdxError(TOP(1));
        // Turns object, key into callee, object, so that the object becomes `this` of the call
        // that follows. The object must move up first, because the next line overwrites its slot.
        TOP(1) = std::move(TOP(2));
        TOP(2) = std::move(tmp);
        NEXT;
      case OP_PREPCALLK:
      L_OP_PREPCALLK:
        if (in.a) {  // the object is local d
          SQObjectPtr* sb = _stack.data();
          // Callee and object go directly into the two free slots, the callee at _top and the
          // object one above. Until _top is raised neither counts as live, so a miss can simply
          // start over with a push of the object.
          if (CachedGet(caches[in.c - 1], sb[base + in.d], lits[in.b], sb[_top])) {
            CopyInto(sb + _top + 1, sb[base + in.d]);
            _top += 2;
            NEXT;
          }
          PUSH_COPY(STK(in.d));  // from here on the same as GETLOCAL d; PREPCALLK
        }
        if (!CachedGet(caches[in.c - 1], TOP(1), lits[in.b], tmp) && !SLOW(Get(TOP(1), lits[in.b], tmp)))
          SLOW(RaiseIdxError(lits[in.b]));
        // The object moves up one slot and the callee takes its place: object becomes callee,
        // object. The literal key was never on the stack.
        _stack[(size_t)_top] = std::move(TOP(1));
        TOP(1) = std::move(tmp);
        _top++;
        NEXT;
      case OP_TAILCALL:
      L_OP_TAILCALL:
      case OP_CALL:
      L_OP_CALL : {
        SAVE_PC();
        // Recursion may never take a backward jump, so a requested interrupt has to be noticed at
        // calls as well as in loops.
        CheckInterrupt();
        SQInteger argc = in.a;
        // argc counts `this`. With _top 20 and argc 3 the callee sits in slot 16, `this` in 17 and
        // the arguments in 18 and 19. The new frame begins at cbase, so arguments need no copying.
        SQInteger cbase = _top - argc;
      again:
        // The reference is bound anew on each pass through `again`, because the _call case below
        // can grow the stack and shifts the slots.
        SQObjectPtr& callee = _stack[(size_t)(cbase - 1)];
        switch (callee._type) {
          case OT_CLOSURE: {
            SQClosure* cl = _closure(callee);
            SQFunctionProto* fp = cl->proto();
            // The quick path is for an exact argument count, no tail call, no hook and no bound
            // environment; the rest needs BuildParams or StartCall. It comes before the generator
            // test, so _plainargc must not equal an argument count for functions that need special
            // setup.
            if (argc == fp->_plainargc && in.op == OP_CALL && !hookon && cl->_env._type != OT_WEAKREF) {
              // the common call: the arguments already sit where the new frame begins
              if ((SQInteger)_callsstack.size() >= ss()->_maxframes)
                RaiseError("stack overflow");
              // Room is made for the whole frame plus a reserve before it is entered, so pushes
              // inside handlers need no bounds check. For cbase 100 and a frame of 12 slots the
              // stack must have at least 112 + MIN_STACK_OVERHEAD entries.
              SQInteger need = cbase + fp->_stacksize + MIN_STACK_OVERHEAD;
              if (need > (SQInteger)_stack.size())
                GrowStack(need);  // `callee` may dangle now
              // The frame borrows the closure without raising its count, so the callee slot must
              // keep the closure alive until the frame ends. OP_RETURN therefore replaces that
              // slot only after the frame has been popped.
              CallInfo& nci = _callsstack.emplace_back();
              nci._closure._type = OT_CLOSURE;  // a pushed frame is blank: nothing to release
              nci._closure._unVal.pClosure = cl;
              nci._borrowed = true;  // the callee slot cbase - 1 holds it
              nci._base = cbase;
              // the new frame's state is at hand: no need to load it back from the frame
              ci = &nci;
              closure = cl;
              lits = fp->_literals.data();
              caches = fp->_caches.data();
              base = cbase;
              pc = fp->_instructions.data();
              NEXT;
            }
            // Calling a generator function runs none of its body. The parameters are settled, a
            // generator object is built from them, and it replaces the callee as the result of the
            // call.
            if (cl->proto()->_bgenerator) {
              BuildParams(cl, cbase, argc);
              SQObjectPtr g(MakeGeneratorFor(cl, cbase));
              _stack[(size_t)(cbase - 1)] = std::move(g);
              _top = cbase;
              NEXT_SCOPED;
            }
            // Frames of generators and constructors are excluded because their return has extra
            // work: the generator must be killed and the constructor must yield `this`. Reusing
            // the frame would lose that, so they take the ordinary call below.
            if (in.op == OP_TAILCALL && !ci->_generator && !ci->_ctor) {
              // reuse the current frame
              SQObjectPtr keep(cl);
              SQInteger tci = (SQInteger)_callsstack.size() - 1;
              // Exception traps of the body being replaced must not catch errors of the new one,
              // so entries belonging to this frame or above are dropped.
              while (!_etraps.empty() && _etraps.back()._ci >= tci)
                _etraps.pop_back();
              // Captured variables have to be detached before their slots are reused, or closures
              // made by the old body would see the new arguments.
              CloseOuters(base);
              // The arguments slide down over the old frame. Since cbase is greater than base,
              // going upward never overwrites one that has not moved yet: with base 10, cbase 15
              // and two arguments, 15 goes to 10 and 16 to 11.
              for (SQInteger i = 0; i < argc; i++)
                STK(i) = std::move(_stack[(size_t)(cbase + i)]);
              // Everything from the end of the arguments to the old top is released, including the
              // old locals and the callee slot, so the slots above the new top hold no references.
              for (SQInteger i = base + argc; i < _top; i++)
                _stack[(size_t)i].Null();
              _top = base + argc;
              BuildParams(cl, base, argc);
              ci->DropClosure();
              ci->_closure = keep;
              // A null position makes LOAD_FRAME begin at the new function's first instruction
              // instead of the place saved in the old body.
              ci->_pc = nullptr;
              LOAD_FRAME();
              NEXT_SCOPED;
            }
            // The general entry handles what the quick path turned away, such as differing
            // argument counts and bound environments. It pushes a frame, so the cached state is
            // reloaded next.
            StartCall(cl, cbase, argc, false);
            LOAD_FRAME();
            if (hookon) {
              hookline = -1;
              CallDebugHook('c', closure->proto()->GetLine(0));
            }
            NEXT_SCOPED;
          }
          case OT_NATIVECLOSURE: {
            bool susp = false;
            // The native function may overwrite its stack slots or move the stack, so the closure
            // is held by a reference of its own for the length of the call.
            SQObjectPtr keep = callee;
            if (!CallNative(_nativeclosure(keep), argc, cbase, tmp, susp))
              throw SQError{};
            _stack[(size_t)(cbase - 1)] = std::move(tmp);
            _top = cbase;
            SET_HOOK(DebugHookActive());
            // Leaves the loop with the frames still in place. _suspended_target records the slot
            // of this call's result, which is where a value has to go when execution continues.
            if (susp) {
              _suspended = true;
              _suspended_target = cbase - 1;
              outres = _stack[(size_t)(cbase - 1)];
              return false;
            }
            NEXT_SCOPED;
          }
          case OT_CLASS: {
            SQObjectPtr cls = callee;
            // The new instance takes the place of `this` in the first argument slot. The local
            // inst keeps it alive even if the constructor assigns over that slot.
            SQObjectPtr inst(_class(cls)->CreateInstance());
            _stack[(size_t)cbase] = inst;
            SQObjectPtr ctor;
            // A class without a constructor accepts the arguments and drops them; the instance
            // becomes the result in the callee slot.
            if (!_class(cls)->GetConstructor(ctor)) {
              _stack[(size_t)(cbase - 1)] = inst;
              for (SQInteger i = cbase; i < _top; i++)
                _stack[(size_t)i].Null();
              _top = cbase;
              NEXT_SCOPED;
            }
            // A script constructor runs as a frame of this loop. It replaces the class in the
            // callee slot, and the _ctor mark makes OP_RETURN hand back `this` whatever the body
            // returns.
            if (ctor._type == OT_CLOSURE && !_closure(ctor)->proto()->_bgenerator) {
              _stack[(size_t)(cbase - 1)] = ctor;
              StartCall(_closure(ctor), cbase, argc, false);
              _callsstack.back()._ctor = true;
              LOAD_FRAME();
              NEXT_SCOPED;
            }
            // Other constructors run to completion through Call. Their return value lands in tmp
            // and is ignored, since the result of the expression is the instance.
            if (!Call(ctor, argc, cbase, tmp, false))
              throw SQError{};
            _stack[(size_t)(cbase - 1)] = inst;
            for (SQInteger i = cbase; i < _top; i++)
              _stack[(size_t)i].Null();
            _top = cbase;
            NEXT_SCOPED;
          }
          case OT_TABLE:
          case OT_INSTANCE:
          case OT_USERDATA: {
            SQObjectPtr mm;
            // Instances find _call through their class and the other two types through their
            // delegate. The handler then becomes the callee, and the called object is inserted as
            // its `this`.
            bool has = callee._type == OT_INSTANCE
                           ? _instance(callee)->GetMetaMethod(MT_CALL, mm)
                           : static_cast<SQDelegable*>(_refcounted(callee))->GetMetaMethod(this, MT_CALL, mm);
            if (!has)
              RaiseError("attempt to call '%s'", GetTypeName(callee));
            EnsureStack(1);
            // Shifts the arguments up by one, from the top down so that nothing is overwritten.
            // With cbase 10 and two arguments, 11 goes to 12 and 10 to 11; the object then moves
            // from 9 to 10 and the handler goes into 9. The original `this` becomes the first
            // explicit argument, argc is 3, and `again` dispatches on the handler, which may
            // itself be callable in this way.
            for (SQInteger i = _top; i > cbase; i--)
              _stack[(size_t)i] = std::move(_stack[(size_t)i - 1]);
            _top++;
            _stack[(size_t)cbase] = std::move(_stack[(size_t)(cbase - 1)]);
            _stack[(size_t)(cbase - 1)] = mm;
            argc++;
            goto again;
          }
          default: RaiseError("attempt to call '%s'", GetTypeName(callee));
        }
      }
      case OP_RETURN:
      L_OP_RETURN : {
        // the common return: no try block, open outer or generator to settle, so the result
        // moves straight into the callee's slot (or to the caller of the loop)
        if (!ci->_generator && _openouters.empty() &&
            (_etraps.empty() || _etraps.back()._ci < (SQInteger)_callsstack.size() - 1)) {
          SQObject val;  // owned: taken out of the stack slot without counting
          val._type = OT_NULL;
          val._unVal.raw = 0;
          // a constructor yields `this` (what it returns is cleared with the frame); a = 2:
          // local d; both slots are about to be cleared anyway
          if (ci->_ctor || in.a) {
            SQObjectPtr& t = ci->_ctor ? STK(0) : in.a == 2 ? STK(in.d) : _stack[(size_t)--_top];
            val._type = t._type;
            val._unVal = t._unVal;
            t._type = OT_NULL;
            t._unVal.raw = 0;
          }
          // freeing what the frame held runs no script, so the stack stays where it is
          ClearSlots(_stack.data() + base, _stack.data() + _top);
          _top = base;
          // Read before the pop, because ci refers to the entry that is about to disappear.
          bool root = ci->_root;
          _callsstack.pop_back();
          // The result replaces the callee in the slot below the frame. The old content is
          // released last: it may be the closure that was just running, which the popped frame had
          // only borrowed.
          SQObjectPtr& dst = root ? outres : _stack[(size_t)(base - 1)];
          SQObjectType ot = dst._type;
          SQObjectValue ov = dst._unVal;
          dst._type = val._type;
          dst._unVal = val._unVal;
          __Release(ot, ov);
          if (root)
            return true;
          LOAD_FRAME();
          NEXT;
        }
        {  // the result's scope ends before the dispatch
          SQObjectPtr val;
          if (in.a == 2) {
            val = STK(in.d);  // a copy: an outer may still refer to the slot
          } else if (in.a) {
            val = std::move(TOP(1));
            _top--;
          }
          if (ci->_ctor)
            val = STK(0);
          // Only traps of the frame being left, or above it, are removed; a caller's try block
          // stays in force. The frame's index is taken before it is popped.
          SQInteger cidx = (SQInteger)_callsstack.size() - 1;
          while (!_etraps.empty() && _etraps.back()._ci >= cidx)
            _etraps.pop_back();
          // Open outers must take over their values while the slots are still intact, so this
          // comes before the loop that clears the frame.
          if (!_openouters.empty())
            SLOW(CloseOuters(base));
          // Reaching a return ends the generator for good, in contrast to OP_YIELD, which suspends
          // it.
          if (ci->_generator)
            SLOW(ci->_generator->Kill());
          for (SQInteger i = base; i < _top; i++)
            _stack[(size_t)i].Null();
          _top = base;
          if (ci->_root) {
            outres = std::move(val);
            _callsstack.pop_back();
            return true;
          }
          _callsstack.pop_back();
          _stack[(size_t)(base - 1)] = std::move(val);
        }
        LOAD_FRAME();
        NEXT;
      }
      case OP_ADD:
      L_OP_ADD : {
        SQObjectPtr* b2 = _stack.data() + _top - 2;
        SQObjectPtr& a = b2[0];
        SQObjectPtr& b = b2[1];
        // Added as unsigned so that overflow wraps instead of being undefined: the largest integer
        // plus 1 gives the smallest. The result overwrites the left operand, and the right one can
        // be dropped by lowering the top because a number holds no reference.
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
          _integer(a) = (SQInteger)((SQUnsignedInteger)_integer(a) + (SQUnsignedInteger)_integer(b));
          _top--;
          NEXT;
        }
        if (a._type == OT_FLOAT && b._type == OT_FLOAT) {
          _float(a) = _float(a) + _float(b);
          _top--;
          NEXT;
        }
        // Mixed numbers, strings and metamethods are left to ArithOp. The result is built in tmp
        // and stored after the operands are no longer needed.
        SLOW(ArithOp(AR_ADD, tmp, a, b));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      }
      case OP_SUB:
      L_OP_SUB : {
        SQObjectPtr* b2 = _stack.data() + _top - 2;
        SQObjectPtr& a = b2[0];
        SQObjectPtr& b = b2[1];
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
          _integer(a) = (SQInteger)((SQUnsignedInteger)_integer(a) - (SQUnsignedInteger)_integer(b));
          _top--;
          NEXT;
        }
        SLOW(ArithOp(AR_SUB, tmp, a, b));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      }
      case OP_MUL:
      L_OP_MUL:
        if (TOP(2)._type == OT_INTEGER && TOP(1)._type == OT_INTEGER) {
          _integer(TOP(2)) = (SQInteger)((SQUnsignedInteger)_integer(TOP(2)) * (SQUnsignedInteger)_integer(TOP(1)));
          _top--;
          NEXT;
        }
        SLOW(ArithOp(AR_MUL, tmp, TOP(2), TOP(1)));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_DIV:
      L_OP_DIV:
        // Only positive divisors are handled inline. That leaves out zero, and also -1, with which
        // the smallest integer would overflow the machine division; ArithOp deals with both.
        if (TOP(2)._type == OT_INTEGER && TOP(1)._type == OT_INTEGER && _integer(TOP(1)) > 0) {
          _integer(TOP(2)) = _integer(TOP(2)) / _integer(TOP(1));
          _top--;
          NEXT;
        }
        SLOW(ArithOp(AR_DIV, tmp, TOP(2), TOP(1)));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_MOD:
      L_OP_MOD:
        // Guarded like division, since the remainder instruction fails on the same operands. With
        // a positive divisor the sign follows the dividend: -7 % 3 is -1.
        if (TOP(2)._type == OT_INTEGER && TOP(1)._type == OT_INTEGER && _integer(TOP(1)) > 0) {
          _integer(TOP(2)) = _integer(TOP(2)) % _integer(TOP(1));
          _top--;
          NEXT;
        }
        SLOW(ArithOp(AR_MOD, tmp, TOP(2), TOP(1)));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_BITW:
      L_OP_BITW:
        // The inline form relies on BW_AND, BW_OR and BW_XOR being the lowest operator codes, with
        // whatever is left below the limit treated as xor. Shifts and operands that are not
        // integers go to BitwiseOp.
        if (TOP(2)._type == OT_INTEGER && TOP(1)._type == OT_INTEGER && in.a <= BW_XOR) {
          SQInteger x = _integer(TOP(2)), y = _integer(TOP(1));
          _integer(TOP(2)) = in.a == BW_AND ? (x & y) : in.a == BW_OR ? (x | y) : (x ^ y);
          _top--;
          NEXT;
        }
        SLOW(BitwiseOp(in.a, tmp, TOP(2), TOP(1)));
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_EQ:
      L_OP_EQ : {
        bool r = IsEqual(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        NEXT;
      }
      case OP_NE:
      L_OP_NE : {
        bool r = !IsEqual(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        NEXT;
      }
      case OP_CMP:
      L_OP_CMP : {
        {
          SQObjectPtr* b2 = _stack.data() + _top - 2;
          if (b2[0]._type == OT_INTEGER && b2[1]._type == OT_INTEGER && in.a != CMP_3W) {
            SQInteger x = _integer(b2[0]), y = _integer(b2[1]);
            // The chain tests three operators and treats the remaining one as greater-or-equal, so
            // CMP_3W has to be kept out by the condition above. The left slot is turned into the
            // boolean result in place.
            bool r = in.a == CMP_LT ? x < y : in.a == CMP_LE ? x <= y : in.a == CMP_GT ? x > y : x >= y;
            _top--;
            b2[0]._type = OT_BOOL;
            b2[0]._unVal.nInteger = r ? 1 : 0;
            NEXT;
          }
        }
        if (in.a == CMP_3W) {
          SQObjectPtr* b2 = _stack.data() + _top - 2;
          if (b2[0]._type == OT_INTEGER && b2[1]._type == OT_INTEGER) {
            SQInteger x = _integer(b2[0]), y = _integer(b2[1]);
            _top--;
            // The three-way result for integers is exactly -1, 0 or 1: comparing 3 with 8 gives
            // -1.
            _integer(b2[0]) = x < y ? -1 : (x == y ? 0 : 1);
            NEXT;
          }
          SQInteger r = SLOW(ObjCmp(TOP(2), TOP(1)));
          // The result is reduced to -1, 0 or 1 except in two cases that pass on what ObjCmp
          // returned: two strings, and a left operand that is an instance, a table or a userdata.
          if (TOP(2)._type != OT_STRING || TOP(1)._type != OT_STRING) {
            if (TOP(2)._type == OT_INSTANCE || TOP(2)._type == OT_TABLE || TOP(2)._type == OT_USERDATA) {
            } else {
              r = r < 0 ? -1 : (r > 0 ? 1 : 0);
            }
          }
          POP1();
          TOP(1) = SQObjectPtr(r);
        } else {
          bool r = SLOW(CmpOp(in.a, TOP(2), TOP(1)));
          POP1();
          TOP(1) = SQObjectPtr(r);
        }
        NEXT;
      }
      case OP_IN:
      L_OP_IN : {
        SAVE_PC();
        bool r;
        SQObjectPtr& k = TOP(2);
        SQObjectPtr& o = TOP(1);
        switch (o._type) {
          // Only the container's own keys or the class's members are searched; delegates are not
          // followed. For arrays and strings the key is an index that must lie within the length:
          // with 3 elements, 2 is in, while 3 and -1 are not. Other types answer false instead of
          // raising an error.
          case OT_TABLE: r = _table(o)->FindIndex(k) >= 0; break;
          case OT_CLASS: r = _class(o)->_members->FindIndex(k) >= 0; break;
          case OT_INSTANCE: r = _instance(o)->cls()->_members->FindIndex(k) >= 0; break;
          case OT_ARRAY:
            r = (k._type & SQOBJECT_NUMERIC) && tointeger(k) >= 0 && tointeger(k) < _array(o)->Size();
            break;
          case OT_STRING:
            r = (k._type & SQOBJECT_NUMERIC) && tointeger(k) >= 0 && tointeger(k) < _string(o)->_len;
            break;
          default: r = false; break;
        }
        POP1();
        TOP(1) = SQObjectPtr(r);
        NEXT;
      }
      case OP_INSTANCEOF:
      L_OP_INSTANCEOF : {
        SAVE_PC();
        bool r = InstanceOf(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        NEXT;
      }
      case OP_TYPEOF:
      L_OP_TYPEOF:
        SAVE_PC();
        TypeOf(TOP(1), tmp);
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_CLONE:
      L_OP_CLONE:
        SAVE_PC();
        Clone(TOP(1), tmp);
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_NEG:
      L_OP_NEG:
        SAVE_PC();
        NegOp(tmp, TOP(1));
        TOP(1) = std::move(tmp);
        NEXT;
      case OP_NOT:
      L_OP_NOT:
        TOP(1) = SQObjectPtr(IsFalse(TOP(1)));
        NEXT;
      case OP_BNOT:
      L_OP_BNOT:
        SAVE_PC();
        // There is no conversion and no metamethod for this operator, so anything but an integer
        // is an error, and the result can overwrite the operand in place.
        if (TOP(1)._type != OT_INTEGER)
          RaiseError("attempt to perform a bitwise op on a %s", GetTypeName(TOP(1)));
        _integer(TOP(1)) = ~_integer(TOP(1));
        NEXT;
      case OP_JMP:
      L_OP_JMP:
        JUMP(in.b);
        NEXT;
      case OP_JZ:
      L_OP_JZ : {
        SQObjectPtr* t = _stack.data() + --_top;
        // The condition is evaluated before the slot is cleared. A value without a reference needs
        // no release, which keeps the usual boolean case short.
        bool f = IsFalse(*t);
        if (ISREFCOUNTED(t->_type))
          t->Null();
        else
          t->_type = OT_NULL;
        if (f)
          JUMP(in.b);
        NEXT;
      }
      case OP_JNZ:
      L_OP_JNZ : {
        bool f = IsFalse(TOP(1));
        POP1();
        if (!f)
          JUMP(in.b);
        NEXT;
      }
      case OP_AND:
      L_OP_AND:
        // When the left side is false it stays on the stack as the result and the right side is
        // skipped. Otherwise it is popped and the right side supplies the result.
        if (IsFalse(TOP(1)))
          JUMP(in.b);
        else
          POP1();
        NEXT;
      case OP_OR:
      L_OP_OR:
        // The mirror of OP_AND: a true left side is kept as the result and the jump skips the
        // right side.
        if (!IsFalse(TOP(1)))
          JUMP(in.b);
        else
          POP1();
        NEXT;
      case OP_INCL:
      L_OP_INCL : {
        SQObjectPtr& l = _stack.data()[base + in.b];
        if (l._type == OT_INTEGER) {
          SQInteger old = _integer(l);
          // Adding all ones is the same as subtracting 1 in wrapping arithmetic, so 5 becomes 4
          // without a branch on the direction. Unsigned arithmetic keeps overflow defined.
          _integer(l) = (SQInteger)((SQUnsignedInteger)old + ((in.a & INC_DEC) ? ~0ULL : 1ULL));
          if (in.a & INC_NOPUSH)
            NEXT;
          if (in.a & INC_POSTFIX)
            PUSH(SQObjectPtr(old));
          else
            PUSH(SQObjectPtr(_integer(l)));
          NEXT;
        }
        // tmp2 keeps the old value for the postfix result and as the operand while ArithOp runs.
        // The local is then written through STK, not through l, which may no longer be valid if a
        // metamethod moved the stack.
        tmp2 = l;
        SLOW(ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1)));
        STK(in.b) = tmp;
        if (!(in.a & INC_NOPUSH))
          PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        NEXT;
      }
      case OP_INCO:
      L_OP_INCO : {
        SQObjectPtr& l = _outer(closure->_outervalues[(size_t)in.b])->Ref();
        if (l._type == OT_INTEGER) {  // a counter kept in a closure
          SQInteger old = _integer(l);
          _integer(l) = (SQInteger)((SQUnsignedInteger)old + ((in.a & INC_DEC) ? ~0ULL : 1ULL));
          PUSH(SQObjectPtr((in.a & INC_POSTFIX) ? old : _integer(l)));
          NEXT;
        }
        tmp2 = l;
        SLOW(ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1)));
        // The outer is resolved a second time because the variable may still live on the stack,
        // and ArithOp may have moved it since l was taken.
        _outer(closure->_outervalues[(size_t)in.b])->Ref() = tmp;
        PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        NEXT;
      }
      case OP_INCV:
      L_OP_INCV : {
        SAVE_PC();
        // Reads, computes and writes back by name, keeping the old value in tmp2. A postfix form
        // pushes that old value and a prefix form the new one: with x equal to 5, x++ yields 5 and
        // ++x yields 6.
        if (!GetVar(lits[in.b], tmp2))
          RaiseIdxError(lits[in.b]);
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        SetVar(lits[in.b], tmp);
        PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        NEXT;
      }
      case OP_INC:
      L_OP_INC : {
        SAVE_PC();
        // Object and key stay on the stack through both the read and the write, which keeps them
        // alive if either runs script. Afterwards the key is popped and the result replaces the
        // object.
        if (!Get(TOP(2), TOP(1), tmp2))
          RaiseIdxError(TOP(1));
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        if (!Set(TOP(2), TOP(1), tmp))
          RaiseIdxError(TOP(1));
        POP1();
        TOP(1) = (in.a & INC_POSTFIX) ? tmp2 : tmp;
        NEXT;
      }
      case OP_CMPSETV:
      L_OP_CMPSETV : {
        SAVE_PC();
        // `field op= value` in a method
        const SQObjectPtr& self = STK(0);
        if (self._type == OT_INSTANCE && _instance(self)->_class._type == OT_CLASS) {
          SQMemberCache& c = caches[in.c - 1];
          if (CachedMember(c, _instance(self), lits[in.b]) && (c.member & 3) == MEMBER_FIELD) {
            SQObjectPtr& field = _instance(self)->_values[(size_t)(c.member >> 2)];
            SQObjectPtr& rhs = TOP(1);
            // The operator codes up to AR_MUL are add, subtract and multiply, which cannot fail on
            // integers, so no error path is needed. The new value is also placed on the stack as
            // the result of the expression.
            if (field._type == OT_INTEGER && rhs._type == OT_INTEGER && in.a <= AR_MUL) {
              // integers run no metamethod: the field is updated in place
              SQUnsignedInteger u = (SQUnsignedInteger)_integer(field), w = (SQUnsignedInteger)_integer(rhs);
              _integer(field) = (SQInteger)(in.a == AR_ADD ? u + w : in.a == AR_SUB ? u - w : u * w);
              _integer(rhs) = _integer(field);
              NEXT;
            }
            tmp2 = field;
            ArithOp(in.a, tmp, tmp2, TOP(1));
            // the operator may have run a metamethod: look the field up again
            if (STK(0)._type == OT_INSTANCE)
              _instance(STK(0))->Set(lits[in.b], tmp);
            TOP(1) = std::move(tmp);
            NEXT;
          }
        }
        // The general route for names that are not fields of an instance: read the variable, apply
        // the operator, and store through SetVar. The right-hand side on the stack is replaced by
        // the new value.
        if (!GetVar(lits[in.b], tmp2))
          RaiseIdxError(lits[in.b]);
        ArithOp(in.a, tmp, tmp2, TOP(1));
        SetVar(lits[in.b], tmp);
        TOP(1) = std::move(tmp);
        NEXT;
      }
      case OP_CMPSET:
      L_OP_CMPSET : {
        SAVE_PC();
        // The stack holds object, key, value. The old element is read to tmp2 and combined with
        // the value, then the result is written back while object and key are still live. The
        // three slots finally become the one result.
        if (!Get(TOP(3), TOP(2), tmp2))
          RaiseIdxError(TOP(2));
        ArithOp(in.a, tmp, tmp2, TOP(1));
        if (!Set(TOP(3), TOP(2), tmp))
          RaiseIdxError(TOP(2));
        POP1();
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      }
      case OP_NEWTABLE:
      L_OP_NEWTABLE:
        SAVE_PC();
        PUSH(SQObjectPtr(SQTable::Create(ss(), 0)));
        NEXT;
      case OP_NEWARRAY:
      L_OP_NEWARRAY:
        SAVE_PC();
        PUSH(SQObjectPtr(SQArray::Create(ss(), 0)));
        NEXT;
      case OP_NEWSLOTT:
      L_OP_NEWSLOTT:
        SAVE_PC();
        // Fills an array or table literal while the container stays on the stack for the next
        // entry. With a = 1 the value is appended to the array below it; otherwise key and value
        // go into the table as a new slot of its own, without delegates or metamethods.
        if (in.a == 1) {
          SQArray* arr = _array(TOP(2));
          arr->Reserve(arr->_values.size() + 1);
          arr->_values.push_back(std::move(TOP(1)));
          _top--;
          NEXT;
        }
        // Null cannot be a key, and the table's own NewSlot is called directly here, so the test
        // is made before it.
        if (TOP(2)._type == OT_NULL)
          RaiseError("null cannot be used as index");
        _table(TOP(3))->NewSlot(TOP(2), TOP(1));
        POP1();
        POP1();
        NEXT;
      case OP_CLOSURE:
      L_OP_CLOSURE : {
        SAVE_PC();
        SQFunctionProto* fp = _funcproto(closure->proto()->_functions[(size_t)in.b]);
        // The defaults must still be on the stack while the closure is built, because NewClosure
        // reads them relative to _top. They are popped afterwards and the closure takes their
        // place.
        SQObjectPtr c = NewClosure(this, closure, fp, base, in.a);
        for (int i = 0; i < in.a; i++)
          POP1();
        PUSH(std::move(c));
        NEXT_SCOPED;
      }
      case OP_BINDENV:
      L_OP_BINDENV : {
        SAVE_PC();
        SQObjectPtr& env = TOP(2);
        if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
          RaiseError("cannot bind an environment of type %s", GetTypeName(env));
        // The environment is set on a clone, so other holders of the original closure keep their
        // own `this`. It is held weakly, which means that the binding does not keep the object
        // alive.
        SQClosure* c = _closure(TOP(1))->Clone();
        c->_env = MakeWeak(ss(), env);
        tmp = SQObjectPtr(c);
        POP1();
        TOP(1) = std::move(tmp);
        NEXT;
      }
      case OP_CLASS:
      L_OP_CLASS : {
        SAVE_PC();
        SQClass* basecls = nullptr;
        // The attributes are on top, with the base class below them when a is set. Both are popped
        // before the class is pushed, so attrs and the class itself hold what is still needed
        // afterwards.
        SQObjectPtr attrs = TOP(1);
        if (in.a) {
          SQObjectPtr& b = TOP(2);
          if (b._type != OT_CLASS)
            RaiseError("trying to inherit from a %s", GetTypeName(b));
          basecls = _class(b);
        }
        SQObjectPtr cls(new SQClass(ss(), basecls));
        _class(cls)->_attributes = attrs;
        POP1();
        if (in.a)
          POP1();
        PUSH(cls);
        // The base class is told of the new subclass once the class is complete enough to pass
        // along. The class is pushed again as an argument, separate from the copy below that is
        // the result of the instruction.
        if (basecls && basecls->_metamethods[MT_INHERITED]._type != OT_NULL) {
          Push(cls);
          Push(attrs);
          if (!CallMetaMethod(basecls->_metamethods[MT_INHERITED], 2, tmp))
            throw SQError{};
        }
        NEXT_SCOPED;
      }
      case OP_NEWMEMBER:
      L_OP_NEWMEMBER : {
        SAVE_PC();
        // class attrs key value
        NewSlotA(TOP(4), TOP(2), TOP(1), TOP(3), in.a != 0, false);
        POP1();
        POP1();
        POP1();
        NEXT;
      }
      case OP_FOREACH:
      L_OP_FOREACH : {
        SAVE_PC();
        SQInteger jump = 0;
        // Four consecutive slots starting at local a carry the loop: the container, the iteration
        // state, the key and the value. The container slot is read but not written back, while the
        // other three are updated on each step.
        SQInteger s = base + in.a;
        SQObjectPtr o1 = _stack[(size_t)s];
        SQObjectPtr o2 = _stack[(size_t)s + 1];
        SQObjectPtr o3, o4;
        SQInteger r = FOREACH_OP(o1, o2, o3, o4, jump);
        // Zero means that the iteration is over: control jumps to the exit, and the state, key and
        // value slots keep what they held.
        if (!r) {
          JUMP(in.b);
          NEXT_SCOPED;
        }
        _stack[(size_t)s + 1] = std::move(o2);
        _stack[(size_t)s + 2] = std::move(o3);
        _stack[(size_t)s + 3] = std::move(o4);
        NEXT_SCOPED;
      }
      case OP_TRAP:
      L_OP_TRAP:
        SAVE_PC();
        // A trap records the stack height to restore, the handler's position and the owning frame.
        // The position is stored as an index relative to the function's start: for a trap at
        // instruction 7, pc is at 8, and an offset of 12 gives handler 20.
        _etraps.push_back(SQExceptionTrap{_top, (pc - closure->proto()->_instructions.data()) + in.b,
                                          (SQInteger)_callsstack.size() - 1});
        NEXT;
      case OP_POPTRAP:
      L_OP_POPTRAP:
        SAVE_PC();
        _etraps.pop_back();
        NEXT;
      case OP_THROW:
      L_OP_THROW:
        SAVE_PC();
        // The value is moved off the stack into tmp before raising, so it survives the unwinding
        // of the slots. Nothing is dispatched after Raise, which must therefore not return here.
        tmp = std::move(TOP(1));
        _top--;
        Raise(tmp);
      case OP_YIELD:
      L_OP_YIELD : {
        SAVE_PC();
        SQObjectPtr val;
        if (in.a) {
          val = std::move(TOP(1));
          _top--;
        }
        if (!ci->_generator)
          RaiseError("internal error : yield outside a generator");
        // The generator saves its frame together with the index of the instruction after the
        // yield, which is where it continues. The yielded value was taken off the stack first, so
        // it is not saved as part of the frame.
        SuspendGenerator(*ci, pc - closure->proto()->_instructions.data());
        if (ci->_root) {
          outres = std::move(val);
          _callsstack.pop_back();
          return true;
        }
        // As with a return, the frame is popped and the value lands in the slot below it, where
        // the resuming code expects its result. The generator itself stays alive for the next
        // resume.
        _callsstack.pop_back();
        _stack[(size_t)(base - 1)] = std::move(val);
        LOAD_FRAME();
        NEXT_SCOPED;
      }
      case OP_RESUME:
      L_OP_RESUME : {
        SAVE_PC();
        SQObjectPtr& g = TOP(1);
        if (g._type != OT_GENERATOR)
          RaiseError("trying to resume a '%s',only genenerator can be resumed", GetTypeName(g));
        // Puts the saved frame back on the call stack. LOAD_FRAME then picks up its saved
        // position, so execution continues after the last yield, or at the start on the first
        // resume. The caller's own position was stored by SAVE_PC.
        PushGenerator(_generator(g));
        LOAD_FRAME();
        NEXT;
      }
      case OP_CLOSE:
      L_OP_CLOSE:
        SAVE_PC();
        // Ends the scope of block locals from slot in.b upward: closures that captured them get a
        // value of their own, so the slots can be reused, for example by the next turn of a loop.
        CloseOuters(base + in.b);
        NEXT;
        // --- fused instructions (see sqopcodes.h) ---------------------------------------------
        // Integer operands take the inline path; anything else goes through the generic
        // operator on copies of the operands (a metamethod may reallocate the stack).
#define FUSED_STORE(val)                                                                                               \
  do {                                                                                                                 \
    if (in.d >= 0)                                                                                                     \
      STK(in.d) = (val);                                                                                               \
    if (in.a)                                                                                                          \
      PUSH(SQObjectPtr(val));                                                                                          \
  } while (0)
// Arithmetic on two locals, or on a local and a constant held in c, without pushing the operands.
// The result goes to local d unless d is negative, and is also pushed when a is set. For constants
// yp is null, and RIGHT_IS_CONST is tested first so that it is never dereferenced. Results are
// computed before storing, so d may name an operand.
#define FUSED_LOCAL_ARITH(NAME, AROP, IEXPR, FEXPR, RIGHT_IS_CONST)                                                    \
  case OP_##NAME:                                                                                                      \
    L_OP_##NAME : {                                                                                                    \
      const SQObjectPtr& x = STK(in.b);                                                                                \
      SQObjectPtr* const yp = RIGHT_IS_CONST ? nullptr : &STK(in.c);                                                   \
      if (x._type == OT_INTEGER && (RIGHT_IS_CONST || yp->_type == OT_INTEGER)) {                                      \
        SQUnsignedInteger u = (SQUnsignedInteger)_integer(x);                                                          \
        SQUnsignedInteger v = RIGHT_IS_CONST ? (SQUnsignedInteger)(SQInteger)in.c : (SQUnsignedInteger)_integer(*yp);  \
        SQInteger r = (SQInteger)(IEXPR);                                                                              \
        FUSED_STORE(r);                                                                                                \
        NEXT;                                                                                                          \
      }                                                                                                                \
      if (!RIGHT_IS_CONST && x._type == OT_FLOAT && yp->_type == OT_FLOAT) {                                           \
        SQFloat u = _float(x), v = _float(*yp);                                                                        \
        SQFloat r = (FEXPR);                                                                                           \
        FUSED_STORE(r);                                                                                                \
        NEXT;                                                                                                          \
      }                                                                                                                \
      if (RIGHT_IS_CONST)                                                                                              \
        SLOW(ArithOp(AROP, tmp, SQObjectPtr(x), SQObjectPtr((SQInteger)in.c)));                                        \
      else                                                                                                             \
        SLOW(ArithOp(AROP, tmp, SQObjectPtr(x), SQObjectPtr(*yp)));                                                    \
      if (in.d >= 0)                                                                                                   \
        STK(in.d) = tmp;                                                                                               \
      if (in.a)                                                                                                        \
        PUSH(std::move(tmp));                                                                                          \
      else                                                                                                             \
        tmp.Null();                                                                                                    \
      NEXT;                                                                                                            \
    }
// The same with the left operand on top of the stack, which the result replaces, so the stack
// height does not change. Only a local or a constant on the right takes part.
#define FUSED_TOP_ARITH(NAME, AROP, IEXPR, FEXPR, RIGHT_IS_CONST)                                                      \
  case OP_##NAME:                                                                                                      \
    L_OP_##NAME : {                                                                                                    \
      SQObjectPtr& x = TOP(1);                                                                                         \
      SQObjectPtr* const yp = RIGHT_IS_CONST ? nullptr : &STK(in.c);                                                   \
      if (x._type == OT_INTEGER && (RIGHT_IS_CONST || yp->_type == OT_INTEGER)) {                                      \
        SQUnsignedInteger u = (SQUnsignedInteger)_integer(x);                                                          \
        SQUnsignedInteger v = RIGHT_IS_CONST ? (SQUnsignedInteger)(SQInteger)in.c : (SQUnsignedInteger)_integer(*yp);  \
        _integer(x) = (SQInteger)(IEXPR);                                                                              \
        NEXT;                                                                                                          \
      }                                                                                                                \
      if (!RIGHT_IS_CONST && x._type == OT_FLOAT && yp->_type == OT_FLOAT) {                                           \
        SQFloat u = _float(x), v = _float(*yp);                                                                        \
        _float(x) = (FEXPR);                                                                                           \
        NEXT;                                                                                                          \
      }                                                                                                                \
      if (RIGHT_IS_CONST)                                                                                              \
        SLOW(ArithOp(AROP, tmp, SQObjectPtr(x), SQObjectPtr((SQInteger)in.c)));                                        \
      else                                                                                                             \
        SLOW(ArithOp(AROP, tmp, SQObjectPtr(x), SQObjectPtr(*yp)));                                                    \
      TOP(1) = std::move(tmp);                                                                                         \
      NEXT;                                                                                                            \
    }
        // The integer expression works on unsigned values so that overflow wraps, and the second
        // expression on floats. With x = 7 in local 2, ADDLI with b = 2, c = -3 and d = 2 leaves 4
        // in that local: the constant is sign-extended before it becomes unsigned.
        FUSED_LOCAL_ARITH(ADDLL, AR_ADD, u + v, u + v, false)
        FUSED_LOCAL_ARITH(ADDLI, AR_ADD, u + v, u + v, true)
        FUSED_TOP_ARITH(ADDSL, AR_ADD, u + v, u + v, false)
        FUSED_TOP_ARITH(ADDSI, AR_ADD, u + v, u + v, true)
        FUSED_LOCAL_ARITH(SUBLL, AR_SUB, u - v, u - v, false)
        FUSED_LOCAL_ARITH(SUBLI, AR_SUB, u - v, u - v, true)
        FUSED_TOP_ARITH(SUBSL, AR_SUB, u - v, u - v, false)
        FUSED_TOP_ARITH(SUBSI, AR_SUB, u - v, u - v, true)
        FUSED_LOCAL_ARITH(MULLL, AR_MUL, u * v, u * v, false)
        FUSED_LOCAL_ARITH(MULLI, AR_MUL, u * v, u * v, true)
        FUSED_TOP_ARITH(MULSL, AR_MUL, u * v, u * v, false)
        FUSED_TOP_ARITH(MULSI, AR_MUL, u * v, u * v, true)
#undef FUSED_LOCAL_ARITH
#undef FUSED_TOP_ARITH
#undef FUSED_STORE
#define INT_CMP(op, x, y)                                                                                              \
  ((op) == CMP_LT ? (x) < (y) : (op) == CMP_LE ? (x) <= (y) : (op) == CMP_GT ? (x) > (y) : (x) >= (y))
      case OP_JCMP:
      // Compare and branch in one step, so no boolean is created. Field a holds the operator in
      // the bits of CMP_OPMASK and the wanted outcome in CMP_JUMPIFTRUE. Both operands are
      // consumed whether or not the jump is taken.
      L_OP_JCMP : {
        SQObjectPtr* b2 = _stack.data() + _top - 2;
        bool r;
        if (b2[0]._type == OT_INTEGER && b2[1]._type == OT_INTEGER) {
          r = INT_CMP(in.a & CMP_OPMASK, _integer(b2[0]), _integer(b2[1]));
          b2[0]._type = OT_NULL;  // integers hold no reference: just clear the slots
          b2[1]._type = OT_NULL;
          b2[0]._unVal.raw = 0;
          b2[1]._unVal.raw = 0;
          _top -= 2;
        } else {
          r = SLOW(CmpOp(in.a & CMP_OPMASK, b2[0], b2[1]));
          POP1();
          POP1();
        }
        // The jump is taken when the outcome matches the requested sense. For 3 < 5 the outcome is
        // true, so it jumps with CMP_JUMPIFTRUE set and falls through without it.
        if (r == ((in.a & CMP_JUMPIFTRUE) != 0))
          JUMP(in.b);
        NEXT;
      }
      case OP_JCMPLL:
      L_OP_JCMPLL : {
        // Field b is taken by the jump offset, so the two locals are named by c and d. They are
        // compared in place, and copies are made only for the general operator.
        const SQObjectPtr& x = STK(in.c);
        const SQObjectPtr& y = STK(in.d);
        bool r = x._type == OT_INTEGER && y._type == OT_INTEGER
                     ? INT_CMP(in.a & CMP_OPMASK, _integer(x), _integer(y))
                     : SLOW(CmpOp(in.a & CMP_OPMASK, SQObjectPtr(x), SQObjectPtr(y)));
        if (r == ((in.a & CMP_JUMPIFTRUE) != 0))
          JUMP(in.b);
        NEXT;
      }
      case OP_JCMPLI:
      L_OP_JCMPLI : {
        const SQObjectPtr& x = STK(in.c);
        // Here d is the constant itself and not a slot number, as in a loop test against a literal
        // limit.
        bool r = x._type == OT_INTEGER ? INT_CMP(in.a & CMP_OPMASK, _integer(x), (SQInteger)in.d)
                                       : SLOW(CmpOp(in.a & CMP_OPMASK, SQObjectPtr(x), SQObjectPtr((SQInteger)in.d)));
        if (r == ((in.a & CMP_JUMPIFTRUE) != 0))
          JUMP(in.b);
        NEXT;
      }
#undef INT_CMP
      case OP_JEQ:
      L_OP_JEQ : {
        // Works for values of different types too, since IsEqual decides. Both operands are popped
        // before the jump, and a says whether equality or inequality takes it.
        bool r = IsEqual(TOP(2), TOP(1));
        POP1();
        POP1();
        if (r == (in.a != 0))
          JUMP(in.b);
        NEXT;
      }
      // bitwise operators take integers only
#define FUSED_BITWISE(NAME, LEFT, RIGHT, RIGHT_IS_CONST, TO_TOP)                                                       \
  case OP_##NAME:                                                                                                      \
    L_OP_##NAME : {                                                                                                    \
      const SQObjectPtr& x = LEFT;                                                                                     \
      const SQObjectPtr* const yp = RIGHT_IS_CONST ? nullptr : &(RIGHT);                                               \
      if (x._type != OT_INTEGER || (!RIGHT_IS_CONST && yp->_type != OT_INTEGER)) [[unlikely]]                          \
        SLOW(RaiseBitwiseError(x._type, RIGHT_IS_CONST ? OT_INTEGER : yp->_type));                                     \
      SQInteger r = IntBitwise(in.a, _integer(x), RIGHT_IS_CONST ? (SQInteger)in.c : _integer(*yp));                   \
      if (TO_TOP) {                                                                                                    \
        _integer(TOP(1)) = r;                                                                                          \
      } else {                                                                                                         \
        SQObjectPtr* d = _stack.data() + _top++;                                                                       \
        d->_type = OT_INTEGER;                                                                                         \
        d->_unVal.nInteger = r;                                                                                        \
      }                                                                                                                \
      NEXT;                                                                                                            \
    }
        FUSED_BITWISE(BITWLL, STK(in.b), STK(in.c), false, false)
        FUSED_BITWISE(BITWLI, STK(in.b), STK(in.c), true, false)
        FUSED_BITWISE(BITWSL, TOP(1), STK(in.c), false, true)
        FUSED_BITWISE(BITWSI, TOP(1), STK(in.c), true, true)
#undef FUSED_BITWISE
      case OP_ARITHL:
      L_OP_ARITHL : {
        // Applies `local op= value`, with the value on top of the stack. The flag ARITHL_NOPUSH in
        // a says that the result is not used as an expression, and it is masked off to leave the
        // operator code.
        SQObjectPtr& l = STK(in.b);
        SQObjectPtr& r = TOP(1);
        int ar = in.a & ~ARITHL_NOPUSH;
        if (l._type == OT_INTEGER && r._type == OT_INTEGER && ar <= AR_MUL) {
          SQUnsignedInteger u = (SQUnsignedInteger)_integer(l), w = (SQUnsignedInteger)_integer(r);
          // With a local of 10 and 4 on the stack, AR_SUB leaves 6 in the local. The stack slot is
          // either dropped or overwritten with the same 6, depending on the flag.
          _integer(l) = (SQInteger)(ar == AR_ADD ? u + w : ar == AR_SUB ? u - w : u * w);
          if (in.a & ARITHL_NOPUSH) {
            r._type = OT_NULL;  // an integer holds no reference
            r._unVal.raw = 0;
            _top--;
          } else {
            _integer(r) = _integer(l);
          }
          NEXT;
        }
        SLOW(ArithOp(ar, tmp, SQObjectPtr(l), SQObjectPtr(r)));  // copies: a metamethod may move the stack
        // The local is addressed through STK again because l may refer to the old stack after
        // ArithOp. When the result is not wanted, tmp is emptied so that it does not keep the
        // object alive.
        STK(in.b) = tmp;
        if (in.a & ARITHL_NOPUSH) {
          POP1();
          tmp.Null();
        } else {
          TOP(1) = std::move(tmp);
        }
        NEXT;
      }
      default: SLOW(RaiseError("invalid opcode"));
    }
  }
#undef in
#undef NEXT
#undef SAVE_PC
#undef SLOW
#undef NEXT_SCOPED
#undef SET_HOOK
}
