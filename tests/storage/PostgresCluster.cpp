#include "PostgresCluster.h"

#include "ServerProcess.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace {
const std::filesystem::path POSTGRES_BIN = "/usr/lib/postgresql/15/bin";

// The unprivileged account the cluster runs under when the caller is root.
const char* ClusterUser() {
  if (geteuid() != 0)
    return nullptr;
  return getpwnam("postgres") != nullptr ? "postgres" : "nobody";
}
}  // namespace

bool CPostgresCluster::IsAvailable() {
  return std::filesystem::exists(POSTGRES_BIN / "initdb") && std::filesystem::exists(POSTGRES_BIN / "pg_ctl");
}

CPostgresCluster::CPostgresCluster() {
  char pattern[] = "/tmp/ravlin-pg-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return;
  m_Directory = pattern;
  if (const char* pszUser = ClusterUser()) {
    const passwd* pUser = getpwnam(pszUser);
    if (pUser == nullptr || chown(m_Directory.c_str(), pUser->pw_uid, pUser->pw_gid) != 0)
      return;
  }
  m_usPort = FindFreePort();
  m_bInitialised = Run("initdb", "-D " + (m_Directory / "data").string() + " -A trust -U test --no-sync");
}

CPostgresCluster::~CPostgresCluster() {
  Stop();
  std::error_code ignored;
  if (!m_Directory.empty())
    std::filesystem::remove_all(m_Directory, ignored);
}

bool CPostgresCluster::Run(const std::string& program, const std::string& arguments) {
  std::string command = (POSTGRES_BIN / program).string() + " " + arguments;
  if (const char* pszUser = ClusterUser())
    command = std::string("runuser -u ") + pszUser + " -- " + command;
  command += " >>" + (m_Directory / "tool.log").string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream log(m_Directory / "tool.log");
  std::stringstream text;
  text << log.rdbuf();
  m_Log = text.str();
  return status == 0;
}

bool CPostgresCluster::Start() {
  if (!m_bInitialised)
    return false;
  const std::string options =
      "-p " + std::to_string(m_usPort) + " -k " + m_Directory.string() + " -c listen_addresses=127.0.0.1 -c fsync=off";
  m_bRunning = Run("pg_ctl", "-D " + (m_Directory / "data").string() + " -o \"" + options + "\" -l " +
                                 (m_Directory / "server.log").string() + " -w start");
  return m_bRunning;
}

bool CPostgresCluster::Stop() {
  if (!m_bRunning)
    return true;
  m_bRunning = !Run("pg_ctl", "-D " + (m_Directory / "data").string() + " -m fast -w stop");
  return !m_bRunning;
}

std::string CPostgresCluster::GetURI() const {
  return "postgresql://test@127.0.0.1:" + std::to_string(m_usPort) + "/postgres";
}
