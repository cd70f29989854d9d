#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace
{
	struct tLanguage
	{
		const char* m_pszName;  // as the meta file names it
		const char* m_pszFile;
		const char* m_pszScript;
	};

	// Each vetoes one chat text and, once asked to, every further connection.
	const tLanguage g_Languages[] = {
		{"lua", "events.lua", R"(
local locked = false
addEventHandler("OnPlayerChat", function(event, client, text)
	if text == "forbidden" then event:preventDefault() end
	if text == "lock" then locked = true end
end)
addEventHandler("OnPlayerConnect", function(event, address)
	if locked then event:preventDefault() end
end)
)"},
		{"javascript", "events.js", R"(
var locked = false;
addEventHandler("OnPlayerChat", function(event, client, text) {
	if (text == "forbidden") event.preventDefault();
	if (text == "lock") locked = true;
});
addEventHandler("OnPlayerConnect", function(event, address) {
	if (locked) event.preventDefault();
});
)"},
		{"squirrel", "events.nut", R"(
local state = { locked = false };
addEventHandler("OnPlayerChat", function(event, client, text) {
	if (text == "forbidden") event.preventDefault();
	if (text == "lock") state.locked = true;
});
addEventHandler("OnPlayerConnect", function(event, address) {
	if (state.locked) event.preventDefault();
});
)"},
	};

	class ScriptEvents : public testing::TestWithParam<tLanguage>
	{
	};
}

TEST_P(ScriptEvents, HandlersSeeAndPreventGameEvents)
{
	const tLanguage& language = GetParam();
	CRunningServer server("<resources><resource src=\"events\"/></resources>", {}, [&](CServerDirectory& directory) {
		directory.WriteFile("resources/events/meta.xml", std::string("<meta><info author=\"tests\" description=\"game events\" type=\"script\"/>"
			"<script src=\"") + language.m_pszFile + "\" type=\"server\" language=\"" + language.m_pszName + "\"/></meta>");
		directory.WriteFile(std::string("resources/events/") + language.m_pszFile, language.m_pszScript);
	});
	ASSERT_TRUE(server.IsListening()) << server.Drain();
	ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed")) << server.Drain();

	tPlayer player = Join(server.GetPort(), "Scripted");
	ASSERT_TRUE(player) << server.Drain();
	Client& client = *player.m_pClient;

	// A prevented chat line is neither broadcast nor logged; the next one is.
	ASSERT_TRUE(client.Send(kMsgChat, BuildChat("forbidden")));
	ASSERT_TRUE(client.Send(kMsgChat, BuildChat("allowed")));
	const auto line = WaitFor(client, kMsgChat);
	ASSERT_TRUE(line) << server.Drain();
	EXPECT_EQ(ReadChat(line->body)->text, "Scripted: allowed");
	EXPECT_EQ(server.Drain().find("Scripted: forbidden"), std::string::npos);

	// A prevented connection attempt is refused by the transport.
	ASSERT_TRUE(client.Send(kMsgChat, BuildChat("lock")));
	ASSERT_TRUE(WaitForChat(client, "Scripted: lock", 1));
	auto pRefused = std::make_unique<Client>();
	ASSERT_TRUE(pRefused->StartConnect("127.0.0.1", server.GetPort()));
	EXPECT_TRUE(PumpUntil({pRefused.get(), &client}, [&] { return pRefused->IsDisconnected(); })) << server.Drain();
	EXPECT_TRUE(server.WaitForOutput("CONNECT: 127.0.0.1 is attempting to connect"));
	EXPECT_EQ(server.Quit(), 0) << server.Drain();
}

INSTANTIATE_TEST_SUITE_P(Integration, ScriptEvents, testing::ValuesIn(g_Languages), [](const testing::TestParamInfo<tLanguage>& info) {
	return std::string(info.param.m_pszName);
});

// The configured game's enumeration header becomes script constants before resources start.
TEST(ScriptConstants, TheConfiguredGamesHeaderIsDefined)
{
	CRunningServer server("<game>gta:vc</game><resources><resource src=\"probe\"/></resources>", {}, [](CServerDirectory& directory) {
		directory.WriteFile("resources/probe/meta.xml", "<meta><script src=\"probe.lua\" type=\"server\" language=\"lua\"/></meta>");
		directory.WriteFile("resources/probe/probe.lua", "print(\"constants\", VEHICLE_LANDSTALKER)\n");
	});
	ASSERT_TRUE(server.IsListening()) << server.Drain();
	EXPECT_TRUE(server.WaitForOutput("constants\t130")) << server.Drain();
}
