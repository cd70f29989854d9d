// Running the server as a service: the stop signals of service managers shut it down the
// way "quit" does, and console output has no colour sequences where nobody reads colours.

#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

namespace {
void WriteStopWatcher(const CServerDirectory& directory) {
  directory.WriteConfig("<logpath>logs</logpath><resources><resource src=\"watcher\"/></resources>");
  directory.WriteFile("resources/watcher/meta.xml",
                      "<meta><script src=\"watcher.lua\" type=\"server\" language=\"lua\"/></meta>");
  directory.WriteFile("resources/watcher/watcher.lua",
                      "addEventHandler(\"OnResourceStop\", function(event, resource)\n"
                      "  if resource == thisResource then print(\"watcher stop handler ran\") end\n"
                      "end)\n");
}

// Sets an environment variable for one scope; the server inherits it.
class CScopedEnvironment {
public:
  CScopedEnvironment(const char* name, const char* value) : m_pszName(name) {
    if (const char* old = getenv(name))
      m_Old = old;
    setenv(name, value, 1);
  }
  ~CScopedEnvironment() {
    if (m_Old.has_value())
      setenv(m_pszName, m_Old->c_str(), 1);
    else
      unsetenv(m_pszName);
  }

private:
  const char* m_pszName;
  std::optional<std::string> m_Old;
};
}  // namespace

TEST(Service, StopSignalsShutDownLikeQuit) {
  const struct {
    int m_iSignal;
    const char* m_pszName;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    CServerDirectory directory;
    WriteStopWatcher(directory);
    CServerProcess process(directory, {"-noinput"});
    ASSERT_TRUE(process.WaitForOutput("Resources loaded")) << process.GetOutput();
    process.Signal(c.m_iSignal);
    process.Signal(c.m_iSignal);  // a second one changes nothing
    EXPECT_EQ(process.Wait(), 0) << c.m_pszName << process.GetOutput();

    const std::string& output = process.GetOutput();
    EXPECT_NE(output.find(std::string("Received ") + c.m_pszName + ": stopping like \"quit\""), std::string::npos)
        << output;
    EXPECT_NE(output.find("watcher stop handler ran"), std::string::npos) << c.m_pszName << output;
    // The log file got everything up to its end banner.
    const std::string log = directory.ReadFile("logs/ServerLog.log");
    EXPECT_NE(log.find("watcher stop handler ran"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging Ended"), std::string::npos) << log;
  }
}

TEST(Service, ColoursOnlyWhereWanted) {
  const struct {
    std::vector<std::string> m_Arguments;
    const char* m_pszForce;
    bool m_bColours;
  } cases[] = {
      {{}, "1", true},             // the tests' usual setting
      {{"-nocolor"}, "1", false},  // the option wins over everything
      {{"-NOCOLOR"}, "1", false},
      {{}, "0", false},  // standard output is a pipe here, not a terminal
  };
  for (const auto& c : cases) {
    CScopedEnvironment force("CLICOLOR_FORCE", c.m_pszForce);
    CServerDirectory directory;
    directory.WriteConfig();
    const tServerRun run = RunServer(directory, "nosuchcommand\nquit\n", c.m_Arguments);
    EXPECT_EQ(run.m_iStatus, 0);
    EXPECT_NE(run.m_Output.find("'nosuchcommand' is not recognized"), std::string::npos) << run.m_Output;
    EXPECT_EQ(run.m_Output.find('\033') != std::string::npos, c.m_bColours) << c.m_pszForce << run.m_Output;
  }
}
