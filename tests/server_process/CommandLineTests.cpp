#include "Server/CommandLine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace
{
	tCommandLineOptions Parse(std::initializer_list<const char*> arguments)
	{
		const std::vector<const char*> argv(arguments);
		return ParseCommandLine(argv);
	}
}

TEST(CommandLine, NoArgumentsGivesDefaults)
{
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

TEST(CommandLine, EveryOptionIsRead)
{
	const tCommandLineOptions options = Parse({"ravlin-server", "-config", "other.xml", "-dumpdoc", "-noinput", "-multithreaded",
		"-port", "22005", "-httpport", "8080", "-rconport", "9090", "-maxplayers", "64", "-bindip", "127.0.0.1"});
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

TEST(CommandLine, OptionsIgnoreLetterCase)
{
	const tCommandLineOptions options = Parse({"x", "-PORT", "1234", "-NoInput", "-DisableMultithreaded"});
	EXPECT_TRUE(options.m_bHasPort);
	EXPECT_EQ(options.m_iPort, 1234);
	EXPECT_TRUE(options.m_bNoInput);
	EXPECT_TRUE(options.m_bHasMultithreaded);
	EXPECT_FALSE(options.m_bMultithreaded);
}

TEST(CommandLine, ValueOptionLastHasNoEffect)
{
	const tCommandLineOptions options = Parse({"x", "-maxplayers", "10", "-port"});
	EXPECT_FALSE(options.m_bHasPort);
	EXPECT_TRUE(options.m_bHasMaxPlayers);
	EXPECT_EQ(Parse({"x", "-config"}).m_strConfigPath, "server.xml");
	EXPECT_FALSE(Parse({"x", "-bindip"}).m_bHasBindIP);
}

TEST(CommandLine, LaterOccurrenceWins)
{
	const tCommandLineOptions options = Parse({"x", "-port", "1", "-multithreaded", "-port", "2", "-disablemultithreaded"});
	EXPECT_EQ(options.m_iPort, 2);
	EXPECT_FALSE(options.m_bMultithreaded);
	EXPECT_TRUE(Parse({"x", "-disablemultithreaded", "-multithreaded"}).m_bMultithreaded);
}

TEST(CommandLine, NumbersAreNotValidated)
{
	struct Case
	{
		const char* text;
		int value;
	};
	for (const Case& c : {Case{"abc", 0}, Case{"12abc", 12}, Case{"-5", -5}, Case{"  42", 42}, Case{"", 0}, Case{"70000", 70000}})
	{
		const tCommandLineOptions options = Parse({"x", "-port", c.text});
		EXPECT_TRUE(options.m_bHasPort) << c.text;
		EXPECT_EQ(options.m_iPort, c.value) << c.text;
	}
}

TEST(CommandLine, UnknownArgumentsAndAllowAdminAreIgnored)
{
	const tCommandLineOptions options = Parse({"x", "-allowadmin", "--help", "foo", "-noinput"});
	EXPECT_TRUE(options.m_bNoInput);
	EXPECT_EQ(options.m_strConfigPath, "server.xml");
	EXPECT_FALSE(options.m_bHasPort);
}

TEST(CommandLine, ProgramNameIsMatchedToo)
{
	// Every element counts, the first one included.
	EXPECT_TRUE(Parse({"-noinput"}).m_bNoInput);
}
