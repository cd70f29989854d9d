#pragma once
// A private PostgreSQL cluster: initdb in a temporary directory and a postgres on a free
// loopback port, run as an unprivileged user when the caller is root (postgres refuses root).
// Stopped and removed on destruction. Used by the storage tests and benchmarks.

#include <cstdint>
#include <filesystem>
#include <string>

class CPostgresCluster {
public:
  // False when the PostgreSQL server programs are not installed.
  static bool IsAvailable();

  CPostgresCluster();
  ~CPostgresCluster();

  bool Start();
  bool Stop();
  bool IsRunning() const { return m_bRunning; }
  std::uint16_t GetPort() const { return m_usPort; }
  // postgresql://test@127.0.0.1:PORT/postgres
  std::string GetURI() const;
  const std::string& GetLog() const { return m_Log; }

private:
  bool Run(const std::string& program, const std::string& arguments);

  std::filesystem::path m_Directory;
  std::uint16_t m_usPort = 0;
  bool m_bInitialised = false;
  bool m_bRunning = false;
  std::string m_Log;
};
