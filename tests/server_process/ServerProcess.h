#pragma once

// Runs the real server executable in a temporary server directory and talks to it through
// its standard input and output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A free loopback port for both UDP and TCP (at the moment of asking).
std::uint16_t FindFreePort();

// A temporary server directory holding a copy of the executable (its directory is the
// server's file system root). Removed again on destruction.
class CServerDirectory {
public:
  CServerDirectory();
  ~CServerDirectory();
  CServerDirectory(const CServerDirectory&) = delete;
  CServerDirectory& operator=(const CServerDirectory&) = delete;

  const std::filesystem::path& GetPath() const { return m_Path; }
  void WriteFile(const std::string& relativePath, const std::string& content) const;
  std::string ReadFile(const std::string& relativePath) const;
  bool Exists(const std::string& relativePath) const;

  // A server.xml with free ports and the given extra settings (XML elements).
  void WriteConfig(const std::string& extraSettings = "", const std::string& fileName = "server.xml") const;

private:
  std::filesystem::path m_Path;
};

// One running server process.
class CServerProcess {
public:
  CServerProcess(const CServerDirectory& directory, const std::vector<std::string>& arguments);
  ~CServerProcess();
  CServerProcess(const CServerProcess&) = delete;
  CServerProcess& operator=(const CServerProcess&) = delete;

  void Write(const std::string& text);
  void CloseInput();
  void Signal(int signal);

  // Reads output until it contains the text; false on timeout or when the process ended first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to end (killing it after the timeout); returns its exit status,
  // or -1 when it was killed or died of a signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool IsRunning();

  const std::string& GetOutput() const { return m_Output; }

private:
  bool ReadSome(int timeoutMs);

  int m_iPid = -1;
  int m_iInput = -1;
  int m_iOutput = -1;
  bool m_bOutputEnded = false;
  bool m_bExited = false;
  int m_iStatus = -1;
  std::string m_Output;
};

// Starts the server, writes the input, closes it, and waits for the exit.
struct tServerRun {
  int m_iStatus;
  std::string m_Output;
};
tServerRun RunServer(const CServerDirectory& directory, const std::string& input,
                     const std::vector<std::string>& arguments = {});
