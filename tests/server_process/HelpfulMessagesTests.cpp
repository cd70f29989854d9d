// Warnings that tell an owner what a typo did: misspelt settings, meta.xml elements,
// attributes and languages, and resources that did not load at the scan.

#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
bool Has(const tServerRun& run, const std::string& text) { return run.m_Output.find(text) != std::string::npos; }
}  // namespace

TEST(HelpfulMessages, MisspeltSettingsAreNamedWithTheNearestSetting) {
  CServerDirectory directory;
  directory.WriteConfig(
      "<maxplayer>10</maxplayer><SEVRERNAME>x</SEVRERNAME><frobnicate/><servername>fine</servername>");
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 0);
  EXPECT_TRUE(Has(run, "server.xml: unknown setting <maxplayer>, did you mean \"maxplayers\"? It is ignored."))
      << run.m_Output;
  EXPECT_TRUE(Has(run, "server.xml: unknown setting <SEVRERNAME>, did you mean \"servername\"? It is ignored."))
      << run.m_Output;
  EXPECT_TRUE(Has(run, "server.xml: unknown setting <frobnicate>. It is ignored.")) << run.m_Output;
  EXPECT_FALSE(Has(run, "<servername>")) << run.m_Output;
  EXPECT_FALSE(Has(run, "<port>")) << run.m_Output;
}

// Every setting the readers accept either does something in the configuration at hand or is
// named at start-up as having no effect, with the reason.
TEST(HelpfulMessages, SettingsWithoutEffectAreNamedAndUsedOnesAreNot) {
  struct tSetting {
    const char* m_pszElement;
    const char* m_pszName;
    const char* m_pszWithoutEffect;  // the reason printed, or null: the setting is used
  };
  const std::vector<tSetting> settings = {
      {"<serverquery>false</serverquery>", "serverquery",
       "queries are always answered (queryburst, queryrate and querybudget limit the replies)"},
      {"<iv_nativemultiplayer>true</iv_nativemultiplayer>", "iv_nativemultiplayer", "it applies to gta:iv only"},
      {"<iv_gamemode>8</iv_gamemode>", "iv_gamemode", "it applies to gta:iv only"},
      // Settings of a part that is off wait, silently, for it to be turned on.
      {"<rconpassword>secret</rconpassword>", "rconpassword", nullptr},
      {"<rconcert>cert.pem</rconcert>", "rconcert", nullptr},
      {"<rconkey>key.pem</rconkey>", "rconkey", nullptr},
      {"<metricsallow>127.0.0.1</metricsallow>", "metricsallow", nullptr},
      {"<logtimestamp>%X</logtimestamp>", "logtimestamp", nullptr},
      {"<bindip>127.0.0.1</bindip>", "bindip", nullptr},
      {"<servername>named</servername>", "servername", nullptr},
      {"<gamemode>mode</gamemode>", "gamemode", nullptr},
      {"<serverlistingurl>localhost:1</serverlistingurl>", "serverlistingurl", nullptr},
      {"<serverbrowser>false</serverbrowser>", "serverbrowser", nullptr},
      {"<serverlistingtimeout>5</serverlistingtimeout>", "serverlistingtimeout", nullptr},
      {"<maxplayers>10</maxplayers>", "maxplayers", nullptr},
      {"<queryburst>8</queryburst>", "queryburst", nullptr},
      {"<queryrate>4</queryrate>", "queryrate", nullptr},
      {"<querybudget>400</querybudget>", "querybudget", nullptr},
      {"<scripttimeout>5000</scripttimeout>", "scripttimeout", nullptr},
      {"<scriptmemory>64</scriptmemory>", "scriptmemory", nullptr},
      {"<httpurl>http://files.example</httpurl>", "httpurl", nullptr},
      {"<httpserver>true</httpserver>", "httpserver", nullptr},
      {"<rcon>false</rcon>", "rcon", nullptr},
      {"<syncinterval>30</syncinterval>", "syncinterval", nullptr},
      {"<syncmethod>interval</syncmethod>", "syncmethod", nullptr},
      {"<syncpacketreliable>false</syncpacketreliable>", "syncpacketreliable", nullptr},
      {"<syncpacketunsequenced>false</syncpacketunsequenced>", "syncpacketunsequenced", nullptr},
      {"<duplicatenames>false</duplicatenames>", "duplicatenames", nullptr},
      {"<multithreaded>false</multithreaded>", "multithreaded", nullptr},
      {"<compression>rangecoder</compression>", "compression", nullptr},
      {"<dbtimeout>5</dbtimeout>", "dbtimeout", nullptr},
      {"<dbqueuelimit>10</dbqueuelimit>", "dbqueuelimit", nullptr},
      {"<dbrowlimit>100</dbrowlimit>", "dbrowlimit", nullptr},
      {"<minclientversion>1.0.0.0</minclientversion>", "minclientversion", nullptr},
      {"<passwordattempts>5</passwordattempts>", "passwordattempts", nullptr},
      {"<password>joinme</password>", "password", nullptr},
      {"<modules/>", "modules", nullptr},
      {"<resources/>", "resources", nullptr},
      {"<cvar name=\"a\" value=\"b\"/>", "cvar", nullptr},
      {"<rule name=\"a\" value=\"b\"/>", "rule", nullptr},
      {"<game>gta:iii</game>", "game", nullptr},
      {"<streamindistance>100</streamindistance>", "streamindistance", nullptr},
      {"<streamoutdistance>200</streamoutdistance>", "streamoutdistance", nullptr},
      {"<autorefresh>false</autorefresh>", "autorefresh", nullptr},
      {"<metrics>false</metrics>", "metrics", nullptr},
      {"<synclocalentities>false</synclocalentities>", "synclocalentities", nullptr},
      {"<maxlocalentities>16</maxlocalentities>", "maxlocalentities", nullptr},
      {"<anticheat/>", "anticheat", nullptr},
      {"<pickupstreamindistance>50</pickupstreamindistance>", "pickupstreamindistance", nullptr},
      {"<pickupstreamoutdistance>100</pickupstreamoutdistance>", "pickupstreamoutdistance", nullptr},
      {"<timesync>true</timesync>", "timesync", nullptr},
      {"<weathersync>true</weathersync>", "weathersync", nullptr},
      {"<iv_episode>-1</iv_episode>", "iv_episode", nullptr},
      {"<minuteduration>1.0</minuteduration>", "minuteduration", nullptr},
  };
  std::string config;
  for (const tSetting& setting : settings)
    config += setting.m_pszElement;
  CServerDirectory directory;
  directory.WriteConfig(config);
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  for (const tSetting& setting : settings) {
    const std::string name = setting.m_pszName;
    EXPECT_FALSE(Has(run, "unknown setting <" + name + ">")) << name << "\n" << run.m_Output;
    if (setting.m_pszWithoutEffect != nullptr)
      EXPECT_TRUE(Has(run, "server.xml: setting <" + name + "> has no effect: " + setting.m_pszWithoutEffect + "."))
          << name << "\n"
          << run.m_Output;
    else
      EXPECT_FALSE(Has(run, "setting <" + name + "> has no effect")) << name << "\n" << run.m_Output;
  }
}

// The settings that depend on another one do something once it is on, and answering
// queries is what the server does anyway.
TEST(HelpfulMessages, DependentSettingsAreUsedWhenWhatTheyDependOnIsOn) {
  CServerDirectory directory;
  directory.WriteConfig("<serverquery>true</serverquery><game>gta:iv</game><iv_nativemultiplayer>true</"
                        "iv_nativemultiplayer><iv_gamemode>8</iv_gamemode>"
                        "<rcon>true</rcon><rconpassword>secret</rconpassword>"
                        "<metrics>true</metrics><metricsallow>127.0.0.1</metricsallow>");
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_FALSE(Has(run, "has no effect")) << run.m_Output;
  EXPECT_FALSE(Has(run, "unknown setting")) << run.m_Output;
}

TEST(HelpfulMessages, MetaTyposAndUnknownLanguagesAreExplained) {
  CServerDirectory directory;
  directory.WriteConfig("<resources><resource src=\"typo\"/></resources>");
  directory.WriteFile("resources/typo/meta.xml",
                      "<meta><info author=\"me\" anything=\"goes\"/><scirpt src=\"a.lua\"/>"
                      "<script src=\"a.lua\" type=\"server\" language=\"lau\" tpye=\"x\"/></meta>");
  directory.WriteFile("resources/typo/a.lua", "print(\"ran\")\n");
  const tServerRun run = RunServer(directory, "quit\n");
  EXPECT_EQ(run.m_iStatus, 0);
  EXPECT_TRUE(Has(run, "meta.xml of resource typo: unknown element <scirpt>, did you mean \"script\"? It is ignored"))
      << run.m_Output;
  EXPECT_TRUE(Has(
      run, "meta.xml of resource typo: unknown attribute \"tpye\" on <script>, did you mean \"type\"? It is ignored "
           "(attributes: src, type, language)."))
      << run.m_Output;
  EXPECT_TRUE(Has(run, "script a.lua has the unknown language \"lau\", did you mean \"lua\"? The languages are lua, "
                       "javascript, squirrel."))
      << run.m_Output;
  EXPECT_TRUE(Has(run, "a.lua has no known language (lua, javascript or squirrel) in meta.xml of resource typo"))
      << run.m_Output;
  EXPECT_FALSE(Has(run, "\"anything\"")) << "info takes any attribute";
  EXPECT_FALSE(Has(run, "ran\n"));
}

TEST(HelpfulMessages, StartingAResourceThatFailedTheScanRepeatsWhy) {
  CServerDirectory directory;
  directory.WriteConfig("<resources><resource src=\"broken\"/></resources>");
  directory.WriteFile("resources/broken/meta.xml",
                      "<meta><script src=\"missing.lua\" type=\"server\" language=\"lua\"/></meta>");
  const tServerRun run = RunServer(directory, "start broken\nstart nothing\nquit\n");
  EXPECT_EQ(run.m_iStatus, 0);
  EXPECT_TRUE(Has(run, "Error loading resource broken: resource not found!")) << run.m_Output;
  EXPECT_TRUE(Has(run, "  It was found but did not load: unable to load script missing.lua in resource broken!"))
      << run.m_Output;
  EXPECT_TRUE(
      Has(run,
          "Resource broken did not load when the resources were scanned: unable to load script missing.lua in resource "
          "broken! Fix it and type 'refresh'."))
      << run.m_Output;
  EXPECT_TRUE(Has(run, "Unable to find the resource nothing!")) << run.m_Output;
}
