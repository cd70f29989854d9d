// Squirrel 3.2 language engine: public embedding API.
//
// The API is stack based. Every function takes the VM (or thread) handle first. Stack index 1
// is the bottom of the current frame (in a native function: `this`, then the arguments, then
// the closure's free variables); negative indexes count from the top (-1 is the top).
// Functions returning SQRESULT give SQ_OK (0) on success and SQ_ERROR (-1) on failure; the
// error value can then be read with sq_getlasterror.
#pragma once

#include <cstddef>
#include <cstdint>

using SQInteger = long long;
using SQUnsignedInteger = unsigned long long;
using SQHash = unsigned long long;
using SQInt32 = int;
using SQUnsignedInteger32 = unsigned int;
using SQFloat = float;
using SQBool = SQUnsignedInteger;
using SQRESULT = SQInteger;
using SQChar = char;
using SQUserPointer = void*;
using SQRawObjectVal = SQUnsignedInteger;

#define _SC(a) a
#define SQTrue (1)
#define SQFalse (0)
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define SQ_SUSPEND_FLAG (-666)
#define SQ_TAILCALL_FLAG (-777)

#define SQUIRREL_VERSION "Squirrel 3.2 stable"
#define SQUIRREL_COPYRIGHT "Ravlin Squirrel engine"
#define SQUIRREL_VERSION_NUMBER 320

#define SQ_VMSTATE_IDLE 0
#define SQ_VMSTATE_RUNNING 1
#define SQ_VMSTATE_SUSPENDED 2

#define SQ_MATCHTYPEMASKSTRING (-99999)
#define SQ_BYTECODE_STREAM_TAG 0xFAFA

#define _RT_MASK 0x00FFFFFF
#define _RAW_TYPE(type) (type & _RT_MASK)

#define _RT_NULL 0x00000001
#define _RT_INTEGER 0x00000002
#define _RT_FLOAT 0x00000004
#define _RT_BOOL 0x00000008
#define _RT_STRING 0x00000010
#define _RT_TABLE 0x00000020
#define _RT_ARRAY 0x00000040
#define _RT_USERDATA 0x00000080
#define _RT_CLOSURE 0x00000100
#define _RT_NATIVECLOSURE 0x00000200
#define _RT_GENERATOR 0x00000400
#define _RT_USERPOINTER 0x00000800
#define _RT_THREAD 0x00001000
#define _RT_FUNCPROTO 0x00002000
#define _RT_CLASS 0x00004000
#define _RT_INSTANCE 0x00008000
#define _RT_WEAKREF 0x00010000
#define _RT_OUTER 0x00020000

#define SQOBJECT_REF_COUNTED 0x08000000
#define SQOBJECT_NUMERIC 0x04000000
#define SQOBJECT_DELEGABLE 0x02000000
#define SQOBJECT_CANBEFALSE 0x01000000

enum SQObjectType : unsigned int {
  OT_NULL = (_RT_NULL | SQOBJECT_CANBEFALSE),
  OT_INTEGER = (_RT_INTEGER | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_FLOAT = (_RT_FLOAT | SQOBJECT_NUMERIC | SQOBJECT_CANBEFALSE),
  OT_BOOL = (_RT_BOOL | SQOBJECT_CANBEFALSE),
  OT_STRING = (_RT_STRING | SQOBJECT_REF_COUNTED),
  OT_TABLE = (_RT_TABLE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_ARRAY = (_RT_ARRAY | SQOBJECT_REF_COUNTED),
  OT_USERDATA = (_RT_USERDATA | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_CLOSURE = (_RT_CLOSURE | SQOBJECT_REF_COUNTED),
  OT_NATIVECLOSURE = (_RT_NATIVECLOSURE | SQOBJECT_REF_COUNTED),
  OT_GENERATOR = (_RT_GENERATOR | SQOBJECT_REF_COUNTED),
  OT_USERPOINTER = _RT_USERPOINTER,
  OT_THREAD = (_RT_THREAD | SQOBJECT_REF_COUNTED),
  OT_FUNCPROTO = (_RT_FUNCPROTO | SQOBJECT_REF_COUNTED),
  OT_CLASS = (_RT_CLASS | SQOBJECT_REF_COUNTED),
  OT_INSTANCE = (_RT_INSTANCE | SQOBJECT_REF_COUNTED | SQOBJECT_DELEGABLE),
  OT_WEAKREF = (_RT_WEAKREF | SQOBJECT_REF_COUNTED),
  OT_OUTER = (_RT_OUTER | SQOBJECT_REF_COUNTED)
};

#define ISREFCOUNTED(t) (t & SQOBJECT_REF_COUNTED)

struct SQVM;
struct SQTable;
struct SQArray;
struct SQString;
struct SQClosure;
struct SQGenerator;
struct SQNativeClosure;
struct SQUserData;
struct SQFunctionProto;
struct SQRefCounted;
struct SQClass;
struct SQInstance;
struct SQDelegable;
struct SQOuter;
struct SQWeakRef;

using HSQUIRRELVM = SQVM*;

union SQObjectValue {
  SQTable* pTable;
  SQArray* pArray;
  SQClosure* pClosure;
  SQOuter* pOuter;
  SQGenerator* pGenerator;
  SQNativeClosure* pNativeClosure;
  SQString* pString;
  SQUserData* pUserData;
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  SQFunctionProto* pFunctionProto;
  SQRefCounted* pRefCounted;
  SQDelegable* pDelegable;
  SQVM* pThread;
  SQClass* pClass;
  SQInstance* pInstance;
  SQWeakRef* pWeakRef;
  SQRawObjectVal raw;
};

struct SQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
};

using HSQOBJECT = SQObject;

struct SQMemberHandle {
  SQBool _static;
  SQInteger _index;
};
using HSQMEMBERHANDLE = SQMemberHandle;

struct SQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
};

struct SQFunctionInfo {
  SQUserPointer funcid;
  const SQChar* name;
  const SQChar* source;
  SQInteger line;
};

using SQFUNCTION = SQInteger (*)(HSQUIRRELVM);
using SQRELEASEHOOK = SQInteger (*)(SQUserPointer, SQInteger size);
using SQCOMPILERERROR = void (*)(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                                 SQInteger column);
using SQPRINTFUNCTION = void (*)(HSQUIRRELVM, const SQChar* fmt, ...);
using SQDEBUGHOOK = void (*)(HSQUIRRELVM, SQInteger type, const SQChar* sourcename, SQInteger line,
                             const SQChar* funcname);
using SQWRITEFUNC = SQInteger (*)(SQUserPointer, SQUserPointer, SQInteger);
using SQREADFUNC = SQInteger (*)(SQUserPointer, SQUserPointer, SQInteger);
using SQLEXREADFUNC = SQInteger (*)(SQUserPointer);

struct SQRegFunction {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparamscheck;
  const SQChar* typemask;
};

// VM
// Creates a VM with its own root, const and registry tables and the base library.
HSQUIRRELVM sq_open(SQInteger initialstacksize);
// Creates a thread sharing the friend's root/const/registry tables and handlers; the thread
// object is pushed on the friend's stack and lives as long as something references it.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize);
// Pops a closure (or null) and makes it the runtime error handler, called as f(error) with
// the root table as `this` at the point of an uncaught throw.
void sq_seterrorhandler(HSQUIRRELVM v);
// Destroys the VM and every thread of its group; release hooks run.
void sq_close(HSQUIRRELVM v);
// User pointers per VM (thread) and per VM group, with hooks called when they are destroyed.
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v);
void sq_setvmreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getvmreleasehook(HSQUIRRELVM v);
void sq_setsharedreleasehook(HSQUIRRELVM v, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getsharedreleasehook(HSQUIRRELVM v);
// printf-style output used by print/error and the aux handlers; null disables.
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
// Only as `return sq_suspendvm(v);` from a native: suspends the thread, the pending sq_call
// returns with the value on top. sq_wakeupvm resumes it (resumedret: pop the value the
// suspended call returns; retval: push the next suspend value or the final result).
SQRESULT sq_suspendvm(HSQUIRRELVM v);
SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror);
// SQ_VMSTATE_IDLE, SQ_VMSTATE_RUNNING or SQ_VMSTATE_SUSPENDED.
SQInteger sq_getvmstate(HSQUIRRELVM v);
SQInteger sq_getversion();

// compiler
// Compiles source read one byte at a time (0 ends it) and pushes the main function (a vararg
// closure named "main" bound to the current root table). On failure nothing is pushed, the
// message is the last error and, with raiseerror, the compiler error handler is called.
SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename, SQBool raiseerror);
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename, SQBool raiseerror);
// Line information is always kept; the flag is accepted for compatibility.
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
// With true the runtime error handler also runs for exceptions that are caught.
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);

// stack operations
// Stack: index 1 is the frame bottom (`this` in natives), negative indexes count from the top.
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
// Compares the top value with the one below it: <0, 0, >0 (script comparison rules).
SQInteger sq_cmp(HSQUIRRELVM v);
// Pushes src[idx] onto dest (the VMs must share a group).
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);

// object creation
// Pushes a userdata with a zeroed payload of `size` bytes and returns the payload.
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
void sq_newtable(HSQUIRRELVM v);
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
// Pops nfreevars values and pushes a native closure owning them; in its frame they follow
// the arguments, the last pushed first.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars);
// Argument checks of the native closure on top: n > 0 exactly n arguments (this included),
// n < 0 at least -n, SQ_MATCHTYPEMASKSTRING takes the count from the mask. Mask letters, one
// group per parameter from `this`: o i f n s t a u c g p v x y b r . and | for alternatives.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
// Pops an environment (table, class or instance) and pushes a copy of the closure at idx whose
// `this` is always that environment (held weakly).
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx);
// len < 0 means strlen(s); the bytes are copied (NULs allowed with an explicit length).
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_pushnull(HSQUIRRELVM v);
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread);
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
// Pushes the type name, calling _typeof when the value defines it.
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
// Length of a string or array, slot count of a table, payload size of userdata/instances/classes;
// -1 for other types.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);
// Pushes the string form (calls _tostring).
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar** c, SQInteger* size);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
// Getters do not pop. sq_getinteger accepts integers, floats (truncated) and bools.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
// Type tags of classes and userdata; an instance reports its class's tag.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
// Hook called with (user pointer, size) just before a userdata/instance/class is freed.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx);
// VM-owned temporary buffer of at least minsize bytes, valid until the next call.
SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger* nparams, SQInteger* nfreevars);
SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
// With a non-null typetag the instance's class or one of its bases must carry it, else the
// error is "invalid type tag"; a non-instance gives "the object is not a class instance".
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag, SQBool throwerror);
// Instances of the class get `udsize` zeroed bytes and their user pointer preset to them.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
// Pushes a new class; with hasbase the base class is popped first.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
// Pushes an instance of the class at idx without running the constructor.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
// Pops key and value (key null = the class itself), pushes the previous attributes.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);
// Pops a member key (null = the class itself) and pushes its attributes.
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
// Pushes a weak reference (numbers, bools and null are pushed as they are).
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);
// Pops a key and returns a handle to that member of the class at idx; get/set by handle work on
// the class and on its instances.
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle);
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);

// object manipulation
// Root table of this VM/thread, registry (shared by the group) and const table (shared;
// constants are read at compile time, so swapping it changes what later compilations see).
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_setconsttable(HSQUIRRELVM v);
// Pops key and value; `<-` on the object at idx (calls _newslot). bstatic for class members.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
// Pops a key and deletes it (calls _delslot); pushval pushes the old value.
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
// Pops key and value; `=` with delegation and _set. The key and value are popped on failure
// too.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
// Pops a key and pushes the value found with delegation, _get and default delegates; on
// failure nothing is pushed and the last error is the missing-index message.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
// Raw access without delegation or metamethods (tables, arrays, classes, instances).
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
// Pops key, value and attributes (or null) and adds a class member (through _newmember unless raw).
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
// Pops a table (or null) as delegate of the table/userdata at idx; refuses cycles.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
// Pops a value into free variable nval of the closure at idx.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
// Iteration: push null, then each successful call replaces the iterator and pushes key and
// value (pop both each round); fails when done; finally pop the iterator.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);

// calls
// The callee sits below `params` values, the first being `this`. Pops the parameters (leaves
// the callee) and pushes the result if retval. raiseerror runs the error handler for an error
// no script try catches. Calling a class creates an instance.
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
// Resumes the generator on top; pushes the yielded (or returned) value when retval.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror);
// Pushes local nseq of frame `level` (0 = innermost) and returns its name, null if none.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx);
SQRESULT sq_getcallee(HSQUIRRELVM v);
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
// In a native: `return sq_throwerror(v, "msg");`. Returning an error whose value is null from
// a _get/_set metamethod means "no such key".
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);
// Calls the closure pushed with its nparams arguments and leaves the result on top (return 1).
SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams);

// raw object handling
// Handles: sq_getstackobj adds no reference; sq_addref/sq_release keep the object alive
// (counted, roots for the collector); sq_release returns true when the last one went.
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po);
void sq_resetobject(HSQOBJECT* po);
const SQChar* sq_objtostring(const HSQOBJECT* o);
SQBool sq_objtobool(const HSQOBJECT* o);
SQInteger sq_objtointeger(const HSQOBJECT* o);
SQFloat sq_objtofloat(const HSQOBJECT* o);
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o);
SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag);
SQUnsignedInteger sq_getvmrefcount(HSQUIRRELVM v, const HSQOBJECT* po);

// GC
// Reference counting frees most objects at once; this runs the cycle collector and returns
// the number of objects it freed.
SQInteger sq_collectgarbage(HSQUIRRELVM v);
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);

// serialization
// Bytecode serialization is not supported: both return SQ_ERROR.
SQRESULT sq_writeclosure(HSQUIRRELVM vm, SQWRITEFUNC writef, SQUserPointer up);
SQRESULT sq_readclosure(HSQUIRRELVM vm, SQREADFUNC readf, SQUserPointer up);

// memory
void* sq_malloc(SQUnsignedInteger size);
void* sq_realloc(void* p, SQUnsignedInteger oldsize, SQUnsignedInteger newsize);
void sq_free(void* p, SQUnsignedInteger size);

// debug
// Frame `level` (0 = innermost, natives report source "NATIVE" and line -1).
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
// Pops a closure (or null): called as f(event, source, line, funcname) with event 'c' (call),
// 'r' (return) or 'l' (new line) for script frames. sq_setnativedebughook installs a C hook.
void sq_setdebughook(HSQUIRRELVM v);
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);

// Limit for hostile scripts (an extension of this engine): the most script frames a thread may
// hold (default 100000); deeper recursion raises "stack overflow". Native nesting (metamethods,
// call(), callbacks) is limited to 100 levels ("Native stack overflow").
void sq_setcalldepthlimit(HSQUIRRELVM v, SQInteger maxframes);

// Watchdog support. sq_requestinterrupt may be called from any thread: from the next call or
// backward jump on, every VM of the group (the sq_open VM and its threads) raises the error
// "interrupted", which try/catch cannot catch, until sq_clearinterrupt.
void sq_requestinterrupt(HSQUIRRELVM v);
void sq_clearinterrupt(HSQUIRRELVM v);
// Memory of the VM group's objects (strings, tables, arrays, closures, stacks, blobs, ...).
// While a script runs, an allocation beyond the limit raises the script error "out of memory";
// 0 means unlimited.
void sq_setmemorylimit(HSQUIRRELVM v, SQUnsignedInteger bytes);
SQUnsignedInteger sq_getmemoryused(HSQUIRRELVM v);
// Called with the group's sq_open VM each time an allocation is refused at the limit, before the
// script sees the error, so the host learns of it even when the script catches "out of memory".
// The hook runs inside the refused allocation: it must not use the VM.
using SQMEMORYLIMITHOOK = void (*)(HSQUIRRELVM v);
void sq_setmemorylimithook(HSQUIRRELVM v, SQMEMORYLIMITHOOK hook);

#define sq_isnumeric(o) ((o)._type & SQOBJECT_NUMERIC)
#define sq_istable(o) ((o)._type == OT_TABLE)
#define sq_isarray(o) ((o)._type == OT_ARRAY)
#define sq_isfunction(o) ((o)._type == OT_FUNCPROTO)
#define sq_isclosure(o) ((o)._type == OT_CLOSURE)
#define sq_isgenerator(o) ((o)._type == OT_GENERATOR)
#define sq_isnativeclosure(o) ((o)._type == OT_NATIVECLOSURE)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_isinteger(o) ((o)._type == OT_INTEGER)
#define sq_isfloat(o) ((o)._type == OT_FLOAT)
#define sq_isuserpointer(o) ((o)._type == OT_USERPOINTER)
#define sq_isuserdata(o) ((o)._type == OT_USERDATA)
#define sq_isthread(o) ((o)._type == OT_THREAD)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_isclass(o) ((o)._type == OT_CLASS)
#define sq_isinstance(o) ((o)._type == OT_INSTANCE)
#define sq_isbool(o) ((o)._type == OT_BOOL)
#define sq_isweakref(o) ((o)._type == OT_WEAKREF)
#define sq_type(o) ((o)._type)

#define sq_createslot(v, n) sq_newslot(v, n, SQFalse)

#define SQ_OK (0)
