#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {
const std::string NOT_RECOGNIZED =
    "' is not recognized as an internal or external command, operable program or batch file.";

std::string NotRecognized(const std::string& name) { return "'" + name + NOT_RECOGNIZED; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// Log lines; the file may begin with a UTF-8 byte-order mark.
std::vector<std::string> SplitCRLF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "the log ends with an unterminated line";
  return lines;
}
}  // namespace

struct tBadConfig {
  const char* m_szName;
  const char* m_szSettings;
  const char* m_szMessage;
  bool m_bBeforeStart = true;  // refused while the configuration is read
};

void PrintTo(const tBadConfig& config, std::ostream* pStream) { *pStream << config.m_szName; }

class RefusedConfiguration : public testing::TestWithParam<tBadConfig> {};

TEST_P(RefusedConfiguration, ExitsWithStatusOneAndItsMessage) {
  CServerDirectory directory;
  directory.WriteConfig(GetParam().m_szSettings);
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 1) << run.m_Output;
  EXPECT_NE(run.m_Output.find(GetParam().m_szMessage), std::string::npos) << run.m_Output;
  if (GetParam().m_bBeforeStart) {
    EXPECT_EQ(run.m_Output.find("Server is starting..."), std::string::npos) << run.m_Output;
  }
  // Without a terminal the failure exit does not wait for a key.
  EXPECT_EQ(run.m_Output.find("Press any key"), std::string::npos) << run.m_Output;
}

INSTANTIATE_TEST_SUITE_P(
    ServerProcess, RefusedConfiguration,
    testing::Values(
        tBadConfig{"MaxPlayersZero", "<maxplayers>0</maxplayers>", "The max players should at least be 1!"},
        tBadConfig{"MaxPlayersNotANumber", "<maxplayers>many</maxplayers>", "The max players should at least be 1!"},
        tBadConfig{"MaxPlayersNegative", "<maxplayers>-1</maxplayers>",
                   "The max players should not be set to anything more than 127!"},
        tBadConfig{"MaxPlayers128", "<MaxPlayers>128</MaxPlayers>",
                   "The max players should not be set to anything more than 127!"},
        tBadConfig{"RConPortClash", "<rcon>true</rcon><httpport>23000</httpport><rconport>23000</rconport>",
                   "The rconport and httpport cannot match!"},
        tBadConfig{"RConPortClashDefaultRConPort", "<rcon>1</rcon><httpport>23000</httpport><rconport></rconport>",
                   "The rconport and httpport cannot match!"},
        tBadConfig{"RConPortClashWithHTTPServerOff",
                   "<rcon>true</rcon><httpserver>false</httpserver><httpport>4000</httpport><rconport>4000</rconport>",
                   "The rconport and httpport cannot match!"},
        tBadConfig{"PortNegative", "<port>-1</port>", "The port should be a number from 1 to 65535, not \"-1\"!"},
        tBadConfig{"PortTooLarge", "<port>99999</port>", "The port should be a number from 1 to 65535, not \"99999\"!"},
        tBadConfig{"PortZero", "<port>0</port>", "The port should be a number from 1 to 65535, not \"0\"!"},
        tBadConfig{"PortNotANumber", "<port>abc</port>", "The port should be a number from 1 to 65535, not \"abc\"!"},
        tBadConfig{"PortWithTrailingText", "<port>5server</port>",
                   "The port should be a number from 1 to 65535, not \"5server\"!"},
        tBadConfig{"HTTPPortNotANumber", "<httpport>web</httpport>",
                   "The httpport should be a number from 1 to 65535, not \"web\"!"},
        tBadConfig{"RConPortTooLarge", "<rconport>65536</rconport>",
                   "The rconport should be a number from 1 to 65535, not \"65536\"!"},
        tBadConfig{"MinuteDurationTiny", "<minuteduration>1e-30</minuteduration>",
                   "The minuteduration should be a number of seconds from 0.001 to 2.14748e+06!"},
        tBadConfig{"MinuteDurationNotANumber", "<minuteduration>nan</minuteduration>",
                   "The minuteduration should be a number of seconds from 0.001 to 2.14748e+06!"},
        tBadConfig{"QueryRateZero", "<queryrate>0</queryrate>", "The queryrate should be a number from 1 to 1000!"},
        tBadConfig{"QueryBurstNotANumber", "<queryburst>lots</queryburst>",
                   "The queryburst should be a number from 0 to 1000!"},
        tBadConfig{"QueryBudgetNegative", "<querybudget>-1</querybudget>",
                   "The querybudget should be a number from 0 to 100000!"},
        tBadConfig{"UnresolvableBindAddress", "<bindip>no-such-host.invalid</bindip>", "Failed to start the server!",
                   false}),
    [](const testing::TestParamInfo<tBadConfig>& info) { return std::string(info.param.m_szName); });

TEST(ServerProcess, MissingConfigurationFile) {
  CServerDirectory directory;
  const tServerRun run = RunServer(directory, "");
  EXPECT_EQ(run.m_iStatus, 1);
  EXPECT_NE(run.m_Output.find("I can't start because server.xml doesn't exist..."), std::string::npos) << run.m_Output;

  // The message names server.xml whatever -config said.
  directory.WriteConfig();
  const tServerRun other = RunServer(directory, "quit\n", {"-config", "missing.xml"});
  EXPECT_EQ(other.m_iStatus, 1);
  EXPECT_NE(other.m_Output.find("I can't start because server.xml doesn't exist..."), std::string::npos)
      << other.m_Output;
}

TEST(ServerProcess, UnparsableConfigurationFile) {
  CServerDirectory directory;
  directory.WriteFile("server.xml", "this is not a configuration");
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 1);
  EXPECT_NE(run.m_Output.find("I can't start because server.xml failed to parse..."), std::string::npos)
      << run.m_Output;
}

TEST(ServerProcess, QuitOnStandardInputEndsWithStatusZero) {
  for (const char* command : {"quit\n", "exit\n", "QUIT\r\n"}) {
    CServerDirectory directory;
    directory.WriteConfig("<maxplayers>127</maxplayers>");
    const tServerRun run = RunServer(directory, command);
    EXPECT_EQ(run.m_iStatus, 0) << command << run.m_Output;
    const std::size_t starting = run.m_Output.find("Server is starting...");
    const std::size_t multithreading = run.m_Output.find("Multithreading: disabled");
    const std::size_t stopping = run.m_Output.find("Server shutting down...");
    EXPECT_NE(starting, std::string::npos) << run.m_Output;
    EXPECT_NE(stopping, std::string::npos) << run.m_Output;
    EXPECT_LT(starting, multithreading);
    EXPECT_LT(multithreading, stopping);
  }
}

TEST(ServerProcess, CommandLineOverridesAreNotCheckedAgainstTheConfiguration) {
  CServerDirectory directory;
  directory.WriteConfig("<multithreaded>false</multithreaded><maxplayers>0</maxplayers>");
  // The configuration's own maxplayers still fails; the override is applied after it.
  EXPECT_EQ(RunServer(directory, "quit\n", {"-maxplayers", "100"}).m_iStatus, 1);
  directory.WriteConfig("<multithreaded>false</multithreaded>");
  const tServerRun run =
      RunServer(directory, "quit\n", {"-maxplayers", "127", "-MULTITHREADED", "-allowadmin", "stray"});
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_NE(run.m_Output.find("Multithreading: enabled"), std::string::npos) << run.m_Output;
}

// Overrides out of their range stop start-up with status 1 instead of becoming some other
// port or a player limit that the query protocol cannot even report.
TEST(ServerProcess, CommandLineOverridesOutOfRangeAreRefused) {
  struct tCase {
    std::vector<std::string> m_Arguments;
    const char* m_pszMessage;
  };
  const tCase cases[] = {
      {{"-maxplayers", "500"}, "-maxplayers needs a whole number from 1 to 127, not \"500\"!"},
      {{"-maxplayers", "0"}, "-maxplayers needs a whole number from 1 to 127, not \"0\"!"},
      {{"-port", "5server"}, "-port needs a whole number from 1 to 65535, not \"5server\"!"},
      {{"-HTTPPORT", "-1"}, "-HTTPPORT needs a whole number from 1 to 65535, not \"-1\"!"},
      {{"-rconport", "99999"}, "-rconport needs a whole number from 1 to 65535, not \"99999\"!"},
  };
  for (const tCase& c : cases) {
    CServerDirectory directory;
    directory.WriteConfig();
    const tServerRun run = RunServer(directory, "quit\n", c.m_Arguments);
    EXPECT_EQ(run.m_iStatus, 1) << c.m_pszMessage << run.m_Output;
    EXPECT_NE(run.m_Output.find(c.m_pszMessage), std::string::npos) << run.m_Output;
    EXPECT_EQ(run.m_Output.find("Server is starting..."), std::string::npos) << run.m_Output;
  }
}

TEST(ServerProcess, OtherConfigurationFile) {
  CServerDirectory directory;
  directory.WriteConfig("<maxplayers>0</maxplayers>");
  directory.WriteConfig("", "alternative.xml");
  const tServerRun run = RunServer(directory, "quit\n", {"-config", "alternative.xml"});
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
}

TEST(ServerProcess, UnknownCommandsAreReported) {
  CServerDirectory directory;
  directory.WriteConfig();
  const tServerRun run = RunServer(directory, "frobnicate now\n\n/quit\nquit\n");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_NE(run.m_Output.find(NotRecognized("frobnicate")), std::string::npos) << run.m_Output;
  EXPECT_NE(run.m_Output.find(NotRecognized("")), std::string::npos) << run.m_Output;  // an empty line
  EXPECT_NE(run.m_Output.find(NotRecognized("/quit")), std::string::npos)
      << run.m_Output;  // the slash is part of the name
  EXPECT_NE(run.m_Output.find("\033[31;1m" + NotRecognized("frobnicate")), std::string::npos) << "errors are red";
}

TEST(ServerProcess, LongConsoleLineRunsAsTwoCommands) {
  CServerDirectory directory;
  directory.WriteConfig();
  const tServerRun run = RunServer(directory, std::string(300, 'a') + "\nquit\n");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_EQ(Count(run.m_Output, NOT_RECOGNIZED), 2u) << run.m_Output;
  EXPECT_NE(run.m_Output.find(NotRecognized(std::string(255, 'a'))), std::string::npos);
  EXPECT_NE(run.m_Output.find("\033[31;1m" + NotRecognized(std::string(45, 'a'))), std::string::npos);
}

TEST(ServerProcess, CommandFileRunsAtStartUp) {
  CServerDirectory directory;
  directory.WriteConfig();
  // Only lines ended by a line feed run; carriage returns are dropped.
  directory.WriteFile("commandline.txt", "/fromfile one\r\n/quit\n/neverrun");
  const tServerRun run = RunServer(directory, "", {"-noinput"});
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_NE(run.m_Output.find(NotRecognized("fromfile")), std::string::npos) << run.m_Output;
  EXPECT_EQ(run.m_Output.find("neverrun"), std::string::npos) << run.m_Output;
  EXPECT_NE(run.m_Output.find("Server shutting down..."), std::string::npos) << run.m_Output;
}

TEST(ServerProcess, CommandFileLastLineWithoutLineFeedIsNotRun) {
  CServerDirectory directory;
  directory.WriteConfig();
  directory.WriteFile("commandline.txt", "/first\n/second");
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_NE(run.m_Output.find(NotRecognized("first")), std::string::npos) << run.m_Output;
  EXPECT_EQ(run.m_Output.find("second"), std::string::npos) << run.m_Output;
}

TEST(ServerProcess, NoInputIgnoresStandardInputAndInterruptStops) {
  CServerDirectory directory;
  directory.WriteConfig();
  CServerProcess process(directory, {"-noinput"});
  process.Write("quit\n");
  ASSERT_TRUE(process.WaitForOutput("Server is starting...")) << process.GetOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(process.IsRunning()) << process.GetOutput();

  process.Signal(SIGINT);
  process.Signal(SIGINT);  // a second interrupt changes nothing
  EXPECT_EQ(process.Wait(), 0) << process.GetOutput();
  EXPECT_NE(process.GetOutput().find("Server shutting down..."), std::string::npos) << process.GetOutput();
}

TEST(ServerProcess, InterruptStopsServerWaitingForInput) {
  CServerDirectory directory;
  directory.WriteConfig();
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("Server is starting...")) << process.GetOutput();
  process.Signal(SIGINT);
  // Standard input stays open: the input thread must not hold up the shutdown.
  EXPECT_EQ(process.Wait(std::chrono::seconds(5)), 0) << process.GetOutput();
}

TEST(ServerProcess, LogFileFormat) {
  CServerDirectory directory;
  directory.WriteConfig("<logpath>logs</logpath>");
  const tServerRun run = RunServer(directory, "nosuchcommand\nquit\n");
  ASSERT_EQ(run.m_iStatus, 0) << run.m_Output;
  ASSERT_TRUE(directory.Exists("logs/ServerLog.log"));

  const std::vector<std::string> lines = SplitCRLF(directory.ReadFile("logs/ServerLog.log"));
  const std::regex stamp(R"(<\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d> )");
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, stamp) && match.position(0) == 0) << line;
    texts.push_back(match.suffix());
  }

  const std::string dashes(60, '-');
  ASSERT_GE(texts.size(), 12u);
  EXPECT_EQ(texts[0], dashes);
  EXPECT_EQ(texts[1], "--------------------- Logging Started ----------------------");
  EXPECT_EQ(texts[2], dashes);
  EXPECT_EQ(texts[3], "Corvel 1.2.0");
  EXPECT_EQ(texts[4], "Platform: Linux");
  EXPECT_EQ(texts[6], dashes);

  const auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
  EXPECT_TRUE(has("[INFO]    Server is starting...")) << run.m_Output;
  EXPECT_TRUE(has("[INFO]    Multithreading: disabled"));
  EXPECT_TRUE(has("[ERROR]   " + NotRecognized("nosuchcommand")));
  EXPECT_TRUE(has("[INFO]    Server shutting down..."));

  const std::size_t n = texts.size();
  EXPECT_EQ(texts[n - 3], dashes);
  EXPECT_EQ(texts[n - 2], "---------------------- Logging Ended -----------------------");
  EXPECT_EQ(texts[n - 1], dashes);

  // A second run appends to the same file.
  ASSERT_EQ(RunServer(directory, "quit\n").m_iStatus, 0);
  EXPECT_EQ(Count(directory.ReadFile("logs/ServerLog.log"), "Logging Started"), 2u);
}

TEST(ServerProcess, LogTimestampFormatIsConfigurable) {
  CServerDirectory directory;
  directory.WriteConfig("<logpath>.</logpath><logtimestamp>%Y</logtimestamp>");
  ASSERT_EQ(RunServer(directory, "quit\n").m_iStatus, 0);
  const std::vector<std::string> lines = SplitCRLF(directory.ReadFile("ServerLog.log"));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines)
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^<\d{4}> )"))) << line;
}

TEST(ServerProcess, NoLogFileWithoutLogPath) {
  CServerDirectory directory;
  directory.WriteConfig();
  ASSERT_EQ(RunServer(directory, "quit\n").m_iStatus, 0);
  EXPECT_FALSE(directory.Exists("ServerLog.log"));
}

TEST(ServerProcess, ExampleConfigurationStarts) {
  CServerDirectory directory;
  std::ifstream example(std::string(RAVLIN_SOURCE_DIR) + "/examples/server/server.xml", std::ios::binary);
  ASSERT_TRUE(example.good());
  std::stringstream content;
  content << example.rdbuf();
  directory.WriteFile("server.xml", content.str());
  // As `make run` does: the example resources beside it, since the configuration starts them.
  std::filesystem::copy(std::string(RAVLIN_SOURCE_DIR) + "/examples/server/resources",
                        directory.GetPath() / "resources", std::filesystem::copy_options::recursive);
  const tServerRun run = RunServer(directory, "quit\n",
                                   {"-port", std::to_string(FindFreePort()), "-httpport",
                                    std::to_string(FindFreePort()), "-rconport", std::to_string(FindFreePort())});
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_EQ(run.m_Output.find("\033[31;1m"), std::string::npos) << "no errors expected:\n" << run.m_Output;
  EXPECT_EQ(run.m_Output.find("\033[33;1m"), std::string::npos) << "no warnings expected:\n" << run.m_Output;
}

TEST(ServerProcess, FailureExitWaitsForAKeyOnATerminal) {
  CServerDirectory directory;
  directory.WriteConfig("<maxplayers>0</maxplayers>");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  const std::string binary = (directory.GetPath() / "ravlin-server").string();
  const std::string workingDirectory = directory.GetPath().string();

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0 || chdir(workingDirectory.c_str()) != 0)
      _exit(126);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (output.find("Press any key to continue ...") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd descriptor{master, POLLIN, 0};
    if (poll(&descriptor, 1, 20) > 0) {
      char buffer[512];
      const ssize_t count = read(master, buffer, sizeof(buffer));
      if (count <= 0)
        break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  EXPECT_NE(output.find("The max players should at least be 1!"), std::string::npos) << output;
  EXPECT_NE(output.find("Press any key to continue ..."), std::string::npos) << output;

  // Still waiting for the key; one key press (no Enter) lets it exit.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  ASSERT_EQ(write(master, "x", 1), 1);
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the server did not exit after the key press";
  }
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
