// The game mode of docs/tutorial.md, taken from the tutorial itself in each language and
// played by a protocol client: what the tutorial promises is what the server does.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace api_test {
namespace {
// Cuts a fenced code block out of the tutorial, installs it as the one resource of a fresh server
// and plays through it with two scripted clients. A tLanguage row picks the fence to extract, the
// file name to store it under and the language written to meta.xml. Order matters: the resource
// must report loaded before the clients join, and later steps note the message count before
// acting, so that their waits start at new messages. The second client stays connected to observe
// the first one leaving.
struct tLanguage {
  const char* m_pszFence;  // the code block's language tag in the tutorial
  const char* m_pszFile;
  const char* m_pszLanguage;  // meta.xml's language
};

// The first code block of that language in the tutorial.
std::string TutorialCode(const std::string& fence) {
  // A file that cannot be opened leaves the document empty, so the fence is not found and the
  // caller gets an empty string.
  std::ifstream file(std::string(RAVLIN_SOURCE_DIR) + "/docs/tutorial.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string document = text.str();
  // The newline closes the tag, so js cannot match a longer tag such as json.
  const std::string open = "```" + fence + "\n";
  const std::size_t begin = document.find(open);
  if (begin == std::string::npos)
    return {};
  // The returned code keeps its last newline; a block that is never closed gives an empty string.
  const std::size_t end = document.find("```\n", begin + open.size());
  return end == std::string::npos ? std::string() : document.substr(begin + open.size(), end - begin - open.size());
}

class TutorialGameMode : public testing::TestWithParam<tLanguage> {};
}  // namespace

TEST_P(TutorialGameMode, WelcomesSpawnsGivesCarsAndSaysGoodbye) {
  const tLanguage& language = GetParam();
  const std::string code = TutorialCode(language.m_pszFence);
  ASSERT_FALSE(code.empty()) << "no " << language.m_pszFence << " block in docs/tutorial.md";

  CServerDirectory directory;
  directory.WriteFile("resources/mymode/meta.xml", std::string("<meta><script src=\"") + language.m_pszFile +
                                                       "\" type=\"server\" language=\"" + language.m_pszLanguage +
                                                       "\"/></meta>");
  directory.WriteFile(std::string("resources/mymode/") + language.m_pszFile, code);
  const std::uint16_t port = FindFreePort();
  WriteServerConfig(directory, port, {"mymode"});
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("1/1 Resources loaded")) << process.GetOutput();
  EXPECT_TRUE(process.WaitForOutput("mymode started")) << process.GetOutput();

  TestPlayer player("Tutee");
  TestPlayer watcher("Watcher");
  ASSERT_TRUE(player.Join(port));
  ASSERT_TRUE(watcher.Join(port));
  // The predicate owns its text because it outlives this call, and it matches the whole chat line,
  // not a part of it.
  auto says = [](std::string text) {
    return [text = std::move(text)](const Message& m) {
      const auto chat = m.id == MSG_CHAT ? RavlinProtocol::ReadChat(m.body) : std::nullopt;
      return chat && chat->text == text;
    };
  };
  EXPECT_GE(player.WaitFor(CreatesElement(TYPE_PLAYER, player.GetIndex()), {&watcher}), 0);
  EXPECT_GE(player.WaitFor(says("Welcome, Tutee! Try /car banshee"), {&watcher}), 0);

  std::size_t from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("car", "banshee"));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto creates =
                      m.id == MSG_CREATE_ELEMENTS ? RavlinProtocol::ReadElementCreates(m.body) : std::nullopt;
                  if (!creates)
                    return false;
                  for (const auto& create : *creates) {
                    // The model is the first value after the create header. One batch can hold
                    // several elements, so a mismatch moves on to the next.
                    std::int32_t model = 0;
                    if (create.type == TYPE_VEHICLE && RavlinProtocol::BodyReader(create.rest).I32(model) &&
                        model == 119)
                      return true;
                  }
                  return false;
                },
                {&watcher}, 5s, from),
            0);

  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("car", "spaceship"));
  EXPECT_GE(player.WaitFor(says("Usage: /car banshee|infernus|taxi"), {&watcher}, 5s, from), 0);

  // Counted in the watcher's list, since the player is gone before the goodbye can be awaited.
  from = watcher.GetMessages().size();
  player.GetClient().Disconnect(6);
  EXPECT_GE(watcher.WaitFor(says("Tutee has left."), {}, 5s, from), 0);

  // Waiting for the exit first lets the search below cover output written during shutdown too.
  process.Write("quit\n");
  EXPECT_EQ(process.Wait(), 0);
  // The search is case-sensitive: "rror" finds both "Error" and "error" but not the capitals of
  // "SCRIPT ERROR".
  for (const char* report : {"SCRIPT ERROR", "rror", "runtime error:"})
    EXPECT_EQ(process.GetOutput().find(report), std::string::npos) << report << "\n" << process.GetOutput();
}

INSTANTIATE_TEST_SUITE_P(Languages, TutorialGameMode,
                         testing::Values(tLanguage{"lua", "mymode.lua", "lua"},
                                         tLanguage{"js", "mymode.js", "javascript"},
                                         tLanguage{"squirrel", "mymode.nut", "squirrel"}),
                         [](const testing::TestParamInfo<tLanguage>& info) {
                           // Test name suffixes must be unique and alphanumeric, which the
                           // language names are.
                           return std::string(info.param.m_pszLanguage);
                         });
}  // namespace api_test
