// Point reads through the script API (a Lua script keeping a number of queries in flight,
// the main loop's Process delivering the replies) against the same reads issued directly
// through libsqlite3 and libpq, and the frame time while 1000 queries are in flight.
//
// The ratio that matters is items_per_second of Script* over Direct* of the same database.
// PostgreSQL runs against a private cluster started here; without the server programs those
// benchmarks are skipped.

#include "LuaScripting/CLuaScripting.h"
#include "PostgresCluster.h"
#include "Scripting/Testing/CScriptTestHarness.h"
#include "Storage/CDatabaseMgr.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Corvel3D;

namespace {

constexpr int ROWS = 10000;
constexpr int QUERIES_PER_ITERATION = 2000;
constexpr const char* POINT_READ = "SELECT v FROM kv WHERE k = $1";

// A temporary directory for the SQLite files, removed at exit.
struct tBenchDirectory {
  tBenchDirectory() {
    char pattern[] = "/tmp/ravlin-dbbench-XXXXXX";
    if (const char* pszMade = mkdtemp(pattern))
      m_Path = pszMade;
  }
  ~tBenchDirectory() {
    std::error_code ignored;
    if (!m_Path.empty())
      std::filesystem::remove_all(m_Path, ignored);
  }
  std::filesystem::path m_Path;
};

std::filesystem::path BenchDirectory() {
  static const tBenchDirectory s_Directory;
  return s_Directory.m_Path;
}

// The table every benchmark reads: k 0..ROWS-1, v a short text.
const char* FILL_SQL = "CREATE TABLE IF NOT EXISTS kv (k integer PRIMARY KEY, v text);"
                       "DELETE FROM kv;"
                       "INSERT INTO kv SELECT i, 'value ' || i FROM generate_series(0, 9999) AS i";

void FillSQLite(const std::string& path) {
  sqlite3* pDatabase = nullptr;
  sqlite3_open(path.c_str(), &pDatabase);
  sqlite3_exec(pDatabase,
               "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS kv (k integer PRIMARY KEY, v text); DELETE FROM kv;"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) INSERT INTO kv SELECT "
               "i, 'value ' || i FROM n",
               nullptr, nullptr, nullptr);
  sqlite3_close(pDatabase);
}

CPostgresCluster* Cluster() {
  static std::unique_ptr<CPostgresCluster> s_pCluster = [] {
    if (!CPostgresCluster::IsAvailable())
      return std::unique_ptr<CPostgresCluster>();
    auto pCluster = std::make_unique<CPostgresCluster>();
    if (!pCluster->Start())
      return std::unique_ptr<CPostgresCluster>();
    PGconn* pConnection = PQconnectdb(pCluster->GetURI().c_str());
    PQclear(PQexec(pConnection, FILL_SQL));
    PQfinish(pConnection);
    return pCluster;
  }();
  return s_pCluster.get();
}

// A Lua environment with the db namespace, and a loop function that keeps `inflight` point
// reads queued until `total` have been answered.
struct tScriptBench {
  tScriptBench()
      : m_Manager(BenchDirectory().string(), &m_Limits),
        h([](CScripting* s) -> CScriptingVM* { return CLuaScripting::Start(s); }) {
    m_Manager.RegisterFunctions(&h.m_Scripting.m_Global);
    h.m_pVM->DefineClasses();
    // A fresh environment sees the namespace added after the first one was made.
    h.m_pEnvironment->Destroy();
    h.m_pEnvironment = h.m_pVM->CreateEnvironment("bench");
    m_Limits.m_uiQueueLimit = 100000;
  }

  Strong<CFunction> Loop(const std::string& uri) {
    const std::string code = R"(
local c = db.open(")" + uri + R"(")
local issued, total = 0, 0
local function next()
	if issued >= total then return end
	issued = issued + 1
	c:query(")" + POINT_READ +
                             R"(", (issued * 7919) % )" + std::to_string(ROWS) + R"(, function(rows, e)
		if e then error(e) end
		next()
	end)
end
test.store(function(count, inflight)
	issued, total = 0, count
	for i = 1, inflight do next() end
end))";
    if (!h.Run(code.c_str()))
      return nullptr;
    return h.m_pStored;
  }

  // Runs one round and returns the longest Process call. pause: the main loop's sleep
  // between frames (none: replies are taken as soon as they come).
  std::chrono::nanoseconds Round(CFunction* pLoop, int count, int inflight,
                                 std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    CArgumentArray args;
    args.AddNumber(static_cast<int32_t>(count));
    args.AddNumber(static_cast<int32_t>(inflight));
    if (!pLoop->Call(args, nullptr))
      return std::chrono::nanoseconds(-1);
    std::chrono::nanoseconds longest{0};
    while (m_Manager.GetPendingCount() != 0) {
      const auto start = std::chrono::steady_clock::now();
      m_Manager.Process();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
      if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
    }
    return longest;
  }

  tDatabaseLimits m_Limits;
  CDatabaseMgr m_Manager;
  CScriptTestHarness h;
};

tScriptBench& ScriptBench() {
  static auto* s_pBench = new tScriptBench();
  return *s_pBench;
}

void RunScript(benchmark::State& state, const std::string& uri, int inflight) {
  Strong<CFunction> pLoop = ScriptBench().Loop(uri);
  if (!pLoop) {
    state.SkipWithError(ScriptBench().h.GetLog().c_str());
    return;
  }
  for (auto _ : state) {
    if (ScriptBench().Round(pLoop, QUERIES_PER_ITERATION, inflight).count() < 0) {
      state.SkipWithError(ScriptBench().h.GetLog().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * QUERIES_PER_ITERATION);
}

void BM_ScriptSQLitePointRead(benchmark::State& state) {
  FillSQLite((BenchDirectory() / "bench.db").string());
  RunScript(state, "sqlite:bench", static_cast<int>(state.range(0)));
}

void BM_DirectSQLitePointRead(benchmark::State& state) {
  const std::string path = (BenchDirectory() / "direct.db").string();
  FillSQLite(path);
  sqlite3* pDatabase = nullptr;
  sqlite3_open(path.c_str(), &pDatabase);
  sqlite3_stmt* pStatement = nullptr;
  sqlite3_prepare_v2(pDatabase, POINT_READ, -1, &pStatement, nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 1; i <= QUERIES_PER_ITERATION; ++i) {
      sqlite3_bind_int64(pStatement, 1, (i * 7919) % ROWS);
      while (sqlite3_step(pStatement) == SQLITE_ROW)
        bytes += static_cast<size_t>(sqlite3_column_bytes(pStatement, 0));
      sqlite3_reset(pStatement);
    }
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(pStatement);
  sqlite3_close(pDatabase);
  state.SetItemsProcessed(state.iterations() * QUERIES_PER_ITERATION);
}

void BM_ScriptPostgreSQLPointRead(benchmark::State& state) {
  if (!Cluster()) {
    state.SkipWithError("no PostgreSQL cluster (server programs missing?)");
    return;
  }
  RunScript(state, Cluster()->GetURI(), static_cast<int>(state.range(0)));
}

// `inflight` connections, each on its own thread issuing its share of the reads in turn.
void BM_DirectPostgreSQLPointRead(benchmark::State& state) {
  if (!Cluster()) {
    state.SkipWithError("no PostgreSQL cluster (server programs missing?)");
    return;
  }
  const int inflight = static_cast<int>(state.range(0));
  std::vector<PGconn*> connections;
  for (int i = 0; i < inflight; ++i)
    connections.push_back(PQconnectdb(Cluster()->GetURI().c_str()));
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < inflight; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 1 + t; i <= QUERIES_PER_ITERATION; i += inflight) {
          const std::string key = std::to_string((i * 7919) % ROWS);
          const char* values[] = {key.c_str()};
          PGresult* pResult =
              PQexecParams(connections[static_cast<size_t>(t)], POINT_READ, 1, nullptr, values, nullptr, nullptr, 0);
          benchmark::DoNotOptimize(PQntuples(pResult));
          PQclear(pResult);
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  for (PGconn* pConnection : connections)
    PQfinish(pConnection);
  state.SetItemsProcessed(state.iterations() * QUERIES_PER_ITERATION);
}

// 1000 queries queued at once, frames 5 ms apart as in the main loop: how long does one
// frame's Process take at most?
void BM_FrameTimeWith1000InFlight(benchmark::State& state) {
  FillSQLite((BenchDirectory() / "bench.db").string());
  Strong<CFunction> pLoop = ScriptBench().Loop("sqlite:bench");
  if (!pLoop) {
    state.SkipWithError(ScriptBench().h.GetLog().c_str());
    return;
  }
  double longestMs = 0;
  for (auto _ : state) {
    const auto longest = ScriptBench().Round(pLoop, 1000, 1000, std::chrono::microseconds(5000));
    if (longest.count() < 0) {
      state.SkipWithError(ScriptBench().h.GetLog().c_str());
      break;
    }
    longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(longest).count());
  }
  state.counters["longest_frame_ms"] = longestMs;
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(BM_DirectSQLitePointRead)->Arg(1)->UseRealTime();
BENCHMARK(BM_ScriptSQLitePointRead)->Arg(1)->Arg(8)->Arg(64)->UseRealTime();
BENCHMARK(BM_DirectPostgreSQLPointRead)->Arg(8)->UseRealTime();
BENCHMARK(BM_ScriptPostgreSQLPointRead)->Arg(8)->UseRealTime();
BENCHMARK(BM_FrameTimeWith1000InFlight)->UseRealTime();
