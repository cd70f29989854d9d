#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
struct tLanguage {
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

class ScriptEvents : public testing::TestWithParam<tLanguage> {};
}  // namespace

TEST_P(ScriptEvents, HandlersSeeAndPreventGameEvents) {
  const tLanguage& language = GetParam();
  CRunningServer server("<resources><resource src=\"events\"/></resources>", {}, [&](CServerDirectory& directory) {
    directory.WriteFile("resources/events/meta.xml",
                        std::string("<meta><info author=\"tests\" description=\"game events\" type=\"script\"/>"
                                    "<script src=\"") +
                            language.m_pszFile + "\" type=\"server\" language=\"" + language.m_pszName + "\"/></meta>");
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

INSTANTIATE_TEST_SUITE_P(Integration, ScriptEvents, testing::ValuesIn(g_Languages),
                         [](const testing::TestParamInfo<tLanguage>& info) {
                           return std::string(info.param.m_pszName);
                         });

// The configured game's enumeration header becomes script constants before resources start.
TEST(ScriptConstants, TheConfiguredGamesHeaderIsDefined) {
  CRunningServer server(
      "<game>gta:vc</game><resources><resource src=\"probe\"/></resources>", {}, [](CServerDirectory& directory) {
        directory.WriteFile("resources/probe/meta.xml",
                            "<meta><script src=\"probe.lua\" type=\"server\" language=\"lua\"/></meta>");
        directory.WriteFile("resources/probe/probe.lua", "print(\"constants\", VEHICLE_LANDSTALKER)\n");
      });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput("constants\t130")) << server.Drain();
}

// Network events from a client reach the handlers with the sender first; the answer comes
// back as a network event.
TEST(ScriptNetworkEvents, ClientEventsReachHandlersAndAnswersComeBack) {
  CRunningServer server("<resources><resource src=\"echo\"/></resources>", {}, [](CServerDirectory& directory) {
    directory.WriteFile("resources/echo/meta.xml",
                        "<meta><script src=\"echo.lua\" type=\"server\" language=\"lua\"/></meta>");
    directory.WriteFile("resources/echo/echo.lua", R"(
addNetworkHandler("ping", function(client, value)
	triggerNetworkEvent("pong", client, value + 1)
end)
)");
  });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed")) << server.Drain();
  tPlayer player = Join(server.GetPort(), "Pinger");
  ASSERT_TRUE(player);

  // Name, then the argument array: one integer (type 4, int32).
  constexpr std::uint32_t NETWORK_EVENT = 10;
  BodyWriter ping;
  ping.String("ping").U8(1).U8(4).I32(41);
  ASSERT_TRUE(player.m_pClient->Send(NETWORK_EVENT, ping, 5));
  const auto answer = WaitFor(*player.m_pClient, NETWORK_EVENT);
  ASSERT_TRUE(answer) << server.Drain();
  BodyReader reader(answer->body);
  std::string name;
  std::uint8_t count = 0;
  std::uint8_t type = 0;
  std::int32_t value = 0;
  ASSERT_TRUE(reader.String(name) && reader.U8(count) && reader.U8(type) && reader.I32(value));
  EXPECT_EQ(name, "pong");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(answer->channel, 5);
}

// Key packets reach the key binds of the client.
TEST(ScriptKeyBinds, KeyPacketsRunTheBinds) {
  CRunningServer server("<resources><resource src=\"keys\"/></resources>", {}, [](CServerDirectory& directory) {
    directory.WriteFile("resources/keys/meta.xml",
                        "<meta><script src=\"keys.lua\" type=\"server\" language=\"lua\"/></meta>");
    directory.WriteFile("resources/keys/keys.lua", R"(
bindKey(97, KEYSTATE_DOWN, function(event, client)
	print("bound key", event.keyCode, event.scanCode, event.down, client.name)
end)
)");
  });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed")) << server.Drain();
  tPlayer player = Join(server.GetPort(), "Typist");
  ASSERT_TRUE(player);

  // Pressed, scan code 4, key code 97, no modifiers, no repeat.
  constexpr std::uint32_t KEY_EVENT = 27;
  BodyWriter key;
  key.U8(1).I32(4).I32(97).U16(0).I32(0);
  ASSERT_TRUE(player.m_pClient->Send(KEY_EVENT, key));
  player.m_pClient->Flush();
  EXPECT_TRUE(server.WaitForOutput("bound key\t97\t4\ttrue\tTypist")) << server.Drain();
}
