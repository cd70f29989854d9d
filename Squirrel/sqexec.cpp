// The bytecode interpreter loop.
#include "sqopcodes.h"
#include "sqvm.h"

#include <cmath>

#define STK(i) _stack[(size_t)(base + (i))]
#define TOP(n) _stack[(size_t)(_top - (n))]
#define PUSH(v) (_stack[(size_t)_top++] = (v))
#define POP1() (_stack[(size_t)--_top].Null())

static SQClosure* NewClosure(SQVM* v, SQClosure* parent, SQFunctionProto* fp, SQInteger base, SQInteger ndefaults) {
  SQClosure* c = new SQClosure(v->ss());
  c->_function = SQObjectPtr(fp);
  c->_root = parent->_root;
  c->_outervalues.reserve(fp->_outervalues.size());
  for (auto& ov : fp->_outervalues) {
    if (ov.type == otLOCAL) c->_outervalues.push_back(SQObjectPtr(v->FindOuter(base + ov.src)));
    else c->_outervalues.push_back(parent->_outervalues[(size_t)ov.src]);
  }
  for (SQInteger i = ndefaults; i > 0; i--) c->_defaultparams.push_back(v->_stack[(size_t)(v->_top - i)]);
  return c;
}

bool SQVM::Run(SQInteger entryci, SQObjectPtr& outres) {
  (void)entryci;
  CallInfo* ci;
  SQClosure* closure;
  const SQInstruction* code;
  const SQObjectPtr* lits;
  SQInteger base, ip;
  SQObjectPtr tmp, tmp2;

#define LOAD_FRAME()                                   \
  do {                                                 \
    ci = &_callsstack.back();                          \
    closure = _closure(ci->_closure);                  \
    code = closure->proto()->_instructions.data();     \
    lits = closure->proto()->_literals.data();         \
    base = ci->_base;                                  \
    ip = ci->_ip;                                      \
  } while (0)

  LOAD_FRAME();
  for (;;) {
    const SQInstruction& in = code[ip];
    ci->_ip = ++ip;
    switch (in.op) {
      case OP_LOADNULL: _stack[(size_t)_top++].Null(); continue;
      case OP_LOADBOOL: PUSH(SQObjectPtr(in.a != 0)); continue;
      case OP_LOADINT: PUSH(SQObjectPtr((SQInteger)in.b)); continue;
      case OP_LOADK: PUSH(lits[in.b]); continue;
      case OP_LOADROOT: {
        const SQObjectPtr& r = closure->_root;
        if (r._type == OT_WEAKREF && _weakref(r)->_obj._type != OT_NULL) PUSH(SQObjectPtr(_weakref(r)->_obj));
        else PUSH(_roottable);
        continue;
      }
      case OP_GETBASE:
        if (closure->_base._type == OT_CLASS) PUSH(_class(closure->_base)->_base);
        else _stack[(size_t)_top++].Null();
        continue;
      case OP_GETLOCAL: PUSH(STK(in.b)); continue;
      case OP_SETLOCAL: STK(in.b) = TOP(1); continue;
      case OP_SETLOCALP: STK(in.b) = std::move(TOP(1)); _top--; continue;
      case OP_GETOUTER: PUSH(_outer(closure->_outervalues[(size_t)in.b])->Ref()); continue;
      case OP_SETOUTER: _outer(closure->_outervalues[(size_t)in.b])->Ref() = TOP(1); continue;
      case OP_POP: POP1(); continue;
      case OP_POPN:
        for (int i = 0; i < in.b; i++) POP1();
        continue;
      case OP_DUP: tmp = TOP(1); PUSH(tmp); continue;
      case OP_DUP2: tmp = TOP(2); tmp2 = TOP(1); PUSH(tmp); PUSH(tmp2); continue;
      case OP_GETVAR:
        if (!GetVar(lits[in.b], tmp)) RaiseIdxError(lits[in.b]);
        PUSH(std::move(tmp));
        continue;
      case OP_SETVAR: tmp = TOP(1); SetVar(lits[in.b], tmp); continue;
      case OP_GET:
        if (TOP(2)._type == OT_ARRAY && TOP(1)._type == OT_INTEGER) {
          if (!_array(TOP(2))->Get(_integer(TOP(1)), tmp)) RaiseIdxError(TOP(1));
        } else if (!Get(TOP(2), TOP(1), tmp)) {
          RaiseIdxError(TOP(1));
        }
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      case OP_GETK:
        if (!Get(TOP(1), lits[in.b], tmp)) RaiseIdxError(lits[in.b]);
        TOP(1) = std::move(tmp);
        continue;
      case OP_SET:
        if (TOP(3)._type == OT_ARRAY && TOP(2)._type == OT_INTEGER) {
          if (!_array(TOP(3))->Set(_integer(TOP(2)), TOP(1))) RaiseIdxError(TOP(2));
        } else if (!Set(TOP(3), TOP(2), TOP(1))) {
          RaiseIdxError(TOP(2));
        }
        TOP(3) = std::move(TOP(1));
        _top--;
        POP1();
        continue;
      case OP_NEWSLOT:
        NewSlot(TOP(3), TOP(2), TOP(1), false);
        TOP(3) = std::move(TOP(1));
        _top--;
        POP1();
        continue;
      case OP_DELETE:
        DeleteSlot(TOP(2), TOP(1), tmp);
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      case OP_PREPCALL:
        if (!Get(TOP(2), TOP(1), tmp)) RaiseIdxError(TOP(1));
        TOP(1) = std::move(TOP(2));
        TOP(2) = std::move(tmp);
        continue;
      case OP_PREPCALLK:
        if (!Get(TOP(1), lits[in.b], tmp)) RaiseIdxError(lits[in.b]);
        _stack[(size_t)_top] = std::move(TOP(1));
        TOP(1) = std::move(tmp);
        _top++;
        continue;
      case OP_TAILCALL:
      case OP_CALL: {
        SQInteger argc = in.a;
        SQInteger cbase = _top - argc;
      again:
        SQObjectPtr& callee = _stack[(size_t)(cbase - 1)];
        switch (callee._type) {
          case OT_CLOSURE: {
            SQClosure* cl = _closure(callee);
            if (cl->proto()->_bgenerator) {
              BuildParams(cl, cbase, argc);
              SQObjectPtr g(MakeGeneratorFor(cl, cbase));
              _stack[(size_t)(cbase - 1)] = std::move(g);
              _top = cbase;
              continue;
            }
            if (in.op == OP_TAILCALL && !ci->_generator && !ci->_ctor) {
              // reuse the current frame
              SQObjectPtr keep(cl);
              SQInteger tci = (SQInteger)_callsstack.size() - 1;
              while (!_etraps.empty() && _etraps.back()._ci >= tci) _etraps.pop_back();
              CloseOuters(base);
              for (SQInteger i = 0; i < argc; i++) STK(i) = std::move(_stack[(size_t)(cbase + i)]);
              for (SQInteger i = base + argc; i < _top; i++) _stack[(size_t)i].Null();
              _top = base + argc;
              BuildParams(cl, base, argc);
              ci->_closure = keep;
              ci->_ip = 0;
              LOAD_FRAME();
              continue;
            }
            StartCall(cl, cbase, argc, false);
            LOAD_FRAME();
            continue;
          }
          case OT_NATIVECLOSURE: {
            bool susp = false, tail = false;
            SQObjectPtr keep = callee;
            if (!CallNative(_nativeclosure(keep), argc, cbase, tmp, susp, tail)) throw SQError{};
            _stack[(size_t)(cbase - 1)] = std::move(tmp);
            _top = cbase;
            if (susp) {
              _suspended = true;
              _suspended_target = cbase - 1;
              outres = _stack[(size_t)(cbase - 1)];
              return false;
            }
            continue;
          }
          case OT_CLASS: {
            SQObjectPtr cls = callee;
            SQObjectPtr inst(_class(cls)->CreateInstance());
            _stack[(size_t)cbase] = inst;
            SQObjectPtr ctor;
            if (!_class(cls)->GetConstructor(ctor)) {
              _stack[(size_t)(cbase - 1)] = inst;
              for (SQInteger i = cbase; i < _top; i++) _stack[(size_t)i].Null();
              _top = cbase;
              continue;
            }
            if (ctor._type == OT_CLOSURE && !_closure(ctor)->proto()->_bgenerator) {
              _stack[(size_t)(cbase - 1)] = ctor;
              StartCall(_closure(ctor), cbase, argc, false);
              _callsstack.back()._ctor = true;
              LOAD_FRAME();
              continue;
            }
            if (!Call(ctor, argc, cbase, tmp, false)) throw SQError{};
            _stack[(size_t)(cbase - 1)] = inst;
            for (SQInteger i = cbase; i < _top; i++) _stack[(size_t)i].Null();
            _top = cbase;
            continue;
          }
          case OT_TABLE: case OT_INSTANCE: case OT_USERDATA: {
            SQObjectPtr mm;
            bool has = callee._type == OT_INSTANCE ? _instance(callee)->GetMetaMethod(MT_CALL, mm)
                                                   : static_cast<SQDelegable*>(_refcounted(callee))->GetMetaMethod(this, MT_CALL, mm);
            if (!has) RaiseError("attempt to call '%s'", GetTypeName(callee));
            EnsureStack(1);
            for (SQInteger i = _top; i > cbase; i--) _stack[(size_t)i] = std::move(_stack[(size_t)i - 1]);
            _top++;
            _stack[(size_t)cbase] = std::move(_stack[(size_t)(cbase - 1)]);
            _stack[(size_t)(cbase - 1)] = mm;
            argc++;
            goto again;
          }
          default: RaiseError("attempt to call '%s'", GetTypeName(callee));
        }
      }
      case OP_RETURN: {
        SQObjectPtr val;
        if (in.a) {
          val = std::move(TOP(1));
          _top--;
        }
        if (ci->_ctor) val = STK(0);
        SQInteger cidx = (SQInteger)_callsstack.size() - 1;
        while (!_etraps.empty() && _etraps.back()._ci >= cidx) _etraps.pop_back();
        CloseOuters(base);
        if (ci->_generator) ci->_generator->Kill();
        for (SQInteger i = base; i < _top; i++) _stack[(size_t)i].Null();
        _top = base;
        if (ci->_root) {
          outres = std::move(val);
          _callsstack.pop_back();
          return true;
        }
        _callsstack.pop_back();
        _stack[(size_t)(base - 1)] = std::move(val);
        LOAD_FRAME();
        continue;
      }
      case OP_ADD: {
        SQObjectPtr& a = TOP(2);
        SQObjectPtr& b = TOP(1);
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
          _integer(a) = (SQInteger)((SQUnsignedInteger)_integer(a) + (SQUnsignedInteger)_integer(b));
          _top--;
          continue;
        }
        if (a._type == OT_FLOAT && b._type == OT_FLOAT) {
          _float(a) = _float(a) + _float(b);
          _top--;
          continue;
        }
        ArithOp(AR_ADD, tmp, a, b);
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      }
      case OP_SUB: {
        SQObjectPtr& a = TOP(2);
        SQObjectPtr& b = TOP(1);
        if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
          _integer(a) = (SQInteger)((SQUnsignedInteger)_integer(a) - (SQUnsignedInteger)_integer(b));
          _top--;
          continue;
        }
        ArithOp(AR_SUB, tmp, a, b);
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      }
      case OP_MUL:
        if (TOP(2)._type == OT_INTEGER && TOP(1)._type == OT_INTEGER) {
          _integer(TOP(2)) = (SQInteger)((SQUnsignedInteger)_integer(TOP(2)) * (SQUnsignedInteger)_integer(TOP(1)));
          _top--;
          continue;
        }
        ArithOp(AR_MUL, tmp, TOP(2), TOP(1));
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      case OP_DIV: ArithOp(AR_DIV, tmp, TOP(2), TOP(1)); POP1(); TOP(1) = std::move(tmp); continue;
      case OP_MOD: ArithOp(AR_MOD, tmp, TOP(2), TOP(1)); POP1(); TOP(1) = std::move(tmp); continue;
      case OP_BITW: BitwiseOp(in.a, tmp, TOP(2), TOP(1)); POP1(); TOP(1) = std::move(tmp); continue;
      case OP_EQ: {
        bool r = IsEqual(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        continue;
      }
      case OP_NE: {
        bool r = !IsEqual(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        continue;
      }
      case OP_CMP: {
        if (in.a == CMP_3W) {
          SQInteger r = ObjCmp(TOP(2), TOP(1));
          if (TOP(2)._type != OT_STRING || TOP(1)._type != OT_STRING) {
            if (TOP(2)._type == OT_INSTANCE || TOP(2)._type == OT_TABLE || TOP(2)._type == OT_USERDATA) {
            } else {
              r = r < 0 ? -1 : (r > 0 ? 1 : 0);
            }
          }
          POP1();
          TOP(1) = SQObjectPtr(r);
        } else {
          bool r = CmpOp(in.a, TOP(2), TOP(1));
          POP1();
          TOP(1) = SQObjectPtr(r);
        }
        continue;
      }
      case OP_IN: {
        bool r;
        SQObjectPtr& k = TOP(2);
        SQObjectPtr& o = TOP(1);
        switch (o._type) {
          case OT_TABLE: r = _table(o)->FindIndex(k) >= 0; break;
          case OT_CLASS: r = _class(o)->_members->FindIndex(k) >= 0; break;
          case OT_INSTANCE: r = _instance(o)->cls()->_members->FindIndex(k) >= 0; break;
          case OT_ARRAY: r = (k._type & SQOBJECT_NUMERIC) && tointeger(k) >= 0 && tointeger(k) < _array(o)->Size(); break;
          case OT_STRING: r = (k._type & SQOBJECT_NUMERIC) && tointeger(k) >= 0 && tointeger(k) < _string(o)->_len; break;
          default: r = false; break;
        }
        POP1();
        TOP(1) = SQObjectPtr(r);
        continue;
      }
      case OP_INSTANCEOF: {
        bool r = InstanceOf(TOP(2), TOP(1));
        POP1();
        TOP(1) = SQObjectPtr(r);
        continue;
      }
      case OP_TYPEOF: TypeOf(TOP(1), tmp); TOP(1) = std::move(tmp); continue;
      case OP_CLONE: Clone(TOP(1), tmp); TOP(1) = std::move(tmp); continue;
      case OP_NEG: NegOp(tmp, TOP(1)); TOP(1) = std::move(tmp); continue;
      case OP_NOT: TOP(1) = SQObjectPtr(IsFalse(TOP(1))); continue;
      case OP_BNOT:
        if (TOP(1)._type != OT_INTEGER) RaiseError("attempt to perform a bitwise op on a %s", GetTypeName(TOP(1)));
        _integer(TOP(1)) = ~_integer(TOP(1));
        continue;
      case OP_JMP: ip += in.b; continue;
      case OP_JZ: {
        bool f = IsFalse(TOP(1));
        POP1();
        if (f) ip += in.b;
        continue;
      }
      case OP_JNZ: {
        bool f = IsFalse(TOP(1));
        POP1();
        if (!f) ip += in.b;
        continue;
      }
      case OP_AND:
        if (IsFalse(TOP(1))) ip += in.b;
        else POP1();
        continue;
      case OP_OR:
        if (!IsFalse(TOP(1))) ip += in.b;
        else POP1();
        continue;
      case OP_INCL: {
        SQObjectPtr& l = STK(in.b);
        if (l._type == OT_INTEGER) {
          SQInteger old = _integer(l);
          _integer(l) = (SQInteger)((SQUnsignedInteger)old + ((in.a & INC_DEC) ? ~0ULL : 1ULL));
          if (in.a & INC_POSTFIX) PUSH(SQObjectPtr(old));
          else PUSH(SQObjectPtr(_integer(l)));
          continue;
        }
        tmp2 = l;
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        STK(in.b) = tmp;
        PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        continue;
      }
      case OP_INCO: {
        SQObjectPtr& l = _outer(closure->_outervalues[(size_t)in.b])->Ref();
        tmp2 = l;
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        _outer(closure->_outervalues[(size_t)in.b])->Ref() = tmp;
        PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        continue;
      }
      case OP_INCV: {
        if (!GetVar(lits[in.b], tmp2)) RaiseIdxError(lits[in.b]);
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        SetVar(lits[in.b], tmp);
        PUSH((in.a & INC_POSTFIX) ? tmp2 : tmp);
        continue;
      }
      case OP_INC: {
        if (!Get(TOP(2), TOP(1), tmp2)) RaiseIdxError(TOP(1));
        ArithOp((in.a & INC_DEC) ? AR_SUB : AR_ADD, tmp, tmp2, SQObjectPtr((SQInteger)1));
        if (!Set(TOP(2), TOP(1), tmp)) RaiseIdxError(TOP(1));
        POP1();
        TOP(1) = (in.a & INC_POSTFIX) ? tmp2 : tmp;
        continue;
      }
      case OP_CMPSETV: {
        if (!GetVar(lits[in.b], tmp2)) RaiseIdxError(lits[in.b]);
        ArithOp(in.a, tmp, tmp2, TOP(1));
        SetVar(lits[in.b], tmp);
        TOP(1) = std::move(tmp);
        continue;
      }
      case OP_CMPSET: {
        if (!Get(TOP(3), TOP(2), tmp2)) RaiseIdxError(TOP(2));
        ArithOp(in.a, tmp, tmp2, TOP(1));
        if (!Set(TOP(3), TOP(2), tmp)) RaiseIdxError(TOP(2));
        POP1();
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      }
      case OP_NEWTABLE: PUSH(SQObjectPtr(SQTable::Create(ss(), 0))); continue;
      case OP_NEWARRAY: PUSH(SQObjectPtr(SQArray::Create(ss(), 0))); continue;
      case OP_NEWSLOTT:
        if (in.a == 1) {
          _array(TOP(2))->_values.push_back(std::move(TOP(1)));
          _top--;
          continue;
        }
        if (TOP(2)._type == OT_NULL) RaiseError("null cannot be used as index");
        _table(TOP(3))->NewSlot(TOP(2), TOP(1));
        POP1();
        POP1();
        continue;
      case OP_CLOSURE: {
        SQFunctionProto* fp = _funcproto(closure->proto()->_functions[(size_t)in.b]);
        SQObjectPtr c(NewClosure(this, closure, fp, base, in.a));
        for (int i = 0; i < in.a; i++) POP1();
        PUSH(std::move(c));
        continue;
      }
      case OP_BINDENV: {
        SQObjectPtr& env = TOP(2);
        if (env._type != OT_TABLE && env._type != OT_CLASS && env._type != OT_INSTANCE)
          RaiseError("cannot bind an environment of type %s", GetTypeName(env));
        SQClosure* c = _closure(TOP(1))->Clone();
        c->_env = MakeWeak(ss(), env);
        tmp = SQObjectPtr(c);
        POP1();
        TOP(1) = std::move(tmp);
        continue;
      }
      case OP_CLASS: {
        SQClass* basecls = nullptr;
        SQObjectPtr attrs = TOP(1);
        if (in.a) {
          SQObjectPtr& b = TOP(2);
          if (b._type != OT_CLASS) RaiseError("trying to inherit from a %s", GetTypeName(b));
          basecls = _class(b);
        }
        SQObjectPtr cls(new SQClass(ss(), basecls));
        _class(cls)->_attributes = attrs;
        POP1();
        if (in.a) POP1();
        PUSH(cls);
        if (basecls && basecls->_metamethods[MT_INHERITED]._type != OT_NULL) {
          Push(cls);
          Push(attrs);
          if (!CallMetaMethod(basecls->_metamethods[MT_INHERITED], 2, tmp)) throw SQError{};
        }
        continue;
      }
      case OP_NEWMEMBER: {
        // class attrs key value
        NewSlotA(TOP(4), TOP(2), TOP(1), TOP(3), in.a != 0, false);
        POP1();
        POP1();
        POP1();
        continue;
      }
      case OP_FOREACH: {
        SQInteger jump = 0;
        SQInteger s = base + in.a;
        SQObjectPtr o1 = _stack[(size_t)s];
        SQObjectPtr o2 = _stack[(size_t)s + 1];
        SQObjectPtr o3, o4;
        SQInteger r = FOREACH_OP(o1, o2, o3, o4, jump);
        if (!r) {
          ip += in.b;
          continue;
        }
        _stack[(size_t)s + 1] = std::move(o2);
        _stack[(size_t)s + 2] = std::move(o3);
        _stack[(size_t)s + 3] = std::move(o4);
        continue;
      }
      case OP_TRAP:
        _etraps.push_back(SQExceptionTrap{_top, ip + in.b, (SQInteger)_callsstack.size() - 1});
        continue;
      case OP_POPTRAP: _etraps.pop_back(); continue;
      case OP_THROW:
        tmp = std::move(TOP(1));
        _top--;
        Raise(tmp);
      case OP_YIELD: {
        SQObjectPtr val;
        if (in.a) {
          val = std::move(TOP(1));
          _top--;
        }
        if (!ci->_generator) RaiseError("internal error : yield outside a generator");
        SuspendGenerator(*ci, ip);
        if (ci->_root) {
          outres = std::move(val);
          _callsstack.pop_back();
          return true;
        }
        _callsstack.pop_back();
        _stack[(size_t)(base - 1)] = std::move(val);
        LOAD_FRAME();
        continue;
      }
      case OP_RESUME: {
        SQObjectPtr& g = TOP(1);
        if (g._type != OT_GENERATOR)
          RaiseError("trying to resume a '%s',only genenerator can be resumed", GetTypeName(g));
        PushGenerator(_generator(g));
        LOAD_FRAME();
        continue;
      }
      case OP_CLOSE: CloseOuters(base + in.b); continue;
      default: RaiseError("invalid opcode");
    }
  }
}
