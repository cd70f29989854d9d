// Runaway scripts in a running server: an endless loop (also one inside the
// language's error catching) or an allocation without end stops only its own
// resource; other resources keep answering and "quit" still ends the server.

#include "IntegrationSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace Integration;

namespace {
struct tLanguage {
  const char* m_pszName;  // as the meta file names it
  const char* m_pszFile;
  const char* m_pszScript;     // commands "spin", "trap" (a caught loop) and "hog"
  const char* m_pszMemoryMiB;  // a small limit the engine itself stays below
};

const tLanguage g_Languages[] = {
    {"lua", "runaway.lua", R"(
addCommandHandler("spin", function() while true do end end)
addCommandHandler("trap", function() while true do pcall(function() while true do end end) end end)
addCommandHandler("hog", function() local t = {} while true do t[#t + 1] = string.rep("x", 4096) .. #t end end)
)",
     "32"},
    {"javascript", "runaway.js", R"(
addCommandHandler("spin", function() { for (;;) {} });
addCommandHandler("trap", function() { for (;;) { try { for (;;) {} } catch (e) {} } });
addCommandHandler("hog", function() { let t = []; for (;;) t.push([t.length, t.length, t.length, t.length]); });
)",
     "8"},
    {"squirrel", "runaway.nut", R"(
addCommandHandler("spin", function(command, parameters, client) { while (true) {} });
addCommandHandler("trap", function(command, parameters, client) { while (true) { try { while (true) {} } catch (e) {} } });
addCommandHandler("hog", function(command, parameters, client) { local t = []; while (true) t.append("x" + t.len()); });
)",
     "32"},
};

void PrintTo(const tLanguage& language, std::ostream* pStream) { *pStream << language.m_pszName; }

const char* const g_Healthy = R"(addCommandHandler("ping", function() print("PONG " .. tostring(1 + 1)) end))";

class ScriptContainment : public testing::TestWithParam<tLanguage> {
protected:
  void Start(const std::string& settings) {
    const tLanguage& language = GetParam();
    m_pServer = std::make_unique<CRunningServer>(
        settings + "<resources><resource src=\"runaway\"/><resource src=\"healthy\"/></resources>",
        std::vector<std::string>{}, [&](CServerDirectory& directory) {
          directory.WriteFile("resources/runaway/meta.xml", std::string("<meta><script src=\"") + language.m_pszFile +
                                                                "\" type=\"server\" language=\"" + language.m_pszName +
                                                                "\"/></meta>");
          directory.WriteFile(std::string("resources/runaway/") + language.m_pszFile, language.m_pszScript);
          directory.WriteFile("resources/healthy/meta.xml",
                              "<meta><script src=\"healthy.lua\" type=\"server\" language=\"lua\"/></meta>");
          directory.WriteFile("resources/healthy/healthy.lua", g_Healthy);
        });
    ASSERT_TRUE(m_pServer->IsListening()) << m_pServer->Drain();
    ASSERT_TRUE(m_pServer->WaitForOutput("2/2 Resources loaded, 0 failed")) << m_pServer->Drain();
  }

  // The runaway resource is stopped with the reason, the other one still answers, "quit" ends the server.
  void ExpectContained(const std::string& reason) {
    CRunningServer& server = *m_pServer;
    ASSERT_TRUE(server.WaitForOutput(reason, 20s)) << server.Drain();
    ASSERT_TRUE(server.WaitForOutput("STOP: Resource runaway stopped.", 10s)) << server.Drain();
    server.Command("ping");
    EXPECT_TRUE(server.WaitForOutput("PONG 2")) << server.Drain();
    EXPECT_EQ(server.Quit(), 0) << server.Drain();
  }

  std::unique_ptr<CRunningServer> m_pServer;
};
}  // namespace

TEST_P(ScriptContainment, EndlessLoopStopsOnlyItsResource) {
  Start("<scripttimeout>300</scripttimeout>");
  m_pServer->Command("spin");
  ASSERT_TRUE(m_pServer->WaitForOutput("Script timed out after 300 ms in resource 'runaway'")) << m_pServer->Drain();
  ExpectContained("Resource runaway ran longer than 300 ms and is stopped");
}

TEST_P(ScriptContainment, CaughtEndlessLoopStopsOnlyItsResource) {
  Start("<scripttimeout>300</scripttimeout>");
  m_pServer->Command("trap");
  ExpectContained("Resource runaway ran longer than 300 ms and is stopped");
}

TEST_P(ScriptContainment, UnboundedAllocationStopsOnlyItsResource) {
  const std::string limit = GetParam().m_pszMemoryMiB;
  Start("<scripttimeout>0</scripttimeout><scriptmemory>" + limit + "</scriptmemory>");
  m_pServer->Command("hog");
  ExpectContained("Resource runaway exceeded the script memory limit of " + limit + " MiB and is stopped");
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptContainment, testing::ValuesIn(g_Languages),
                         [](const testing::TestParamInfo<tLanguage>& info) {
                           return std::string(info.param.m_pszName);
                         });

TEST(ScriptLimits, OutOfRangeValuesStopStartUp) {
  for (const char* settings : {"<scripttimeout>-1</scripttimeout>", "<scripttimeout>5s</scripttimeout>",
                               "<scriptmemory>abc</scriptmemory>", "<scriptmemory>99999999</scriptmemory>"}) {
    CRunningServer server(settings);
    EXPECT_FALSE(server.IsListening()) << settings;
    EXPECT_EQ(server.GetProcess().Wait(5s), 1) << settings << "\n" << server.Drain();
  }
}

TEST(ScriptLimits, LoopWhileStartingFailsOnlyThatResource) {
  CRunningServer server(
      "<scripttimeout>300</scripttimeout><resources><resource src=\"stuck\"/><resource src=\"healthy\"/></resources>",
      {}, [](CServerDirectory& directory) {
        directory.WriteFile("resources/stuck/meta.xml",
                            "<meta><script src=\"stuck.lua\" type=\"server\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/stuck/stuck.lua", "while true do end");
        directory.WriteFile("resources/healthy/meta.xml",
                            "<meta><script src=\"healthy.lua\" type=\"server\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/healthy/healthy.lua", g_Healthy);
      });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput("1/2 Resources loaded, 1 failed")) << server.Drain();
  EXPECT_NE(server.Drain().find("Script timed out after 300 ms in resource 'stuck'"), std::string::npos)
      << server.Drain();
  server.Command("ping");
  EXPECT_TRUE(server.WaitForOutput("PONG 2")) << server.Drain();
  EXPECT_EQ(server.Quit(), 0) << server.Drain();
}

TEST(ScriptLimits, LuaExitShutsTheServerDownInOrder) {
  CRunningServer server("<resources><resource src=\"leaver\"/></resources>", {}, [](CServerDirectory& directory) {
    directory.WriteFile("resources/leaver/meta.xml",
                        "<meta><script src=\"leaver.lua\" type=\"server\" language=\"lua\"/></meta>");
    directory.WriteFile("resources/leaver/leaver.lua", R"(
addCommandHandler("leave", function() os.exit(3) print("AFTER EXIT") end)
addEventHandler("OnResourceStop", function() print("STOPPING IN ORDER") end)
)");
  });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed")) << server.Drain();
  server.Command("leave");
  EXPECT_EQ(server.GetProcess().Wait(10s), 0) << server.Drain();
  const std::string& output = server.Drain();
  EXPECT_NE(output.find("Script requested server shutdown!"), std::string::npos) << output;
  EXPECT_NE(output.find("AFTER EXIT"), std::string::npos) << output;
  EXPECT_NE(output.find("STOPPING IN ORDER"), std::string::npos) << output;
}
