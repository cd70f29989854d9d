// What a Lua script must not reach or break: files by name through io.input and
// io.output, the process through os.exit, the host's data in the upvalues of
// native closures, and the host's wrapper bookkeeping while the collector
// finalises wrappers in the middle of a push. Runaway loops inside coroutines
// are interrupted like any other.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include "Engine/CorvelStream.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace Corvel3D;

namespace {

class LuaSandbox : public ::testing::Test {
protected:
  LuaSandbox() : h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }, "sandboxed") {}

  void SetUp() override { ASSERT_TRUE(h.IsReady()) << h.GetLog(); }
  void Ok(const char* code) { EXPECT_TRUE(h.Run(code)) << code << "\n" << h.GetLog(); }
  CLuaScripting* Host() { return static_cast<CLuaScripting*>(h.m_pVM); }
  void PushEnvironment() {
    static_cast<CLuaScriptEnvironment*>(h.m_pEnvironment)->m_Table.Push(Host()->GetMainState());
  }

  CScriptTestHarness h;
};

// Pushing an object whose previous wrapper is dead but not yet finalised creates
// a new wrapper; the allocation may run that finaliser, which deletes the
// object's wrapper record. Under the address sanitizer a stale record shows.
TEST_F(LuaSandbox, PushSurvivesTheFinaliserOfThePreviousWrapper) {
  h.m_Scripting.GetWatchdog().SetTimeout(0);  // long under the sanitizers
  Ok(R"lua(
    for _, stepmul in ipairs({100, 150, 200, 300, 400, 800}) do
      for _, every in ipairs({1, 2, 3, 5, 8}) do
        for _, count in ipairs({1, 2, 7, 64}) do
          collectgarbage("setpause", 0)
          collectgarbage("setstepmul", stepmul)
          for i = 1, 3000 do
            local o = test.pooled(i % count)
            if i % every == 0 then
              local garbage = {}
            end
          end
        end
      end
    end
    collectgarbage("setpause", 200)
    collectgarbage("setstepmul", 200)
    collectgarbage()
    assert(rawequal(test.pooled(3), test.pooled(3)))
  )lua");
}

TEST_F(LuaSandbox, InputAndOutputTakeFileHandlesOnly) {
  const std::string path = (std::filesystem::temp_directory_path() / "ravlin-sandbox-io.txt").string();
  std::remove(path.c_str());
  lua_State* L = Host()->GetMainState();
  PushEnvironment();
  lua_pushstring(L, path.c_str());
  lua_setfield(L, -2, "path");
  lua_pop(L, 1);
  Ok(R"lua(
    for _, name in ipairs({"input", "output"}) do
      local ok, err = pcall(io[name], path)
      assert(not ok and err:find("file handle expected", 1, true), tostring(err))
    end
    assert(io.input(io.stdin) == io.stdin)
    assert(io.output(io.stdout) == io.stdout)
    assert(io.output() == io.stdout)
  )lua");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LuaSandbox, UpvaluesOfNativeClosuresAreOutOfReach) {
  Ok(R"lua(
    for _, f in ipairs({debug.getupvalue, debug.setupvalue, debug.upvalueid}) do
      local ok, err = pcall(f, test.object, 1, io.stdout)
      assert(not ok and err:find("Lua function expected", 1, true), tostring(err))
    end
    assert(test.object() ~= nil)
    -- Upvalues of script functions stay open to the debug library.
    local x = 1
    local function f() return x end
    assert(debug.getupvalue(f, 1) == "x")
    debug.setupvalue(f, 1, 5)
    assert(f() == 5)
  )lua");
}

TEST_F(LuaSandbox, NativeClosureRefusesAForeignBinding) {
  // Scripts no longer reach the upvalue, but the closure must not trust it either.
  lua_State* L = Host()->GetMainState();
  PushEnvironment();
  lua_getfield(L, -1, "test");
  lua_getfield(L, -1, "object");
  lua_getglobal(L, "io");
  lua_getfield(L, -1, "stdout");
  lua_remove(L, -2);
  ASSERT_NE(lua_setupvalue(L, -2, 1), nullptr);
  lua_pop(L, 3);
  Ok(R"lua(
    local ok, err = pcall(test.object)
    assert(not ok and err == "Cannot call function", tostring(err))
  )lua");
}

TEST_F(LuaSandbox, HostStateIsOutOfReachOfTheDebugLibrary) {
  Ok(R"lua(
    -- The registry holds the host's tables: replacing one used to crash the next push.
    local ok, err = pcall(debug.getregistry)
    assert(not ok and err:find("registry is not available", 1, true), tostring(err))
    -- Locals of script frames stay open, with the usual level numbers.
    local secret = 42
    local function probe()
      local name, value = debug.getlocal(2, 1)
      assert(name == "ok", tostring(name))
      assert(debug.setlocal(2, 3, "changed") == "secret")
      return debug.getlocal(1, 1)
    end
    assert(probe() == "name")
    assert(secret == "changed", tostring(secret))
    assert(debug.getlocal(coroutine.running(), 1, 1) == "ok")
    -- The frame of a native function (table.sort calling the comparison) is not.
    local caught
    table.sort({3, 1, 2}, function(a, b)
      if not caught then
        local okLocal, errLocal = pcall(debug.getlocal, 3, 1)
        caught = errLocal
      end
      return a < b
    end)
    assert(caught and caught:find("level of a native function", 1, true), tostring(caught))
  )lua");
}

TEST_F(LuaSandbox, MemoryLimitHoldsForEachEnvironmentOnItsOwn) {
  h.m_Scripting.GetWatchdog().SetTimeout(0);
  h.m_Scripting.SetMemoryLimit(size_t{8} << 20);
  CScriptEnvironment* pOther = h.CreateEnvironment("other");
  ASSERT_NE(pOther, nullptr);
  // This environment fills its own share and keeps it.
  Ok(R"lua(
    hoard = {}
    local ok, err = pcall(function() while true do hoard[#hoard + 1] = string.rep("x", 1024) .. #hoard end end)
    assert(not ok and err:find("not enough memory", 1, true), tostring(err))
  )lua");
  const auto* pEnvironment = static_cast<const CLuaScriptEnvironment*>(h.m_pEnvironment);
  EXPECT_GT(Host()->GetMemoryUsed(pEnvironment), size_t{7} << 20);
  // The other one still has all of its own.
  const std::string code = R"lua(
    local mine = {}
    for i = 1, 4096 do mine[i] = string.rep("y", 1024) .. i end
    assert(#mine == 4096)
  )lua";
  CMemoryStream stream(code.data(), code.size());
  EXPECT_TRUE(pOther->DoFile(&stream, "other")) << h.GetLog();
  // Freed memory is credited back to whoever allocated it.
  Ok("hoard = nil collectgarbage()");
  EXPECT_LT(Host()->GetMemoryUsed(pEnvironment), size_t{1} << 20);
}

TEST_F(LuaSandbox, ScriptsGetNoFinalisers) {
  // Finalisers run with hooks off: an endless loop in one could never be interrupted.
  Ok(R"lua(
    for _, set in ipairs({setmetatable, debug.setmetatable}) do
      local ok, err = pcall(set, {}, {__gc = function() while true do end end})
      assert(not ok and err:find("'__gc' metamethods are not available to scripts", 1, true), tostring(err))
    end
    local t = setmetatable({}, {__index = function(_, k) return k .. "!" end})
    assert(t.x == "x!")
    assert(debug.setmetatable({}, nil))
  )lua");
}

TEST_F(LuaSandbox, TheProcessLocaleIsOutOfReach) { Ok("assert(os.setlocale == nil and os.time ~= nil)"); }

TEST_F(LuaSandbox, ExitAsksForTheOrderlyShutdown) {
  int requests = 0;
  h.m_Scripting.m_ShutdownRequest = [&requests]() {
    ++requests;
    return true;
  };
  Ok("os.exit(1) reached = true");
  EXPECT_EQ(requests, 1);
  Ok("assert(reached)");
  h.m_Scripting.m_ShutdownRequest = nullptr;
  Ok(R"lua(
    local ok, err = pcall(os.exit)
    assert(not ok and err:find("cannot be shut down", 1, true), tostring(err))
  )lua");
}

TEST_F(LuaSandbox, LoopsInsideCoroutinesAreInterrupted) {
  h.m_Scripting.GetWatchdog().SetTimeout(200);
  for (const char* code : {
           "coroutine.resume(coroutine.create(function() while true do end end)) while true do end",
           "local co = coroutine.wrap(function() while true do end end) co()",
           "local co = coroutine.create(function() coroutine.yield() while true do end end)\n"
           "coroutine.resume(co) for i = 1, 10 do pcall(coroutine.resume, co) end while true do end",
       }) {
    h.ClearLog();
    EXPECT_FALSE(h.Run(code)) << code;
    EXPECT_NE(h.GetLog().find("Script timed out after 200 ms in resource 'sandboxed'"), std::string::npos)
        << code << "\n"
        << h.GetLog();
    EXPECT_EQ(h.m_Scripting.GetWatchdog().TakeContained().size(), 1u) << code;
  }
  Ok("local co = coroutine.wrap(function(a) return a + 1 end) assert(co(1) == 2)");
}

}  // namespace
