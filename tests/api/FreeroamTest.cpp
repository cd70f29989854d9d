// The example game mode, as shipped in Lua, JavaScript and Squirrel, played by a protocol
// client: the three behave alike.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace api_test {
namespace {
using RavlinProtocol::BodyReader;
using RavlinProtocol::ElementCreate;

void CopyExample(CServerDirectory& directory) {
  const std::filesystem::path source = std::filesystem::path(RAVLIN_SOURCE_DIR) / "examples" / "server" / "resources";
  std::filesystem::copy(source, directory.GetPath() / "resources", std::filesystem::copy_options::recursive);
}
}  // namespace

class FreeroamExample : public testing::TestWithParam<const char*> {};

// A chat line with exactly this text.
auto ChatSays(std::string text) {
  return [text = std::move(text)](const Message& m) {
    const auto chat = m.id == MSG_CHAT ? RavlinProtocol::ReadChat(m.body) : std::nullopt;
    return chat && chat->text == text;
  };
}

TEST_P(FreeroamExample, JoinSpawnAndCommands) {
  CServerDirectory directory;
  CopyExample(directory);
  const std::uint16_t port = FindFreePort();
  WriteServerConfig(directory, port, {GetParam()});
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("1/1 Resources loaded")) << process.GetOutput();
  ASSERT_NE(process.GetOutput().find("Free roam started: 5 vehicles parked."), std::string::npos);

  TestPlayer player("Roamer");
  ASSERT_TRUE(player.Join(port));
  // Spawned at once, and greeted.
  ASSERT_GE(player.WaitFor(CreatesElement(TYPE_PLAYER, player.GetIndex())), 0);
  const auto own = FindCreate(
      player, [&](const ElementCreate& c) { return c.type == TYPE_PLAYER && c.syncer == player.GetIndex(); });
  ASSERT_TRUE(own);
  EXPECT_GE(player.WaitFor(ChatSays("Roamer has joined the game.")), 0);
  // The parked vehicles stream in around the spawn point.
  EXPECT_GE(player.WaitFor(CreatesElement(TYPE_VEHICLE)), 0);

  std::size_t from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("car", "banshee"));
  const int created = player.WaitFor(
      [&](const Message& m) {
        if (m.id != MSG_CREATE_ELEMENTS)
          return false;
        const auto creates = RavlinProtocol::ReadElementCreates(m.body);
        if (!creates)
          return false;
        for (const auto& create : *creates) {
          std::int32_t model = 0;
          if (create.type == TYPE_VEHICLE && BodyReader(create.rest).I32(model) && model == 119)
            return true;
        }
        return false;
      },
      {}, 5s, from);
  ASSERT_GE(created, 0);
  EXPECT_GE(player.WaitFor(ChatSays("Here is your vehicle (model 119)."), {}, 5s, from), 0);

  // Asking again replaces the first car.
  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("car"));
  EXPECT_GE(player.WaitFor(IsMessage(MSG_DELETE_ELEMENTS), {}, 5s, from), 0);

  // Chat comes back formatted by the game mode.
  from = player.GetMessages().size();
  ASSERT_TRUE(player.GetClient().Send(MSG_CHAT, RavlinProtocol::BuildChat("hello")));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto chat = m.id == MSG_CHAT ? RavlinProtocol::ReadChat(m.body) : std::nullopt;
                  return chat && chat->text == "Roamer: hello" && chat->colour != 1;
                },
                {}, 5s, from),
            0);

  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("pos"));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto chat = m.id == MSG_CHAT ? RavlinProtocol::ReadChat(m.body) : std::nullopt;
                  return chat && chat->text.rfind("Position: 811.00, -939.00, 35.80", 0) == 0;
                },
                {}, 5s, from),
            0);

  // The other commands, their usage errors, and a model the game does not have.
  const struct {
    const char* m_pszCommand;
    const char* m_pszParameters;
    const char* m_pszAnswer;
  } commands[] = {
      {"car", "nosuch", "Unknown vehicle 'nosuch'."},
      {"car", "99999", "That vehicle cannot be created."},
      {"skin", "", "Usage: /skin <model>"},
      {"time", "12 30", "Roamer set the time to 12:30."},
      {"time", "noon", "Usage: /time <hour> [minute]"},
      {"weather", "2", "Roamer changed the weather."},
      {"weather", "", "Usage: /weather <id>"},
      {"help", "", "Commands: /car [name or model], /pos, /skin <model>, /time <hour> [minute], /weather <id>, /heal"},
  };
  for (const auto& c : commands) {
    from = player.GetMessages().size();
    ASSERT_TRUE(player.SendCommand(c.m_pszCommand, c.m_pszParameters));
    EXPECT_GE(player.WaitFor(ChatSays(c.m_pszAnswer), {}, 5s, from), 0) << c.m_pszCommand << " " << c.m_pszParameters;
  }

  process.Write("quit\n");
  EXPECT_EQ(process.Wait(), 0);
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "SCRIPT ERROR"})
    EXPECT_EQ(process.GetOutput().find(report), std::string::npos) << process.GetOutput();
}

INSTANTIATE_TEST_SUITE_P(Languages, FreeroamExample, testing::Values("freeroam", "freeroam-js", "freeroam-nut"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name == "freeroam"      ? std::string("Lua")
                                  : name == "freeroam-js" ? std::string("JavaScript")
                                                          : std::string("Squirrel");
                         });
}  // namespace api_test
