#pragma once
// The real server in a temporary directory running resources written by the test, and the
// database each test's resources open.

#include "PostgresCluster.h"
#include "ServerProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace storage_test {
using namespace std::chrono_literals;

struct tResourceScript {
  std::string m_Resource;
  std::string m_File;  // its extension names the language: .lua, .js or .nut
  std::string m_Script;
  bool m_bAutoStart = true;  // false: started by a console "start" later
};

// The database a test's resources open: a SQLite file, or a private PostgreSQL cluster.
struct tBackend {
  const char* m_pszName;
  bool m_bPostgres;
  // A statement that runs until the query timeout ends it.
  const char* m_pszEndless;
  // What the error of such a statement says.
  const char* m_pszTimeoutError;
};
inline void PrintTo(const tBackend& backend, std::ostream* pOut) { *pOut << backend.m_pszName; }
inline constexpr tBackend SQLITE_BACKEND{
    "SQLite", false, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) AS c FROM n",
    "timed out after"};
inline constexpr tBackend POSTGRES_BACKEND{"PostgreSQL", true, "SELECT pg_sleep(60)", "statement timeout"};

// Every "@KEY@" in the text replaced by the value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

class CStorageServer {
public:
  CStorageServer(const std::vector<tResourceScript>& scripts, const std::string& settings = "");
  ~CStorageServer();

  CServerDirectory& GetDirectory() { return m_Directory; }
  // Starts the executable and waits until the resources are up.
  bool Start();
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s);
  // A console line.
  void Command(const std::string& line);
  const std::string& GetOutput() const { return m_pProcess->GetOutput(); }
  // The text after "<tag> " on the first output line that holds it.
  std::optional<std::string> Field(const std::string& tag) const;

private:
  CServerDirectory m_Directory;
  std::unique_ptr<CServerProcess> m_pProcess;
};

// initdb in a temporary directory and a postgres on a free loopback port, run as an
// unprivileged user when the tests run as root (postgres refuses root).
using ::CPostgresCluster;

// Makes the backend's database ready; its URI, or empty when it cannot be had.
class CTestDatabase {
public:
  ~CTestDatabase();
  bool Start(const tBackend& backend);
  const std::string& GetURI() const { return m_URI; }
  CPostgresCluster* GetCluster() const { return m_pCluster.get(); }

private:
  std::unique_ptr<CPostgresCluster> m_pCluster;
  std::string m_URI;
};

}  // namespace storage_test

// Starts the backend's database for the test, or skips the test when PostgreSQL is missing.
#define STORAGE_START_DATABASE(database, backend)                                                                      \
  if ((backend).m_bPostgres && !storage_test::CPostgresCluster::IsAvailable())                                         \
    GTEST_SKIP() << "The PostgreSQL server programs are not installed (scripts/install-deps installs them)";           \
  ASSERT_TRUE((database).Start(backend)) << ((database).GetCluster() ? (database).GetCluster()->GetLog() : "")
