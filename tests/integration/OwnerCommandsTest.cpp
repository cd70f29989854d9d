// The owner's console commands against the real server: listing, kicking and banning
// players with real clients, bans that survive a restart, and the informational commands
// from the console and "/commandline.txt".

#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;

namespace {
constexpr std::uint32_t kServerMessageColour = 0xFF00FF00;
constexpr int kKicked = 13;
constexpr int kBanned = 7;

// Waits until the server printed the text after the output seen so far.
bool WaitForNewOutput(CRunningServer& server, std::size_t from, const std::string& text) {
  return server.WaitForOutput(text) && server.GetProcess().GetOutput().find(text, from) != std::string::npos;
}
}  // namespace

TEST(OwnerCommands, PlayersAreListedKickedAndBannedWithTheirReasons) {
  CRunningServer server;
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  tPlayer alice = Join(server.GetPort(), "Alice");
  tPlayer bob = Join(server.GetPort(), "Bob");
  ASSERT_TRUE(alice && bob);
  EXPECT_TRUE(server.WaitForOutput("JOIN: Alice [0] joined from 127.0.0.1"));
  EXPECT_TRUE(server.WaitForOutput("JOIN: Bob [1] joined from 127.0.0.1"));

  server.Command("players");
  EXPECT_TRUE(server.WaitForOutput("2 of 32 players"));
  EXPECT_TRUE(server.WaitForOutput("[0] Alice  127.0.0.1  ping"));
  EXPECT_TRUE(server.WaitForOutput("[1] Bob  127.0.0.1  ping"));

  // By index, with a reason the player is told before the disconnect.
  server.Command("kick 1 being rude");
  EXPECT_TRUE(
      WaitForChat(*bob.m_pClient, "You were kicked: being rude", kServerMessageColour, {alice.m_pClient.get()}));
  ASSERT_TRUE(bob.m_pClient->WaitForDisconnect(std::chrono::seconds(5)));
  EXPECT_EQ(bob.m_pClient->GetDisconnectReason(), static_cast<std::uint32_t>(kKicked));
  EXPECT_TRUE(server.WaitForOutput("QUIT: Bob [1] from 127.0.0.1 left (kicked)")) << server.Drain();

  // By name, ignoring case: the address is banned and nobody from it gets in any more.
  server.Command("ban alice 30 griefing");
  EXPECT_TRUE(server.WaitForOutput("Banned 127.0.0.1 for 30 minute(s): griefing"));
  ASSERT_TRUE(alice.m_pClient->WaitForDisconnect(std::chrono::seconds(5)));
  EXPECT_EQ(alice.m_pClient->GetDisconnectReason(), static_cast<std::uint32_t>(kBanned));
  EXPECT_TRUE(server.WaitForOutput("QUIT: Alice [0] from 127.0.0.1 left (banned)"));
  EXPECT_EQ(TryAdmit(server.GetPort(), Request("Carol")), kBanned);

  server.Command("bans");
  EXPECT_TRUE(server.WaitForOutput("1 ban(s)"));
  EXPECT_TRUE(server.WaitForOutput("127.0.0.1  until "));
  EXPECT_TRUE(server.WaitForOutput("griefing"));
  server.Command("unban 127.0.0.1");
  EXPECT_TRUE(server.WaitForOutput("Unbanned 127.0.0.1"));
  EXPECT_EQ(TryAdmit(server.GetPort(), Request("Carol")), 0);
}

TEST(OwnerCommands, BansSurviveARestart) {
  std::string banFile;
  {
    CRunningServer first;
    ASSERT_TRUE(first.IsListening());
    first.Command("ban 127.0.0.1 flooding");
    first.Command("ban 10.1.2.3 60");
    ASSERT_TRUE(first.WaitForOutput("Banned 10.1.2.3 for 60 minute(s)"));
    EXPECT_EQ(first.Quit(), 0);
    banFile = first.GetDirectory().ReadFile("bans.txt");
  }
  EXPECT_NE(banFile.find("127.0.0.1\t0\tflooding\n"), std::string::npos) << banFile;
  EXPECT_NE(banFile.find("10.1.2.3\t"), std::string::npos) << banFile;

  // Damaged lines (and one far too long) are skipped with a warning; the rest still applies.
  CRunningServer second("", {}, [&](CServerDirectory& directory) {
    directory.WriteFile("bans.txt", banFile + "not-an-address\t0\tx\n" + std::string(100000, '9') + "\n");
  });
  ASSERT_TRUE(second.IsListening());
  EXPECT_NE(second.Drain().find("bans.txt line 4 is not a ban"), std::string::npos) << second.Drain();
  EXPECT_NE(second.Drain().find("bans.txt line 5 is not a ban"), std::string::npos) << second.Drain();
  EXPECT_EQ(TryAdmit(second.GetPort(), Request("Dave")), kBanned);
  second.Command("bans");
  EXPECT_TRUE(second.WaitForOutput("2 ban(s)"));
  EXPECT_TRUE(second.WaitForOutput("127.0.0.1  permanent  flooding"));
  second.Command("unban 127.0.0.1");
  EXPECT_TRUE(second.WaitForOutput("Unbanned 127.0.0.1"));
  EXPECT_EQ(TryAdmit(second.GetPort(), Request("Dave")), 0);
  EXPECT_EQ(second.GetDirectory().ReadFile("bans.txt").find("127.0.0.1"), std::string::npos);
}

TEST(OwnerCommands, MistakesAreAnsweredWithUsage) {
  CRunningServer server;
  ASSERT_TRUE(server.IsListening());
  const struct {
    const char* m_pszLine;
    const char* m_pszAnswer;
  } cases[] = {
      {"kick", "Usage: kick NAME|INDEX [reason]"},
      {"kick Nobody", "No player named or numbered 'Nobody' (see 'players')"},
      {"ban", "Usage: ban NAME|INDEX|IP"},
      {"ban 999.1.1.1", "'999.1.1.1' is neither a player (see 'players') nor an IP address"},
      {"unban", "Usage: unban IP"},
      {"unban 10.9.9.9", "10.9.9.9 is not banned"},
  };
  for (const auto& c : cases) {
    const std::size_t from = server.Drain().size();
    server.Command(c.m_pszLine);
    EXPECT_TRUE(WaitForNewOutput(server, from, c.m_pszAnswer)) << c.m_pszLine;
  }
  server.Command("bans");
  EXPECT_TRUE(server.WaitForOutput("0 ban(s)"));
  EXPECT_FALSE(server.GetDirectory().Exists("bans.txt.new"));
}

TEST(OwnerCommands, HelpResourcesAndStatusRunFromTheCommandFile) {
  CRunningServer server("<resources><resource src=\"hello\"/></resources>", {}, [](CServerDirectory& directory) {
    directory.WriteFile("resources/hello/meta.xml",
                        "<meta><script src=\"hello.js\" type=\"server\" language=\"javascript\"/></meta>");
    directory.WriteFile("resources/hello/hello.js",
                        "addCommandHandler(\"hi\", function() {});\n"
                        "addCommandHandler(\"status\", function() { console.log(\"script status\"); });\n");
    directory.WriteFile("resources/idle/meta.xml",
                        "<meta><script src=\"idle.nut\" type=\"server\" language=\"squirrel\"/></meta>");
    directory.WriteFile("resources/idle/idle.nut", "\n");
    directory.WriteFile("commandline.txt", "/help\n/resources\n/status\n");
  });
  ASSERT_TRUE(server.IsListening());
  for (const char* line :
       {"  ban        ban NAME|INDEX|IP", "  bans       lists the bans", "  help       lists every command",
        "  hi         added by resource hello", "  kick       kick NAME|INDEX", "  players    lists the players",
        "  quit       stops the resources", "  resources  lists the resources", "  say        say TEXT",
        "  start      start NAME", "  status     shows uptime", "  unban      unban IP"})
    EXPECT_TRUE(server.WaitForOutput(line)) << line;
  // A script may use a console command's name for its players; the console keeps its own.
  EXPECT_TRUE(server.WaitForOutput(
      "  status     added by resource hello (for players; the console runs the built-in command)"));
  EXPECT_TRUE(server.WaitForOutput("hello                    running  JavaScript"));
  EXPECT_TRUE(server.WaitForOutput("idle                     stopped  Squirrel"));
  EXPECT_TRUE(server.WaitForOutput("  players    0 of 32"));
  EXPECT_TRUE(server.WaitForOutput("  resources  1 running of 2"));
  EXPECT_TRUE(server.WaitForOutput(" ms average, "));
  EXPECT_TRUE(server.WaitForOutput(" MB resident"));
  EXPECT_EQ(server.Drain().find("script status"), std::string::npos);
}
