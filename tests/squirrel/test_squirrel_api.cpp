// Embedding API tests: the calls a script host makes (classes with type tags and release
// hooks, native closures with free variables, threads with their own root and const tables,
// delegates serving properties, error handlers, references).
#include <gtest/gtest.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Output {
  std::string out;
  std::string err;
};

void PrintTo(HSQUIRRELVM v, bool err, const SQChar* fmt, va_list ap) {
  auto* o = static_cast<Output*>(sq_getsharedforeignptr(v));
  char buf[4096];
  vsnprintf(buf, sizeof(buf), fmt, ap);
  (err ? o->err : o->out) += buf;
}
void PrintFn(HSQUIRRELVM v, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  PrintTo(v, false, fmt, ap);
  va_end(ap);
}
void ErrorFn(HSQUIRRELVM v, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  PrintTo(v, true, fmt, ap);
  va_end(ap);
}

class SquirrelApi : public ::testing::Test {
protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_setsharedforeignptr(v, &io);
    sq_setprintfunc(v, PrintFn, ErrorFn);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_mathlib(v);
    sqstd_register_systemlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
  void TearDown() override {
    if (v)
      sq_close(v);
  }

  // Compiles and runs `src` on `vm` with its root table as `this`.
  bool Run(const std::string& src, HSQUIRRELVM vm = nullptr) {
    if (!vm)
      vm = v;
    SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_compilebuffer(vm, src.c_str(), (SQInteger)src.size(), "test.nut", SQTrue))) {
      sq_settop(vm, top);
      return false;
    }
    sq_pushroottable(vm);
    bool ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    sq_settop(vm, top);
    return ok;
  }

  std::string LastError(HSQUIRRELVM vm = nullptr) {
    if (!vm)
      vm = v;
    sq_getlasterror(vm);
    const SQChar* s = "";
    std::string r = SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) ? s : "<not a string>";
    sq_pop(vm, 1);
    return r;
  }

  HSQUIRRELVM v = nullptr;
  Output io;
};

// --- classes with type tags, constructors and release hooks --------------------------------

struct Thing {
  int value;
  static int alive;
  explicit Thing(int v) : value(v) { alive++; }
  ~Thing() { alive--; }
};
int Thing::alive = 0;
int kThingTag;

SQInteger ThingRelease(SQUserPointer p, SQInteger) {
  delete static_cast<Thing*>(p);
  return 1;
}

SQInteger ThingCtor(HSQUIRRELVM v) {
  SQInteger n = 0;
  sq_getinteger(v, 2, &n);
  auto* t = new Thing((int)n);
  sq_setinstanceup(v, 1, t);
  sq_setreleasehook(v, 1, ThingRelease);
  return 0;
}

SQInteger ThingGet(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &kThingTag, SQTrue)))
    return SQ_ERROR;
  sq_pushinteger(v, static_cast<Thing*>(p)->value);
  return 1;
}

SQInteger ThingTypeof(HSQUIRRELVM v) {
  sq_pushstring(v, "Thing", -1);
  return 1;
}

SQInteger RefuseInherit(HSQUIRRELVM v) { return sq_throwerror(v, "this class cannot be inherited"); }
SQInteger RefuseClone(HSQUIRRELVM v) { return sq_throwerror(v, "instances of this class cannot be cloned"); }

void AddMethod(HSQUIRRELVM v, const char* name, SQFUNCTION f, SQInteger nparams, const char* mask) {
  sq_pushstring(v, name, -1);
  sq_newclosure(v, f, 0);
  sq_setparamscheck(v, nparams, mask);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

void DefineThing(HSQUIRRELVM v) {
  sq_pushroottable(v);
  sq_pushstring(v, "Thing", -1);
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &kThingTag);
  AddMethod(v, "constructor", ThingCtor, 2, "xi");
  AddMethod(v, "get", ThingGet, 1, "x");
  AddMethod(v, "_typeof", ThingTypeof, 1, "x");
  AddMethod(v, "_inherited", RefuseInherit, 0, nullptr);
  AddMethod(v, "_cloned", RefuseClone, 2, "xx");
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

TEST_F(SquirrelApi, NativeClassInstancesCarryUserPointersAndReleaseHooks) {
  DefineThing(v);
  Thing::alive = 0;
  ASSERT_TRUE(Run("local a = Thing(7); print(a.get() + \" \" + typeof a + \" \" + (a instanceof Thing));"));
  EXPECT_EQ(io.out, "7 Thing true");
  EXPECT_EQ(Thing::alive, 0) << "the release hook runs when the last reference goes";

  ASSERT_TRUE(Run("keep <- Thing(3);"));
  EXPECT_EQ(Thing::alive, 1);
  ASSERT_TRUE(Run("keep = null;"));
  EXPECT_EQ(Thing::alive, 0);
}

TEST_F(SquirrelApi, TypeTagsAreCheckedAlongTheClassChain) {
  DefineThing(v);
  sq_pushroottable(v);
  sq_pushstring(v, "Thing", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
  auto* t = new Thing(11);
  sq_setinstanceup(v, -1, t);
  sq_setreleasehook(v, -1, ThingRelease);
  SQUserPointer p = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &kThingTag, SQTrue)));
  EXPECT_EQ(p, t);
  int other;
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &other, SQTrue)));
  EXPECT_EQ(LastError(), "invalid type tag");
  SQUserPointer tag = nullptr;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
  EXPECT_EQ(tag, &kThingTag);
  sq_pushinteger(v, 5);
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, nullptr, SQTrue)));
  EXPECT_EQ(LastError(), "the object is not a class instance");
  sq_pop(v, 4);
  sq_collectgarbage(v);
  EXPECT_EQ(Thing::alive, 0);
}

TEST_F(SquirrelApi, NativeClassHooksRefuseInheritanceAndCloning) {
  DefineThing(v);
  EXPECT_FALSE(Run("class Sub extends Thing {}"));
  EXPECT_EQ(LastError(), "this class cannot be inherited");
  EXPECT_FALSE(Run("local a = Thing(1); local b = clone a;"));
  EXPECT_EQ(LastError(), "instances of this class cannot be cloned");
  EXPECT_FALSE(Run("Thing(\"x\");"));
  EXPECT_EQ(LastError(), "parameter 1 has an invalid type 'string' ; expected: 'integer'");
  sq_collectgarbage(v);
  EXPECT_EQ(Thing::alive, 0);
}

// --- native closures with free variables and parameter checks ------------------------------

SQInteger FreeVars(HSQUIRRELVM v) {
  // this, the argument, then the free variables (the last pushed comes first)
  SQInteger top = sq_gettop(v);
  SQInteger a = 0, f1 = 0, f2 = 0;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, top - 1, &f1);
  sq_getinteger(v, top, &f2);
  sq_pushinteger(v, a * 100 + f1 * 10 + f2);
  return 1;
}

TEST_F(SquirrelApi, NativeClosuresSeeTheirFreeVariables) {
  sq_pushroottable(v);
  sq_pushstring(v, "fv", -1);
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_newclosure(v, FreeVars, 2);
  sq_setparamscheck(v, 2, ".n");
  sq_setnativeclosurename(v, -1, "fv");
  SQInteger np = 0, nf = 0;
  sq_getclosureinfo(v, -1, &np, &nf);
  EXPECT_EQ(nf, 2);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  ASSERT_TRUE(Run("print(fv(3));"));
  EXPECT_EQ(io.out, "321");
  EXPECT_FALSE(Run("fv();"));
  EXPECT_EQ(LastError(), "wrong number of parameters");
  EXPECT_FALSE(Run("fv(\"a\");"));
  EXPECT_EQ(LastError(), "parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
  ASSERT_TRUE(Run("local i = fv.getinfos(); print(\" \" + i.native + \" \" + i.name + \" \" + i.paramscheck);"));
  EXPECT_EQ(io.out, "321 true fv 2");
}

// --- threads with their own root and const tables -------------------------------------------

TEST_F(SquirrelApi, ThreadsHaveTheirOwnRootTables) {
  HSQUIRRELVM t1 = sq_newthread(v, 1024);
  HSQOBJECT h1;
  sq_resetobject(&h1);
  sq_getstackobj(v, -1, &h1);
  sq_addref(v, &h1);
  sq_pop(v, 1);
  HSQUIRRELVM t2 = sq_newthread(v, 1024);
  HSQOBJECT h2;
  sq_resetobject(&h2);
  sq_getstackobj(v, -1, &h2);
  sq_addref(v, &h2);
  sq_pop(v, 1);

  for (HSQUIRRELVM t : {t1, t2}) {
    sq_newtable(t);
    // copy print from the machine's root table
    sq_pushstring(t, "print", -1);
    sq_pushroottable(v);
    sq_pushstring(v, "print", -1);
    sq_get(v, -2);
    sq_move(t, v, -1);
    sq_pop(v, 2);
    sq_newslot(t, -3, SQFalse);
    sq_setroottable(t);
  }
  ASSERT_TRUE(Run("counter <- 1; function bump() { counter++; return counter; }", t1));
  ASSERT_TRUE(Run("counter <- 100;", t2));
  ASSERT_TRUE(Run("print(bump() + \" \");", t1));
  ASSERT_TRUE(Run("print(counter + \" \" + (\"bump\" in this));", t2));
  EXPECT_EQ(io.out, "2 100 false");
  EXPECT_FALSE(Run("print(counter);")) << "the machine's own root table is untouched";

  sq_release(v, &h1);
  sq_release(v, &h2);
}

TEST_F(SquirrelApi, ConstTablesCanBeSwappedPerEnvironment) {
  HSQOBJECT c1, c2;
  for (HSQOBJECT* c : {&c1, &c2}) {
    sq_newtable(v);
    sq_resetobject(c);
    sq_getstackobj(v, -1, c);
    sq_addref(v, c);
    sq_pop(v, 1);
  }
  // environment 1 defines a constant at compile time
  sq_pushobject(v, c1);
  sq_setconsttable(v);
  ASSERT_TRUE(Run("const LIMIT = 42; print(LIMIT);"));
  // environment 2 does not see it
  sq_pushobject(v, c2);
  sq_setconsttable(v);
  EXPECT_FALSE(Run("print(LIMIT);"));
  // a host-defined constant is folded at compile time
  sq_pushobject(v, c2);
  sq_pushstring(v, "MAX_PLAYERS", -1);
  sq_pushinteger(v, 128);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  ASSERT_TRUE(Run("print(\" \" + MAX_PLAYERS);"));
  EXPECT_EQ(io.out, "42 128");
  sq_release(v, &c1);
  sq_release(v, &c2);
}

// --- delegates serving properties -----------------------------------------------------------

int gHealth = 50;

SQInteger NsGet(HSQUIRRELVM v) {
  const SQChar* key = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &key)) && std::string(key) == "health") {
    sq_pushinteger(v, gHealth);
    return 1;
  }
  sq_pushnull(v);
  return sq_throwobject(v);  // not found
}

SQInteger NsSet(HSQUIRRELVM v) {
  const SQChar* key = nullptr;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &key)) && std::string(key) == "health") {
    SQInteger n;
    sq_getinteger(v, 3, &n);
    gHealth = (int)n;
    return 0;
  }
  sq_pushnull(v);
  return sq_throwobject(v);
}

TEST_F(SquirrelApi, DelegateGetAndSetServeProperties) {
  sq_pushroottable(v);
  sq_pushstring(v, "player", -1);
  sq_newtable(v);
  sq_newtable(v);  // the delegate
  AddMethod(v, "_get", NsGet, 2, "..");
  AddMethod(v, "_set", NsSet, 3, "...");
  sq_setdelegate(v, -2);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  gHealth = 50;
  ASSERT_TRUE(Run("print(player.health); player.health = 75; print(\" \" + player.health);"));
  EXPECT_EQ(io.out, "50 75");
  EXPECT_EQ(gHealth, 75);
  EXPECT_FALSE(Run("print(player.armour);"));
  EXPECT_EQ(LastError(), "the index 'armour' does not exist");
  EXPECT_FALSE(Run("player.armour = 1;"));
  EXPECT_EQ(LastError(), "the index 'armour' does not exist");
}

// Instance properties served by native _get/_set of the class, reading the user pointer.
SQInteger PropGet(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  const SQChar* key = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &kThingTag, SQTrue)))
    return SQ_ERROR;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &key)) && std::string(key) == "value") {
    sq_pushinteger(v, static_cast<Thing*>(p)->value);
    return 1;
  }
  sq_pushnull(v);
  return sq_throwobject(v);
}

SQInteger PropSet(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  const SQChar* key = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &kThingTag, SQTrue)))
    return SQ_ERROR;
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &key)) && std::string(key) == "value") {
    SQInteger n;
    if (SQ_FAILED(sq_getinteger(v, 3, &n)))
      return sq_throwerror(v, "integer expected");
    static_cast<Thing*>(p)->value = (int)n;
    return 0;
  }
  sq_pushnull(v);
  return sq_throwobject(v);
}

TEST_F(SquirrelApi, ClassMetamethodsServeInstanceProperties) {
  DefineThing(v);
  sq_pushroottable(v);
  sq_pushstring(v, "Thing", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  AddMethod(v, "_get", PropGet, 2, "x.");
  AddMethod(v, "_set", PropSet, 3, "x..");
  sq_pop(v, 2);
  ASSERT_TRUE(Run("local t = Thing(5); t.value = t.value * 3; print(t.value + \" \" + t.get());"));
  EXPECT_EQ(io.out, "15 15");
  EXPECT_FALSE(Run("local t = Thing(1); print(t.missing);"));
  EXPECT_EQ(LastError(), "the index 'missing' does not exist");
  EXPECT_FALSE(Run("local t = Thing(1); t.missing = 2;"));
  EXPECT_EQ(LastError(), "the index 'missing' does not exist");
  EXPECT_FALSE(Run("local t = Thing(1); t.value = \"x\";"));
  EXPECT_EQ(LastError(), "integer expected");
  // a method called with a `this` that is not an instance
  EXPECT_FALSE(Run("Thing.get.call({});"));
  EXPECT_EQ(LastError(), "parameter 0 has an invalid type 'table' ; expected: 'instance'");
  sq_collectgarbage(v);
  EXPECT_EQ(Thing::alive, 0);
}

// --- errors ---------------------------------------------------------------------------------

struct CompileErr {
  std::string desc, source;
  SQInteger line = 0, column = 0;
} gCompileErr;

void OnCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  gCompileErr = {desc, source, line, column};
}

std::vector<std::string> gTrace;
SQInteger OnRuntimeError(HSQUIRRELVM v) {
  const SQChar* msg = "";
  if (SQ_SUCCEEDED(sq_getstring(v, 2, &msg)))
    gTrace.push_back(msg);
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    gTrace.push_back(std::string(si.funcname) + ":" + std::to_string(si.line));
  return 0;
}

TEST_F(SquirrelApi, CompilerAndRuntimeErrorHandlersReceiveDetails) {
  sq_setcompilererrorhandler(v, OnCompileError);
  EXPECT_FALSE(Run("local a = 1;\nlocal b = ;\n"));
  EXPECT_EQ(gCompileErr.desc, "expression expected");
  EXPECT_EQ(gCompileErr.source, "test.nut");
  EXPECT_EQ(gCompileErr.line, 2);

  gTrace.clear();
  sq_newclosure(v, OnRuntimeError, 0);
  sq_seterrorhandler(v);
  EXPECT_FALSE(Run("function inner() {\n  throw \"boom\";\n}\nfunction outer() { inner(); }\nouter();"));
  ASSERT_GE(gTrace.size(), 4u);
  EXPECT_EQ(gTrace[0], "boom");
  EXPECT_EQ(gTrace[1], "inner:2");
  EXPECT_EQ(gTrace[2], "outer:4");
  EXPECT_EQ(gTrace[3], "main:5");
  EXPECT_EQ(LastError(), "boom");

  gTrace.clear();
  EXPECT_TRUE(Run("try { throw \"caught\"; } catch (e) {}"));
  EXPECT_TRUE(gTrace.empty()) << "caught errors do not reach the handler";
}

TEST_F(SquirrelApi, AuxHandlerPrintsTheStackDump) {
  sqstd_seterrorhandlers(v);
  EXPECT_FALSE(Run("function f(a) { local s = \"q\"; throw \"bad\"; }\nf(1);"));
  EXPECT_NE(io.err.find("AN ERROR HAS OCCURRED [bad]"), std::string::npos) << io.err;
  EXPECT_NE(io.err.find("*FUNCTION [f()] test.nut line [1]"), std::string::npos) << io.err;
  EXPECT_NE(io.err.find("[s] \"q\""), std::string::npos) << io.err;
  EXPECT_FALSE(Run("local x = ;"));
  EXPECT_NE(io.err.find("test.nut line = (1)"), std::string::npos) << io.err;
}

// --- calls, references, blobs, compilation from a reader -------------------------------------

TEST_F(SquirrelApi, CallingScriptFunctionsFromTheHost) {
  ASSERT_TRUE(Run("function add(a, b) { return a + b; } function fail() { throw \"nope\"; }"));
  sq_pushroottable(v);
  sq_pushstring(v, "add", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 40);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQTrue)));
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettop(v), 3) << "root, closure and result remain";
  sq_pop(v, 2);
  sq_pushstring(v, "fail", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(LastError(), "nope");
  EXPECT_EQ(sq_gettop(v), 2);
  sq_pop(v, 2);
}

TEST_F(SquirrelApi, StrongReferencesSurviveCollection) {
  ASSERT_TRUE(Run("function make() { local t = { name = \"kept\" }; t.self <- t; return t; }"));
  sq_pushroottable(v);
  sq_pushstring(v, "make", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  HSQOBJECT ref;
  sq_resetobject(&ref);
  sq_getstackobj(v, -1, &ref);
  sq_addref(v, &ref);
  sq_settop(v, 0);
  sq_collectgarbage(v);
  sq_pushobject(v, ref);
  sq_pushstring(v, "name", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  const SQChar* s = nullptr;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "kept");
  sq_settop(v, 0);
  EXPECT_TRUE(sq_release(v, &ref));
  EXPECT_EQ(sq_collectgarbage(v), 1) << "the released self-referencing table is a cycle";
}

TEST_F(SquirrelApi, BlobsCrossTheBoundary) {
  unsigned char* p = static_cast<unsigned char*>(sqstd_createblob(v, 3));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[1] = 2;
  p[2] = 3;
  sq_pushroottable(v);
  sq_pushstring(v, "data", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 0);
  ASSERT_TRUE(Run("print(typeof data + \" \" + data.len() + \" \" + data[2]); data.writen(0x0404, 'w');"));
  EXPECT_EQ(io.out, "blob 3 3");
  sq_pushroottable(v);
  sq_pushstring(v, "data", -1);
  sq_get(v, -2);
  SQUserPointer q = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &q)));
  EXPECT_EQ(sqstd_getblobsize(v, -1), 3);
  sq_settop(v, 0);
}

struct Reader {
  const char* s;
  size_t pos;
};
SQInteger ReadChar(SQUserPointer up) {
  auto* r = static_cast<Reader*>(up);
  return r->s[r->pos] ? (SQInteger)(unsigned char)r->s[r->pos++] : 0;
}

TEST_F(SquirrelApi, CompilingFromAReader) {
  Reader r{"print(__FILE__ + \" \" + (1 + 2));", 0};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(v, ReadChar, &r, "reader.nut", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
  sq_pop(v, 1);
  EXPECT_EQ(io.out, "reader.nut 3");
}

TEST_F(SquirrelApi, DeletingRootSlotsHidesLibraries) {
  for (const char* name : {"file", "system", "remove", "rename", "loadfile", "dofile", "writeclosuretofile"}) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, -2, SQFalse))) << name;
    sq_pop(v, 1);
  }
  EXPECT_FALSE(Run("dofile(\"x.nut\");"));
  EXPECT_EQ(LastError(), "the index 'dofile' does not exist");
  EXPECT_TRUE(Run("print(typeof stdout);"));
  EXPECT_EQ(io.out, "file");
}

SQInteger Suspender(HSQUIRRELVM v) {
  sq_pushinteger(v, 99);
  return sq_suspendvm(v);
}

TEST_F(SquirrelApi, SuspendAndWakeUpTheVm) {
  sq_pushroottable(v);
  sq_pushstring(v, "wait", -1);
  sq_newclosure(v, Suspender, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  HSQUIRRELVM t = sq_newthread(v, 1024);
  const char* src = "local got = wait(); print(\"woke \" + got);";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(t, src, (SQInteger)strlen(src), "t.nut", SQTrue)));
  sq_pushroottable(t);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 1, SQTrue, SQTrue)));
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  SQInteger n = 0;
  sq_getinteger(t, -1, &n);
  EXPECT_EQ(n, 99);
  sq_pop(t, 1);
  sq_pushstring(t, "now", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQTrue, SQFalse, SQTrue, SQFalse)));
  EXPECT_EQ(io.out, "woke now");
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  sq_pop(v, 1);
}

}  // namespace
