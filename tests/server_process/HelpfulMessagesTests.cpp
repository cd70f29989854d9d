// Warnings that tell an owner what a typo did: misspelt settings, meta.xml elements,
// attributes and languages, and resources that did not load at the scan.

#include "ServerProcess.h"

#include <gtest/gtest.h>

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
