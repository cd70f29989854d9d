// SQLite files: the databases folder of the server directory, names that could leave it, and
// files or folders that cannot serve as a database.

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace storage_test;

TEST(SQLiteFiles, DatabasesLiveInTheDatabasesFolderAndNamesCannotLeaveIt) {
  CStorageServer server({{"files", "files.lua", R"script(
for _, uri in ipairs({"sqlite:../escape", "sqlite:sub/name", "sqlite:", "mysql://host/db"}) do
	local ok, err = pcall(db.open, uri)
	print("OPEN " .. uri .. " " .. tostring(ok) .. " " .. tostring(err))
end
local c = db.open("sqlite:players")
c:exec("CREATE TABLE t (x)", function(r, e) print("CREATED " .. tostring(e)) end)
)script"}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("CREATED ")) << server.GetOutput();
  EXPECT_EQ(server.Field("CREATED").value_or(""), "nil");
  EXPECT_TRUE(server.GetDirectory().Exists("databases/players.db"));
  EXPECT_FALSE(server.GetDirectory().Exists("escape.db"));
  for (const char* uri : {"sqlite:../escape", "sqlite:sub/name", "sqlite:"})
    EXPECT_NE(server.Field(std::string("OPEN ") + uri).value_or("").find("false Invalid database name"),
              std::string::npos)
        << uri;
  EXPECT_NE(server.Field("OPEN mysql://host/db").value_or("").find("false Unknown database URI"), std::string::npos);
}

// Every database has threads of its own: a script cannot open them without end. A database
// opened again does not count twice, and one that is closed makes room.
TEST(SQLiteFiles, OpenDatabasesAreLimited) {
  CStorageServer server({{"many", "many.lua", R"script(
local open = {}
for i = 1, 32 do open[i] = db.open("sqlite:many" .. i) end
local again = db.open("sqlite:many1")
local ok, err = pcall(db.open, "sqlite:many33")
print("LIMIT " .. tostring(ok) .. " " .. tostring(err))
for i = 1, 32 do open[i]:close() end
again:close()
setTimeout(function()
	local ok2 = pcall(db.open, "sqlite:many33")
	print("ROOM " .. tostring(ok2))
end, 100)
)script"}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("ROOM ")) << server.GetOutput();
  EXPECT_NE(server.Field("LIMIT").value_or("").find("false Too many databases are open (limit 32)"), std::string::npos)
      << server.GetOutput();
  EXPECT_EQ(server.Field("ROOM").value_or(""), "true");
}

TEST(SQLiteFiles, AFileThatIsNoDatabaseGivesAClearErrorAndStaysAsItWas) {
  CStorageServer server({{"files", "files.lua", R"script(
db.open("sqlite:broken"):query("SELECT 1", function(rows, e) print("BROKEN " .. tostring(e)) end)
)script"}});
  server.GetDirectory().WriteFile("databases/broken.db", std::string(4096, 'x'));
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("BROKEN ")) << server.GetOutput();
  EXPECT_EQ(server.Field("BROKEN").value_or(""), "Cannot open the database: file is not a database");
  // The file is left as it was.
  EXPECT_EQ(server.GetDirectory().ReadFile("databases/broken.db"), std::string(4096, 'x'));
}

TEST(SQLiteFiles, AFolderThatCannotHoldTheDatabaseGivesAClearError) {
  CStorageServer server({{"files", "files.lua", R"script(
db.open("sqlite:nowhere"):exec("CREATE TABLE t (x)", function(rows, e) print("NOWHERE " .. tostring(e)) end)
)script"}});
  const std::filesystem::path folder = server.GetDirectory().GetPath() / "databases";
  if (geteuid() == 0)
    server.GetDirectory().WriteFile("databases", "");  // root writes anywhere: no folder at all then
  else {
    std::filesystem::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("NOWHERE ")) << server.GetOutput();
  EXPECT_TRUE(server.Field("NOWHERE").value_or("").starts_with("Cannot open the database: ")) << server.GetOutput();
  if (geteuid() != 0)
    chmod(folder.c_str(), 0755);
}
