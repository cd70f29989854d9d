// Times each kind of Squirrel program against the equivalent Lua 5.3 program, both run
// in-process, alternating, best of several rounds. Both must return the same checksum.
//   bench_squirrel [ROUNDS] [KIND...]
#include <lua.hpp>
#include <squirrel.h>
#include <sqstdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kKinds[] = {"recursion", "loops",  "generators", "sorting", "strings",
                              "blobio",    "tables", "closures",   "classes"};

std::string ReadProgram(const std::string& name) {
  std::ifstream in(std::string(SQ_BENCH_PROGRAMS) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class SquirrelProgram {
public:
  explicit SquirrelProgram(const std::string& src) : v_(sq_open(1024)) {
    sq_pushroottable(v_);
    sqstd_register_bloblib(v_);
    sqstd_register_mathlib(v_);
    sqstd_register_stringlib(v_);
    sq_pop(v_, 1);
    ok_ = SQ_SUCCEEDED(sq_compilebuffer(v_, src.c_str(), (SQInteger)src.size(), "bench.nut", SQTrue));
    if (ok_) {
      sq_pushroottable(v_);
      ok_ = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue));
      sq_pop(v_, 1);
    }
  }
  ~SquirrelProgram() { sq_close(v_); }
  SquirrelProgram(const SquirrelProgram&) = delete;
  SquirrelProgram& operator=(const SquirrelProgram&) = delete;
  // Runs run(); returns the seconds taken and stores the result.
  double Run(long long& result) {
    SQInteger top = sq_gettop(v_);
    sq_pushroottable(v_);
    sq_pushstring(v_, "run", -1);
    sq_get(v_, -2);
    sq_pushroottable(v_);
    auto t0 = std::chrono::steady_clock::now();
    bool ok = ok_ && SQ_SUCCEEDED(sq_call(v_, 1, SQTrue, SQTrue));
    double s = Seconds(t0);
    SQInteger r = -1;
    if (ok)
      sq_getinteger(v_, -1, &r);
    result = ok ? (long long)r : -1;
    sq_settop(v_, top);
    return s;
  }

private:
  HSQUIRRELVM v_;
  bool ok_ = false;
};

class LuaProgram {
public:
  explicit LuaProgram(const std::string& src) : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    ok_ = luaL_dostring(L_, src.c_str()) == LUA_OK;
    if (!ok_)
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L_, -1));
  }
  ~LuaProgram() { lua_close(L_); }
  LuaProgram(const LuaProgram&) = delete;
  LuaProgram& operator=(const LuaProgram&) = delete;
  double Run(long long& result) {
    lua_getglobal(L_, "run");
    auto t0 = std::chrono::steady_clock::now();
    bool ok = ok_ && lua_pcall(L_, 0, 1, 0) == LUA_OK;
    double s = Seconds(t0);
    result = ok ? (long long)lua_tointeger(L_, -1) : -1;
    if (!ok)
      std::fprintf(stderr, "lua: %s\n", lua_tostring(L_, -1));
    lua_settop(L_, 0);
    return s;
  }

private:
  lua_State* L_;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<std::string> kinds;
  for (int i = 2; i < argc; i++)
    kinds.emplace_back(argv[i]);
  if (kinds.empty())
    kinds.assign(std::begin(kKinds), std::end(kKinds));

  std::printf("%-12s %12s %12s %8s  %s\n", "kind", "squirrel ms", "lua 5.3 ms", "ratio", "checksum");
  double logsum = 0;
  int n = 0;
  bool allsame = true;
  for (const std::string& kind : kinds) {
    SquirrelProgram sq(ReadProgram(kind + ".nut"));
    LuaProgram lua(ReadProgram(kind + ".lua"));
    double bestsq = 1e9, bestlua = 1e9;
    long long rsq = 0, rlua = 0;
    for (int r = 0; r < rounds; r++) {  // alternate so both see the same machine load
      bestsq = std::min(bestsq, sq.Run(rsq));
      bestlua = std::min(bestlua, lua.Run(rlua));
    }
    double ratio = bestsq / bestlua;
    logsum += std::log(ratio);
    n++;
    bool same = rsq == rlua && rsq != -1;
    allsame = allsame && same;
    std::printf("%-12s %12.2f %12.2f %8.2f  %lld%s\n", kind.c_str(), bestsq * 1e3, bestlua * 1e3, ratio, rsq,
                same ? "" : (" != lua " + std::to_string(rlua)).c_str());
  }
  if (n)
    std::printf("%-12s %12s %12s %8.2f\n", "geomean", "", "", std::exp(logsum / n));
  return allsame ? 0 : 1;
}
