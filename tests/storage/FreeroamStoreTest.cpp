// The free roam example, in each of its languages, keeps each player's place and skin by
// name in SQLite.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace {
using namespace api_test;

bool IsChat(const Message& message, const std::string& prefix) {
  const auto chat = message.id == MSG_CHAT ? RavlinProtocol::ReadChat(message.body) : std::nullopt;
  return chat && chat->text.rfind(prefix, 0) == 0;
}

// Runs one statement on the file directly; the first column of the first row, if any.
std::string QueryFile(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* pDatabase = nullptr;
  std::string value;
  if (sqlite3_open(file.c_str(), &pDatabase) == SQLITE_OK) {
    sqlite3_stmt* pStatement = nullptr;
    if (sqlite3_prepare_v2(pDatabase, sql.c_str(), -1, &pStatement, nullptr) == SQLITE_OK) {
      if (sqlite3_step(pStatement) == SQLITE_ROW && sqlite3_column_text(pStatement, 0) != nullptr)
        value = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, 0));
      sqlite3_finalize(pStatement);
    }
  }
  sqlite3_close(pDatabase);
  return value;
}
}  // namespace

class FreeroamStore : public testing::TestWithParam<const char*> {};

TEST_P(FreeroamStore, PlayersComeBackWhereTheyLeftWithTheirSkin) {
  CServerDirectory directory;
  const std::filesystem::path source = std::filesystem::path(RAVLIN_SOURCE_DIR) / "examples" / "server" / "resources";
  std::filesystem::copy(source, directory.GetPath() / "resources", std::filesystem::copy_options::recursive);
  const std::filesystem::path store = directory.GetPath() / "databases" / "freeroam.db";
  std::filesystem::create_directories(store.parent_path());
  QueryFile(store, "CREATE TABLE players (name TEXT PRIMARY KEY, x REAL, y REAL, z REAL, heading REAL, skin INTEGER)");
  QueryFile(store, "INSERT INTO players VALUES ('Returner', 100.0, 200.0, 30.0, 1.5, 7)");

  const std::uint16_t port = FindFreePort();
  WriteServerConfig(directory, port, {GetParam()});
  CServerProcess process(directory, {});
  ASSERT_TRUE(process.WaitForOutput("1/1 Resources loaded")) << process.GetOutput();

  // A known name spawns where it was saved.
  TestPlayer returner("Returner");
  ASSERT_TRUE(returner.Join(port));
  ASSERT_GE(returner.WaitFor([](const Message& m) { return IsChat(m, "Welcome back!"); }), 0) << process.GetOutput();
  std::size_t from = returner.GetMessages().size();
  ASSERT_TRUE(returner.SendCommand("pos"));
  EXPECT_GE(
      returner.WaitFor([](const Message& m) { return IsChat(m, "Position: 100.00, 200.00, 30.00  heading 1.50"); }, {},
                       5s, from),
      0);

  // A new name spawns at the spawn point and is stored once it leaves.
  TestPlayer newcomer("Newcomer");
  ASSERT_TRUE(newcomer.Join(port));
  // The spawn waits for the store's answer.
  ASSERT_GE(newcomer.WaitFor(CreatesElement(TYPE_PLAYER, newcomer.GetIndex()), {&returner}), 0);
  from = newcomer.GetMessages().size();
  ASSERT_TRUE(newcomer.SendCommand("pos"));
  EXPECT_GE(newcomer.WaitFor([](const Message& m) { return IsChat(m, "Position: 811.00, -939.00, 35.80"); },
                             {&returner}, 5s, from),
            0);

  // A new skin is kept at once.
  ASSERT_TRUE(returner.SendCommand("skin", "9"));
  newcomer.GetClient().Disconnect();
  returner.Idle({}, 1s);
  process.Write("quit\n");
  EXPECT_EQ(process.Wait(), 0) << process.GetOutput();
  EXPECT_EQ(process.GetOutput().find("SCRIPT ERROR"), std::string::npos) << process.GetOutput();

  EXPECT_EQ(QueryFile(store, "SELECT skin FROM players WHERE name = 'Returner'"), "9");
  EXPECT_EQ(QueryFile(store, "SELECT printf('%.2f %.2f', x, y) FROM players WHERE name = 'Newcomer'"),
            "811.00 -939.00");
}

INSTANTIATE_TEST_SUITE_P(Languages, FreeroamStore, testing::Values("freeroam", "freeroam-js", "freeroam-nut"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name == "freeroam"      ? std::string("Lua")
                                  : name == "freeroam-js" ? std::string("JavaScript")
                                                          : std::string("Squirrel");
                         });
