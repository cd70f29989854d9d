// The "autorefresh" setting: a running resource whose files change is re-read and
// restarted; without the setting nothing happens until the owner says so.

#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <thread>

namespace {
void WriteLiveResource(const CServerDirectory& directory, const std::string& settings, int version) {
  directory.WriteConfig(settings + "<resources><resource src=\"live\"/></resources>");
  directory.WriteFile("resources/live/meta.xml",
                      "<meta><script src=\"live.lua\" type=\"server\" language=\"lua\"/></meta>");
  directory.WriteFile("resources/live/live.lua", "print(\"live version " + std::to_string(version) + "\")\n");
}
}  // namespace

TEST(AutoRefresh, ChangedResourcesAreRestartedWithTheirNewFiles) {
  CServerDirectory directory;
  WriteLiveResource(directory, "<autorefresh>true</autorefresh>", 1);
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("live version 1")) << process.GetOutput();
  ASSERT_TRUE(process.WaitForOutput("AUTOREFRESH: watching ")) << process.GetOutput();

  directory.WriteFile("resources/live/live.lua", "print(\"live version 2\")\n");
  EXPECT_TRUE(process.WaitForOutput("AUTOREFRESH: the files of live changed")) << process.GetOutput();
  EXPECT_TRUE(process.WaitForOutput("AUTOREFRESH: restarting live")) << process.GetOutput();
  EXPECT_TRUE(process.WaitForOutput("live version 2")) << process.GetOutput();

  // A resource that appears later is found (and not started: nobody asked for that).
  directory.WriteFile("resources/[group]/fresh/meta.xml",
                      "<meta><script src=\"f.lua\" type=\"server\" language=\"lua\"/></meta>");
  directory.WriteFile("resources/[group]/fresh/f.lua", "print(\"fresh ran\")\n");
  EXPECT_TRUE(process.WaitForOutput("AUTOREFRESH: the files of fresh changed")) << process.GetOutput();
  EXPECT_TRUE(process.WaitForOutput("Found new resource fresh")) << process.GetOutput();
  process.Write("start fresh\n");
  EXPECT_TRUE(process.WaitForOutput("fresh ran")) << process.GetOutput();

  process.Write("quit\n");
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(process.GetOutput().find("unknown setting <autorefresh>"), std::string::npos) << process.GetOutput();
}

TEST(AutoRefresh, OffUnlessAskedFor) {
  CServerDirectory directory;
  WriteLiveResource(directory, "", 1);
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("live version 1")) << process.GetOutput();
  directory.WriteFile("resources/live/live.lua", "print(\"live version 2\")\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // "restart" runs what the last scan read; "refresh" then "restart" picks up the change.
  process.Write("restart live\n");
  ASSERT_TRUE(process.WaitForOutput("Restarted resource live")) << process.GetOutput();
  EXPECT_EQ(process.GetOutput().find("live version 2"), std::string::npos) << process.GetOutput();
  process.Write("refresh\nrestart live\n");
  EXPECT_TRUE(process.WaitForOutput("live version 2")) << process.GetOutput();
  process.Write("quit\n");
  EXPECT_EQ(process.Wait(), 0);
  EXPECT_EQ(process.GetOutput().find("AUTOREFRESH"), std::string::npos) << process.GetOutput();
}
