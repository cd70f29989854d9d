// Core object model of the Squirrel engine: reference counted values, strings, tables,
// arrays, closures, classes, instances, weak references and the shared VM state.
#pragma once

#include "sqalloc.h"
#include "squirrel.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

struct SQSharedState;
struct SQObjectPtr;

// Size limits that keep a hostile script from exhausting the host: growing past them raises
// a script error ("not enough memory" / "out of memory").
constexpr SQInteger kMaxArrayLen = (SQInteger)1 << 24;    // elements
constexpr SQInteger kMaxTableNodes = (SQInteger)1 << 23;  // hash slots (about 4M entries)
constexpr SQInteger kMaxStringLen = (SQInteger)1 << 26;   // bytes

enum SQMetaMethod {
  MT_ADD = 0,
  MT_SUB,
  MT_MUL,
  MT_DIV,
  MT_UNM,
  MT_MODULO,
  MT_SET,
  MT_GET,
  MT_TYPEOF,
  MT_NEXTI,
  MT_CMP,
  MT_CALL,
  MT_CLONED,
  MT_NEWSLOT,
  MT_DELSLOT,
  MT_TOSTRING,
  MT_NEWMEMBER,
  MT_INHERITED,
  MT_LAST
};

// Base of every heap value. `_uiRef` counts strong references; `_weakref` is created on demand.
struct SQRefCounted {
  SQUnsignedInteger _uiRef = 0;
  SQWeakRef* _weakref = nullptr;
  virtual ~SQRefCounted();
  virtual void Release() = 0;
  SQWeakRef* GetWeakRef(SQObjectType type);
};

inline void __AddRef(SQObjectType t, SQObjectValue& v) {
  if (ISREFCOUNTED(t))
    v.pRefCounted->_uiRef++;
}
inline void __Release(SQObjectType t, SQObjectValue& v) {
  if (ISREFCOUNTED(t) && --v.pRefCounted->_uiRef == 0)
    v.pRefCounted->Release();
}

// Owning value: adds and releases references automatically.
struct SQObjectPtr : public SQObject {
  SQObjectPtr() {
    _type = OT_NULL;
    _unVal.raw = 0;
  }
  SQObjectPtr(const SQObjectPtr& o) {
    _type = o._type;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
  }
  SQObjectPtr(SQObjectPtr&& o) noexcept {
    _type = o._type;
    _unVal = o._unVal;
    o._type = OT_NULL;
    o._unVal.raw = 0;
  }
  SQObjectPtr(const SQObject& o) {
    _type = o._type;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
  }
  explicit SQObjectPtr(SQInteger n) {
    _type = OT_INTEGER;
    _unVal.nInteger = n;
  }
  explicit SQObjectPtr(int n) {
    _type = OT_INTEGER;
    _unVal.nInteger = n;
  }
  explicit SQObjectPtr(SQFloat f) {
    _type = OT_FLOAT;
    _unVal.raw = 0;
    _unVal.fFloat = f;
  }
  explicit SQObjectPtr(bool b) {
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
  }
  explicit SQObjectPtr(SQUserPointer p) {
    _type = OT_USERPOINTER;
    _unVal.raw = 0;
    _unVal.pUserPointer = p;
  }
  template <class T>
  SQObjectPtr(T* p, SQObjectType t) {
    _type = t;
    _unVal.raw = 0;
    _unVal.pRefCounted = p;
    __AddRef(_type, _unVal);
  }
  SQObjectPtr(SQString* p);
  SQObjectPtr(SQTable* p);
  SQObjectPtr(SQArray* p);
  SQObjectPtr(SQClosure* p);
  SQObjectPtr(SQNativeClosure* p);
  SQObjectPtr(SQGenerator* p);
  SQObjectPtr(SQClass* p);
  SQObjectPtr(SQInstance* p);
  SQObjectPtr(SQUserData* p);
  SQObjectPtr(SQWeakRef* p);
  SQObjectPtr(SQVM* p);
  SQObjectPtr(SQFunctionProto* p);
  SQObjectPtr(SQOuter* p);
  ~SQObjectPtr() { __Release(_type, _unVal); }

  SQObjectPtr& operator=(const SQObjectPtr& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
    __Release(t, v);
    return *this;
  }
  SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
    if (this != &o) {
      SQObjectType t = _type;
      SQObjectValue v = _unVal;
      _type = o._type;
      _unVal = o._unVal;
      o._type = OT_NULL;
      o._unVal.raw = 0;
      __Release(t, v);
    }
    return *this;
  }
  SQObjectPtr& operator=(const SQObject& o) {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = o._type;
    _unVal = o._unVal;
    __AddRef(_type, _unVal);
    __Release(t, v);
    return *this;
  }
  SQObjectPtr& operator=(SQInteger n) {
    Null();
    _type = OT_INTEGER;
    _unVal.nInteger = n;
    return *this;
  }
  SQObjectPtr& operator=(SQFloat f) {
    Null();
    _type = OT_FLOAT;
    _unVal.fFloat = f;
    return *this;
  }
  SQObjectPtr& operator=(bool b) {
    Null();
    _type = OT_BOOL;
    _unVal.nInteger = b ? 1 : 0;
    return *this;
  }
  void Null() {
    SQObjectType t = _type;
    SQObjectValue v = _unVal;
    _type = OT_NULL;
    _unVal.raw = 0;
    __Release(t, v);
  }
};

#define sq_type_of(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _outer(o) ((o)._unVal.pOuter)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)
#define _stringval(o) (_string(o)->_val)
#define tofloat(o) ((sq_type_of(o) == OT_INTEGER) ? (SQFloat)_integer(o) : _float(o))
#define tointeger(o) ((sq_type_of(o) == OT_FLOAT) ? (SQInteger)_float(o) : _integer(o))

inline bool IsFalse(const SQObject& o) {
  if (!(o._type & SQOBJECT_CANBEFALSE))
    return false;
  if (o._type == OT_FLOAT)
    return o._unVal.fFloat == 0.0f;
  return o._type == OT_NULL || o._unVal.nInteger == 0;
}

// Objects that may take part in reference cycles: linked in the shared state's list so the
// cycle collector can find the unreachable ones.
struct SQCollectable : public SQRefCounted {
  SQCollectable* _next = nullptr;
  SQCollectable* _prev = nullptr;
  SQSharedState* _sharedstate = nullptr;
  bool _marked = false;
  uint32_t _charge = 0;  // bytes charged to the group's memory use for the object itself
  explicit SQCollectable(SQSharedState* ss);
  ~SQCollectable() override;
  // The allocation size reaches the constructor through these, so every kind of object is
  // charged its real size without each constructor knowing it.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n);
  virtual void Mark(SQSharedState* ss) = 0;  // push children with ss->MarkObject
  virtual void Finalize() = 0;               // drop every reference (breaks cycles)
  virtual SQObjectType GetType() = 0;
};

struct SQString : public SQRefCounted {
  SQSharedState* _sharedstate;
  SQString* _nextinbucket = nullptr;
  SQInteger _len;
  SQHash _hash;
  char _val[1];
  static SQString* Create(SQSharedState* ss, const char* s, SQInteger len = -1);
  void Release() override;
  std::string_view view() const { return {_val, (size_t)_len}; }
};

struct SQWeakRef : public SQRefCounted {
  SQObject _obj;  // not counted
  void Release() override;
};

struct SQDelegable : public SQCollectable {
  SQTable* _delegate = nullptr;
  using SQCollectable::SQCollectable;
  bool SetDelegate(SQTable* m);
  bool GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res);
};

struct SQTable : public SQDelegable {
  struct Node {
    SQObjectPtr key;
    SQObjectPtr val;
  };
  std::vector<Node> _nodes;  // open addressing; empty key = null, tombstone = null key + true val
  SQInteger _count = 0;
  SQInteger _filled = 0;

  static SQTable* Create(SQSharedState* ss, SQInteger initialsize = 0);
  explicit SQTable(SQSharedState* ss, SQInteger initialsize);
  ~SQTable() override;
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_TABLE; }

  SQInteger FindIndex(const SQObject& key) const;
  bool Get(const SQObject& key, SQObjectPtr& val) const;
  bool Set(const SQObject& key, const SQObject& val);  // existing key only
  void NewSlot(const SQObject& key, const SQObject& val);
  bool Remove(const SQObject& key);
  SQInteger CountUsed() const { return _count; }
  SQInteger Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
  SQTable* Clone();
  void Clear();
  void Rehash(SQInteger newsize);
  void ResizeNodes(size_t n);  // empties the slots; charges the difference to the group
};

struct SQArray : public SQCollectable {
  std::vector<SQObjectPtr> _values;
  size_t _chargedcap = 0;  // element capacity charged to the group's memory use
  static SQArray* Create(SQSharedState* ss, SQInteger n);
  using SQCollectable::SQCollectable;
  ~SQArray() override;
  // Makes room for n elements, charging the growth first (throws std::bad_alloc past the limit).
  void Reserve(size_t n);
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override {
    std::vector<SQObjectPtr> tmp;
    tmp.swap(_values);
  }
  SQObjectType GetType() override { return OT_ARRAY; }
  bool Get(SQInteger idx, SQObjectPtr& val) const;
  bool Set(SQInteger idx, const SQObject& val);
  SQInteger Size() const { return (SQInteger)_values.size(); }
  SQInteger Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
};

// Local variable descriptor: live range [startop, endop) of the given stack slot.
struct SQLocalVarInfo {
  SQObjectPtr name;
  SQInteger pos;
  SQInteger startop;
  SQInteger endop;
};

enum SQOuterType { otLOCAL = 0, otOUTER = 1 };
struct SQOuterVar {
  SQOuterType type;
  SQInteger src;  // stack slot in the enclosing function, or its outer index
  SQObjectPtr name;
};

struct SQInstruction {
  unsigned short op;
  unsigned short a;
  int b;
  int c = 0;  // extra operands of the fused instructions
  int d = 0;
};

// Inline cache of one member-access instruction (GETK, PREPCALLK, GETVAR, SETVAR; its `c`
// is the 1-based cache index). For an instance it remembers the member for one class
// layout; for a table the slot where the key was found (checked by comparing the key).
struct SQMemberCache {
  uint64_t layout = 0;         // SQClass::_layoutid the member belongs to; 0: none
  int32_t member = 0;          // member index and kind, as in SQClass::_members
  uint32_t slot = UINT32_MAX;  // table slot
};

struct SQFunctionProto : public SQRefCounted {
  std::vector<SQInstruction> _instructions;
  std::vector<SQMemberCache> _caches;
  std::vector<int> _lines;
  std::vector<SQObjectPtr> _literals;
  std::vector<SQObjectPtr> _functions;  // nested prototypes
  std::vector<SQOuterVar> _outervalues;
  std::vector<SQLocalVarInfo> _localvarinfos;
  std::vector<SQObjectPtr> _parameters;  // names, `this` first
  SQInteger _ndefaultparams = 0;
  bool _varparams = false;
  bool _bgenerator = false;
  SQInteger _stacksize = 0;
  // the argument count (with `this`) of a plain call: no varargs, not a generator; -1 otherwise
  SQInteger _plainargc = -1;
  SQInteger _lineinfo_first = 0;
  SQObjectPtr _name;
  SQObjectPtr _sourcename;
  void Release() override { delete this; }
  SQInteger GetLine(SQInteger ip) const {
    if (_lines.empty())
      return 0;
    if (ip < 0)
      ip = 0;
    if (ip >= (SQInteger)_lines.size())
      ip = (SQInteger)_lines.size() - 1;
    return _lines[ip];
  }
};

struct SQOuter : public SQCollectable {
  // open: the value lives in a VM stack slot (vm, idx) or a suspended generator's saved stack
  SQVM* _vm = nullptr;
  SQGenerator* _gen = nullptr;
  SQInteger _idx = 0;
  SQObjectPtr _value;  // closed value
  using SQCollectable::SQCollectable;
  ~SQOuter() override;
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override { _value.Null(); }
  SQObjectType GetType() override { return OT_OUTER; }
  SQObjectPtr& Ref();
  void Close();
};

struct SQClosure : public SQCollectable {
  SQObjectPtr _function;  // SQFunctionProto
  SQObjectPtr _env;       // weak reference or null
  SQObjectPtr _root;      // weak reference to the root table
  SQObjectPtr _base;      // class for `base`
  std::vector<SQObjectPtr, SQPoolAllocator<SQObjectPtr>> _outervalues;
  std::vector<SQObjectPtr, SQPoolAllocator<SQObjectPtr>> _defaultparams;
  using SQCollectable::SQCollectable;
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_CLOSURE; }
  SQFunctionProto* proto() const { return _funcproto(_function); }
  SQClosure* Clone();
};

struct SQNativeClosure : public SQCollectable {
  SQFUNCTION _function = nullptr;
  std::vector<SQObjectPtr> _outervalues;
  SQInteger _nparamscheck = 0;
  std::vector<SQInteger> _typecheck;
  SQObjectPtr _name;
  SQObjectPtr _env;
  using SQCollectable::SQCollectable;
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override {
    _outervalues.clear();
    _env.Null();
  }
  SQObjectType GetType() override { return OT_NATIVECLOSURE; }
  SQNativeClosure* Clone();
};

struct SQExceptionTrap {
  SQInteger _stacksize;  // absolute stack top when the try began
  SQInteger _ip;         // catch target
  SQInteger _ci;         // call frame index owning the trap
};

enum SQGeneratorState { eRunning, eSuspended, eDead };
struct SQGenerator : public SQCollectable {
  SQObjectPtr _closure;
  std::vector<SQObjectPtr> _stack;
  std::vector<SQExceptionTrap> _etraps;  // relative to the frame base
  std::vector<SQOuter*> _outers;         // open outers pointing into _stack
  SQInteger _ip = 0;
  SQGeneratorState _state = eSuspended;
  using SQCollectable::SQCollectable;
  ~SQGenerator() override;
  void Release() override { delete this; }
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_GENERATOR; }
  void Kill();
};

struct SQClassMember {
  SQObjectPtr val;
  SQObjectPtr attrs;
};

// Member index encoding in SQClass::_members: (index << 2) | kind.
enum { MEMBER_FIELD = 1, MEMBER_METHOD = 2 };
#define _member_type(o) (_integer(o) & 3)
#define _member_idx(o) (_integer(o) >> 2)

struct SQClass : public SQCollectable {
  SQObjectPtr _base;  // SQClass or null
  SQTable* _members;
  std::vector<SQClassMember> _defaultvalues;
  std::vector<SQClassMember> _methods;
  SQObjectPtr _metamethods[MT_LAST];
  SQObjectPtr _attributes;
  SQUserPointer _typetag = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  bool _locked = false;
  SQInteger _constructoridx = -1;
  SQInteger _udsize = 0;
  uint64_t _layoutid;  // changes whenever a member is added or changes kind (inline caches)
  SQClass(SQSharedState* ss, SQClass* base);
  ~SQClass() override;
  void Release() override;
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_CLASS; }
  bool NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic);
  bool Get(const SQObject& key, SQObjectPtr& val);
  bool GetConstructor(SQObjectPtr& ctor);
  bool SetAttributes(const SQObject& key, const SQObject& val);
  bool GetAttributes(const SQObject& key, SQObjectPtr& outval);
  void Lock() {
    _locked = true;
    if (sq_type_of(_base) == OT_CLASS)
      _class(_base)->Lock();
  }
  SQInstance* CreateInstance();
  SQInteger Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
};

struct SQInstance : public SQDelegable {
  SQObjectPtr _class;
  std::vector<SQObjectPtr, SQPoolAllocator<SQObjectPtr>> _values;
  SQUserPointer _userpointer = nullptr;
  SQRELEASEHOOK _hook = nullptr;
  void* _udmem = nullptr;
  SQInteger _udsize = 0;
  SQInstance(SQSharedState* ss, SQClass* c);
  ~SQInstance() override;
  void Release() override;
  void Mark(SQSharedState* ss) override;
  void Finalize() override;
  SQObjectType GetType() override { return OT_INSTANCE; }
  SQClass* cls() const { return _class(_class); }
  bool Get(const SQObject& key, SQObjectPtr& val);
  bool Set(const SQObject& key, const SQObject& val);
  bool InstanceOf(SQClass* trg);
  bool GetMetaMethod(SQMetaMethod mm, SQObjectPtr& res);
  SQInstance* Clone(SQSharedState* ss);
};

struct SQUserData : public SQDelegable {
  SQInteger _size = 0;
  SQRELEASEHOOK _hook = nullptr;
  SQUserPointer _typetag = nullptr;
  void* _val = nullptr;
  using SQDelegable::SQDelegable;
  ~SQUserData() override;
  void Release() override;
  void Mark(SQSharedState* ss) override;
  void Finalize() override { SetDelegate(nullptr); }
  SQObjectType GetType() override { return OT_USERDATA; }
};

// State shared by a VM and all of its threads.
struct SQSharedState {
  SQSharedState();
  ~SQSharedState();
  void Init(SQVM* mainvm);

  // strings
  std::vector<SQString*> _strbuckets;
  SQInteger _strcount = 0;
  SQString* AddString(const char* s, SQInteger len) { return AddString(std::string_view(s, (size_t)len), {}); }
  // the string `a` followed by `b`, built in place (a concatenation makes no temporary copy)
  SQString* AddString(std::string_view a, std::string_view b);
  void RemoveString(SQString* s);
  SQObjectPtr MakeString(std::string_view s) {
    return SQObjectPtr(SQString::Create(this, s.data(), (SQInteger)s.size()));
  }

  // objects for the cycle collector
  SQCollectable* _gc_chain = nullptr;
  std::vector<SQCollectable*> _markstack;
  void MarkObject(const SQObject& o);
  void MarkCollectable(SQCollectable* c);
  SQInteger CollectGarbage(SQVM* vm, SQObjectPtr* resurrect);

  std::unordered_map<SQRefCounted*, std::pair<SQObjectPtr, SQUnsignedInteger>> _refs;  // sq_addref

  SQObjectPtr _registry;
  SQObjectPtr _consts;
  SQObjectPtr _metamethodnames[MT_LAST];
  SQObjectPtr _constructoridx;  // "constructor"
  SQObjectPtr _table_default_delegate, _array_default_delegate, _string_default_delegate, _number_default_delegate,
      _generator_default_delegate, _closure_default_delegate, _thread_default_delegate, _class_default_delegate,
      _instance_default_delegate, _weakref_default_delegate;
  SQObjectPtr _errorhandler;
  SQObjectPtr _debughook_closure;
  SQDEBUGHOOK _debughook_native = nullptr;
  SQPRINTFUNCTION _printfunc = nullptr;
  SQPRINTFUNCTION _errorfunc = nullptr;
  SQCOMPILERERROR _compilererrorhandler = nullptr;
  bool _debuginfo = true;
  bool _notifyallexceptions = false;
  SQUserPointer _foreignptr = nullptr;
  SQRELEASEHOOK _releasehook = nullptr;
  std::vector<char> _scratchpad;
  SQVM* _mainvm = nullptr;
  SQInteger _nativedepth = 0;  // nested native/execute levels across all threads
  bool _closing = false;
  SQInteger _maxframes = 100000;
  uint64_t _layoutserial = 0;  // source of SQClass::_layoutid, never reused

  SQMetaMethod MetaMethodIndex(const SQObject& key) const;

  // Watchdog: set from any thread; every VM of the group raises "interrupted" at its next
  // call or backward jump until cleared.
  std::atomic<bool> _interrupt{false};
  SQObjectPtr _interruptmsg;  // "interrupted", kept so raising it never allocates
  SQObjectPtr _oommsg;        // "out of memory", likewise

  // Memory accounting of the group's objects. The limit only applies while a script runs,
  // so the host's own pushes between calls never fail.
  SQUnsignedInteger _memused = 0;
  SQUnsignedInteger _memlimit = 0;  // 0: unlimited
  SQMEMORYLIMITHOOK _memlimithook = nullptr;
  void Charge(SQUnsignedInteger n) {
    if (_memlimit && _nativedepth > 0 && _memused + n > _memlimit) [[unlikely]]
      RefuseAllocation();
    _memused += n;
  }
  // Tells the host before the script sees "out of memory", which it may catch.
  [[noreturn]] void RefuseAllocation();
  void Refund(SQUnsignedInteger n) { _memused -= n; }
};

const char* GetTypeName(SQObjectType t);
inline const char* GetTypeName(const SQObject& o) { return GetTypeName(o._type); }
SQHash HashObjSlow(const SQObject& key);
// Strings (the usual keys) carry their hash; the multiply spreads it over the slot bits.
inline SQHash HashObj(const SQObject& key) {
  if (key._type == OT_STRING)
    return (key._unVal.pString->_hash * 0x9E3779B97F4A7C15ULL) >> 20;
  return HashObjSlow(key);
}
inline bool RawEquals(const SQObject& a, const SQObject& b) {
  return a._type == b._type && a._unVal.raw == b._unVal.raw;
}
// Defined here so the interpreter's lookups inline it.
inline SQInteger SQTable::FindIndex(const SQObject& key) const {
  if (_nodes.empty())
    return -1;
  size_t mask = _nodes.size() - 1;
  size_t i = HashObj(key) & mask;
  const Node* nodes = _nodes.data();
  // triangular probing visits every slot of a power-of-two table
  for (size_t step = 1;; step++) {
    const Node& n = nodes[i];
    if (n.key._type == OT_NULL) {
      if (n.val._type == OT_NULL)
        return -1;  // empty, not a tombstone
    } else if (RawEquals(n.key, key)) {
      return (SQInteger)i;
    }
    i = (i + step) & mask;
  }
}
// Typed constructors: here, where every type is complete, so that they inline.
inline SQObjectPtr::SQObjectPtr(SQString* p) : SQObjectPtr(p, OT_STRING) {}
inline SQObjectPtr::SQObjectPtr(SQTable* p) : SQObjectPtr(p, OT_TABLE) {}
inline SQObjectPtr::SQObjectPtr(SQArray* p) : SQObjectPtr(p, OT_ARRAY) {}
inline SQObjectPtr::SQObjectPtr(SQClosure* p) : SQObjectPtr(p, OT_CLOSURE) {}
inline SQObjectPtr::SQObjectPtr(SQNativeClosure* p) : SQObjectPtr(p, OT_NATIVECLOSURE) {}
inline SQObjectPtr::SQObjectPtr(SQGenerator* p) : SQObjectPtr(p, OT_GENERATOR) {}
inline SQObjectPtr::SQObjectPtr(SQClass* p) : SQObjectPtr(p, OT_CLASS) {}
inline SQObjectPtr::SQObjectPtr(SQInstance* p) : SQObjectPtr(p, OT_INSTANCE) {}
inline SQObjectPtr::SQObjectPtr(SQUserData* p) : SQObjectPtr(p, OT_USERDATA) {}
inline SQObjectPtr::SQObjectPtr(SQWeakRef* p) : SQObjectPtr(p, OT_WEAKREF) {}
inline SQObjectPtr::SQObjectPtr(SQFunctionProto* p) : SQObjectPtr(p, OT_FUNCPROTO) {}
inline SQObjectPtr::SQObjectPtr(SQOuter* p) : SQObjectPtr(p, OT_OUTER) {}

std::string FloatToString(SQFloat f);     // %g
std::string FloatToStringErr(SQFloat f);  // %.14g
