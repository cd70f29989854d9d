// Object-level API: userdata, member handles, iteration, generators resumed by the host,
// weak references, class user-data sizes and the native debug hook.
#include <gtest/gtest.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class SquirrelObjects : public ::testing::Test {
protected:
  void SetUp() override { v = sq_open(1024); }
  void TearDown() override { sq_close(v); }
  bool Run(const std::string& src) {
    SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "obj.nut", SQFalse));
    if (ok) {
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    }
    sq_settop(v, top);
    return ok;
  }
  // Pushes root[name].
  void PushGlobal(const char* name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
    sq_remove(v, -2);
  }
  SQInteger Int(SQInteger idx) {
    SQInteger n = -1;
    sq_getinteger(v, idx, &n);
    return n;
  }
  HSQUIRRELVM v;
};

int gUserdataFreed = 0;
SQInteger UserdataHook(SQUserPointer p, SQInteger size) {
  EXPECT_EQ(size, (SQInteger)sizeof(int));
  EXPECT_EQ(*static_cast<int*>(p), 77);
  gUserdataFreed++;
  return 1;
}

TEST_F(SquirrelObjects, UserdataCarriesPayloadTagAndHook) {
  gUserdataFreed = 0;
  int tag;
  {
    auto* p = static_cast<int*>(sq_newuserdata(v, sizeof(int)));
    *p = 77;
    sq_settypetag(v, -1, &tag);
    sq_setreleasehook(v, -1, UserdataHook);
    SQUserPointer got = nullptr, gottag = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &got, &gottag)));
    EXPECT_EQ(got, p);
    EXPECT_EQ(gottag, &tag);
    EXPECT_EQ(sq_getsize(v, -1), (SQInteger)sizeof(int));
    EXPECT_EQ(sq_gettype(v, -1), OT_USERDATA);
    sq_typeof(v, -1);
    const SQChar* name = nullptr;
    sq_getstring(v, -1, &name);
    EXPECT_STREQ(name, "userdata");
    sq_pop(v, 2);
  }
  EXPECT_EQ(gUserdataFreed, 1);
}

TEST_F(SquirrelObjects, MemberHandlesReadAndWriteClassAndInstanceMembers) {
  ASSERT_TRUE(Run("class P { x = 1; static k = 5; function m() { return x; } } inst <- P();"));
  PushGlobal("P");
  HSQMEMBERHANDLE hx, hk;
  sq_pushstring(v, "x", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(v, -2, &hx)));
  sq_pushstring(v, "k", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(v, -2, &hk)));
  PushGlobal("inst");
  sq_pushinteger(v, 42);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setbyhandle(v, -2, &hx)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(v, -1, &hx)));
  EXPECT_EQ(Int(-1), 42);
  sq_pop(v, 1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(v, -1, &hk)));
  EXPECT_EQ(Int(-1), 5);
  sq_settop(v, 0);
  ASSERT_TRUE(Run("if (inst.m() != 42) throw \"handle write lost\";"));
}

TEST_F(SquirrelObjects, IteratingTablesArraysAndClasses) {
  ASSERT_TRUE(Run("t <- { a = 1, b = 2, c = 3 }; arr <- [10, 20]; class K { p = 1; function q() {} }"));
  for (const char* name : {"t", "arr", "K"}) {
    PushGlobal(name);
    sq_pushnull(v);
    int n = 0;
    SQInteger sum = 0;
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
      if (sq_gettype(v, -1) == OT_INTEGER)
        sum += Int(-1);
      sq_pop(v, 2);
      n++;
    }
    sq_pop(v, 2);
    if (std::string(name) == "t") {
      EXPECT_EQ(sum, 6);
    }
    if (std::string(name) == "arr") {
      EXPECT_EQ(sum, 30);
    }
    EXPECT_EQ(n, std::string(name) == "t" ? 3 : 2) << name;
  }
}

TEST_F(SquirrelObjects, GeneratorsResumedByTheHost) {
  ASSERT_TRUE(Run("function count(n) { for (local i = 0; i < n; i++) yield i * i; return \"done\"; }"));
  PushGlobal("count");
  sq_pushroottable(v);
  sq_pushinteger(v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  ASSERT_EQ(sq_gettype(v, -1), OT_GENERATOR);
  std::vector<SQInteger> got;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQFalse)));
    got.push_back(Int(-1));
    sq_pop(v, 1);
  }
  EXPECT_EQ(got, (std::vector<SQInteger>{0, 1, 4}));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQFalse)));
  const SQChar* s = nullptr;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "done");
  sq_pop(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_resume(v, SQTrue, SQFalse)));
  sq_settop(v, 0);
}

TEST_F(SquirrelObjects, WeakReferencesFollowTheTargetsLife) {
  sq_newtable(v);
  sq_weakref(v, -1);
  ASSERT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  sq_remove(v, -2);  // drop the only strong reference
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, 0);
  sq_pushinteger(v, 3);
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER) << "numbers are their own weak reference";
  sq_settop(v, 0);
}

TEST_F(SquirrelObjects, ClassUserDataSizePresetsTheUserPointer) {
  sq_newclass(v, SQFalse);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 16)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
  SQUserPointer p = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, nullptr, SQTrue)));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 16);
  EXPECT_EQ(sq_getsize(v, -1), 16);
  EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -2, 8))) << "locked after the first instance";
  sq_settop(v, 0);
}

std::vector<std::string> gHookEvents;
void NativeHook(HSQUIRRELVM, SQInteger type, const SQChar*, SQInteger line, const SQChar* fname) {
  gHookEvents.push_back(std::string(1, (char)type) + ":" + fname + ":" + std::to_string(line));
}

TEST_F(SquirrelObjects, NativeDebugHookSeesCallsLinesAndReturns) {
  ASSERT_TRUE(Run("function f(x) {\n  local y = x * 2;\n  return y;\n}"));
  gHookEvents.clear();
  sq_setnativedebughook(v, NativeHook);
  ASSERT_TRUE(Run("f(1);"));
  sq_setnativedebughook(v, nullptr);
  auto has = [](const std::string& e) {
    for (auto& x : gHookEvents)
      if (x == e)
        return true;
    return false;
  };
  EXPECT_TRUE(has("c:f:2")) << ::testing::PrintToString(gHookEvents);
  EXPECT_TRUE(has("l:f:3"));
  EXPECT_TRUE(has("r:f:3"));
}

TEST_F(SquirrelObjects, CyclesThroughClassesClosuresAndThreadsAreCollected) {
  ASSERT_TRUE(Run(R"(
    class Node { other = null; fn = null; th = null; }
    for (local i = 0; i < 50; i++) {
      local a = Node(), b = Node();
      a.other = b; b.other = a;
      a.fn = function() { return a; };
      b.th = newthread(function() { return b; });
    }
  )"));
  EXPECT_GT(sq_collectgarbage(v), 0);
  EXPECT_EQ(sq_collectgarbage(v), 0) << "nothing left after the first collection";
}

}  // namespace
