// The host's string.find, match, gmatch and gsub against the Lua library's own:
// the same results and errors over thousands of generated subjects, patterns and
// replacements, and a pattern whose backtracking would run for hours is stopped
// by the watchdog like any other runaway script.

#include "LuaScripting/CLuaScripting.h"
#include "Scripting/Testing/CScriptTestHarness.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace Corvel3D;

namespace {

// Runs every pattern function on generated input and returns one line per call:
// whether it raised, then its results.
const char* const g_Generator = R"lua(
local seed = 20270101
local function pick(list)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return list[seed % #list + 1]
end
local letters = {"a", "b", "a", "(", ")", ".", " ", "%", "[", "]", "-", "^", "$", "x", "1", "9", "\n", "\0"}
local pieces = {".", "a", "b", "%a", "%d", "%s", "%w", "%p", "%%", "%.", "[ab]", "[^a]", "[a-c]", "[%d.]", "[]]",
                "(", ")", "()", "%b()", "%f[%w]", "%f[%W]", "%1", "%2", "^", "$", "*", "+", "-", "?", "x", "[",
                "%", "%z", "[%a-]", "(a*)", "(.-)", "%b"}
local replacements = {"<%0>", "%1", "%2%1", "%%", "x%", "%z", 7,
                      {a = "A", [""] = "E", b = false, ["("] = {}},
                      function(x, y) if x == "b" then return {} end return y or (x and #tostring(x)) end}
local out = {}
local function escape(text)
  local bytes = {string.byte(text, 1, -1)}
  for i, b in ipairs(bytes) do bytes[i] = b < 32 and "\\" .. b or string.char(b) end
  return table.concat(bytes)
end
local function record(...)
  local t = table.pack(...)
  for i = 1, t.n do t[i] = escape(tostring(t[i])) end
  out[#out + 1] = table.concat(t, "|", 1, t.n)
end
local function collect(s, p)
  local r = {}
  for a, b in string.gmatch(s, p) do
    r[#r + 1] = tostring(a) .. "," .. tostring(b)
    if #r > 40 then break end
  end
  return table.concat(r, ";")
end
for round = 1, 2 do
for i = 1, round == 1 and 4000 or 1500 do
  local s = {}
  for j = 1, (i % (round == 1 and 13 or 41)) do s[j] = pick(letters) end
  s = table.concat(s)
  local p = {}
  for j = 1, (i % (round == 1 and 5 or 9)) + 1 do p[j] = pick(pieces) end
  p = table.concat(p)
  local init = pick({1, 2, -1, -3, 0, 5, 40, -40})
  record("input", s, p, init)  -- names the input of the calls below in a failure
  record(pcall(string.find, s, p, init))
  record(pcall(string.find, s, p, init, true))
  record(pcall(string.match, s, p, init))
  record(pcall(collect, s, p))
  record(pcall(string.gsub, s, p, pick(replacements)))
  record(pcall(string.gsub, s, p, pick(replacements), pick({0, 1, 2})))
  record(pcall(s.find, s, p))
end
end
record(pcall(string.gsub, "abc", "b", nil))
record(pcall(string.gsub, "hello world", "(o)", "[%1]"))
record(pcall(string.find, "a+b", "+", 1, true))
record(pcall(string.gsub, "THE (quick) fox", "%f[%a]%a+", "W"))
record(pcall(string.gsub, "abc", "", "-"))
record(pcall(string.match, "key = value", "^(%w+)%s*=%s*(.-)$"))
record(pcall(string.match, string.rep("a", 40), string.rep("(a?)", 33)))
record(pcall(string.match, string.rep("a", 300), string.rep("a?", 250)))
record(pcall(string.find, string.rep("ab", 50), "%b()", 1))
record(pcall(string.find, "x(a(b)c)y", "%b()", -9))
result = table.concat(out, "\n")
return result
)lua";

// One line stands for one recorded call. This holds because the generator escapes bytes below 32,
// so a newline inside a subject arrives as \10 and cannot split a record.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Both sides run the same generator, which carries its own seeded number sequence instead of
// math.random, so line i describes the same call in each. The rounds make 4000 + 1500 inputs with
// 8 lines each, and 10 fixed cases follow: 44010 lines.
TEST(LuaPatterns, MatchTheLibraryFunctions) {
  // The Lua library itself.
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  // Named as the harness names its chunks, so that error positions read the same.
  ASSERT_EQ(luaL_loadbuffer(L, g_Generator, strlen(g_Generator), "@test"), LUA_OK) << lua_tostring(L, -1);
  // Asks for one result, the joined text that the chunk returns.
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // The text belongs to the Lua string on the stack, so it must be copied before lua_close frees
  // it.
  const std::vector<std::string> expected = Lines(std::string(text, length));
  lua_close(L);

  // The host.
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); });
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  // Run reports only success here, so the text is fetched afterwards from the global result that
  // the generator also sets.
  ASSERT_TRUE(h.Run(g_Generator)) << h.GetLog();
  auto* pHost = static_cast<CLuaScripting*>(h.m_pVM);
  lua_State* H = pHost->GetMainState();
  // The script's globals live in its environment's table, not in the state's global table, so
  // result is looked up there.
  static_cast<CLuaScriptEnvironment*>(h.m_pEnvironment)->m_Table.Push(H);
  lua_getfield(H, -1, "result");
  text = lua_tolstring(H, -1, &length);
  ASSERT_NE(text, nullptr);
  const std::vector<std::string> actual = Lines(std::string(text, length));
  // Drops the string and the environment table, in that order of depth; the copy above has to be
  // made first.
  lua_pop(H, 2);

  // Not fatal, so that the lines both sides do have are still compared and show where they part.
  EXPECT_EQ(actual.size(), expected.size());
  size_t mismatches = 0;
  // Bounded by both lengths, and stops after ten mismatches, since one difference in the matcher
  // could repeat over thousands of lines.
  for (size_t i = 0; i < expected.size() && i < actual.size() && mismatches < 10; ++i)
    if (actual[i] != expected[i]) {
      ++mismatches;
      size_t input = i;
      // Walks back to the line that names the subject, pattern and start position. The distance
      // then tells the call: 1 is the first find, 4 the gmatch, 7 the method call. For the fixed
      // cases it stops at the last generated input, so 8 is the first of them.
      while (input > 0 && expected[input].rfind("input|", 0) != 0)
        --input;
      ADD_FAILURE() << expected[input] << ", call " << i - input << "\n  library: " << expected[i]
                    << "\n  host:    " << actual[i];
    }
}

// The subject holds no "b", so the matcher would try each way of sharing 200 letters among six
// lazy repeats before giving up. The pcall around find must not let the script carry on to
// success: even if it caught the interruption, the unprotected gmatch is just as long.
TEST(LuaPatterns, RunawayBacktrackingIsInterrupted) {
  CScriptTestHarness h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }, "matcher");
  ASSERT_TRUE(h.IsReady()) << h.GetLog();
  // Set before Run, and short enough to keep the test quick; the log check below repeats the 200.
  h.m_Scripting.GetWatchdog().SetTimeout(200);
  const auto start = std::chrono::steady_clock::now();
  // About 10^11 steps for the library's matcher.
  EXPECT_FALSE(h.Run(R"lua(
    local s = string.rep("a", 200)
    pcall(string.find, s, string.rep(".-", 6) .. "b")
    for _ in string.gmatch(s, string.rep("a-", 6) .. "b") do end
  )lua"));
  // Far above the 200 ms limit to allow for slow machines, yet far below what the full search
  // would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(h.GetLog().find("Script timed out after 200 ms in resource 'matcher'"), std::string::npos) << h.GetLog();
  // The same environment must still run scripts after the interruption. match returns two
  // captures, but the comparison keeps only the first, "key".
  EXPECT_TRUE(h.Run("assert(('key = value'):match('^(%w+)%s*=%s*(.-)$') == 'key')")) << h.GetLog();
}

}  // namespace
