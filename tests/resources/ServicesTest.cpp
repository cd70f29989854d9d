// The script services reached from Lua: the file sandbox, timers by frame time, key binds,
// events and command handlers, and changes to handlers made while they run.

#include "ResourceTestSupport.h"

using namespace Corvel3D;
using namespace ResourceTest;

namespace {
class ServicesTest : public ResourceFixture {
protected:
  // Runs one frame's timer pass.
  void Frame(double dDelta) { m_pManager->GetTimers().Process(dDelta); }

  bool SendKey(bool bDown, int32_t iKey, int32_t iRepeat) {
    CUnlimitedStream body;
    CBinaryWriter writer(&body);
    writer.WriteUInt8(bDown ? 1 : 0);
    writer.WriteInt32(iKey + 1000);
    writer.WriteInt32(iKey);
    writer.WriteUInt16(3);
    writer.WriteInt32(iRepeat);
    body.Rewind();
    return m_pManager->GetKeyBinds().ProcessKeyPacket(nullptr, &body);
  }
};

TEST_F(ServicesTest, FileSandboxOfADirectoryResource) {
  WriteHostFile(Path("vehiclecolours.conf"), "colours");
  WriteResource("other", "<meta/>", {{"secret.txt", "secret"}});
  WriteLuaResource("box", R"lua(
			test.record(openFile("../other/secret.txt") == nil, fileExists("../other/secret.txt"), loadTextFile("sub/../../other/secret.txt") == nil)
			test.record(loadTextFile("/vehiclecolours.conf"), openFile("/vehiclecolours.conf", true) == nil, createFile("/made.txt") == nil)
			test.record(openFile("missing.txt", true) == nil, fileExists("missing.txt"), loadTextFile("missing.txt") == nil)
			test.record(saveTextFile("notes.txt", "hello"), loadTextFile("notes.txt"), saveTextFile("../escape.txt", "x") == nil)
			local created = createFile("deep/er/new.txt")
			test.record(created ~= nil, created.length)
			created:close()
			test.record(fileExists("deep", false, true), fileExists("deep", true, false), fileExists("notes.txt"), fileExists("/resources/other/secret.txt"))
			local update = openFile("notes.txt", true)
			test.record(update ~= nil, update.length)
			update:close()
		)lua");
  ASSERT_NE(StartResource("box"), nullptr);
  ASSERT_EQ(m_Records.size(), 7u) << Log();
  EXPECT_EQ(m_Records[0], "true false true");
  EXPECT_EQ(m_Records[1], "colours true true");
  EXPECT_EQ(m_Records[2], "true false true");
  EXPECT_EQ(m_Records[3], "true hello true");
  EXPECT_EQ(m_Records[4], "true 0");
  EXPECT_EQ(m_Records[5], "true false true true");
  // Three bytes of UTF-8 mark, then the text; loadTextFile above read it without the mark.
  EXPECT_EQ(m_Records[6], "true 8");
  EXPECT_TRUE(std::filesystem::exists(Path("resources/box/deep/er/new.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("made.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("resources/escape.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("resources/box/missing.txt")));
}

TEST_F(ServicesTest, FileSandboxOfAnArchiveResource) {
  WriteHostFile(Path("outside.txt"), "root file");
  WriteTarResource("arch.tar", "ustar",
                   {{"meta.xml", "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>"},
                    {"main.lua", R"lua(
				test.record(loadTextFile("inner/data.txt"), fileExists("inner/data.txt"), fileExists("inner", false, true))
				test.record(createFile("new.txt") == nil, saveTextFile("new.txt", "x") == nil, openFile("main.lua", true) == nil)
				test.record(loadTextFile("outside.txt"), openFile("../outside.txt") == nil)
			)lua"},
                    {"inner/data.txt", "packed"}});
  ASSERT_NE(StartResource("arch"), nullptr);
  ASSERT_EQ(m_Records.size(), 3u) << Log();
  EXPECT_EQ(m_Records[0], "packed true true");
  EXPECT_EQ(m_Records[1], "true true true");
  EXPECT_EQ(m_Records[2], "root file true");
  EXPECT_FALSE(std::filesystem::exists(Path("new.txt")));
}

TEST_F(ServicesTest, TimersFollowFrameTime) {
  WriteLuaResource("clock", R"lua(
			local ticks = 0
			setTimeout(function(a, b) test.record("timeout", a, b) end, 1000, "x", 7)
			setInterval(function() ticks = ticks + 1 end, 0)
			setImmediate(function(v) test.record("immediate", v) end, true)
			addCommandHandler("ticks", function() test.record("ticks", ticks) end)
		)lua");
  ASSERT_NE(StartResource("clock"), nullptr);
  EXPECT_EQ(m_pManager->GetTimers().GetCount(), 3u);
  Frame(0.5);
  EXPECT_EQ(m_Records, (std::vector<std::string>{"immediate true"}));
  Frame(0.25);
  Frame(0.25);
  Frame(0.5);
  Command("ticks");
  EXPECT_EQ(m_Records, (std::vector<std::string>{"immediate true", "timeout x 7", "ticks 4"}));
  EXPECT_EQ(m_pManager->GetTimers().GetCount(), 1u);
}

TEST_F(ServicesTest, TimerTableIsBoundedAndClearingIsIdempotent) {
  WriteLuaResource("many", R"lua(
			local made = 0
			for i = 1, 4096 do if setTimeout(function() end, 100000) then made = made + 1 end end
			test.record(made, setTimeout(function() end, 1) == nil, setImmediate(function() end) == nil)
			clearTimeout(findTimer)
		)lua");
  WriteLuaResource("clears", R"lua(
			local t = setTimeout(function() end, 100000)
			test.record(clearTimeout(t), clearTimeout(t))
			local reuse = setInterval(function() end, 100000)
			test.record(clearInterval(t), clearImmediate(reuse), clearTimeout(reuse))
			test.record(pcall(clearTimeout, thisResource))
			local selfClearing
			selfClearing = setInterval(function() test.record("once", clearInterval(selfClearing)) end, 0)
		)lua");
  Refresh();
  // The first resource fills the table: its last line fails on purpose (a non-timer).
  EXPECT_FALSE(Find("many")->Start());
  ASSERT_EQ(m_Records.size(), 1u) << Log();
  EXPECT_EQ(m_Records[0], "4096 true true");
  EXPECT_EQ(m_pManager->GetTimers().GetCount(), 0u);  // the failed start removed them

  m_Records.clear();
  ASSERT_TRUE(Find("clears")->Start()) << Log();
  Frame(0.1);
  Frame(0.1);
  ASSERT_EQ(m_Records.size(), 4u) << Log();
  EXPECT_EQ(m_Records[0], "true false");
  EXPECT_EQ(m_Records[1], "false true false");
  EXPECT_EQ(m_Records[2].rfind("false clearTimeout: expected Timer for argument 1 (timer)", 0), 0u) << m_Records[2];
  EXPECT_EQ(m_Records[3], "once true");
}

TEST_F(ServicesTest, KeyBindsMatchStatesAndRepeats) {
  WriteLuaResource("keys", R"lua(
			bindKey(65, KEYSTATE_BOTH, function(e, client) test.record("both", e.keyCode, e.scanCode, e.mod, e.down, e["repeat"], client == nil) end)
			bindKey(65, KEYSTATE_DOWN, function(e) test.record("down") end)
			bindKey(65, KEYSTATE_UP, function(e) test.record("up"); e:preventDefault(); test.record(e:isDefaultPrevented()) end)
			bindKey(65, KEYSTATE_DOWN, function(e) test.record("repeating") end, true)
			bindKey(66, KEYSTATE_DOWN, function(e) test.record("b first"); unbindAllKeys() end)
			bindKey(66, KEYSTATE_DOWN, function(e) test.record("b second") end)
			addCommandHandler("unbind", function() test.record(unbindKey(65), unbindKey(65)) end)
		)lua");
  ASSERT_NE(StartResource("keys"), nullptr);
  ASSERT_TRUE(SendKey(true, 65, 0));
  EXPECT_EQ(m_Records, (std::vector<std::string>{"both 65 1065 3 true 0 true", "down", "repeating"}));
  m_Records.clear();
  ASSERT_TRUE(SendKey(false, 65, 0));
  EXPECT_EQ(m_Records, (std::vector<std::string>{"both 65 1065 3 false 0 true", "up", "true"}));
  m_Records.clear();
  ASSERT_TRUE(SendKey(true, 65, 1));
  EXPECT_EQ(m_Records, (std::vector<std::string>{"repeating"}));
  m_Records.clear();
  Command("unbind");
  EXPECT_EQ(m_Records, (std::vector<std::string>{"true false"}));
  m_Records.clear();
  ASSERT_TRUE(SendKey(true, 66, 0));
  EXPECT_EQ(m_Records, (std::vector<std::string>{"b first"}));
  EXPECT_EQ(m_pManager->GetKeyBinds().GetCount(), 0u);

  CUnlimitedStream shortBody;
  CBinaryWriter(&shortBody).WriteUInt8(1);
  shortBody.Rewind();
  EXPECT_FALSE(m_pManager->GetKeyBinds().ProcessKeyPacket(nullptr, &shortBody));
}

TEST_F(ServicesTest, EventScriptAPI) {
  CEventHandlers& events = m_pManager->GetEventHandlers();
  events.CreateEventType("OnPlayerJoin", "Called when a player has connected and is joining", 1, false);
  events.CreateEventType("OnPlayerQuit", "Called when a player disconnects", 2, false);
  events.CreateEventType("OnProcess", "Called every process", 1, false);
  WriteLuaResource("events", R"lua(
			test.record(addEvent("MyEvent"), addEvent("MYEVENT", 3))
			addEventHandler("MyEvent", function(e, a, b) test.record("first", a, b); e:preventDefault() end)
			addEventHandler("myevent", function(e, a, b) test.record("second", e:isDefaultPrevented()) end)
			test.record(triggerEvent("MyEvent", nil, 1, 2))
			test.record(addEventHandler("NoSuchEvent", function() end))
			test.record(pcall(bindEventHandler, "OnPlayerJoin", thisResource, function() end))
			test.record(pcall(bindEventHandler, "NoSuchEvent", thisResource, function() end))
			test.record(pcall(triggerEvent, "NoSuchEvent"))
			test.record(removeEventHandler("MyEvent"), removeEventHandler("MyEvent"), removeEventHandler("NoSuchEvent"))
			test.record(triggerEvent("MyEvent"), triggerEvent("OnProcess", nil, 1))
			addEventHandler("OnPlayerQuit", function(e, a, b) test.record("quit", a, b) end)
			triggerEvent("OnPlayerQuit", nil, "one")
		)lua");
  ASSERT_NE(StartResource("events"), nullptr);
  ASSERT_EQ(m_Records.size(), 11u) << Log();
  EXPECT_EQ(m_Records[0], "true true");
  EXPECT_EQ(m_Records[1], "first 1 2");
  EXPECT_EQ(m_Records[2], "second true");
  EXPECT_EQ(m_Records[3], "true");
  EXPECT_EQ(m_Records[4], "false");
  EXPECT_EQ(m_Records[5], "false Event 'OnPlayerJoin' is not bindable");
  EXPECT_EQ(m_Records[6], "false Event 'NoSuchEvent' doesn't exist");
  EXPECT_EQ(m_Records[7], "false Event 'NoSuchEvent' doesn't exist");
  EXPECT_EQ(m_Records[8], "true false false");
  EXPECT_EQ(m_Records[9], "false false");
  EXPECT_EQ(m_Records[10], "quit one nil");
  EXPECT_TRUE(Logged(LOGTYPE_WARN, "AddEventHandler: Event 'NoSuchEvent' doesn't exist")) << Log();
  EXPECT_TRUE(
      Logged(LOGTYPE_WARN, "Trigger: Event 'OnProcess' used with 'preventDefault' but not registered that way"));
  EXPECT_TRUE(Logged(LOGTYPE_WARN,
                     "TriggerWithEvent: Event 'OnPlayerQuit' triggered with 1 arguments but requires 2 arguments"));
  EXPECT_EQ(events.GetEventType("myEVENT")->m_iArgumentCount, -1);
}

TEST_F(ServicesTest, HandlersMayChangeWhileTheyRun) {
  WriteLuaResource("churn", R"lua(
			addEvent("Churn")
			addEventHandler("Churn", function()
				test.record("churn first")
				removeEventHandler("Churn")
				addEventHandler("Churn", function() test.record("churn added") end)
			end)
			addEventHandler("Churn", function() test.record("churn second") end)
			addCommandHandler("selfremove", function() test.record("selfremove", removeCommandHandler("selfremove")) end)
			addCommandHandler("replaced", function() test.record("old") end)
			test.record(addCommandHandler("replaced", function() test.record("new") end, true))
		)lua");
  ASSERT_NE(StartResource("churn"), nullptr);
  CEventType* pChurn = m_pManager->GetEventHandlers().GetEventType("Churn");
  CArgumentArray none;
  pChurn->Trigger(none);
  pChurn->Trigger(none);
  Command("selfremove");
  Command("selfremove");
  Command("replaced");
  EXPECT_EQ(m_Records, (std::vector<std::string>{"true", "churn first", "churn added", "selfremove true", "new"}));
  EXPECT_FALSE(m_pManager->GetCommandHandlers().HasCommandHandler("selfremove"));
}

TEST_F(ServicesTest, CommandScriptAPI) {
  WriteLuaResource("target", "test.record('target started')");
  WriteLuaResource("cmds", R"lua(
			test.record(addCommandHandler("start", function() end), addCommandHandler("start", function() end, true))
			test.record(addCommandHandler("hello", function(cmd, params, client) test.record(cmd, params, client) end))
			test.record(hasCommandHandler("HELLO"), hasCommandHandler("start"), hasCommandHandler("nothing"))
			test.record(consoleCommand("/hello there world"), consoleCommand("/start target"), consoleCommand("/nothing"))
			test.record(removeCommandHandler("start"), removeCommandHandler("nothing"))
		)lua");
  ASSERT_NE(StartResource("cmds"), nullptr);
  ASSERT_EQ(m_Records.size(), 6u) << Log();
  EXPECT_EQ(m_Records[0], "false false");
  EXPECT_EQ(m_Records[1], "true");
  EXPECT_EQ(m_Records[2], "true true false");
  EXPECT_EQ(m_Records[3], "hello there world nil");
  EXPECT_EQ(m_Records[4], "true false false");
  EXPECT_EQ(m_Records[5], "false false");
  EXPECT_FALSE(Find("target")->IsRunning());

  // A privileged resource reaches the built-in commands.
  WriteLuaResource("admin", "test.record(consoleCommand('/start target'))");
  Refresh();
  Find("admin")->m_bPrivileged = true;
  m_Records.clear();
  ASSERT_TRUE(Find("admin")->Start());
  EXPECT_EQ(m_Records, (std::vector<std::string>{"target started", "true"}));
}

TEST_F(ServicesTest, XmlDocumentsAndElements) {
  WriteResource("xml", "<meta><script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>",
                {{"data.xml", "<root a=\"1\"><first flag=\"true\" n=\"12abc\" f=\"2.5\" bad=\"True\"/><second "
                              "n=\"abc\">text here</second><third/></root>"},
                 {"notxml.txt", "this is not xml"},
                 {"main.lua", R"lua(
					local doc = XmlDocument()
					test.record(doc.rootElement == nil, doc:load(openFile("data.xml")))
					local root = doc.rootElement
					local kids = root.children
					test.record(root.name, root.childrenCount, #kids, root.parent == nil, root.attributes.a)
					test.record(kids[1].name, kids[2].name, kids[3].name, kids[1].parent == root, kids[3].parent == root, kids[2].text)
					test.record(kids[1]:getBoolAttribute("flag"), kids[1]:getIntegerAttribute("n"), kids[2]:getIntegerAttribute("n"),
						kids[1]:getFloatAttribute("f"), kids[1]:getStringAttribute("n"))
					test.record(pcall(kids[1].getBoolAttribute, kids[1], "bad"))
					test.record(pcall(kids[1].getStringAttribute, kids[1], "missing"))
					root:clear()
					test.record(root.childrenCount, #root.children, kids[1].parent == nil, kids[1].name, kids[1]:getIntegerAttribute("n"))
					test.record(doc:load(openFile("notxml.txt")), doc.rootElement == root)
					local empty = XmlElement()
					test.record(empty.name, empty.childrenCount, empty.parent == nil, empty.text)
				)lua"}});
  ASSERT_NE(StartResource("xml"), nullptr);
  ASSERT_EQ(m_Records.size(), 9u) << Log();
  EXPECT_EQ(m_Records[0], "true true");
  EXPECT_EQ(m_Records[1], "root 3 3 true 1");
  EXPECT_EQ(m_Records[2], "first second third true true text here");
  EXPECT_EQ(m_Records[3], "true 12 0 2.5 12abc");
  EXPECT_EQ(m_Records[4], "false attribute bad doesn't exist");
  EXPECT_EQ(m_Records[5], "false attribute missing doesn't exist");
  EXPECT_EQ(m_Records[6], "0 0 true first 12");
  EXPECT_EQ(m_Records[7], "false true");
  EXPECT_EQ(m_Records[8], " 0 true ");
}
}  // namespace
