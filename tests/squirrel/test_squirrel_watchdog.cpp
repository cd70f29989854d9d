// The host's watchdog controls: interrupting a running script from another thread, and the
// per-group memory limit.
#include <gtest/gtest.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class SquirrelWatchdog : public ::testing::Test {
protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
  void TearDown() override { sq_close(v); }

  // Runs the script on `vm`; returns the error text ("" on success).
  static std::string Run(HSQUIRRELVM vm, const std::string& src) {
    SQInteger top = sq_gettop(vm);
    std::string err;
    if (SQ_FAILED(sq_compilebuffer(vm, src.c_str(), (SQInteger)src.size(), "watchdog.nut", SQFalse))) {
      err = "compile: " + LastError(vm);
    } else {
      sq_pushroottable(vm);
      if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQFalse)))
        err = LastError(vm);
    }
    sq_settop(vm, top);
    return err;
  }
  std::string Run(const std::string& src) { return Run(v, src); }
  static std::string LastError(HSQUIRRELVM vm) {
    sq_getlasterror(vm);
    const SQChar* s = "";
    std::string r = SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) ? s : "<non-string error>";
    sq_pop(vm, 1);
    return r;
  }
  // Runs `src` while another thread requests the interrupt after a short delay.
  std::string RunInterrupted(HSQUIRRELVM vm, const std::string& src) {
    std::thread watchdog([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sq_requestinterrupt(v);
    });
    std::string err = Run(vm, src);
    watchdog.join();
    sq_clearinterrupt(v);
    return err;
  }
  HSQUIRRELVM v;
};

TEST_F(SquirrelWatchdog, EndlessScriptsAreInterruptedFromAnotherThread) {
  const char* scripts[] = {
      "while (true) {}",
      "for (local i = 0; ; i++) {}",
      "local n = 0; do { n++; } while (n >= 0);",
      "function f() { return f(); } f();",  // tail calls, no jump
      "function g(n) { return n + 1; } local x = 0; while (true) x = g(x);",
      // try/catch cannot swallow the interrupt, not even in a loop around it
      "while (true) { try { while (true) {} } catch (e) { } }",
      "try { while (true) {} } catch (e) { ::caught <- true; }",
      // callbacks from natives
      "local a = [3, 1, 2]; while (true) a.sort(@(x, y) x <=> y);",
      "function gen() { while (true) yield 1; } foreach (x in gen()) {}",
  };
  for (const char* src : scripts)
    EXPECT_EQ(RunInterrupted(v, src), "interrupted") << src;

  // the catch blocks never ran, and the VM works again once the interrupt is cleared
  EXPECT_EQ(Run("if (\"caught\" in getroottable()) throw \"caught the interrupt\";"), "");
  EXPECT_EQ(Run("local s = 0; for (local i = 0; i < 1000; i++) s += i; if (s != 499500) throw \"sum\";"), "");
}

TEST_F(SquirrelWatchdog, InterruptIsStickyAndReachesEveryThreadOfTheGroup) {
  sq_requestinterrupt(v);
  EXPECT_EQ(Run("local i = 0; while (i < 10) i++;"), "interrupted");
  EXPECT_EQ(Run("function f() {} f();"), "interrupted");

  // a thread created from the VM shares its group
  HSQUIRRELVM thread = sq_newthread(v, 1024);
  HSQOBJECT ref;
  sq_getstackobj(v, -1, &ref);
  sq_addref(v, &ref);
  sq_pop(v, 1);
  EXPECT_EQ(Run(thread, "function h() {} h();"), "interrupted");

  sq_clearinterrupt(v);
  EXPECT_EQ(Run(thread, "function h() { return 1; } if (h() != 1) throw \"h\";"), "");
  EXPECT_EQ(Run("local i = 0; while (i < 10) i++;"), "");
  sq_release(v, &ref);
}

TEST_F(SquirrelWatchdog, MemoryLimitStopsAllocationLoops) {
  SQUnsignedInteger base = sq_getmemoryused(v);
  EXPECT_GT(base, 0u);
  sq_setmemorylimit(v, base + 4 * 1024 * 1024);
  const char* loops[] = {
      "local a = []; while (true) a.push([1, 2, 3]);",
      "local a = []; while (true) a.append({x = 1});",
      "local t = {}; for (local i = 0; ; i++) t[i] <- i;",
      "local a = []; for (local i = 0; ; i++) a.push(\"s\" + i);",
      "local s = \"x\"; while (true) s += s;",
      "local a = []; while (true) a.push(function() { return a; });",
      "class C { x = 1; y = 2; } local a = []; while (true) a.push(C());",
      "local a = array(1000, 0); local b = []; while (true) b.push(clone a);",
      "local a = []; while (true) a.push(blob(65536));",
      "local b = blob(); while (true) b.writen(1, 'i');",
      // catching the error does not lift the limit
      "local a = []; while (true) { try { a.push(array(1000)); } catch (e) { a.push(e); } }",
  };
  for (const char* src : loops) {
    EXPECT_EQ(Run(src), "out of memory") << src;
    // everything the loop built is gone again (the closures form cycles with their array)
    sq_collectgarbage(v);
    EXPECT_LT(sq_getmemoryused(v), base + 64 * 1024) << src;
  }
  // below the limit scripts run as before
  EXPECT_EQ(Run("local a = []; for (local i = 0; i < 1000; i++) a.push({k = i}); if (a[999].k != 999) throw \"k\";"),
            "");

  sq_setmemorylimit(v, 0);
  EXPECT_EQ(Run("local a = array(1 << 20, 1); if (a.len() != 1 << 20) throw \"len\";"), "");
}

// The host learns of every refusal, also of one the script catches and survives.
int g_LimitReports = 0;
HSQUIRRELVM g_LimitReportedVM = nullptr;
void CountLimitReport(HSQUIRRELVM vm) {
  ++g_LimitReports;
  g_LimitReportedVM = vm;
}

TEST_F(SquirrelWatchdog, MemoryLimitHookSeesRefusalsTheScriptCatches) {
  g_LimitReports = 0;
  sq_setmemorylimithook(v, CountLimitReport);
  sq_setmemorylimit(v, sq_getmemoryused(v) + 1024 * 1024);
  EXPECT_EQ(Run("local a = [1, 2, 3]; for (local i = 0; i < 100; i++) a.push({k = i});"), "");
  EXPECT_EQ(g_LimitReports, 0);

  // caught in a thread of the group: the hook still gets the sq_open VM
  HSQUIRRELVM thread = sq_newthread(v, 1024);
  HSQOBJECT ref;
  sq_getstackobj(v, -1, &ref);
  sq_addref(v, &ref);
  sq_pop(v, 1);
  EXPECT_EQ(Run(thread, "local a = []; try { while (true) a.push(array(100)); } catch (e) { a = null; ::seen <- e; }"
                        "if (::seen != \"out of memory\") throw \"seen\";"),
            "");
  EXPECT_EQ(g_LimitReports, 1);
  EXPECT_EQ(g_LimitReportedVM, v);
  sq_release(v, &ref);

  // uncaught, and from the standard library's own buffers
  EXPECT_EQ(Run("local b = blob(); while (true) b.writen(1, 'i');"), "out of memory");
  EXPECT_EQ(g_LimitReports, 2);

  sq_setmemorylimit(v, 0);
  EXPECT_EQ(Run("local a = array(1 << 18, 1);"), "");
  EXPECT_EQ(g_LimitReports, 2);
}

TEST_F(SquirrelWatchdog, MemoryUseFollowsObjectsAndTheHostMayStillPush) {
  SQUnsignedInteger base = sq_getmemoryused(v);
  EXPECT_EQ(Run("::big <- array(100000, null);"), "");
  SQUnsignedInteger with = sq_getmemoryused(v);
  EXPECT_GE(with - base, 100000u * 16u);
  EXPECT_EQ(Run("delete ::big;"), "");
  EXPECT_LT(sq_getmemoryused(v), base + 4096);

  // the limit binds scripts only: the host's own pushes between calls do not fail
  sq_setmemorylimit(v, 1);
  sq_newtable(v);
  sq_pushstring(v, "a host string that did not exist before", -1);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_pop(v, 2);
  EXPECT_EQ(Run("local a = [1, 2, 3];"), "out of memory");
}

// Every allocation point may be the one that passes the limit: run programs under limits
// rising in small steps, so the refusal lands at many different places. Each run must end in
// its result or "out of memory", and leave the VM as it was.
TEST_F(SquirrelWatchdog, RefusedAllocationsAnywhereLeaveTheVmConsistent) {
  const char* programs[] = {
      "local t = {}; for (local i = 0; i < 200; i++) t[\"k\" + i] <- [i, {v = i}]; ::out <- t.len();",
      "class P { a = 1; b = null; constructor(x) { b = [x]; } function m() { return b[0] + a; } } "
      "local s = 0; foreach (i, x in array(100, 2)) s += P(i).m(); ::out <- s;",
      "function mk(n) { return @(x) x + n; } local fs = []; for (local i = 0; i < 100; i++) fs.push(mk(i)); "
      "::out <- fs.map(@(f) f(1)).reduce(@(a, b) a + b);",
      "function g(n) { for (local i = 0; i < n; i++) yield [i]; } local s = 0; foreach (v in g(100)) s += v[0]; ::out "
      "<- s;",
      "local a = []; for (local i = 0; i < 300; i++) a.push((i * 7919) % 1000); a.sort(@(x, y) x <=> y); "
      "::out <- a.slice(10, 20).len() + a[299];",
      "local s = \"\"; for (local i = 0; i < 200; i++) s += format(\"%d;\", i); "
      "::out <- split(s, \";\").len() + regexp(\"(\\\\d+);\").capture(s, 5)[1].end;",
      "local b = blob(); for (local i = 0; i < 500; i++) b.writen(i, 'i'); b.seek(0); local s = 0; "
      "while (!b.eos()) s += b.readn('i'); ::out <- s;",
      "local th = newthread(function(n) { local acc = []; for (local i = 0; i < n; i++) acc.push(suspend(i)); return "
      "acc.len(); }); "
      "local r = th.call(50); while (th.getstatus() == \"suspended\") r = th.wakeup([r]); ::out <- r;",
      "local t = {x = [1, 2, 3]}; local c = clone t; c.y <- clone c.x; local d = {}; foreach (k, v in c) d[k] <- v; "
      "function va(...) { return vargv.len(); } ::out <- d.len() + va(1, 2, 3) + c.y.len();",
  };
  for (const char* src : programs) {
    EXPECT_EQ(Run(src), "") << src;
    sq_pushroottable(v);
    sq_pushstring(v, "out", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << src;
    SQInteger expected = 0;
    sq_getinteger(v, -1, &expected);
    sq_pop(v, 2);
    Run("delete ::out;");
    sq_collectgarbage(v);

    SQUnsignedInteger base = sq_getmemoryused(v);
    bool completed = false;
    for (SQUnsignedInteger extra = 256; !completed && extra < 4 * 1024 * 1024; extra += extra / 32 + 16) {
      sq_setmemorylimit(v, base + extra);
      std::string err = Run(src);
      sq_setmemorylimit(v, 0);
      ASSERT_TRUE(err.empty() || err == "out of memory") << src << ": " << err;
      ASSERT_EQ(sq_gettop(v), 0) << src;
      completed = err.empty();
      Run("if (\"out\" in getroottable()) delete ::out;");
      sq_collectgarbage(v);
      ASSERT_LE(sq_getmemoryused(v), base + 4096) << src << " at " << extra;
    }
    EXPECT_TRUE(completed) << src;
    // and it still computes the same
    EXPECT_EQ(
        Run(std::string(src) + " if (::out != " + std::to_string(expected) + ") throw \"changed\"; delete ::out;"), "")
        << src;
  }
}

}  // namespace
