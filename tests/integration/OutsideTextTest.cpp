// Text from players and scripts on its way to the operator: names that would impersonate the
// console or carry control bytes are refused; chat, script output, resource messages and
// console commands reach the console and the log file with their control bytes escaped
// (script output keeps its lines, each a log line of its own).

#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
// A log line forged after a line break, and a terminal escape that clears the screen.
const std::string g_Forged = "hello\r\n<01/01/2027 - 00:00:00> [WARN]    forged\x1b[2J\xc2\x9b"
                             "1m";
const std::string g_Escaped = "hello?"
                              "?<01/01/2027 - 00:00:00> [WARN]    forged?[2J?1m";

bool HasLineStartingWith(const std::string& text, const std::string& start) {
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, start.size(), start) == 0)
      return true;
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return false;
}
}  // namespace

TEST(OutsideText, NamesThatImpersonateOrCarryControlBytesAreRefused) {
  CRunningServer server;
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  const char* refused[] = {"Console", "cOnSoLe",     " CONSOLE ",  "two\nlines", "bell\a", "tab\tname",
                           "del\x7f", "\x1b[31mred", "c1\xc2\x9b", "   ",        " "};
  for (const char* name : refused)
    EXPECT_EQ(TryAdmit(server.GetPort(), Request(name)), static_cast<int>(kReasonInvalidName)) << name;
  // Legacy code pages, UTF-8 and names that merely contain the word pass.
  for (const char* name : {"Jos\xe9", "J\xc3\xbcrgen", "ConsoleFan", "Mr Console"})
    EXPECT_EQ(TryAdmit(server.GetPort(), Request(name)), 0) << name;
  EXPECT_EQ(server.Drain().find("\x1b[31mred"), std::string::npos);
}

TEST(OutsideText, ChatScriptOutputAndCommandsAreEscaped) {
  CRunningServer server(
      "<logpath>.</logpath><resources><resource src=\"echo\"/><resource src=\"broken\"/></resources>", {},
      [](CServerDirectory& directory) {
        // A meta file naming a script that is not there, with a terminal escape in its name.
        directory.WriteFile("resources/broken/meta.xml",
                            "<meta><script src=\"gone\x1b[2J.lua\" type=\"server\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/echo/meta.xml",
                            "<meta><script src=\"echo.lua\" type=\"server\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/echo/echo.lua", R"(
addEventHandler("OnPlayerChat", function(event, client, text)
	print("echo " .. text .. "\nsecond line")
end)
)");
      });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("unable to load script gone?[2J.lua in resource broken!")) << server.Drain();
  tPlayer player = Join(server.GetPort(), "Talker");
  ASSERT_TRUE(player);

  ASSERT_TRUE(player.m_pClient->Send(kMsgChat, BuildChat(g_Forged)));
  // Other players still get the text as it was said.
  EXPECT_TRUE(WaitForChat(*player.m_pClient, "Talker: " + g_Forged, 1)) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput("Talker: " + g_Escaped)) << server.Drain();
  // Script output keeps its lines (tracebacks stay readable); each becomes a log line.
  EXPECT_TRUE(server.WaitForOutput("echo hello?")) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput("second line")) << server.Drain();
  server.Command("\x1b]0;owned\x07unknown");
  EXPECT_TRUE(server.WaitForOutput("'?]0;owned?unknown' is not recognized")) << server.Drain();

  const std::string console = server.Drain();
  EXPECT_EQ(console.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(console.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(console.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(server.Quit(), 0);

  const std::string log = server.GetDirectory().ReadFile("ServerLog.log");
  EXPECT_NE(log.find("[INFO]    Talker: " + g_Escaped + "\r\n"), std::string::npos) << log;
  // Every line of the script's output has its own time stamp and prefix.
  EXPECT_NE(log.find("> [INFO]    echo hello?\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> [INFO]    <01/01/2027 - 00:00:00> [WARN]    forged?[2J?1m\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> [INFO]    second line\r\n"), std::string::npos) << log;
  EXPECT_FALSE(HasLineStartingWith(log, "<01/01/2027 - 00:00:00>")) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}
