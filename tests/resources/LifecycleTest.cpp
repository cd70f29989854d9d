// Starting, stopping and restarting resources, the two resource events, refreshing the
// registry (groups, archives, removals), the console commands and the client notifications.

#include "ResourceTestSupport.h"

#include "Engine/CorvelCRC32.h"

using namespace Corvel3D;
using namespace ResourceTest;

namespace {
class LifecycleTest : public ResourceFixture {};

TEST_F(LifecycleTest, StartAndStopLogEveryStepAndKeepAnExplicitState) {
  WriteLuaResource("basic", "test.record(thisResource.name, thisResource.isStarting, thisResource.isStarted)");
  Refresh();
  CResource* pResource = Find("basic");
  ASSERT_NE(pResource, nullptr);
  ClearLog();
  ASSERT_TRUE(pResource->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"basic true false"}));
  // Only the Lua engine exists here: running does not depend on the other engines.
  EXPECT_TRUE(pResource->IsRunning());
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "START: Starting resource basic..."));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "START: Resource basic started."));
  EXPECT_FALSE(pResource->Start());
  EXPECT_TRUE(Logged(LOGTYPE_WARN, "START: Resource basic already running!"));

  ASSERT_TRUE(pResource->Stop(false));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "STOP: Stopping resource basic..."));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "STOP: Resource basic stopped."));
  EXPECT_FALSE(pResource->IsRunning());
  EXPECT_FALSE(pResource->Stop(false));
  EXPECT_TRUE(Logged(LOGTYPE_WARN, "STOP: Resource basic already stopped!"));
  EXPECT_FALSE(pResource->Restart());
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "RESTART: Restarting resource basic..."));
}

TEST_F(LifecycleTest, ResourceEventsBindToTheirSourceAndCanVetoAStop) {
  WriteLuaResource("watcher", R"lua(
			addEventHandler("OnResourceStart", function(event, resource) test.record("any start " .. resource.name) end)
			bindEventHandler("OnResourceStart", thisResource, function(event, resource) test.record("own start") end)
			addEventHandler("OnResourceStop", function(event, resource, restarting)
				test.record("stop " .. resource.name .. " " .. tostring(restarting))
				if resource.name == "victim" then event:preventDefault() end
			end)
		)lua");
  WriteLuaResource("victim", "test.record('victim runs')");
  WriteLuaResource("other", "");
  Refresh();
  ASSERT_TRUE(Find("watcher")->Start()) << Log();
  ASSERT_TRUE(Find("victim")->Start()) << Log();
  ASSERT_TRUE(Find("other")->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"any start watcher", "own start", "victim runs", "any start victim",
                                                 "any start other"}));

  m_Records.clear();
  ClearLog();
  EXPECT_FALSE(Find("victim")->Stop(false));
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "STOP: Resource victim failed to stop!")) << Log();
  EXPECT_TRUE(Find("victim")->IsRunning());
  EXPECT_TRUE(Find("other")->Restart());
  EXPECT_EQ(m_Records, (std::vector<std::string>{"stop victim false", "stop other true", "any start other"}));

  // The watcher's own handlers go with it.
  m_Records.clear();
  ASSERT_TRUE(Find("watcher")->Stop(false));
  EXPECT_EQ(m_Records, (std::vector<std::string>{"stop watcher false"}));
  m_Records.clear();
  EXPECT_TRUE(Find("victim")->Stop(false));
  EXPECT_TRUE(m_Records.empty());
}

TEST_F(LifecycleTest, VetoedStartFailsAndUndoesTheStart) {
  WriteLuaResource("guard", R"lua(
			addEventHandler("OnResourceStart", function(event, resource)
				if resource.name == "blocked" then event:preventDefault() end
			end)
		)lua");
  WriteLuaResource("blocked", "addCommandHandler('blockedcmd', function() end)");
  Refresh();
  ASSERT_TRUE(Find("guard")->Start());
  ClearLog();
  EXPECT_FALSE(Find("blocked")->Start());
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "START: Resource blocked failed to load!")) << Log();
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "STOP: Resource blocked stopped."));
  EXPECT_FALSE(Find("blocked")->IsRunning());
  EXPECT_FALSE(m_pManager->GetCommandHandlers().HasCommandHandler("blockedcmd"));
}

TEST_F(LifecycleTest, StopRemovesEverythingTheResourceRegistered) {
  WriteLuaResource("owner", R"lua(
			addCommandHandler("ownedcmd", function() end)
			setInterval(function() test.record("tick") end, 0)
			bindKey(65, KEYSTATE_DOWN, function() test.record("key") end)
			addEvent("OwnedEvent")
			addEventHandler("OwnedEvent", function() test.record("event") end)
		)lua");
  CResource* pResource = StartResource("owner");
  ASSERT_NE(pResource, nullptr);
  EXPECT_TRUE(m_pManager->GetCommandHandlers().HasCommandHandler("ownedcmd"));
  EXPECT_EQ(m_pManager->GetTimers().GetCount(), 1u);
  EXPECT_EQ(m_pManager->GetKeyBinds().GetCount(), 1u);
  ASSERT_TRUE(pResource->Stop(false));
  EXPECT_FALSE(m_pManager->GetCommandHandlers().HasCommandHandler("ownedcmd"));
  EXPECT_EQ(m_pManager->GetTimers().GetCount(), 0u);
  EXPECT_EQ(m_pManager->GetKeyBinds().GetCount(), 0u);
  EXPECT_EQ(m_pManager->GetEventHandlers().GetEventType("OwnedEvent")->GetHandlerCount(), 0u);
  EXPECT_EQ(m_Link.m_Destroyed, (std::vector<std::string>{"owner"}));
}

TEST_F(LifecycleTest, RestartRunsTheCachedContentUntilARefresh) {
  WriteLuaResource("cached", "test.record('v1')");
  CResource* pResource = StartResource("cached");
  ASSERT_NE(pResource, nullptr);
  WriteHostFile(Path("resources/cached/main.lua"), "test.record('v2')");
  ASSERT_TRUE(pResource->Restart()) << Log();
  Refresh();
  ASSERT_TRUE(pResource->IsRunning());  // a refresh keeps running resources running
  ASSERT_TRUE(pResource->Restart()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"v1", "v1", "v2"}));
}

TEST_F(LifecycleTest, ScanFindsGroupsAndArchivesAndSkipsDotEntries) {
  WriteLuaResource("[outer]/[inner]/deep", "");
  WriteLuaResource(".hidden", "");
  WriteLuaResource("plain", "");
  WriteHostFile(Path("resources/notes.txt"), "not a resource");
  WriteTarResource("Packed.TAR", "ustar",
                   {{"meta.xml", "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>"},
                    {"main.lua", "test.record('packed ' .. loadTextFile('data/info.txt'))"},
                    {"data/info.txt", "from the archive"}});
  WriteTarResource("gnupacked.tar", "gnu",
                   {{"meta.xml", "<meta><script src=\"s.lua\" type=\"server\" language=\"lua\"/></meta>"},
                    {"s.lua", "test.record('gnu')"}});
  ClearLog();
  Refresh(false);
  EXPECT_EQ(Log().find("Found new resource"), std::string::npos);
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "Scanning resources..."));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "Loading resources..."));
  EXPECT_TRUE(Logged(LOGTYPE_INFO, "4 resources in the resource cache")) << Log();
  ASSERT_NE(Find("deep"), nullptr);
  EXPECT_EQ(Find("deep")->m_DirectoryPath, "/resources/[outer]/[inner]/deep");
  EXPECT_EQ(Find(".hidden"), nullptr);
  EXPECT_EQ(Find("[outer]"), nullptr);
  ASSERT_NE(Find("packed"), nullptr);
  EXPECT_EQ(Find("PACKED"), Find("Packed"));
  EXPECT_EQ(Find("packed")->m_ArchivePath, "/resources/Packed.TAR");
  EXPECT_EQ(Find("packed")->m_ServerScripts[0].m_Path, "main.lua");
  ASSERT_TRUE(Find("packed")->Start()) << Log();
  ASSERT_TRUE(Find("gnupacked")->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"packed from the archive", "gnu"}));
}

TEST_F(LifecycleTest, RefreshAddsAndRemovesWithLogLines) {
  WriteLuaResource("stays", "");
  WriteLuaResource("goes", "addCommandHandler('goescmd', function() end)");
  Refresh(false);
  ASSERT_TRUE(Find("goes")->Start());
  WriteLuaResource("arrives", "");
  std::filesystem::remove_all(Path("resources/goes"));
  // The refresh command reports through the output logger, like every command.
  m_Output.m_Lines.clear();
  ASSERT_TRUE(Command("refresh"));
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "Scanning resources..."));
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "Found new resource arrives")) << Log();
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "Removing resource goes"));
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "STOP: Resource goes stopped."));
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "2 resources in the resource cache"));
  EXPECT_EQ(Find("goes"), nullptr);
  EXPECT_NE(Find("arrives"), nullptr);
  EXPECT_FALSE(m_pManager->GetCommandHandlers().HasCommandHandler("goescmd"));
  // A known resource is not reported again.
  EXPECT_FALSE(m_Output.Has(LOGTYPE_INFO, "Found new resource stays"));
}

TEST_F(LifecycleTest, ConsoleCommandsReportThroughTheOutputLogger) {
  WriteLuaResource("cmdres", "");
  WriteLuaResource("failing", "error('broken')");
  Refresh();
  struct tCase {
    const char* m_pszLine;
    eLogType m_Type;
    const char* m_pszText;
  };
  const tCase cases[] = {
      {"start", LOGTYPE_ERROR, "No resource specified!"},
      {"start nothing", LOGTYPE_ERROR, "Unable to find the resource nothing!"},
      {"stop cmdres", LOGTYPE_ERROR, "Failed to stop resource cmdres"},
      {"restart cmdres", LOGTYPE_ERROR, "Failed to restart resource cmdres"},
      {"START CmdRes", LOGTYPE_INFO, "Started resource cmdres"},
      {"start cmdres", LOGTYPE_ERROR, "Failed to start resource cmdres"},
      {"restart cmdres", LOGTYPE_INFO, "Restarted resource cmdres"},
      {"stop cmdres", LOGTYPE_INFO, "Stopped resource cmdres"},
      {"start failing", LOGTYPE_ERROR, "Failed to start resource failing"},
  };
  for (const tCase& test : cases) {
    m_Output.m_Lines.clear();
    EXPECT_TRUE(Command(test.m_pszLine));
    EXPECT_TRUE(m_Output.Has(test.m_Type, test.m_pszText)) << test.m_pszLine;
  }
  ASSERT_TRUE(Command("start cmdres"));
  m_Output.m_Lines.clear();
  ASSERT_TRUE(Command("stopall"));
  EXPECT_TRUE(m_Output.Has(LOGTYPE_INFO, "Stopped 1 resources"));
  EXPECT_FALSE(Find("cmdres")->IsRunning());
}

TEST_F(LifecycleTest, ClientsHearOfStartsAndStops) {
  WriteResource("shown", "<meta><script src=\"c.lua\" type=\"client\" language=\"lua\"/></meta>", {{"c.lua", "--"}});
  Refresh();
  ASSERT_TRUE(Command("start shown"));
  ASSERT_EQ(m_Link.m_Packets.size(), 1u);
  EXPECT_EQ(m_Link.m_Packets[0].m_uiId, 8u);
  CUnlimitedStream expected;
  CBinaryWriter(&expected).WriteUInt32(1);
  Find("shown")->WriteClientInfo(&expected);
  EXPECT_EQ(m_Link.m_Packets[0].m_Body,
            std::vector<uint8_t>(expected.GetData(), expected.GetData() + expected.GetSize()));

  CUnlimitedStream list;
  ASSERT_TRUE(m_pManager->WriteResourceList(&list));
  EXPECT_EQ(std::vector<uint8_t>(list.GetData(), list.GetData() + list.GetSize()), m_Link.m_Packets[0].m_Body);

  ASSERT_TRUE(Command("stop shown"));
  ASSERT_EQ(m_Link.m_Packets.size(), 2u);
  EXPECT_EQ(m_Link.m_Packets[1].m_uiId, 9u);
  CUnlimitedStream stopped;
  CBinaryWriter(&stopped).WriteUInt32(CRC32Hash::GetHash("shown", true));
  EXPECT_EQ(m_Link.m_Packets[1].m_Body, std::vector<uint8_t>(stopped.GetData(), stopped.GetData() + stopped.GetSize()));

  // Script methods do not notify clients.
  m_Link.m_Packets.clear();
  Find("shown")->Start();
  Find("shown")->Stop(false);
  EXPECT_TRUE(m_Link.m_Packets.empty());
}

TEST_F(LifecycleTest, ExportsOfAStoppedResourceRefuseToRun) {
  WriteLuaResource("provider", "exportFunction('twice', function(x) return x * 2 end)");
  WriteLuaResource("consumer", R"lua(
			local provider = findResourceByName("Provider")
			local twice = provider:getExport("twice")
			test.record(twice(21))
			addCommandHandler("callexport", function()
				local ok, message = pcall(twice, 1)
				test.record(tostring(ok) .. " " .. tostring(message))
			end)
		)lua",
                   "<dependency src=\"provider\"/>");
  Refresh();
  ASSERT_TRUE(Find("consumer")->Start()) << Log();
  EXPECT_EQ(m_Records, (std::vector<std::string>{"42"}));
  ASSERT_TRUE(Find("provider")->Stop(false));
  m_Records.clear();
  ASSERT_TRUE(m_pManager->GetCommandHandlers().ConsoleCommand("/callexport", true));
  ASSERT_EQ(m_Records.size(), 1u);
  EXPECT_EQ(m_Records[0].rfind("false ", 0), 0u) << m_Records[0];
  EXPECT_NE(m_Records[0].find("not running"), std::string::npos) << m_Records[0];
}

TEST_F(LifecycleTest, ResourceScriptAPI) {
  WriteLuaResource("api", R"lua(
			local all = getResources()
			test.record(#all, findResourceByName("nothing") == nil, findResourceByName("API") == thisResource)
			test.record(toColour(255, 0, 0) == COLOUR_RED, toColour(1, 2, 3, 4), toColour(256 + 7, 0, 0, 0))
			test.record(platform.name, sdl.platform, sdl.getModState(), platform.modState, type(sdl.ticks))
			test.record(SEEK_END, LOGTYPE_CRITICAL, KEYSTATE_BOTH, KMOD_GUI, COLOUR_SKYBLUE)
			local square = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)}
			test.record(inPoly(Vec2(5, 5), table.unpack(square)), inPoly(Vec2(15, 5), table.unpack(square)), inPoly(Vec2(1, 1)))
			local many = {}
			for i = 1, 128 do many[i] = Vec2(math.cos(i), math.sin(i)) end
			test.record(pcall(inPoly, Vec2(0, 0), table.unpack(many)))
			many[129] = Vec2(0, 0)
			test.record(pcall(inPoly, Vec2(0, 0), table.unpack(many)))
		)lua");
  WriteLuaResource("second", "");
  ASSERT_NE(StartResource("api"), nullptr);
  ASSERT_EQ(m_Records.size(), 7u) << Log();
  EXPECT_EQ(m_Records[0], "2 true true");
  EXPECT_EQ(m_Records[1], "true 67174915 458752");
  EXPECT_EQ(m_Records[2], "Linux Linux 0 0 number");
  EXPECT_EQ(m_Records[3], "2 6 2 3072 4284927231");
  EXPECT_EQ(m_Records[4], "true false false");
  EXPECT_EQ(m_Records[5].rfind("true ", 0), 0u);
  EXPECT_EQ(m_Records[6], "false Too many points");
}
}  // namespace
