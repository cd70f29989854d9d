// What scripts can rely on with either database: bound parameters, transactions, the limits,
// frames that go on during slow queries, and resources that stop while their queries run.

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace storage_test;

namespace {
class DatabaseBehaviour : public testing::TestWithParam<tBackend> {
protected:
  void SetUp() override { STORAGE_START_DATABASE(m_Database, GetParam()); }

  CTestDatabase m_Database;
};

std::string Script(const char* pszScript, const CTestDatabase& database, const tBackend& backend) {
  return Fill(pszScript, {{"URI", database.GetURI()}, {"ENDLESS", backend.m_pszEndless}});
}
}  // namespace

// Values with quotes, SQL and NUL bytes are stored as they are and never change the statement.
TEST_P(DatabaseBehaviour, ParametersAreValuesNeverSQL) {
  CStorageServer server({{"bound", "bound.lua",
                          Script(R"script(
local c = db.open("@URI@")
local evil = "x'); DROP TABLE people; --"
c:exec("CREATE TABLE people (name text)", function(_, e)
	c:exec("INSERT INTO people (name) VALUES (?)", evil, function(_, e)
		c:exec("INSERT INTO people (name) VALUES ($1)", "a\0b", function(_, e)
			print("NUL " .. tostring(e))
			c:query("SELECT name FROM people WHERE name = ?", evil, function(rows, e)
				print("EVIL " .. tostring(e) .. " " .. #rows .. " " .. tostring(rows[1].name == evil))
			end)
			c:query("SELECT name FROM people WHERE name = ?", "' OR '1'='1", function(rows, e) print("OR " .. #rows) end)
			c:query("SELECT name FROM people WHERE name = ?", "a\0b", function(rows, e)
				print("KEPT " .. (rows and (#rows .. " " .. #rows[1].name) or "error"))
			end)
			c:query("SELECT count(*) AS n FROM people", function(rows, e) print("COUNT " .. tostring(rows[1].n)) end)
			c:query("SELECT ?", 1, 2, function(rows, e) print("MISMATCH " .. tostring(rows) .. " " .. tostring(e)) end)
			local ok, err = pcall(function() c:query("SELECT ?", {1, 2}, function() end) end)
			print("TABLEPARAM " .. tostring(ok) .. " " .. tostring(err))
		end)
	end)
end)
)script",
                                 m_Database, GetParam())}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  for (const char* tag : {"EVIL ", "OR ", "KEPT ", "COUNT ", "MISMATCH "})
    ASSERT_TRUE(server.WaitForOutput(tag)) << tag << server.GetOutput();
  EXPECT_EQ(server.Field("EVIL").value_or(""), "nil 1 true");
  EXPECT_EQ(server.Field("OR").value_or(""), "0");
  EXPECT_EQ(server.Field("MISMATCH").value_or(""), "nil The statement takes 1 parameters, 2 were given");
  EXPECT_NE(server.Field("TABLEPARAM").value_or("").find("false Parameter 1: cannot store a value of type array"),
            std::string::npos)
      << server.GetOutput();
  if (GetParam().m_bPostgres) {
    // PostgreSQL text cannot hold NUL: the value is refused whole, never cut at the NUL.
    EXPECT_NE(server.Field("NUL").value_or("").find("invalid byte sequence"), std::string::npos) << server.GetOutput();
    EXPECT_EQ(server.Field("KEPT").value_or(""), "error");
    EXPECT_EQ(server.Field("COUNT").value_or(""), "1");
  } else {
    EXPECT_EQ(server.Field("NUL").value_or(""), "nil");
    EXPECT_EQ(server.Field("KEPT").value_or(""), "1 3");
    EXPECT_EQ(server.Field("COUNT").value_or(""), "2");
  }
}

TEST_P(DatabaseBehaviour, TransactionsCommitOrRollBackTogether) {
  CStorageServer server({{"tx", "tx.lua",
                          Script(R"script(
local c = db.open("@URI@")
-- Each step waits for the one before: PostgreSQL runs a connection's queries side by side.
c:exec("CREATE TABLE acc (id integer PRIMARY KEY, v integer)", function(_, e)
	c:transaction(function(tx)
		tx:exec("INSERT INTO acc VALUES (?, ?)", 1, 10)
		tx:exec("CREATE TABLE other (x integer)")
		tx:query("SELECT v FROM acc WHERE id = ?", 1)
	end, function(results, e)
		print("COMMIT " .. tostring(e) .. " " .. #results .. " " .. results[1].affectedRows .. " " .. results[2].affectedRows .. " " .. results[3][1].v)
		c:transaction(function(tx)
			tx:exec("UPDATE acc SET v = 99")
			tx:exec("INSERT INTO acc VALUES (1, 5)")
		end, function(results, e)
			print("ROLLBACK " .. tostring(results) .. " " .. tostring(e))
			local ok, err = pcall(function()
				c:transaction(function(tx) tx:exec("UPDATE acc SET v = 1") error("boom") end, function() print("NEVER") end)
			end)
			print("THROWN " .. tostring(ok) .. " " .. tostring(err))
			c:query("SELECT v FROM acc", function(rows, e) print("FINAL " .. #rows .. " " .. rows[1].v) end)
		end)
	end)
end)
)script",
                                 m_Database, GetParam())}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("FINAL ")) << server.GetOutput();
  // The CREATE TABLE changed no rows: no count left over from the insert before it.
  EXPECT_EQ(server.Field("COMMIT").value_or(""), "nil 3 1 0 10");
  const std::string rollback = server.Field("ROLLBACK").value_or("");
  EXPECT_TRUE(rollback.starts_with("nil Statement 2: ")) << rollback;
  EXPECT_NE(server.Field("THROWN").value_or("").find("false The transaction function failed; nothing was run"),
            std::string::npos)
      << server.GetOutput();
  EXPECT_EQ(server.Field("FINAL").value_or(""), "1 10");
  EXPECT_EQ(server.GetOutput().find("NEVER"), std::string::npos);
}

// Results over the row limit are refused; queries beyond the queue cap are script errors,
// and room comes back as replies arrive.
TEST_P(DatabaseBehaviour, RowLimitAndQueueCapRefuseWithErrors) {
  CStorageServer server({{"limits", "limits.lua",
                          Script(R"script(
local c = db.open("@URI@")
local series = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) SELECT x FROM n"
c:query(series, 6, function(rows, e)
	print("ROWS6 " .. tostring(rows) .. " " .. tostring(e))
	c:query("SELECT 1 AS x", function(rows, e) print("AGAIN " .. tostring(e) .. " " .. rows[1].x) end)
end)
c:query(series, 5, function(rows, e) print("ROWS5 " .. #rows .. " " .. rows[5].x) end)
c:query("SELECT 1 AS x", function() end)
local ok, err = pcall(function() c:query("SELECT 1 AS x", function() print("OVER") end) end)
print("CAP " .. tostring(ok) .. " " .. tostring(err))
)script",
                                 m_Database, GetParam())}},
                        "<dbrowlimit>5</dbrowlimit><dbqueuelimit>3</dbqueuelimit>");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("AGAIN ")) << server.GetOutput();
  EXPECT_EQ(server.Field("ROWS6").value_or(""), "nil The result has more than 5 rows");
  EXPECT_EQ(server.Field("ROWS5").value_or(""), "5 5");
  EXPECT_NE(server.Field("CAP").value_or("").find("false Too many database queries queued (limit 3)"),
            std::string::npos)
      << server.GetOutput();
  EXPECT_EQ(server.Field("AGAIN").value_or(""), "nil 1");
  EXPECT_EQ(server.GetOutput().find("OVER"), std::string::npos);
}

// A statement that would run for ever ends at dbtimeout with an error, and the frames
// (here: a 20 ms interval timer) go on meanwhile.
TEST_P(DatabaseBehaviour, SlowQueriesTimeOutWhileFramesGoOn) {
  CStorageServer server({{"slow", "slow.lua",
                          Script(R"script(
local c = db.open("@URI@")
local ticks = 0
setInterval(function() ticks = ticks + 1 end, 20)
c:query("@ENDLESS@", function(rows, e) print("SLOW ticks=" .. ticks .. " error=" .. tostring(e)) end)
)script",
                                 m_Database, GetParam())}},
                        "<dbtimeout>1.5</dbtimeout>");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("SLOW ", 15s)) << server.GetOutput();
  const std::string line = server.Field("SLOW").value_or("");
  int ticks = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "ticks=%d", &ticks), 1) << line;
  // About 60 ticks fit into 1.5 s; a stalled main loop would have let one through.
  EXPECT_GE(ticks, 15) << line;
  EXPECT_NE(line.find(GetParam().m_pszTimeoutError), std::string::npos) << line;
}

// A resource stopped while its queries run or wait: none of their callbacks runs (a second
// slow query, since a connection pool may run the two side by side), and the database serves
// the next resource as before.
TEST_P(DatabaseBehaviour, StoppedResourcesCallbacksNeverRun) {
  CStorageServer server({{"victim", "victim.lua",
                          Script(R"script(
local c = db.open("@URI@")
c:query("@ENDLESS@", function(rows, e) print("VICTIM slow callback") end)
c:query("@ENDLESS@", function(rows, e) print("VICTIM quick callback") end)
print("VICTIM waiting")
)script",
                                 m_Database, GetParam())},
                         {"witness", "witness.lua",
                          Script(R"script(
local c = db.open("@URI@")
c:query("SELECT 2 AS x", function(rows, e) print("WITNESS " .. tostring(e) .. " " .. rows[1].x) end)
)script",
                                 m_Database, GetParam()),
                          false}},
                        "<dbtimeout>1</dbtimeout>");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("VICTIM waiting")) << server.GetOutput();
  server.Command("stop victim");
  ASSERT_TRUE(server.WaitForOutput("Resource victim stopped")) << server.GetOutput();
  // Past the timeout that ends the slow query.
  std::this_thread::sleep_for(1500ms);
  server.Command("start witness");
  ASSERT_TRUE(server.WaitForOutput("WITNESS ")) << server.GetOutput();
  EXPECT_EQ(server.Field("WITNESS").value_or(""), "nil 2");
  EXPECT_EQ(server.GetOutput().find("VICTIM slow callback"), std::string::npos) << server.GetOutput();
  EXPECT_EQ(server.GetOutput().find("VICTIM quick callback"), std::string::npos) << server.GetOutput();
}

// What a resource writes as it stops still reaches the database; its callback does not run.
TEST_P(DatabaseBehaviour, TheLastWritesOfAStoppingResourceAreKept) {
  CStorageServer server({{"saver", "saver.lua",
                          Script(R"script(
local c = db.open("@URI@")
c:exec("CREATE TABLE saves (who text)", function(_, e) print("READY " .. tostring(e)) end)
addEventHandler("OnResourceStop", function(event, resource)
	if resource == thisResource then
		c:exec("INSERT INTO saves VALUES (?)", "on stop", function() print("SAVER callback") end)
	end
end)
)script",
                                 m_Database, GetParam())},
                         {"reader", "reader.lua",
                          Script(R"script(
db.open("@URI@"):query("SELECT who FROM saves", function(rows, e) print("READER " .. tostring(e) .. " " .. #rows .. " " .. rows[1].who) end)
)script",
                                 m_Database, GetParam()),
                          false}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("READY nil")) << server.GetOutput();
  server.Command("stop saver");
  ASSERT_TRUE(server.WaitForOutput("Resource saver stopped")) << server.GetOutput();
  std::this_thread::sleep_for(300ms);
  server.Command("start reader");
  ASSERT_TRUE(server.WaitForOutput("READER ")) << server.GetOutput();
  EXPECT_EQ(server.Field("READER").value_or(""), "nil 1 on stop");
  EXPECT_EQ(server.GetOutput().find("SAVER callback"), std::string::npos);
}

// Quitting does not wait for a statement that would run for ever: after a short grace it is
// interrupted.
TEST_P(DatabaseBehaviour, QuittingInterruptsRunningQueries) {
  auto pServer = std::make_unique<CStorageServer>(std::vector<tResourceScript>{{"endless", "endless.lua",
                                                                                Script(R"script(
db.open("@URI@"):query("@ENDLESS@", function(rows, e) print("ENDED " .. tostring(e)) end)
print("RUNNING")
)script",
                                                                                       m_Database, GetParam())}},
                                                  "<dbtimeout>600</dbtimeout>");
  ASSERT_TRUE(pServer->Start()) << pServer->GetOutput();
  ASSERT_TRUE(pServer->WaitForOutput("RUNNING")) << pServer->GetOutput();
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  pServer.reset();  // quits and expects exit status 0
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(Storage, DatabaseBehaviour, testing::Values(SQLITE_BACKEND, POSTGRES_BACKEND),
                         [](const testing::TestParamInfo<tBackend>& info) {
                           return std::string(info.param.m_pszName);
                         });
