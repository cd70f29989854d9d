#include "Server/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {
tCommandLineOptions Parse(std::initializer_list<const char*> arguments) {
  const std::vector<const char*> argv(arguments);
  return ParseCommandLine(argv);
}
}  // namespace

TEST(CommandLine, NoArgumentsGivesDefaults) {
  const tCommandLineOptions options = Parse({"ravlin-server"});
  EXPECT_EQ(options.m_strConfigPath, "server.xml");
  EXPECT_FALSE(options.m_bDumpDocumentation);
  EXPECT_FALSE(options.m_bNoInput);
  EXPECT_FALSE(options.m_bHasMultithreaded);
  EXPECT_FALSE(options.m_bHasPort);
  EXPECT_FALSE(options.m_bHasHTTPPort);
  EXPECT_FALSE(options.m_bHasRConPort);
  EXPECT_FALSE(options.m_bHasMaxPlayers);
  EXPECT_FALSE(options.m_bHasBindIP);
}

TEST(CommandLine, EveryOptionIsRead) {
  const tCommandLineOptions options =
      Parse({"ravlin-server", "-config", "other.xml", "-dumpdoc", "-noinput", "-multithreaded", "-port", "22005",
             "-httpport", "8080", "-rconport", "9090", "-maxplayers", "64", "-bindip", "127.0.0.1"});
  EXPECT_EQ(options.m_strConfigPath, "other.xml");
  EXPECT_TRUE(options.m_bDumpDocumentation);
  EXPECT_TRUE(options.m_bNoInput);
  EXPECT_TRUE(options.m_bHasMultithreaded);
  EXPECT_TRUE(options.m_bMultithreaded);
  EXPECT_TRUE(options.m_bHasPort);
  EXPECT_EQ(options.m_iPort, 22005);
  EXPECT_TRUE(options.m_bHasHTTPPort);
  EXPECT_EQ(options.m_iHTTPPort, 8080);
  EXPECT_TRUE(options.m_bHasRConPort);
  EXPECT_EQ(options.m_iRConPort, 9090);
  EXPECT_TRUE(options.m_bHasMaxPlayers);
  EXPECT_EQ(options.m_iMaxPlayers, 64);
  EXPECT_TRUE(options.m_bHasBindIP);
  EXPECT_EQ(options.m_strBindIP, "127.0.0.1");
}

TEST(CommandLine, OptionsIgnoreLetterCase) {
  const tCommandLineOptions options = Parse({"x", "-PORT", "1234", "-NoInput", "-DisableMultithreaded"});
  EXPECT_TRUE(options.m_bHasPort);
  EXPECT_EQ(options.m_iPort, 1234);
  EXPECT_TRUE(options.m_bNoInput);
  EXPECT_TRUE(options.m_bHasMultithreaded);
  EXPECT_FALSE(options.m_bMultithreaded);
}

TEST(CommandLine, ValueOptionLastHasNoEffect) {
  const tCommandLineOptions options = Parse({"x", "-maxplayers", "10", "-port"});
  EXPECT_FALSE(options.m_bHasPort);
  EXPECT_TRUE(options.m_bHasMaxPlayers);
  EXPECT_EQ(Parse({"x", "-config"}).m_strConfigPath, "server.xml");
  EXPECT_FALSE(Parse({"x", "-bindip"}).m_bHasBindIP);
}

TEST(CommandLine, LaterOccurrenceWins) {
  const tCommandLineOptions options =
      Parse({"x", "-port", "1", "-multithreaded", "-port", "2", "-disablemultithreaded"});
  EXPECT_EQ(options.m_iPort, 2);
  EXPECT_FALSE(options.m_bMultithreaded);
  EXPECT_TRUE(Parse({"x", "-disablemultithreaded", "-multithreaded"}).m_bMultithreaded);
}

// Numbers are whole base-10 numbers in the option's range, blanks around them allowed;
// anything else leaves the option unset and is reported.
TEST(CommandLine, NumbersAreValidated) {
  struct Case {
    const char* option;
    const char* text;
    bool valid;
    int value;
  };
  const Case cases[] = {
      {"-port", "  42 ", true, 42},
      {"-port", "+7", true, 7},
      {"-port", "65535", true, 65535},
      {"-port", "1", true, 1},
      {"-port", "abc", false, 0},
      {"-port", "12abc", false, 0},
      {"-port", "-5", false, 0},
      {"-port", "", false, 0},
      {"-port", "0", false, 0},
      {"-port", "70000", false, 0},
      {"-port", "99999999999999999999", false, 0},
      {"-maxplayers", "127", true, 127},
      {"-maxplayers", "128", false, 0},
      {"-maxplayers", "0", false, 0},
  };
  for (const Case& c : cases) {
    const tCommandLineOptions options = Parse({"x", c.option, c.text});
    const bool present = std::string(c.option) == "-port" ? options.m_bHasPort : options.m_bHasMaxPlayers;
    const int value = std::string(c.option) == "-port" ? options.m_iPort : options.m_iMaxPlayers;
    EXPECT_EQ(present, c.valid) << c.option << " " << c.text;
    EXPECT_EQ(options.m_Errors.size(), c.valid ? 0u : 1u) << c.option << " " << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  // The message shows the value with control bytes escaped.
  const tCommandLineOptions options = Parse({"x", "-port", "1\x1b[2J"});
  ASSERT_EQ(options.m_Errors.size(), 1u);
  EXPECT_EQ(options.m_Errors[0], "-port needs a whole number from 1 to 65535, not \"1?[2J\"");
}

TEST(CommandLine, UnknownArgumentsAndAllowAdminAreIgnored) {
  const tCommandLineOptions options = Parse({"x", "-allowadmin", "--help", "foo", "-noinput"});
  EXPECT_TRUE(options.m_bNoInput);
  EXPECT_EQ(options.m_strConfigPath, "server.xml");
  EXPECT_FALSE(options.m_bHasPort);
}

TEST(CommandLine, ProgramNameIsMatchedToo) {
  // Every element counts, the first one included.
  EXPECT_TRUE(Parse({"-noinput"}).m_bNoInput);
}
