// What only a database server shows: it goes away during a query and comes back, and two
// game servers share its tables.

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace storage_test;

TEST(PostgreSQL, TheServerGoesAwayDuringAQueryAndComesBack) {
  CTestDatabase database;
  STORAGE_START_DATABASE(database, POSTGRES_BACKEND);
  CStorageServer server({{"outage", "outage.lua",
                          Fill(R"script(
local c = db.open("@URI@")
c:query("SELECT pg_sleep(30)", function(rows, e) print("SLEEP " .. tostring(rows) .. " " .. tostring(e)) end)
local attempt = 0
addCommandHandler("again", function()
	attempt = attempt + 1
	local tag = "AGAIN" .. attempt
	c:query("SELECT 42 AS x", function(rows, e) print(tag .. " " .. tostring(e) .. " " .. tostring(rows and rows[1].x)) end)
end)
print("SLEEPING")
)script",
                               {{"URI", database.GetURI()}})}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("SLEEPING")) << server.GetOutput();
  std::this_thread::sleep_for(500ms);  // the query is running on the server now
  ASSERT_TRUE(database.GetCluster()->Stop()) << database.GetCluster()->GetLog();
  ASSERT_TRUE(server.WaitForOutput("SLEEP ")) << server.GetOutput();
  const std::string failure = server.Field("SLEEP").value_or("");
  EXPECT_TRUE(failure.starts_with("nil ")) << failure;
  EXPECT_GT(failure.size(), 4u) << failure;

  // While the server is away a query fails at once rather than waiting.
  server.Command("again");
  ASSERT_TRUE(server.WaitForOutput("AGAIN1 ")) << server.GetOutput();
  EXPECT_TRUE(server.Field("AGAIN1").value_or("").starts_with("Cannot connect to the database: "))
      << server.GetOutput();

  // Back again: the next queries succeed (a worker still pausing after its failed attempt
  // answers with an error at once, hence a few tries).
  ASSERT_TRUE(database.GetCluster()->Start()) << database.GetCluster()->GetLog();
  bool bAnswered = false;
  for (int attempt = 2; attempt <= 6 && !bAnswered; ++attempt) {
    server.Command("again");
    const std::string tag = "AGAIN" + std::to_string(attempt);
    ASSERT_TRUE(server.WaitForOutput(tag + " ")) << server.GetOutput();
    bAnswered = server.Field(tag).value_or("") == "nil 42";
    if (!bAnswered)
      std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(bAnswered) << server.GetOutput();
}

TEST(PostgreSQL, TwoServersShareOneTable) {
  CTestDatabase database;
  STORAGE_START_DATABASE(database, POSTGRES_BACKEND);
  const std::vector<std::pair<std::string, std::string>> uri{{"URI", database.GetURI()}};
  CStorageServer first({{"share", "share.lua",
                         Fill(R"script(
local c = db.open("@URI@")
c:exec("CREATE TABLE visits (who text)", function(_, e)
	c:exec("INSERT INTO visits VALUES (?)", "first", function(_, e) print("STORED " .. tostring(e)) end)
end)
addCommandHandler("look", function()
	c:query("SELECT string_agg(who, ',' ORDER BY who) AS who FROM visits", function(rows, e) print("FIRST SEES " .. rows[1].who) end)
end)
)script",
                              uri)}});
  ASSERT_TRUE(first.Start()) << first.GetOutput();
  ASSERT_TRUE(first.WaitForOutput("STORED ")) << first.GetOutput();
  EXPECT_EQ(first.Field("STORED").value_or(""), "nil");

  CStorageServer second({{"share", "share.lua",
                          Fill(R"script(
local c = db.open("@URI@")
c:exec("INSERT INTO visits VALUES (?)", "second", function(_, e)
	c:query("SELECT string_agg(who, ',' ORDER BY who) AS who FROM visits", function(rows, e) print("SECOND SEES " .. rows[1].who) end)
end)
)script",
                               uri)}});
  ASSERT_TRUE(second.Start()) << second.GetOutput();
  ASSERT_TRUE(second.WaitForOutput("SECOND SEES ")) << second.GetOutput();
  EXPECT_EQ(second.Field("SECOND SEES").value_or(""), "first,second");

  first.Command("look");
  ASSERT_TRUE(first.WaitForOutput("FIRST SEES ")) << first.GetOutput();
  EXPECT_EQ(first.Field("FIRST SEES").value_or(""), "first,second");
}
