// Interpreter benchmarks: each compiles a script once and times calls of its `run` function.
#include <benchmark/benchmark.h>
#include <squirrel.h>
#include <sqstdlib.h>

#include <cstring>
#include <string>

namespace {

class Script {
 public:
  explicit Script(const char* src) {
    v_ = sq_open(1024);
    sq_pushroottable(v_);
    sqstd_register_mathlib(v_);
    sqstd_register_stringlib(v_);
    sq_pop(v_, 1);
    if (SQ_SUCCEEDED(sq_compilebuffer(v_, src, (SQInteger)strlen(src), "bench.nut", SQFalse))) {
      sq_pushroottable(v_);
      ok_ = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQFalse));
      sq_pop(v_, 1);
    }
    sq_pushroottable(v_);
    sq_pushstring(v_, "run", -1);
    ok_ = ok_ && SQ_SUCCEEDED(sq_get(v_, -2));
  }
  ~Script() { sq_close(v_); }
  bool Call() {
    sq_push(v_, -1);
    sq_pushroottable(v_);
    bool ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQFalse));
    sq_pop(v_, 1);
    return ok;
  }
  bool ok() const { return ok_; }

 private:
  HSQUIRRELVM v_;
  bool ok_ = false;
};

void RunScript(benchmark::State& state, const char* src) {
  Script s(src);
  if (!s.ok()) {
    state.SkipWithError("script failed to load");
    return;
  }
  for (auto _ : state) {
    if (!s.Call()) {
      state.SkipWithError("script failed");
      return;
    }
  }
}

void BM_RecursiveFib(benchmark::State& state) {
  RunScript(state, "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
                   "function run() { return fib(20); }");
}
BENCHMARK(BM_RecursiveFib)->Unit(benchmark::kMillisecond);

void BM_Loops(benchmark::State& state) {
  RunScript(state, "function run() { local s = 0; for (local i = 0; i < 100000; i++) { s += i % 7; } "
                   "local j = 0; while (j < 100000) j++; return s + j; }");
}
BENCHMARK(BM_Loops)->Unit(benchmark::kMillisecond);

void BM_TableWork(benchmark::State& state) {
  RunScript(state, "function run() { local t = {}; for (local i = 0; i < 10000; i++) t[\"k\" + (i % 500)] <- i; "
                   "local s = 0; foreach (k, v in t) s += v; for (local i = 0; i < 10000; i++) s += t.k42; return s; }");
}
BENCHMARK(BM_TableWork)->Unit(benchmark::kMillisecond);

void BM_ArrayWork(benchmark::State& state) {
  RunScript(state, "function run() { local a = []; for (local i = 0; i < 10000; i++) a.append(i * 7 % 1000); "
                   "a.sort(); local b = a.map(@(x) x * 2).filter(@(i, x) x % 3 == 0); "
                   "local s = 0; foreach (x in b) s += x; return s + a.len(); }");
}
BENCHMARK(BM_ArrayWork)->Unit(benchmark::kMillisecond);

void BM_StringBuilding(benchmark::State& state) {
  RunScript(state, "function run() { local s = \"\"; for (local i = 0; i < 2000; i++) s += i + \",\"; "
                   "local parts = split(s, \",\"); return format(\"%d %s\", parts.len(), s.slice(0, 10)); }");
}
BENCHMARK(BM_StringBuilding)->Unit(benchmark::kMillisecond);

void BM_MethodCalls(benchmark::State& state) {
  RunScript(state, "class Vec { x = 0; y = 0; constructor(a, b) { x = a; y = b; } "
                   "function add(o) { return Vec(x + o.x, y + o.y); } function len2() { return x * x + y * y; } }\n"
                   "function run() { local v = Vec(0, 0); local d = Vec(1, 2); "
                   "for (local i = 0; i < 10000; i++) v = v.add(d); return v.len2(); }");
}
BENCHMARK(BM_MethodCalls)->Unit(benchmark::kMillisecond);

}  // namespace
