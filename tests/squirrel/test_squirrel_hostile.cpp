// Hostile input: scripts that try to exhaust the stack or memory must end in script errors,
// and random or mutated source must never crash the compiler.
#include <gtest/gtest.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>

namespace {

class SquirrelHostile : public ::testing::Test {
protected:
  void SetUp() override {
    v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
  void TearDown() override { sq_close(v); }

  // Runs the script; returns the error text ("" on success).
  std::string Run(const std::string& src) {
    SQInteger top = sq_gettop(v);
    std::string err;
    if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "hostile.nut", SQFalse))) {
      err = "compile: " + LastError();
    } else {
      sq_pushroottable(v);
      if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)))
        err = LastError();
    }
    sq_settop(v, top);
    return err;
  }
  std::string LastError() {
    sq_getlasterror(v);
    const SQChar* s = "";
    std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "<non-string error>";
    sq_pop(v, 1);
    return r;
  }
  HSQUIRRELVM v;
};

TEST_F(SquirrelHostile, ExhaustionEndsInScriptErrors) {
  struct Case {
    const char* src;
    const char* error;
  } cases[] = {
      {"function f(n) { return 1 + f(n + 1); } f(0);", "stack overflow"},
      {"local t = {}.setdelegate({ _get = function(k) { return this[k + \"x\"]; } }); t.a;", "Native stack overflow"},
      {"function h(n) { return [1].map(@(v) h(n + 1)); } h(0);", "Native stack overflow"},
      {"local a = array(1 << 40);", "not enough memory"},
      {"local a = []; a.resize(1 << 40);", "not enough memory"},
      {"local s = \"xxxxxxxxxxxxxxxx\"; while (true) s += s;", "not enough memory"},
      {"local b = blob(1 << 40);", "not enough memory"},
      {"local a = array(-1);", "array size cannot be negative"},
      {"local x = 1 % 0;", "modulo by zero"},
      {"local x = -9223372036854775807 - 1; print(x / -1);", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run(c.src), c.error) << c.src;
  // the VM is still usable afterwards
  EXPECT_EQ(Run("local a = [1, 2, 3]; if (a.len() != 3) throw \"broken\";"), "");
}

// Metamethods that grow the VM stack (deep recursion inside them) while the operation that
// called them still refers to its operands.
TEST_F(SquirrelHostile, MetamethodsMayGrowTheStack) {
  const char* src = R"(
    function deep(n) { local a = 1, b = 2, c = 3; return n == 0 ? 0 : 1 + ::deep(n - 1); }
    local mt = {
      _get = function(k) { ::deep(3000); return k + "!"; },
      _set = function(k, v) { ::deep(3000); },
      _add = function(o) { ::deep(3000); return "sum"; },
      _cmp = function(o) { ::deep(3000); return 0; },
      _tostring = function() { ::deep(3000); return "str"; },
      _call = function(self, x) { ::deep(3000); return x; },
      _newslot = function(k, v) { ::deep(3000); }
    };
    local out = "";
    for (local i = 0; i < 3; i++) {
      local t = {}.setdelegate(mt);
      out += t["k" + i] + (t + 1) + (t <=> t.weakref().ref()) + t + t(i);
      t.x = 1;
      t.y <- 2;
      local arr = [{}.setdelegate(mt), {}.setdelegate(mt), {}.setdelegate(mt)];
      arr.sort();
    }
    if (out.len() == 0) throw "no output";
  )";
  EXPECT_EQ(Run(src), "");
}

TEST_F(SquirrelHostile, DeeplyNestedSourceIsACompileError) {
  std::string deep = "return ";
  for (int i = 0; i < 20000; i++)
    deep += "(";
  deep += "1";
  for (int i = 0; i < 20000; i++)
    deep += ")";
  EXPECT_EQ(Run(deep), "compile: expression too deeply nested");
  std::string blocks;
  for (int i = 0; i < 20000; i++)
    blocks += "{";
  EXPECT_NE(Run(blocks), "");
  std::string tables = "local t = ";
  for (int i = 0; i < 20000; i++)
    tables += "[";
  EXPECT_NE(Run(tables), "");
}

TEST_F(SquirrelHostile, RandomAndMutatedSourceNeverCrashesTheCompiler) {
  const char* seeds[] = {
      "local a = [1, 2, 3]; foreach (i, v in a) { print(i + v); }",
      "class A extends B </ x = 1 /> { constructor(a = 1) { base.constructor(); } static s = 2; function f() {} }",
      "function g(...) { yield vargv.len(); return @(x) x * 2; } local t = { a = 1, \"b\": 2, [3] = 4 };",
      "switch (x) { case 1: break; case \"a\": default: continue; } try { throw null; } catch (e) {}",
      "enum E { A, B = 3, C } const K = -1.5; local s = @\"verbatim \"\"q\"\"\" + '\\n' + \"\\x41\\u00e9\";",
      "for (local i = 0, j = 10; i < j; i++, j--) { while (i) do { i -= 1; } while (i > 0) }",
      "local x = a ? b : c ? d : e; x <- y <=> z >>> 2 & ~3 | 4 ^ 5 in t instanceof C; delete t.k; ::g = 1;",
      "local f = function[env](a, b) { return resume gen; }; f(1) { x = 1, y = 2 }; a.b.c[d](e)(f);",
  };
  const char alphabet[] = "abcdefxyz_0123456789 \n\t(){}[]<>=!+-*/%&|^~?:;,.@#\"'\\$";
  std::mt19937 rng(12345);
  int compiled = 0;
  for (int iter = 0; iter < 3000; iter++) {
    std::string src;
    if (iter % 3 == 0) {
      size_t len = rng() % 120;
      for (size_t i = 0; i < len; i++)
        src.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
    } else {
      src = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
      int edits = 1 + (int)(rng() % 6);
      for (int e = 0; e < edits && !src.empty(); e++) {
        size_t pos = rng() % src.size();
        switch (rng() % 4) {
          case 0: src[pos] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
          case 1: src.erase(pos, 1 + rng() % 8); break;
          case 2: src.insert(pos, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
          default: src.resize(pos); break;
        }
      }
    }
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "fuzz.nut", SQFalse))) {
      compiled++;
      sq_pop(v, 1);
    }
    ASSERT_EQ(sq_gettop(v), 0);
  }
  EXPECT_GT(compiled, 0);
}

// Mutated loop-free programs are compiled and run: whatever they do must end in a result or a
// script error. (Loop keywords are filtered out so that every run terminates; recursion is
// bounded by the frame limit.)
TEST_F(SquirrelHostile, RandomAndMutatedProgramsNeverCrashTheVm) {
  const char* seeds[] = {
      "local a = [3, 1, 2]; a.sort(); local t = { x = a, y = a.map(@(v) v * 2) }; t.z <- t.x.len(); "
      "print(t.y.reduce(@(p, q) p + q) + t.z);",
      "class A { v = 1; constructor(x) { v = x; } function get() { return v; } function _add(o) { return A(v + o.v); } "
      "function _tostring() { return \"A\" + v; } } local q = A(1) + A(2); print(q + q.get());",
      "function g(n) { yield n; yield n + 1; return n + 2; } local gen = g(5); local s = resume gen; s += resume gen; "
      "print(s + gen.getstatus());",
      "local th = newthread(function(a) { local b = suspend(a + 1); return b * 2; }); local r = th.call(1); "
      "r += th.wakeup(10); print(r + th.getstatus());",
      "local t = {}.setdelegate({ _get = function(k) { if (k == \"x\") return 1; throw null; }, "
      "_set = function(k, v) { throw \"ro\"; } }); try { t.y = t.x; } catch (e) { print(e); }",
      "local b = blob(8); b.writen(1.5, 'f'); b.seek(0); print(b.readn('f') + \" \" + format(\"%05.1f|%x\", 2.25, "
      "255));",
      "local s = \"a,b,,c\"; local p = split(s, \",\"); print(p.len() + strip(\"  q \") + escape(\"\\t\") + "
      "regexp(\"(b+)c\").capture(\"abbc\")[1].begin);",
      "enum E { A, B = 4, C } const K = 3; local w = [E.A, E.B, E.C, K]; local x = w[1] <=> w[2]; "
      "switch (x) { case -1: print(\"lt\"); case 0: break; default: print(\"gt\"); }",
      "function f(n) { return n <= 0 ? 0 : 1 + f(n - 1); } local ok = f(50); local wr = ok.weakref(); "
      "delete getroottable().f; print(wr + typeof callee);",
  };
  const char alphabet[] = "abcdefxyz_0123456789 ()[]{}<>=!+-*/%&|^~?:;,.@\"'";
  std::mt19937 rng(777);
  int ran = 0;
  for (int iter = 0; iter < 6000; iter++) {
    std::string src = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
    int edits = (int)(rng() % 4);
    for (int e = 0; e < edits && !src.empty(); e++) {
      size_t pos = rng() % src.size();
      switch (rng() % 5) {
        case 0: src[pos] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        case 1: src.erase(pos, 1 + rng() % 4); break;
        case 2: src.insert(pos, 1, alphabet[rng() % (sizeof(alphabet) - 1)]); break;
        case 3: {
          // duplicate a slice of the program somewhere else
          size_t a = rng() % src.size(), n = 1 + rng() % 20;
          std::string piece = src.substr(a, n);
          src.insert(pos, piece);
          break;
        }
        default: src.resize(pos); break;
      }
    }
    bool loops = false;
    for (size_t i = 0; i < src.size();) {
      if (isalpha((unsigned char)src[i]) || src[i] == '_') {
        size_t j = i;
        while (j < src.size() && (isalnum((unsigned char)src[j]) || src[j] == '_'))
          j++;
        std::string id = src.substr(i, j - i);
        loops = loops || id == "while" || id == "for" || id == "do" || id == "foreach";
        i = j;
      } else {
        i++;
      }
    }
    if (loops)
      continue;
    Run(src);
    ran++;
    ASSERT_EQ(sq_gettop(v), 0) << src;
  }
  EXPECT_GT(ran, 3000);
  sq_collectgarbage(v);
}

}  // namespace
