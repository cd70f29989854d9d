// Heap objects of the Squirrel engine and the cycle collector.
#include "sqobject.h"
#include "sqalloc.h"
#include "sqvm.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

SQObjectPtr::SQObjectPtr(SQVM* p) : SQObjectPtr(p, OT_THREAD) {}

const char* GetTypeName(SQObjectType t) {
  switch (_RAW_TYPE(t)) {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_GENERATOR: return "generator";
    case _RT_CLOSURE:
    case _RT_NATIVECLOSURE: return "function";
    case _RT_USERDATA:
    case _RT_USERPOINTER: return "userdata";
    case _RT_THREAD: return "thread";
    case _RT_FUNCPROTO: return "function";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return "unknown";
  }
}

std::string FloatToString(SQFloat f) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%g", (double)f);
  return buf;
}
std::string FloatToStringErr(SQFloat f) {
  char buf[64];
  snprintf(buf, sizeof(buf), "%.14g", (double)f);
  return buf;
}

static inline SQHash MixHash(SQUnsignedInteger x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

SQHash HashObjSlow(const SQObject& key) {
  switch (key._type) {
    case OT_STRING: return (key._unVal.pString->_hash * 0x9E3779B97F4A7C15ULL) >> 20;
    case OT_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, &key._unVal.fFloat, sizeof(bits));
      return MixHash(bits ^ 0x5bd1e995ULL);
    }
    case OT_BOOL:
    case OT_INTEGER: return MixHash((SQUnsignedInteger)key._unVal.nInteger);
    default: return MixHash((SQUnsignedInteger)(uintptr_t)key._unVal.pRefCounted >> 3);
  }
}

// --- ref counting -------------------------------------------------------------------------

SQRefCounted::~SQRefCounted() {
  if (_weakref) {
    _weakref->_obj._type = OT_NULL;
    _weakref->_obj._unVal.raw = 0;
  }
}

SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
  if (!_weakref) {
    _weakref = new SQWeakRef();
    _weakref->_obj._type = type;
    _weakref->_obj._unVal.raw = 0;
    _weakref->_obj._unVal.pRefCounted = this;
  }
  return _weakref;
}

void SQWeakRef::Release() {
  if (ISREFCOUNTED(_obj._type))
    _obj._unVal.pRefCounted->_weakref = nullptr;
  delete this;
}

// Size of the collectable being allocated on this thread, picked up by its constructor.
static thread_local size_t t_newsize = 0;

void* SQCollectable::operator new(size_t n) {
  void* p = SQAllocSmall(n);
  t_newsize = n;
  return p;
}

void SQCollectable::operator delete(void* p, size_t n) { SQFreeSmall(p, n); }

SQCollectable::SQCollectable(SQSharedState* ss) : _sharedstate(ss) {
  size_t n = t_newsize;
  t_newsize = 0;
  ss->Charge(n);  // before linking: a refused object leaves nothing behind
  _charge = (uint32_t)n;
  _next = ss->_gc_chain;
  if (_next)
    _next->_prev = this;
  ss->_gc_chain = this;
}

SQCollectable::~SQCollectable() {
  if (_sharedstate)
    _sharedstate->Refund(_charge);
  if (_prev)
    _prev->_next = _next;
  else if (_sharedstate && _sharedstate->_gc_chain == this)
    _sharedstate->_gc_chain = _next;
  if (_next)
    _next->_prev = _prev;
}

// --- strings ------------------------------------------------------------------------------

// Long strings are hashed on a sample of their bytes (plus the length), so building large
// strings does not rehash every byte each time.
template <class ByteAt>
static SQHash HashBytes(SQInteger len, ByteAt at) {
  SQHash h = 1469598103934665603ULL ^ (SQHash)len;
  SQInteger step = (len >> 6) + 1;
  for (SQInteger i = 0; i < len; i += step) {
    h ^= at(i);
    h *= 1099511628211ULL;
  }
  if (len > 0) {
    h ^= at(len - 1);
    h *= 1099511628211ULL;
  }
  return h;
}

// The hash of the text `a` followed by `b`.
static SQHash HashString(std::string_view a, std::string_view b) {
  if (b.empty())
    return HashBytes((SQInteger)a.size(), [&](SQInteger i) { return (unsigned char)a[(size_t)i]; });
  const SQInteger na = (SQInteger)a.size();
  return HashBytes(na + (SQInteger)b.size(),
                   [&](SQInteger i) { return (unsigned char)(i < na ? a[(size_t)i] : b[(size_t)(i - na)]); });
}

SQString* SQString::Create(SQSharedState* ss, const char* s, SQInteger len) {
  if (len < 0)
    len = (SQInteger)strlen(s);
  return ss->AddString(s, len);
}

void SQString::Release() {
  _sharedstate->RemoveString(this);
  size_t size = sizeof(SQString) + (size_t)_len;
  _sharedstate->Refund(size);
  this->~SQString();
  SQFreeSmall(this, size);
}

SQString* SQSharedState::AddString(std::string_view a, std::string_view tail) {
  const SQInteger len = (SQInteger)(a.size() + tail.size());
  SQHash h = HashString(a, tail);
  size_t b = h & (_strbuckets.size() - 1);
  for (SQString* p = _strbuckets[b]; p; p = p->_nextinbucket) {
    if (p->_len == len && p->_hash == h && std::string_view(p->_val, a.size()) == a &&
        std::string_view(p->_val + a.size(), tail.size()) == tail)
      return p;
  }
  Charge(sizeof(SQString) + (SQUnsignedInteger)len);
  void* mem;
  try {
    mem = SQAllocSmall(sizeof(SQString) + (size_t)len);
  } catch (...) {
    Refund(sizeof(SQString) + (SQUnsignedInteger)len);
    throw;
  }
  SQString* str = new (mem) SQString();
  str->_sharedstate = this;
  str->_len = len;
  str->_hash = h;
  if (!a.empty())
    std::memcpy(str->_val, a.data(), a.size());
  if (!tail.empty())
    std::memcpy(str->_val + a.size(), tail.data(), tail.size());
  str->_val[len] = 0;
  str->_nextinbucket = _strbuckets[b];
  _strbuckets[b] = str;
  if (++_strcount > (SQInteger)_strbuckets.size()) {
    std::vector<SQString*> nb(_strbuckets.size() * 2, nullptr);
    for (SQString* head : _strbuckets) {
      while (head) {
        SQString* nx = head->_nextinbucket;
        size_t nbk = head->_hash & (nb.size() - 1);
        head->_nextinbucket = nb[nbk];
        nb[nbk] = head;
        head = nx;
      }
    }
    _strbuckets.swap(nb);
  }
  return str;
}

void SQSharedState::RemoveString(SQString* s) {
  size_t b = s->_hash & (_strbuckets.size() - 1);
  SQString** pp = &_strbuckets[b];
  while (*pp) {
    if (*pp == s) {
      *pp = s->_nextinbucket;
      _strcount--;
      return;
    }
    pp = &(*pp)->_nextinbucket;
  }
}

// --- delegable ----------------------------------------------------------------------------

bool SQDelegable::SetDelegate(SQTable* mt) {
  SQTable* t = mt;
  if (t == this)
    return false;
  while (t) {
    if (t->_delegate == this)
      return false;
    t = t->_delegate;
  }
  if (mt)
    mt->_uiRef++;
  if (_delegate) {
    SQObjectPtr old(_delegate);
    _delegate->_uiRef--;
    _delegate = mt;
  } else {
    _delegate = mt;
  }
  return true;
}

bool SQDelegable::GetMetaMethod(SQVM*, SQMetaMethod mm, SQObjectPtr& res) {
  SQTable* d = _delegate;
  const SQObjectPtr& key = _sharedstate->_metamethodnames[mm];
  while (d) {
    if (d->Get(key, res))
      return true;
    d = d->_delegate;
  }
  return false;
}

// --- tables -------------------------------------------------------------------------------

SQTable* SQTable::Create(SQSharedState* ss, SQInteger initialsize) { return new SQTable(ss, initialsize); }

SQTable::SQTable(SQSharedState* ss, SQInteger initialsize) : SQDelegable(ss) {
  if (initialsize > 0) {
    SQInteger n = 4;
    while (n < initialsize * 2 && n < kMaxTableNodes)
      n <<= 1;
    ResizeNodes((size_t)n);
  }
}

SQTable::~SQTable() {
  SetDelegate(nullptr);
  _sharedstate->Refund(_nodes.size() * sizeof(Node));
}

void SQTable::ResizeNodes(size_t n) {
  size_t old = _nodes.size();
  if (n > old)
    _sharedstate->Charge((n - old) * sizeof(Node));
  std::vector<Node> fresh(n);
  _nodes.swap(fresh);
  if (n < old)
    _sharedstate->Refund((old - n) * sizeof(Node));
}

void SQTable::Mark(SQSharedState* ss) {
  if (_delegate)
    ss->MarkCollectable(_delegate);
  for (auto& n : _nodes) {
    if (n.key._type != OT_NULL) {
      ss->MarkObject(n.key);
      ss->MarkObject(n.val);
    }
  }
}

void SQTable::Finalize() {
  SetDelegate(nullptr);
  Clear();
}

bool SQTable::Get(const SQObject& key, SQObjectPtr& val) const {
  SQInteger i = FindIndex(key);
  if (i < 0)
    return false;
  val = _nodes[(size_t)i].val;
  return true;
}

bool SQTable::Set(const SQObject& key, const SQObject& val) {
  SQInteger i = FindIndex(key);
  if (i < 0)
    return false;
  _nodes[(size_t)i].val = val;
  return true;
}

void SQTable::Rehash(SQInteger newsize) {
  if (newsize > kMaxTableNodes)
    throw std::bad_alloc();  // reported to the script as out of memory
  SQInteger n = 4;
  while (n < newsize)
    n <<= 1;
  _sharedstate->Charge((size_t)n * sizeof(Node));  // before anything changes
  std::vector<Node> old;
  old.swap(_nodes);
  _nodes.resize((size_t)n);
  _count = 0;
  _filled = 0;
  for (auto& o : old) {
    if (o.key._type != OT_NULL) {
      size_t mask = _nodes.size() - 1;
      size_t i = HashObj(o.key) & mask;
      for (size_t step = 1; _nodes[i].key._type != OT_NULL; step++)
        i = (i + step) & mask;
      _nodes[i].key = std::move(o.key);
      _nodes[i].val = std::move(o.val);
      _count++;
      _filled++;
    }
  }
  _sharedstate->Refund(old.size() * sizeof(Node));
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
  SQInteger i = FindIndex(key);
  if (i >= 0) {
    _nodes[(size_t)i].val = val;
    return;
  }
  if ((_filled + 1) * 2 > (SQInteger)_nodes.size())
    Rehash((_count + 1) * 3);  // load factor at most 1/2
  size_t mask = _nodes.size() - 1;
  size_t j = HashObj(key) & mask;
  for (size_t step = 1; _nodes[j].key._type != OT_NULL; step++)
    j = (j + step) & mask;
  Node& n = _nodes[j];
  if (n.val._type == OT_NULL)
    _filled++;  // reusing a tombstone does not add a filled slot
  n.key = key;
  n.val = val;
  _count++;
}

bool SQTable::Remove(const SQObject& key) {
  SQInteger i = FindIndex(key);
  if (i < 0)
    return false;
  Node& n = _nodes[(size_t)i];
  SQObjectPtr k = std::move(n.key), v = std::move(n.val);
  n.key.Null();
  n.val = true;  // tombstone
  _count--;
  return true;
}

SQInteger SQTable::Next(bool getweakrefs, const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = refpos._type == OT_NULL ? 0 : (SQInteger)_integer(refpos);
  for (; idx < (SQInteger)_nodes.size(); idx++) {
    Node& n = _nodes[(size_t)idx];
    if (n.key._type != OT_NULL) {
      outkey = n.key;
      if (!getweakrefs && n.val._type == OT_WEAKREF)
        outval = _weakref(n.val)->_obj;
      else
        outval = n.val;
      return idx + 1;
    }
  }
  return -1;
}

SQTable* SQTable::Clone() {
  SQTable* nt = new SQTable(_sharedstate, 0);
  try {
    nt->ResizeNodes(_nodes.size());
  } catch (...) {
    delete nt;
    throw;
  }
  for (size_t i = 0; i < _nodes.size(); i++) {
    nt->_nodes[i].key = _nodes[i].key;
    nt->_nodes[i].val = _nodes[i].val;
  }
  nt->_count = _count;
  nt->_filled = _filled;
  nt->SetDelegate(_delegate);
  return nt;
}

void SQTable::Clear() {
  std::vector<Node> old;
  old.swap(_nodes);
  _sharedstate->Refund(old.size() * sizeof(Node));
  _count = 0;
  _filled = 0;
}

// --- arrays -------------------------------------------------------------------------------

SQArray* SQArray::Create(SQSharedState* ss, SQInteger n) {
  SQArray* a = new SQArray(ss);
  if (n > 0) {
    try {
      a->Reserve((size_t)n);
    } catch (...) {
      delete a;
      throw;
    }
    a->_values.resize((size_t)n);
  }
  return a;
}

SQArray::~SQArray() { _sharedstate->Refund(_chargedcap * sizeof(SQObjectPtr)); }

void SQArray::Reserve(size_t n) {
  if (n <= _chargedcap && n <= _values.capacity())
    return;
  size_t cap = std::max(n, _values.capacity() * 2);
  if (cap > _chargedcap) {
    _sharedstate->Charge((cap - _chargedcap) * sizeof(SQObjectPtr));
    _chargedcap = cap;
  }
  if (cap > _values.capacity())
    _values.reserve(cap);
}

void SQArray::Mark(SQSharedState* ss) {
  for (auto& v : _values)
    ss->MarkObject(v);
}

bool SQArray::Get(SQInteger idx, SQObjectPtr& val) const {
  if (idx < 0 || idx >= (SQInteger)_values.size())
    return false;
  const SQObjectPtr& o = _values[(size_t)idx];
  if (o._type == OT_WEAKREF)
    val = _weakref(o)->_obj;
  else
    val = o;
  return true;
}

bool SQArray::Set(SQInteger idx, const SQObject& val) {
  if (idx < 0 || idx >= (SQInteger)_values.size())
    return false;
  _values[(size_t)idx] = val;
  return true;
}

SQInteger SQArray::Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQInteger idx = refpos._type == OT_NULL ? 0 : (SQInteger)_integer(refpos);
  if (idx < (SQInteger)_values.size()) {
    outkey = idx;
    Get(idx, outval);
    return idx + 1;
  }
  return -1;
}

// --- closures -----------------------------------------------------------------------------

void SQClosure::Mark(SQSharedState* ss) {
  ss->MarkObject(_function);
  ss->MarkObject(_env);
  ss->MarkObject(_root);
  ss->MarkObject(_base);
  for (auto& o : _outervalues)
    ss->MarkObject(o);
  for (auto& o : _defaultparams)
    ss->MarkObject(o);
}

void SQClosure::Finalize() {
  _outervalues.clear();
  _defaultparams.clear();
  _base.Null();
  _env.Null();
}

SQClosure* SQClosure::Clone() {
  SQClosure* c = new SQClosure(_sharedstate);
  c->_function = _function;
  c->_env = _env;
  c->_root = _root;
  c->_base = _base;
  c->_outervalues = _outervalues;
  c->_defaultparams = _defaultparams;
  return c;
}

void SQNativeClosure::Mark(SQSharedState* ss) {
  for (auto& o : _outervalues)
    ss->MarkObject(o);
  ss->MarkObject(_name);
  ss->MarkObject(_env);
}

SQNativeClosure* SQNativeClosure::Clone() {
  SQNativeClosure* c = new SQNativeClosure(_sharedstate);
  c->_function = _function;
  c->_outervalues = _outervalues;
  c->_nparamscheck = _nparamscheck;
  c->_typecheck = _typecheck;
  c->_name = _name;
  c->_env = _env;
  return c;
}

// --- outers -------------------------------------------------------------------------------

SQOuter::~SQOuter() {
  if (_vm)
    _vm->RemoveOuter(this);
  if (_gen) {
    auto& v = _gen->_outers;
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i] == this) {
        v.erase(v.begin() + (long)i);
        break;
      }
    }
  }
}

SQObjectPtr& SQOuter::Ref() {
  if (_vm)
    return _vm->_stack[(size_t)_idx];
  if (_gen)
    return _gen->_stack[(size_t)_idx];
  return _value;
}

void SQOuter::Close() {
  if (_vm)
    _value = _vm->_stack[(size_t)_idx];
  else if (_gen)
    _value = _gen->_stack[(size_t)_idx];
  _vm = nullptr;
  _gen = nullptr;
}

void SQOuter::Mark(SQSharedState* ss) {
  if (_vm)
    ss->MarkObject(_vm->_stack[(size_t)_idx]);
  else if (_gen)
    ss->MarkObject(_gen->_stack[(size_t)_idx]);
  else
    ss->MarkObject(_value);
}

// --- generators ---------------------------------------------------------------------------

SQGenerator::~SQGenerator() { Kill(); }

void SQGenerator::Kill() {
  for (SQOuter* o : _outers) {
    o->_value = _stack[(size_t)o->_idx];
    o->_gen = nullptr;
  }
  _outers.clear();
  _state = eDead;
  _stack.clear();
  _etraps.clear();
}

void SQGenerator::Mark(SQSharedState* ss) {
  ss->MarkObject(_closure);
  for (auto& o : _stack)
    ss->MarkObject(o);
}

void SQGenerator::Finalize() {
  Kill();
  _closure.Null();
}

// --- classes ------------------------------------------------------------------------------

SQClass::SQClass(SQSharedState* ss, SQClass* base) : SQCollectable(ss), _layoutid(++ss->_layoutserial) {
  _members = SQTable::Create(ss, 0);
  _members->_uiRef++;
  if (base) {
    _base = SQObjectPtr(base);
    _defaultvalues = base->_defaultvalues;
    _methods = base->_methods;
    for (int i = 0; i < MT_LAST; i++)
      _metamethods[i] = base->_metamethods[i];
    for (auto& n : base->_members->_nodes) {
      if (n.key._type != OT_NULL)
        _members->NewSlot(n.key, n.val);
    }
    _constructoridx = base->_constructoridx;
    _udsize = base->_udsize;
    _typetag = nullptr;
  }
}

SQClass::~SQClass() {
  if (_members) {
    SQTable* m = _members;
    _members = nullptr;
    if (--m->_uiRef == 0)
      m->Release();
  }
}

void SQClass::Release() {
  if (_hook)
    _hook(_typetag, 0);
  delete this;
}

void SQClass::Mark(SQSharedState* ss) {
  ss->MarkObject(_base);
  if (_members)
    ss->MarkCollectable(_members);
  for (auto& m : _defaultvalues) {
    ss->MarkObject(m.val);
    ss->MarkObject(m.attrs);
  }
  for (auto& m : _methods) {
    ss->MarkObject(m.val);
    ss->MarkObject(m.attrs);
  }
  for (auto& m : _metamethods)
    ss->MarkObject(m);
  ss->MarkObject(_attributes);
}

void SQClass::Finalize() {
  _attributes.Null();
  _defaultvalues.clear();
  _methods.clear();
  for (auto& m : _metamethods)
    m.Null();
  if (_members)
    _members->Clear();
  _base.Null();
  _layoutid = ++_sharedstate->_layoutserial;
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObject& key, const SQObject& val, bool bstatic) {
  _layoutid = ++ss->_layoutserial;
  SQObjectPtr temp;
  bool belongs_to_static_table = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE || bstatic;
  if (_locked && !belongs_to_static_table)
    return false;  // the class already has instances
  if (_members->Get(key, temp) && _member_type(temp) == MEMBER_FIELD) {
    // replacing a field keeps its kind unless a function goes in
    if (!belongs_to_static_table) {
      _defaultvalues[(size_t)_member_idx(temp)].val = val;
      return true;
    }
  }
  if (belongs_to_static_table) {
    SQMetaMethod mm = key._type == OT_STRING ? ss->MetaMethodIndex(key) : MT_LAST;
    if ((val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE) && mm != MT_LAST) {
      _metamethods[mm] = val;
      return true;
    }
    if (_members->Get(key, temp) && _member_type(temp) == MEMBER_METHOD) {
      _methods[(size_t)_member_idx(temp)].val = val;
    } else {
      SQClassMember m;
      m.val = val;
      _members->NewSlot(key, SQObjectPtr((SQInteger)((_methods.size() << 2) | MEMBER_METHOD)));
      _methods.push_back(m);
      if (key._type == OT_STRING && _string(key) == _string(ss->_constructoridx)) {
        _constructoridx = (SQInteger)_methods.size() - 1;
      }
    }
    return true;
  }
  SQClassMember m;
  m.val = val;
  _members->NewSlot(key, SQObjectPtr((SQInteger)((_defaultvalues.size() << 2) | MEMBER_FIELD)));
  _defaultvalues.push_back(m);
  return true;
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& val) {
  if (_members->Get(key, val)) {
    SQInteger idx = _member_idx(val);
    const SQObjectPtr& o =
        _member_type(val) == MEMBER_FIELD ? _defaultvalues[(size_t)idx].val : _methods[(size_t)idx].val;
    if (o._type == OT_WEAKREF)
      val = _weakref(o)->_obj;
    else
      val = o;
    return true;
  }
  return false;
}

bool SQClass::GetConstructor(SQObjectPtr& ctor) {
  if (_constructoridx >= 0) {
    ctor = _methods[(size_t)_constructoridx].val;
    return true;
  }
  return false;
}

bool SQClass::SetAttributes(const SQObject& key, const SQObject& val) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    if (_member_type(idx) == MEMBER_FIELD)
      _defaultvalues[(size_t)_member_idx(idx)].attrs = val;
    else
      _methods[(size_t)_member_idx(idx)].attrs = val;
    return true;
  }
  return false;
}

bool SQClass::GetAttributes(const SQObject& key, SQObjectPtr& outval) {
  SQObjectPtr idx;
  if (_members->Get(key, idx)) {
    outval = _member_type(idx) == MEMBER_FIELD ? _defaultvalues[(size_t)_member_idx(idx)].attrs
                                               : _methods[(size_t)_member_idx(idx)].attrs;
    return true;
  }
  return false;
}

SQInstance* SQClass::CreateInstance() {
  if (!_locked)
    Lock();
  return new SQInstance(_sharedstate, this);
}

SQInteger SQClass::Next(const SQObject& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
  SQObjectPtr oval;
  SQInteger idx = _members->Next(false, refpos, outkey, oval);
  if (idx != -1) {
    const SQObjectPtr& o = _member_type(oval) == MEMBER_FIELD ? _defaultvalues[(size_t)_member_idx(oval)].val
                                                              : _methods[(size_t)_member_idx(oval)].val;
    if (o._type == OT_WEAKREF)
      outval = _weakref(o)->_obj;
    else
      outval = o;
  }
  return idx;
}

// --- instances ----------------------------------------------------------------------------

SQInstance::SQInstance(SQSharedState* ss, SQClass* c) : SQDelegable(ss) {
  _class = SQObjectPtr(c);
  _values.reserve(c->_defaultvalues.size());
  for (auto& m : c->_defaultvalues)
    _values.push_back(m.val);
  _udsize = c->_udsize;
  if (_udsize > 0) {
    _udmem = calloc(1, (size_t)_udsize);
    _userpointer = _udmem;
  }
}

SQInstance::~SQInstance() {
  if (_udmem)
    free(_udmem);
}

void SQInstance::Release() {
  _uiRef++;  // the hook may look at the instance
  if (_hook) {
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_userpointer, _udsize);
  }
  _uiRef--;
  delete this;
}

void SQInstance::Mark(SQSharedState* ss) {
  ss->MarkObject(_class);
  for (auto& v : _values)
    ss->MarkObject(v);
}

void SQInstance::Finalize() {
  _values.clear();
  _class.Null();
}

bool SQInstance::Get(const SQObject& key, SQObjectPtr& val) {
  const SQTable* members = cls()->_members;
  SQInteger i = members->FindIndex(key);
  if (i < 0)
    return false;
  const SQObjectPtr& mi = members->_nodes[(size_t)i].val;  // member index, not a reference
  SQInteger idx = _member_idx(mi);
  const SQObjectPtr& o = _member_type(mi) == MEMBER_FIELD ? _values[(size_t)idx] : cls()->_methods[(size_t)idx].val;
  if (o._type == OT_WEAKREF)
    val = _weakref(o)->_obj;
  else
    val = o;
  return true;
}

bool SQInstance::Set(const SQObject& key, const SQObject& val) {
  const SQTable* members = cls()->_members;
  SQInteger i = members->FindIndex(key);
  if (i < 0)
    return false;
  const SQObjectPtr& mi = members->_nodes[(size_t)i].val;
  if (_member_type(mi) != MEMBER_FIELD)
    return false;
  _values[(size_t)_member_idx(mi)] = val;
  return true;
}

bool SQInstance::InstanceOf(SQClass* trg) {
  SQClass* p = sq_type_of(_class) == OT_CLASS ? cls() : nullptr;
  while (p) {
    if (p == trg)
      return true;
    p = sq_type_of(p->_base) == OT_CLASS ? _class(p->_base) : nullptr;
  }
  return false;
}

bool SQInstance::GetMetaMethod(SQMetaMethod mm, SQObjectPtr& res) {
  if (sq_type_of(_class) != OT_CLASS)
    return false;
  if (sq_type_of(cls()->_metamethods[mm]) != OT_NULL) {
    res = cls()->_metamethods[mm];
    return true;
  }
  return false;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
  SQInstance* ni = new SQInstance(ss, cls());
  ni->_values = _values;
  if (_udmem && ni->_udmem)
    std::memcpy(ni->_udmem, _udmem, (size_t)_udsize);
  else
    ni->_userpointer = _userpointer;
  return ni;
}

// --- userdata -----------------------------------------------------------------------------

SQUserData::~SQUserData() {
  SetDelegate(nullptr);
  if (_val)
    free(_val);
}

void SQUserData::Release() {
  if (_hook) {
    SQRELEASEHOOK h = _hook;
    _hook = nullptr;
    h(_val, _size);
  }
  delete this;
}

void SQUserData::Mark(SQSharedState* ss) {
  if (_delegate)
    ss->MarkCollectable(_delegate);
}

// --- shared state -------------------------------------------------------------------------

static const char* const kMetaNames[MT_LAST] = {
    "_add",   "_sub", "_mul",  "_div",    "_unm",     "_modulo",  "_set",      "_get",       "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() { _strbuckets.assign(256, nullptr); }

void SQSharedState::Init(SQVM* mainvm) {
  _mainvm = mainvm;
  for (int i = 0; i < MT_LAST; i++)
    _metamethodnames[i] = MakeString(kMetaNames[i]);
  _constructoridx = MakeString("constructor");
  _interruptmsg = MakeString("interrupted");
  _oommsg = MakeString("out of memory");
  _registry = SQObjectPtr(SQTable::Create(this, 0));
  _consts = SQObjectPtr(SQTable::Create(this, 0));
}

void SQSharedState::RefuseAllocation() {
  if (_memlimithook && _mainvm)
    _memlimithook(_mainvm);
  throw std::bad_alloc();
}

SQMetaMethod SQSharedState::MetaMethodIndex(const SQObject& key) const {
  if (key._type != OT_STRING || _string(key)->_len < 2 || _stringval(key)[0] != '_')
    return MT_LAST;
  for (int i = 0; i < MT_LAST; i++) {
    if (_string(_metamethodnames[i]) == _string(key))
      return (SQMetaMethod)i;
  }
  return MT_LAST;
}

SQSharedState::~SQSharedState() {
  // everything left is freed by the owner (sq_close) before the string table goes
}

void SQSharedState::MarkCollectable(SQCollectable* c) {
  if (!c->_marked) {
    c->_marked = true;
    _markstack.push_back(c);
  }
}

void SQSharedState::MarkObject(const SQObject& o) {
  switch (o._type) {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_GENERATOR:
    case OT_CLASS:
    case OT_INSTANCE:
    case OT_USERDATA:
    case OT_THREAD:
    case OT_OUTER: MarkCollectable(static_cast<SQCollectable*>(o._unVal.pRefCounted)); break;
    default: break;
  }
}

SQInteger SQSharedState::CollectGarbage(SQVM* vm, SQObjectPtr* resurrect) {
  // mark from the roots
  MarkCollectable(_mainvm);
  if (vm)
    MarkCollectable(vm);
  MarkObject(_registry);
  MarkObject(_consts);
  MarkObject(_errorhandler);
  MarkObject(_debughook_closure);
  MarkObject(_table_default_delegate);
  MarkObject(_array_default_delegate);
  MarkObject(_string_default_delegate);
  MarkObject(_number_default_delegate);
  MarkObject(_generator_default_delegate);
  MarkObject(_closure_default_delegate);
  MarkObject(_thread_default_delegate);
  MarkObject(_class_default_delegate);
  MarkObject(_instance_default_delegate);
  MarkObject(_weakref_default_delegate);
  for (auto& r : _refs)
    MarkObject(r.second.first);
  // threads that are running (on the C++ stack) are roots too
  for (SQCollectable* c = _gc_chain; c; c = c->_next) {
    if (c->GetType() == OT_THREAD && static_cast<SQVM*>(c)->_nestedcalls > 0)
      MarkCollectable(c);
  }
  while (!_markstack.empty()) {
    SQCollectable* c = _markstack.back();
    _markstack.pop_back();
    c->Mark(this);
  }
  std::vector<SQCollectable*> garbage;
  for (SQCollectable* c = _gc_chain; c; c = c->_next) {
    if (!c->_marked)
      garbage.push_back(c);
    c->_marked = false;
  }
  SQInteger n = (SQInteger)garbage.size();
  if (resurrect) {
    if (garbage.empty()) {
      resurrect->Null();
      return 0;
    }
    SQArray* a = SQArray::Create(this, 0);
    for (SQCollectable* c : garbage) {
      if (c->GetType() == OT_OUTER)
        continue;
      SQObject o;
      o._type = c->GetType();
      o._unVal.raw = 0;
      o._unVal.pRefCounted = c;
      a->_values.push_back(SQObjectPtr(o));
    }
    *resurrect = SQObjectPtr(a);
    return n;
  }
  for (SQCollectable* c : garbage)
    c->_uiRef++;
  for (SQCollectable* c : garbage)
    c->Finalize();
  for (SQCollectable* c : garbage) {
    if (--c->_uiRef == 0)
      c->Release();
  }
  return n;
}
