// The Squirrel virtual machine (one per thread) and its interpreter loop.
#pragma once

#include "sqobject.h"
#include "sqopcodes.h"

#include <memory>
#include <initializer_list>
#include <string>

#define MIN_STACK_OVERHEAD 15
#define MAX_NATIVE_CALLS 100

// Internal error: the thrown value is in SQVM::_lasterror.
struct SQError {};

struct CallInfo {
  SQObjectPtr _closure;
  // the next instruction of a script frame (null: its first); kept as a pointer so the
  // interpreter loop needs no second register for the code base
  const SQInstruction* _pc = nullptr;
  SQInteger _base = 0;  // absolute stack index of `this`
  SQGenerator* _generator = nullptr;
  bool _root = false;  // returning from this frame leaves the interpreter loop
  bool _ctor = false;  // constructor frame: the call yields `this`
  bool _native = false;
  // `_closure` holds no reference of its own: the callee's stack slot below `_base` keeps
  // the closure alive for the frame's whole life (the common script-to-script call)
  bool _borrowed = false;
  SQInteger Ip() const { return _pc ? _pc - Code() : 0; }
  void SetIp(SQInteger ip) { _pc = Code() + ip; }
  const SQInstruction* Code() const { return _funcproto(_closure(_closure)->_function)->_instructions.data(); }
  void DropClosure() {
    if (_borrowed) {
      _closure._type = OT_NULL;
      _closure._unVal.raw = 0;
      _borrowed = false;
    } else {
      _closure.Null();
    }
  }
};

// Call frames: a stack with stable element addresses (frames are referenced while deeper
// calls push more) that keeps its storage when frames are popped.
class CallStack {
public:
  static constexpr size_t kChunk = 256;
  CallInfo& emplace_back() {
    if (_size == _capacity) [[unlikely]]
      AddChunk();
    // the next frame sits beside the last one unless it opens a chunk
    _last = _size % kChunk ? _last + 1 : &(*this)[_size];
    _size++;
    return *_last;
  }
  void pop_back() {
    CallInfo& ci = *_last;  // reset in place: pushes rely on popped frames being blank
    ci.DropClosure();
    ci._pc = nullptr;
    ci._base = 0;
    ci._generator = nullptr;
    ci._root = ci._ctor = ci._native = false;
    --_size;
    _last = _size % kChunk ? _last - 1 : (_size ? &(*this)[_size - 1] : nullptr);
  }
  CallInfo& back() { return *_last; }
  CallInfo& front() { return (*this)[0]; }
  CallInfo& operator[](size_t i) { return _chunks[i / kChunk][i % kChunk]; }
  size_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  void clear() {
    while (_size)
      pop_back();
  }
  template <class F>
  void ForEach(F f) {
    for (size_t i = 0; i < _size; i++)
      f((*this)[i]);
  }

private:
  void AddChunk() {
    _chunks.push_back(std::make_unique<CallInfo[]>(kChunk));
    _capacity += kChunk;
  }
  std::vector<std::unique_ptr<CallInfo[]>> _chunks;
  size_t _size = 0;
  size_t _capacity = 0;
  CallInfo* _last = nullptr;  // the top frame, kept so the interpreter never indexes chunks
};

enum ExecutionType { ET_CALL, ET_RESUME_GENERATOR, ET_RESUME_VM, ET_RESUME_THROW_VM };

struct SQVM : public SQCollectable {
  explicit SQVM(SQSharedState* ss);
  ~SQVM() override;
  void Release() override;
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_THREAD; }
  bool Init(SQVM* friendvm, SQInteger stacksize);

  // stack
  std::vector<SQObjectPtr> _stack;
  SQInteger _top = 0;
  SQInteger _stackbase = 0;
  CallStack _callsstack;
  std::vector<SQExceptionTrap> _etraps;
  std::vector<SQOuter*> _openouters;  // sorted by stack index
  SQObjectPtr _roottable;
  SQObjectPtr _lasterror;
  SQObjectPtr _debughook;
  SQInteger _nestedcalls = 0;  // nested interpreter loops on this VM
  SQInteger _nnativecalls = 0;
  bool _suspended = false;
  SQInteger _suspended_target = -1;
  SQUserPointer _foreignptr = nullptr;
  SQRELEASEHOOK _releasehook = nullptr;
  bool _insidehandler = false;
  bool _insidehook = false;
  bool DebugHookActive() const {  // checked on every entry into the interpreter and after natives
    const SQSharedState* s = _sharedstate;
    return s->_debughook_native || s->_debughook_closure._type == OT_CLOSURE ||
           s->_debughook_closure._type == OT_NATIVECLOSURE;
  }
  void CallDebugHook(SQInteger type, SQInteger line);
  bool _closed = false;

  SQSharedState* ss() const { return _sharedstate; }
  void GrowStack(SQInteger needed);
  void EnsureStack(SQInteger n) {
    if (_top + n > (SQInteger)_stack.size())
      GrowStack(_top + n);
  }
  void Push(const SQObject& o) {
    if (_top + 1 > (SQInteger)_stack.size()) {
      SQObjectPtr copy(o);  // `o` may live in the stack being reallocated
      GrowStack(_top + 1);
      _stack[(size_t)_top++] = std::move(copy);
      return;
    }
    _stack[(size_t)_top++] = o;
  }
  // Pushes several values; the arguments are copied before the stack can move.
  void PushMany(std::initializer_list<SQObjectPtr> objs) {
    EnsureStack((SQInteger)objs.size());
    for (const SQObjectPtr& o : objs)
      _stack[(size_t)_top++] = o;
  }
  void PushNull() {
    EnsureStack(1);
    _stack[(size_t)_top++].Null();
  }
  void Pop() { _stack[(size_t)--_top].Null(); }
  void Pop(SQInteger n) {
    for (SQInteger i = 0; i < n; i++)
      Pop();
  }
  void Remove(SQInteger n);
  SQObjectPtr& Top() { return _stack[(size_t)_top - 1]; }
  SQObjectPtr& PopGet() { return _stack[(size_t)--_top]; }
  SQObjectPtr& GetUp(SQInteger n) { return _stack[(size_t)(_top + n)]; }
  SQObjectPtr& GetAt(SQInteger n) { return _stack[(size_t)n]; }
  SQObjectPtr& StackAt(SQInteger idx);  // API index

  // errors (all of these throw SQError)
  [[noreturn]] void Raise(const SQObject& err);
  [[noreturn]] void RaiseError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void RaiseIdxError(const SQObject& key);
  [[noreturn]] void RaiseCompareError(const SQObject& a, const SQObject& b);
  [[noreturn]] void RaiseBitwiseError(SQObjectType a, SQObjectType b);
  [[noreturn]] void RaiseInterrupt();
  // One relaxed load: cheap enough for every call and backward jump.
  void CheckInterrupt() {
    if (_sharedstate->_interrupt.load(std::memory_order_relaxed)) [[unlikely]]
      RaiseInterrupt();
  }
  [[noreturn]] void RaiseParamTypeError(SQInteger nparam, SQInteger typemask, SQInteger type);
  std::string PrintObjVal(const SQObject& o);

  // object access
  bool Get(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, bool raw = false);
  bool InvokeDefaultDelegate(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);
  int FallBackGet(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest);  // 0 found, 1 not found
  bool Set(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool raw = false);
  int FallBackSet(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val);
  void NewSlot(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
  void DeleteSlot(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& res);
  void NewSlotA(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, const SQObjectPtr& attrs,
                bool bstatic, bool raw);
  void Clone(const SQObjectPtr& self, SQObjectPtr& target);
  bool GetVar(const SQObjectPtr& key, SQObjectPtr& dest);  // identifier lookup: this, then root
  bool RootGet(const CallInfo& ci, const SQObjectPtr& key, SQObjectPtr& dest);
  void SetVar(const SQObjectPtr& key, const SQObjectPtr& val);
  SQInteger FOREACH_OP(SQObjectPtr& o1, SQObjectPtr& o2, SQObjectPtr& o3, SQObjectPtr& o4, SQInteger& jump);

  // operators
  void ArithOp(int op, SQObjectPtr& dest, const SQObjectPtr& a, const SQObjectPtr& b);
  void BitwiseOp(int op, SQObjectPtr& dest, const SQObjectPtr& a, const SQObjectPtr& b);
  void NegOp(SQObjectPtr& dest, const SQObjectPtr& o);
  SQInteger ObjCmp(const SQObjectPtr& a, const SQObjectPtr& b);  // throws on incomparable values
  bool CmpOp(int op, const SQObjectPtr& a, const SQObjectPtr& b);
  static bool IsEqual(const SQObject& a, const SQObject& b);
  void ToString(const SQObjectPtr& o, SQObjectPtr& res);
  void StringCat(const SQObjectPtr& a, const SQObjectPtr& b, SQObjectPtr& dest);
  void TypeOf(const SQObjectPtr& o, SQObjectPtr& dest);
  bool InstanceOf(const SQObjectPtr& inst, const SQObjectPtr& cls);

  // calls
  bool Call(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres, bool raiseerror);
  void CallThrow(const SQObjectPtr& closure, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres);
  bool CallMetaMethod(const SQObjectPtr& closure, SQInteger nparams, SQObjectPtr& outres);  // args on top; pops them
  bool Execute(const SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres, bool raiseerror,
               ExecutionType et = ET_CALL);
  bool CallNative(SQNativeClosure* nclosure, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval, bool& suspend);
  void StartCall(SQClosure* closure, SQInteger base, SQInteger nargs, bool root);
  void CheckNativeDepth();
  void CallErrorHandler(const SQObjectPtr& error);
  bool Run(SQInteger entryci, SQObjectPtr& outres);  // true: returned, false: suspended
  bool Resume(SQGenerator* gen, SQObjectPtr& dest);
  SQGenerator* MakeGeneratorFor(SQClosure* cl, SQInteger base);
  void SuspendGenerator(CallInfo& ci, SQInteger nextip);
  void PushGenerator(SQGenerator* g);  // nested: runs the generator to its next yield
  bool Yield(SQGenerator* gen, SQInteger target);
  void CloseOuters(SQInteger stackidx);
  SQOuter* FindOuter(SQInteger stackidx);
  void RemoveOuter(SQOuter* o);
  void LeaveFrame();
  SQInteger CallDepth() const { return (SQInteger)_callsstack.size(); }
  bool BuildParams(SQClosure* closure, SQInteger base, SQInteger& nargs);
};

// Bitwise operator `op` (BW_AND..BW_USHR) on integers; shift counts wrap at 64.
inline SQInteger IntBitwise(int op, SQInteger x, SQInteger y) {
  switch (op) {
    case BW_AND: return x & y;
    case BW_OR: return x | y;
    case BW_XOR: return x ^ y;
    case BW_SHL: return (SQInteger)((SQUnsignedInteger)x << (y & 63));
    case BW_SHR: return x >> (y & 63);
    default: return (SQInteger)((SQUnsignedInteger)x >> (y & 63));
  }
}

// Scope guard for the decrement half of a counter. The constructor does not increment, so the
// caller raises the counter first: 3 becomes 4 before the guard exists and returns to 3 when it
// goes out of scope. The counter must outlive the guard.
struct AutoDec {
  SQInteger* _n;
  explicit AutoDec(SQInteger* n) : _n(n) {}
  // Also runs while an SQError unwinds the scope, so the counter is restored on the error path as
  // well as on a normal return.
  ~AutoDec() { --(*_n); }
};

// Returns a reference into the VM's storage, not a copy, so assigning through it changes the
// stored value.
inline SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) { return v->StackAt(idx); }
SQObjectPtr MakeWeak(SQSharedState* ss, const SQObject& o);
SQNativeClosure* NewNativeClosure(SQSharedState* ss, SQFUNCTION f, const char* name);
bool CompileTypemask(std::vector<SQInteger>& res, const char* typemask);
void RegisterBaseLib(SQVM* v);
void InitDefaultDelegates(SQVM* v);
