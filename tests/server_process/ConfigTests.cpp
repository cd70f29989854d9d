#include "Server/BaseServer.h"
#include "Server/Config.h"

#include "Engine/CorvelContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Parses configuration text with a fresh server's base reader (the game keys and the game
// data files are the game server's, tested with the file system in place) and keeps
// what was printed.
class ConfigParsing : public testing::Test {
protected:
  void SetUp() override { Corvel3D::SetContext(&m_Context); }
  void TearDown() override { Corvel3D::SetContext(nullptr); }

  bool Parse(const std::string& settings) {
    const std::string text = "<server>" + settings + "</server>";
    std::unique_ptr<Corvel3D::CElementChunk> pRoot = Corvel3D::CElementChunk::LoadXML(text.c_str(), text.size());
    EXPECT_NE(pRoot, nullptr) << text;
    testing::internal::CaptureStdout();
    const bool bResult = m_pServer->CBaseServer::ParseConfig(CServerConfiguration(pRoot.get()));
    m_Output = testing::internal::GetCapturedStdout();
    return bResult;
  }

  bool Printed(const std::string& text) const { return m_Output.find(text) != std::string::npos; }

  const tServerSettings& Settings() const { return m_pServer->GetSettings(); }

  // Settings that a file leaves out keep their current value, so a fresh server per case.
  void Reset() { m_pServer = std::make_unique<ZIDARovodo>(); }

  Corvel3D::Context m_Context;
  std::unique_ptr<ZIDARovodo> m_pServer = std::make_unique<ZIDARovodo>();
  std::string m_Output;
};
}  // namespace

TEST_F(ConfigParsing, DefaultsWhenNothingIsSet) {
  ASSERT_TRUE(Parse(""));
  const tServerSettings& settings = Settings();
  EXPECT_EQ(settings.m_iMaxPlayers, 32);
  EXPECT_EQ(settings.m_usPort, 22000);
  EXPECT_EQ(settings.m_usHTTPPort, 22000);
  EXPECT_EQ(settings.m_usRConPort, 23000);
  EXPECT_TRUE(settings.m_bHTTPServer);
  EXPECT_FALSE(settings.m_bRCon);
  EXPECT_TRUE(settings.m_bServerQuery);
  EXPECT_FALSE(settings.m_bServerBrowser);
  EXPECT_EQ(settings.m_ServerListingURL, DEFAULT_SERVER_LISTING_HOST);
  EXPECT_EQ(settings.m_usSyncInterval, 30);
  EXPECT_EQ(settings.m_SyncMethod, SYNC_METHOD_INTERVAL);
  EXPECT_EQ(settings.m_ucSyncPriority, 3);
  EXPECT_EQ(settings.m_uiSyncPacketFlags, 0u);
  EXPECT_FALSE(settings.m_bDuplicateNames);
  EXPECT_FALSE(settings.m_bMultithreaded);
  EXPECT_EQ(settings.m_MinClientVersion.m_iMajor, 1);
  EXPECT_FALSE(settings.m_Password.IsSet());
  EXPECT_EQ(settings.m_GameName, "gta:iii");
  EXPECT_EQ(settings.m_iGame, 1);
  EXPECT_EQ(settings.m_ListingGames, std::vector<int>{1});
  EXPECT_FLOAT_EQ(settings.m_fStreamInDistance, 100.0f);
  EXPECT_FLOAT_EQ(settings.m_fStreamOutDistance, 200.0f);
  EXPECT_TRUE(m_pServer->GetResourcesToStart().empty());
}

TEST_F(ConfigParsing, ValuesAreRead) {
  ASSERT_TRUE(
      Parse("<ServerName>My server</ServerName><gamemode>Freeroam</gamemode><bindip>127.0.0.1</bindip>"
            "<maxplayers>127</maxplayers><port>  22001 "
            "</port><httpport>8080</httpport><httpurl>http://example.org/files</httpurl>"
            "<rconport>9000</rconport><serverquery>false</serverquery><serverbrowser>1</serverbrowser>"
            "<serverlistingurl>listing.example.org</serverlistingurl><syncinterval>50</syncinterval>"
            "<syncmethod>REPLAY</syncmethod><syncpacketpriority>High</syncpacketpriority>"
            "<syncpacketreliable>true</syncpacketreliable><syncpacketunsequenced>1</syncpacketunsequenced>"
            "<duplicatenames>true</duplicatenames><multithreaded>true</multithreaded><minclientversion>1.2.3.4</"
            "minclientversion>"
            "<game>GTA:VC</game><streamindistance>150.5</streamindistance><streamoutdistance>300</streamoutdistance>"));
  const tServerSettings& settings = Settings();
  EXPECT_EQ(settings.m_ServerName, "My server");
  EXPECT_EQ(settings.m_GameMode, "Freeroam");
  EXPECT_EQ(settings.m_BindIP, "127.0.0.1");
  EXPECT_EQ(settings.m_iMaxPlayers, 127);
  EXPECT_EQ(settings.m_usPort, 22001);  // blanks around the number are allowed
  EXPECT_EQ(settings.m_usHTTPPort, 8080);
  EXPECT_EQ(settings.m_HTTPURL, "http://example.org/files");
  EXPECT_EQ(settings.m_usRConPort, 9000);
  // Untouched query limits keep their defaults.
  EXPECT_EQ(settings.m_QueryLimits.m_uiBurst, 8u);
  EXPECT_EQ(settings.m_QueryLimits.m_uiRate, 4u);
  EXPECT_EQ(settings.m_QueryLimits.m_uiBudget, 400u);
  EXPECT_FALSE(settings.m_bServerQuery);
  EXPECT_TRUE(settings.m_bServerBrowser);
  EXPECT_EQ(settings.m_ServerListingURL, "listing.example.org");
  EXPECT_EQ(settings.m_usSyncInterval, 50);
  EXPECT_EQ(settings.m_SyncMethod, SYNC_METHOD_REPLAY);
  EXPECT_EQ(settings.m_ucSyncPriority, 1);
  EXPECT_EQ(settings.m_uiSyncPacketFlags, 3u);
  EXPECT_TRUE(settings.m_bDuplicateNames);
  EXPECT_TRUE(settings.m_bMultithreaded);
  EXPECT_EQ(settings.m_MinClientVersion.m_iBuild, 4);
  EXPECT_EQ(settings.m_GameName, "GTA:VC");
  EXPECT_EQ(settings.m_iGame, 2);
  EXPECT_FLOAT_EQ(settings.m_fStreamInDistance, 150.5f);
  EXPECT_FLOAT_EQ(settings.m_fStreamOutDistance, 300.0f);
  // Nothing was complained about (the resource scan's information lines may appear).
  EXPECT_EQ(m_Output.find(Corvel3D::LOG_COLOUR_RED), std::string::npos) << m_Output;
  EXPECT_EQ(m_Output.find(Corvel3D::LOG_COLOUR_YELLOW), std::string::npos) << m_Output;
}

TEST_F(ConfigParsing, QueryLimitsAreRead) {
  ASSERT_TRUE(Parse("<queryburst>0</queryburst><queryrate>10</queryrate><querybudget>50</querybudget>"));
  EXPECT_EQ(Settings().m_QueryLimits.m_uiBurst, 0u);
  EXPECT_EQ(Settings().m_QueryLimits.m_uiRate, 10u);
  EXPECT_EQ(Settings().m_QueryLimits.m_uiBudget, 50u);
}

TEST_F(ConfigParsing, BoolsAcceptOnlyTheirFourSpellings) {
  ASSERT_TRUE(Parse(
      "<httpserver>yes</httpserver><rcon>TRUE</rcon><serverquery>0</serverquery><duplicatenames></duplicatenames>"));
  EXPECT_TRUE(Settings().m_bHTTPServer);
  EXPECT_FALSE(Settings().m_bRCon);
  EXPECT_FALSE(Settings().m_bServerQuery);
  EXPECT_FALSE(Settings().m_bDuplicateNames);
}

TEST_F(ConfigParsing, TextSettingsKeepAtMost63Characters) {
  const std::string longName(100, 'n');
  ASSERT_TRUE(Parse("<servername>" + longName + "</servername><httpurl>" + longName + "</httpurl>"));
  EXPECT_EQ(Settings().m_ServerName, std::string(63, 'n'));
  EXPECT_EQ(Settings().m_HTTPURL, longName);  // any length
}

TEST_F(ConfigParsing, EmptyElementsCountAsAbsent) {
  ASSERT_TRUE(Parse("<maxplayers></maxplayers><serverlistingurl></serverlistingurl><port/>"));
  EXPECT_EQ(Settings().m_iMaxPlayers, 32);
  EXPECT_EQ(Settings().m_ServerListingURL, DEFAULT_SERVER_LISTING_HOST);
  EXPECT_EQ(Settings().m_usPort, 22000);
}

TEST_F(ConfigParsing, InvalidSyncWordsFallBackWithAWarning) {
  ASSERT_TRUE(Parse("<syncmethod>sometimes</syncmethod><syncpacketpriority>urgent</syncpacketpriority>"));
  EXPECT_EQ(Settings().m_SyncMethod, SYNC_METHOD_INTERVAL);
  EXPECT_EQ(Settings().m_ucSyncPriority, 3);
  EXPECT_TRUE(Printed("\033[33;1mInvalid syncmethod specified, using interval!")) << m_Output;
  EXPECT_TRUE(Printed("Invalid syncpriority specified, using low!")) << m_Output;
  ASSERT_TRUE(Parse("<syncmethod>None</syncmethod>"));
  EXPECT_EQ(Settings().m_SyncMethod, SYNC_METHOD_NONE);
}

TEST_F(ConfigParsing, MinimumClientVersionKeepsUnparsedParts) {
  ASSERT_TRUE(Parse("<minclientversion>2.3</minclientversion>"));
  const tClientVersion& version = Settings().m_MinClientVersion;
  EXPECT_EQ(version.m_iMajor, 2);
  EXPECT_EQ(version.m_iMinor, 3);
  EXPECT_EQ(version.m_iPatch, 0);
  EXPECT_EQ(version.m_iBuild, 0);
}

TEST_F(ConfigParsing, UnknownGameGivesMinusOne) {
  ASSERT_TRUE(Parse("<game>gta:v</game>"));
  EXPECT_EQ(Settings().m_iGame, -1);
  EXPECT_EQ(Settings().m_ListingGames, std::vector<int>{-1});
  for (const auto& [name, id] : {std::pair{"bully", 7}, std::pair{"GTA:IV", 5}, std::pair{"gta:sa", 3}}) {
    ASSERT_TRUE(Parse(std::string("<game>") + name + "</game>"));
    EXPECT_EQ(Settings().m_iGame, id) << name;
  }
}

TEST_F(ConfigParsing, RejectedValues) {
  struct Case {
    const char* settings;
    const char* message;
  };
  const Case cases[] = {
      {"<maxplayers>0</maxplayers>", "The max players should at least be 1!"},
      {"<maxplayers>lots</maxplayers>", "The max players should at least be 1!"},
      {"<maxplayers>-3</maxplayers>", "The max players should not be set to anything more than 127!"},
      {"<maxplayers>128</maxplayers>", "The max players should not be set to anything more than 127!"},
      {"<rcon>true</rcon><httpport>23000</httpport>", "The rconport and httpport cannot match!"},
      {"<port>70001</port>", "The port should be a number from 1 to 65535, not \"70001\"!"},
      {"<port>22000.5</port>", "The port should be a number from 1 to 65535, not \"22000.5\"!"},
      {"<httpport>0x50</httpport>", "The httpport should be a number from 1 to 65535, not \"0x50\"!"},
      {"<rconport>-23000</rconport>", "The rconport should be a number from 1 to 65535, not \"-23000\"!"},
  };
  for (const Case& c : cases) {
    Reset();
    EXPECT_FALSE(Parse(c.settings)) << c.settings;
    EXPECT_TRUE(Printed(std::string("\033[31;1m") + c.message)) << c.settings << m_Output;
  }
  // With the remote console on and both ports left alone, 22000 and 23000 differ.
  Reset();
  EXPECT_TRUE(Parse("<rcon>true</rcon>"));
  EXPECT_TRUE(Settings().m_bRCon);
}

TEST_F(ConfigParsing, PasswordsAreStoredOnlyAsHashes) {
  ASSERT_TRUE(Parse("<password>secret</password><rcon>true</rcon><rconpassword>admin</rconpassword>"));
  const tServerSettings& settings = Settings();
  ASSERT_TRUE(settings.m_Password.IsSet());
  EXPECT_EQ(settings.m_Password.m_Tag, 'b');
  EXPECT_EQ(std::strncmp(settings.m_Password.m_szHash, "$2a$10$", 7), 0);
  EXPECT_EQ(settings.m_Password.m_Length, std::strlen(settings.m_Password.m_szHash) + 1);
  EXPECT_TRUE(Corvel3D::VerifyPassword("secret", settings.m_Password));
  EXPECT_FALSE(Corvel3D::VerifyPassword("Secret", settings.m_Password));
  EXPECT_TRUE(Corvel3D::VerifyPassword("admin", settings.m_RConPassword));
  EXPECT_EQ(std::string(settings.m_Password.m_szHash).find("secret"), std::string::npos);
}

TEST_F(ConfigParsing, RConPasswordIsOnlyReadWithTheRemoteConsoleOn) {
  ASSERT_TRUE(Parse("<rconpassword>admin</rconpassword>"));
  EXPECT_FALSE(Settings().m_RConPassword.IsSet());
}

TEST_F(ConfigParsing, RulesKeepTheirPlaceAndTakeTheLastValue) {
  m_pServer->SetRule("Version", "1.5.12");
  ASSERT_TRUE(Parse("<rule name=\"mode\" value=\"a\"/><rule name=\"Version\" value=\"x\"/><rule value=\"orphan\"/>"
                    "<rule name=\"nameonly\"/><rule name=\"mode\" value=\"b\"/><RULE name=\"extra\" value=\"c\"/>"));
  const std::vector<tServerRule>& rules = m_pServer->GetRules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].m_Name, "Version");
  EXPECT_EQ(rules[0].m_Value, "x");
  EXPECT_EQ(rules[1].m_Name, "mode");
  EXPECT_EQ(rules[1].m_Value, "b");
  EXPECT_EQ(rules[2].m_Name, "extra");
  EXPECT_EQ(*m_pServer->GetRule("mode"), "b");
  EXPECT_EQ(m_pServer->GetRule("MODE"), nullptr);  // rule names are case-sensitive
  EXPECT_TRUE(Printed("Rule in config without name attribute!"));
  EXPECT_TRUE(Printed("Rule nameonly in config without value attribute!"));
}

TEST_F(ConfigParsing, ConsoleVariables) {
  ASSERT_TRUE(
      Parse("<cvar name=\"Foo\" value=\"1\"/><cvar value=\"x\"/><cvar name=\"bar\"/><cvar name=\"FOO\" value=\"2\"/>"));
  const Corvel3D::CVarSystem& cvars = m_pServer->GetCVars();
  EXPECT_EQ(cvars.GetCount(), 1u);
  ASSERT_NE(cvars.Find("foo"), nullptr);
  EXPECT_STREQ(cvars.Find("foo"), "2");
  EXPECT_EQ(cvars.Get("foo")->m_Name, "Foo");
  EXPECT_TRUE(Printed("CVar in config without name attribute!"));
  EXPECT_TRUE(Printed("CVar bar in config without value attribute!"));
}

TEST_F(ConfigParsing, ResourcesToStartInFileOrder) {
  ASSERT_TRUE(Parse("<resources><ignored src=\"before\"/><resource src=\"first\"/><other src=\"second\"/>"
                    "<resource/><resource src=\"third\" privileged=\"true\"/></resources>"));
  EXPECT_EQ(m_pServer->GetResourcesToStart(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ConfigParsing, ModulesThatCannotLoadAreCountedAsFailed) {
  ASSERT_TRUE(Parse("<modules><module/><plugin src=\"/nonexistent/dir/mymodule\"/></modules>"));
  EXPECT_TRUE(Printed("Loading modules...")) << m_Output;
  EXPECT_TRUE(Printed("Error loading module: attribute src not defined!")) << m_Output;
  // The second child loads as a module whatever its name; the short name has no directory.
  EXPECT_TRUE(Printed("Module mymodule failed to load!")) << m_Output;
  EXPECT_TRUE(Printed("Error loading module /nonexistent/dir/mymodule!")) << m_Output;
  EXPECT_TRUE(Printed("\033[33;1m0/2 Modules loaded, 2 failed")) << m_Output;

  ASSERT_TRUE(Parse("<modules><notamodule src=\"x\"/></modules>"));
  EXPECT_TRUE(Printed("\033[32;1m0/0 Modules loaded, 0 failed")) << m_Output;
}

TEST(ConfigBool, Spellings) {
  bool value = false;
  EXPECT_TRUE(ParseConfigBool("true", value) && value);
  EXPECT_TRUE(ParseConfigBool("0", value) && !value);
  EXPECT_TRUE(ParseConfigBool("1", value) && value);
  EXPECT_TRUE(ParseConfigBool("false", value) && !value);
  for (const char* text : {"True", "yes", "", " 1", "01"})
    EXPECT_FALSE(ParseConfigBool(text, value)) << text;
  EXPECT_FALSE(ParseConfigBool(nullptr, value));
}

TEST_F(ConfigParsing, CompressionIsRead) {
  struct tCase {
    const char* m_szXML;
    Corvel3D::eCompression m_Expected;
    bool m_bWarned;
  };
  const tCase cases[] = {
      {"", Corvel3D::eCompression::RANGE_CODER, false},
      {"<compression>rangecoder</compression>", Corvel3D::eCompression::RANGE_CODER, false},
      {"<compression>Off</compression>", Corvel3D::eCompression::OFF, false},
      {"<compression>adaptive</compression>", Corvel3D::eCompression::ADAPTIVE, false},
      {"<compression>zlib</compression>", Corvel3D::eCompression::RANGE_CODER, true},
  };
  for (const tCase& c : cases) {
    Reset();
    ASSERT_TRUE(Parse(c.m_szXML)) << c.m_szXML;
    EXPECT_EQ(Settings().m_Compression, c.m_Expected) << c.m_szXML;
    EXPECT_EQ(Printed("Invalid compression specified, using rangecoder!"), c.m_bWarned) << c.m_szXML;
  }
}
