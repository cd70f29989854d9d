// Real shared objects loaded by the real executable from server.xml: every
// loading outcome with its message and the counts, and the test modules driven
// from Lua, JavaScript and Squirrel resources (every argument and return kind,
// errors both ways, script callbacks, function values, properties, a class with
// clone and move hooks and a destructor, elements, the example modules and a module written in plain C against
// the slot numbers alone), then UnregisterModule once at shutdown.

#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
const std::string g_TestModules = std::string(RAVLIN_BINARY_DIR) + "/tests/modules/";
const std::string g_ExampleModules = std::string(RAVLIN_BINARY_DIR) + "/modules/";

// The output without colour codes.
std::string Plain(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b') {
      while (i < output.size() && output[i] != 'm')
        ++i;
      continue;
    }
    text += output[i];
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// The lines that begin with the prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

std::string ReadSourceFile(const std::string& path) {
  std::ifstream file(std::string(RAVLIN_SOURCE_DIR) + "/tests/modules/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The probe resource: a script in each language.
std::map<std::string, std::string> ProbeResource() {
  std::map<std::string, std::string> files;
  for (const char* file : {"meta.xml", "probe.lua", "probe.js", "probe.nut"})
    files[file] = ReadSourceFile(std::string("resource/") + file);
  return files;
}

// Runs the server with these module list entries and a resource "r" of these files
// (none: no resource) until "quit"; the exit status and the output without colours.
tServerRun RunWithModules(const std::string& entries, const std::map<std::string, std::string>& resource = {}) {
  CServerDirectory directory;
  std::string settings = "<modules>" + entries + "</modules>";
  if (!resource.empty())
    settings += "<resources><resource src=\"r\"/></resources>";
  for (const auto& [file, content] : resource)
    directory.WriteFile("resources/r/" + file, content);
  directory.WriteConfig(settings);
  tServerRun run = RunServer(directory, "quit\n");
  run.m_Output = Plain(run.m_Output);
  return run;
}

std::string Module(const std::string& path, const char* element = "module") {
  return "<" + std::string(element) + " src=\"" + path + "\"/>";
}
}  // namespace

TEST(ModuleLoading, EveryOutcomeHasItsMessageAndTheSummaryCountsThem) {
  const tServerRun run =
      RunWithModules(Module(g_TestModules + "probe") + "<module/>" + Module("/nonexistent/nothing") +
                         Module(g_TestModules + "noentry") + Module(g_TestModules + "refusing") +
                         // Every element child counts, whatever its name.
                         Module(g_TestModules + "cabi", "library"),
                     {{"meta.xml", R"(<meta><script src="r.lua" type="server" language="lua"/></meta>)"},
                      {"r.lua", R"(print("refused: " .. select(2, pcall(module.refusing.hello))))"}});
  const std::string& out = run.m_Output;
  EXPECT_EQ(run.m_iStatus, 0) << out;

  for (const std::string& line : {
           std::string("Loading modules..."),
           "Loaded module " + g_TestModules + "probe",
           std::string("Error loading module: attribute src not defined!"),
           std::string("Module nothing failed to load!"),
           std::string("Error loading module /nonexistent/nothing!"),
           std::string("'RegisterModule' undefined in module noentry!"),
           "Error loading module " + g_TestModules + "noentry!",
           std::string("Module refusing failed to register: refusing: not today"),
           "Error loading module " + g_TestModules + "refusing!",
           "Loaded module " + g_TestModules + "cabi",
           std::string("2/6 Modules loaded, 4 failed"),
           // What the refused module registered never reaches its closed library.
           std::string("refused: Cannot call hello"),
       })
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;

  // The refused module's UnregisterModule would crash the server; the probe's runs once,
  // at shutdown, with the value its RegisterModule returned.
  const std::size_t shutdown = out.find("Server shutting down...");
  ASSERT_NE(shutdown, std::string::npos) << out;
  EXPECT_EQ(Count(out, "probe: unregistered"), 1) << out;
  EXPECT_GT(out.find("probe: unregistered with its value"), shutdown) << out;
}

TEST(ModuleLoading, RelativePathsAndTheSummaryAsInformationOrWarning) {
  // A relative src is a path below the server directory.
  CServerDirectory directory;
  std::filesystem::create_directories(directory.GetPath() / "mods");
  std::filesystem::copy_file(g_ExampleModules + "hello.so", directory.GetPath() / "mods" / "hello.so");
  directory.WriteConfig("<modules>" + Module("mods/hello") + "</modules>");
  const tServerRun loaded = RunServer(directory, "quit\n");
  EXPECT_NE(loaded.m_Output.find("[32;1m1/1 Modules loaded, 0 failed"), std::string::npos) << loaded.m_Output;

  directory.WriteConfig("<modules>" + Module("missing") + "</modules>");
  const tServerRun failed = RunServer(directory, "quit\n");
  EXPECT_NE(failed.m_Output.find("[33;1m0/1 Modules loaded, 1 failed"), std::string::npos) << failed.m_Output;

  directory.WriteConfig("<modules/>");
  const tServerRun none = RunServer(directory, "quit\n");
  EXPECT_NE(Plain(none.m_Output).find("0/0 Modules loaded, 0 failed"), std::string::npos) << none.m_Output;
}

TEST(ModuleLoading, ScriptsInEveryLanguageUseTheModules) {
  const tServerRun run = RunWithModules(Module(g_TestModules + "probe") + Module(g_ExampleModules + "keyvalue") +
                                            Module(g_TestModules + "cabi") + Module(g_ExampleModules + "hello"),
                                        ProbeResource());
  const std::string& out = run.m_Output;
  ASSERT_EQ(run.m_iStatus, 0) << out;
  ASSERT_NE(out.find("4/4 Modules loaded, 0 failed"), std::string::npos) << out;
  ASSERT_NE(out.find("1/1 Resources loaded, 0 failed"), std::string::npos) << out;

  // What each language passes in and gets back. Languages differ where their own
  // values do: JavaScript has undefined, numbers as doubles and objects for maps, Lua
  // nil for both nulls, Squirrel tables for maps and type names of its own.
  const std::vector<std::string> lua = {
      "lua describe: null b:true s:a\\0b#3 i:7 f:2.5 v2:1,2 v3:1,2,3 [i:3,s:x#1] {a=i:1;} fn o:Thing",
      "lua checks: true 7 9 2.5 s 1,2 4,5,6",
      "lua checkfail: Expected integer for argument 2",
      "lua echo: [i:1,{a=s:z#1;}]",
      "lua make null: nil null",
      "lua make undefined: nil null",
      "lua make true: boolean b:true",
      "lua make string: string s:a\\0b#3",
      "lua make int32: number i:-7",
      "lua make uint32: number i:3000000000",
      "lua make int64: number i:-5000000000",
      "lua make uint64: number i:5000000000",
      "lua make single: number f:0.5",
      "lua make double: number f:0.25",
      "lua make vec2: userdata v2:1.5,2.5",
      "lua make vec3: userdata v3:1,2,3",
      "lua make matrix: userdata m:1,2,7,1",
      "lua make array: table [i:3,i:4]",
      "lua make map: table {a=s:x#1;}",
      "lua make twice: number i:1",
      "lua vec4: make(vec4) gave -2",
      "lua fail: probe: oops",
      "lua call: 42",
      "lua callfail: probe: the script function failed",
      "lua inline: 7",
      "lua level: 5",
      "lua tag: one one",
      "lua tag2: two",
      "lua isThing: true false false",
      "lua hooks: two copy true moved two",
      "lua element: e:Vehicle",
      "lua kv: 3 1 2.0 true n,v Store(lua, 2 keys) nil",
      "lua cabi: 5 string cabi: failed 7",
      "lua hello: Hello, you! 42",
  };
  const std::vector<std::string> js = {
      "js describe: null undefined b:true s:a b#3 i:7 f:2.5 v2:1,2 v3:1,2,3 [i:3,s:x#1] fn o:Thing",
      "js checks: true 7 9 2.5 s 1,2 4,5,6",
      "js checkfail: Expected integer for argument 2",
      "js echo: [i:1,[f:2.5,s:z#1]] x",
      "js make null: object null",
      "js make undefined: undefined undefined",
      "js make true: boolean b:true",
      "js make string: string 1",  // the JavaScript host ends strings at the first NUL
      "js make int32: number i:-7",
      "js make uint32: number f:3e+09",
      "js make int64: number f:-5e+09",
      "js make uint64: number f:5e+09",
      "js make single: number f:0.5",
      "js make double: number f:0.25",
      "js make vec2: object v2:1.5,2.5",
      "js make vec3: object v3:1,2,3",
      "js make matrix: object m:1,2,7,1",
      "js make array: object [i:3,i:4]",
      "js make map: object x",
      "js make twice: number i:1",
      "js vec4: make(vec4) gave -2",
      "js fail: probe: oops",
      "js call: 42",
      "js callfail: probe: the script function failed",
      "js inline: 7",
      "js level: 6",
      "js tag: one one",
      "js tag2: two",
      "js isThing: true false Expected Thing for argument 1",
      "js kv: 3 1 2 true n,v Store(js, 2 keys) null",
      "js cabi: 5 string cabi: failed 7",
      "js hello: Hello, you! 42",
  };
  const std::vector<std::string> squirrel = {
      "sq describe: null b:true s:a\\0b#3 i:7 f:2.5 v2:1,2 v3:1,2,3 [i:3,s:x#1] fn o:Thing",
      "sq checks: true 7 9 2.5 s 1,2 4,5,6",
      "sq checkfail: Expected integer for argument 2",
      "sq echo: [i:1,[f:2.5,s:z#1]] x",
      "sq make null: null null",
      "sq make undefined: null null",
      "sq make true: bool b:true",
      "sq make string: string s:a\\0b#3",
      "sq make int32: integer i:-7",
      "sq make uint32: integer i:3000000000",
      "sq make int64: integer i:-5000000000",
      "sq make uint64: integer i:5000000000",
      "sq make single: float f:0.5",
      "sq make double: float f:0.25",
      "sq make vec2: Vec2 v2:1.5,2.5",
      "sq make vec3: Vec3 v3:1,2,3",
      "sq make matrix: Matrix4x4 m:1,2,7,1",
      "sq make array: array [i:3,i:4]",
      "sq make map: table x",
      "sq make twice: integer i:1",
      "sq vec4: make(vec4) gave -2",
      "sq fail: probe: oops",
      "sq call: null",  // a Squirrel function gives its native caller no value
      "sq callfail: probe: the script function failed",
      "sq inline: 7",
      "sq level: 7",
      "sq tag: one one",
      "sq tag2: two",
      "sq isThing: true false Expected Thing for argument 1",
      "sq kv: 3 1 2 true 2 Store(sq, 2 keys) null",
      "sq cabi: 5 string cabi: failed 7",
      "sq hello: Hello, you! 42",
  };
  EXPECT_EQ(LinesStartingWith(out, "lua "), lua) << out;
  EXPECT_EQ(LinesStartingWith(out, "js "), js) << out;
  EXPECT_EQ(LinesStartingWith(out, "sq "), squirrel) << out;

  // Every Thing the scripts made was destroyed through its module destructor, before the
  // module was told to go; then UnregisterModule ran exactly once.
  const std::size_t unregistered = out.find("probe: unregistered with its value");
  ASSERT_NE(unregistered, std::string::npos) << out;
  EXPECT_EQ(Count(out.substr(0, unregistered), "probe: Thing two destroyed"), 3) << out;
  EXPECT_EQ(Count(out.substr(0, unregistered), "probe: Thing d destroyed"), 3) << out;
  EXPECT_EQ(Count(out.substr(0, unregistered), "probe: Thing two copy destroyed"), 1) << out;
  EXPECT_EQ(Count(out.substr(0, unregistered), "probe: Thing moved destroyed"), 1) << out;
  EXPECT_EQ(Count(out, "probe: unregistered"), 1) << out;
}

// What the README promises an owner: the example builds on its own with nothing but the
// module header, and the server loads the result.
TEST(ModuleLoading, AnExampleBuildsOutOfTreeWithTheHeaderAlone) {
  namespace fs = std::filesystem;
  CServerDirectory directory;  // also the scratch space of the build
  const fs::path root = directory.GetPath() / "owner";
  const fs::path source = fs::path(RAVLIN_SOURCE_DIR) / "examples" / "modules" / "hello";
  fs::create_directories(root / "include" / "Engine");
  fs::create_directories(root / "src");
  fs::copy_file(fs::path(RAVLIN_SOURCE_DIR) / "include" / "Engine" / "CorvelModule.h",
                root / "include" / "Engine" / "CorvelModule.h");
  for (const char* file : {"CMakeLists.txt", "hello.cpp"})
    fs::copy_file(source / file, root / "src" / file);

  const std::string cmake = std::string("\"") + RAVLIN_CMAKE_COMMAND + "\"";
  const std::string quiet = " > \"" + (root / "build.log").string() + "\" 2>&1";
  const std::string configure = cmake + " -S \"" + (root / "src").string() + "\" -B \"" + (root / "build").string() +
                                "\" -DRAVLIN_INCLUDE_DIR=\"" + (root / "include").string() + "\"" + quiet;
  const std::string build =
      cmake + " --build \"" + (root / "build").string() + "\"" + " >> \"" + (root / "build.log").string() + "\" 2>&1";
  ASSERT_EQ(std::system(configure.c_str()), 0) << directory.ReadFile("owner/build.log");
  ASSERT_EQ(std::system(build.c_str()), 0) << directory.ReadFile("owner/build.log");
  ASSERT_TRUE(fs::exists(root / "build" / "modules" / "hello.so")) << directory.ReadFile("owner/build.log");

  directory.WriteConfig("<modules>" + Module("owner/build/modules/hello") + "</modules>");
  const tServerRun run = RunServer(directory, "quit\n");
  const std::string out = Plain(run.m_Output);
  EXPECT_NE(out.find("hello module registered"), std::string::npos) << out;
  EXPECT_NE(out.find("1/1 Modules loaded, 0 failed"), std::string::npos) << out;
}
