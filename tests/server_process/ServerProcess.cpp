#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {
std::filesystem::path ServerBinary() { return std::filesystem::path(RAVLIN_BINARY_DIR) / "bin" / "ravlin-server"; }

bool CanBind(int type, std::uint16_t port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

std::uint16_t EphemeralPort(int type) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0)
    return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}
}  // namespace

std::uint16_t FindFreePort() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::uint16_t port = EphemeralPort(SOCK_DGRAM);
    if (port != 0 && CanBind(SOCK_STREAM, port))
      return port;
  }
  throw std::runtime_error("no free port");
}

CServerDirectory::CServerDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  m_Path = pattern;
  // A hard link where the file system allows it: a sanitizer build's executable is large,
  // and many tests hold a server directory at once.
  std::error_code error;
  std::filesystem::create_hard_link(ServerBinary(), m_Path / "ravlin-server", error);
  if (error)
    std::filesystem::copy_file(ServerBinary(), m_Path / "ravlin-server");
}

CServerDirectory::~CServerDirectory() {
  std::error_code error;
  std::filesystem::remove_all(m_Path, error);
}

void CServerDirectory::WriteFile(const std::string& relativePath, const std::string& content) const {
  const std::filesystem::path path = m_Path / relativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string CServerDirectory::ReadFile(const std::string& relativePath) const {
  std::ifstream file(m_Path / relativePath, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool CServerDirectory::Exists(const std::string& relativePath) const {
  return std::filesystem::exists(m_Path / relativePath);
}

void CServerDirectory::WriteConfig(const std::string& extraSettings, const std::string& fileName) const {
  const std::uint16_t port = FindFreePort();
  std::uint16_t httpPort = FindFreePort();
  std::uint16_t rconPort = FindFreePort();
  // Settings given by the test replace the generated ones (the first element of a name counts).
  std::string config = "<server>\n" + extraSettings + "\n";
  config += "<port>" + std::to_string(port) + "</port>\n";
  config += "<httpport>" + std::to_string(httpPort) + "</httpport>\n";
  config += "<rconport>" + std::to_string(rconPort) + "</rconport>\n";
  config += "</server>\n";
  WriteFile(fileName, config);
}

CServerProcess::CServerProcess(const CServerDirectory& directory, const std::vector<std::string>& arguments) {
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  const std::string binary = (directory.GetPath() / "ravlin-server").string();
  std::vector<std::string> argumentCopy{binary};
  argumentCopy.insert(argumentCopy.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentCopy)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string workingDirectory = directory.GetPath().string();

  m_iPid = fork();
  if (m_iPid < 0)
    throw std::runtime_error("fork failed");
  if (m_iPid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    if (chdir(workingDirectory.c_str()) != 0)
      _exit(126);
    // The tests read the severity colours; a test that wants the plain form sets it to 0.
    setenv("CLICOLOR_FORCE", "1", 0);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  m_iInput = input[1];
  m_iOutput = output[0];
  signal(SIGPIPE, SIG_IGN);
}

CServerProcess::~CServerProcess() {
  if (!m_bExited && m_iPid > 0) {
    kill(m_iPid, SIGKILL);
    waitpid(m_iPid, nullptr, 0);
  }
  CloseInput();
  if (m_iOutput >= 0)
    close(m_iOutput);
}

void CServerProcess::Write(const std::string& text) {
  std::size_t written = 0;
  while (m_iInput >= 0 && written < text.size()) {
    const ssize_t count = write(m_iInput, text.data() + written, text.size() - written);
    if (count <= 0)
      break;
    written += static_cast<std::size_t>(count);
  }
}

void CServerProcess::CloseInput() {
  if (m_iInput >= 0) {
    close(m_iInput);
    m_iInput = -1;
  }
}

void CServerProcess::Signal(int signal) {
  if (!m_bExited)
    kill(m_iPid, signal);
}

bool CServerProcess::ReadSome(int timeoutMs) {
  if (m_bOutputEnded)
    return false;
  pollfd descriptor{m_iOutput, POLLIN, 0};
  if (poll(&descriptor, 1, timeoutMs) <= 0)
    return false;
  char buffer[4096];
  const ssize_t count = read(m_iOutput, buffer, sizeof(buffer));
  if (count <= 0) {
    m_bOutputEnded = true;
    return false;
  }
  m_Output.append(buffer, static_cast<std::size_t>(count));
  return true;
}

bool CServerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (m_Output.find(text) == std::string::npos) {
    if (m_bOutputEnded || std::chrono::steady_clock::now() >= deadline)
      return false;
    ReadSome(20);
  }
  return true;
}

bool CServerProcess::IsRunning() {
  if (m_bExited)
    return false;
  int status = 0;
  if (waitpid(m_iPid, &status, WNOHANG) == m_iPid) {
    m_bExited = true;
    m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

int CServerProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (IsRunning()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(m_iPid, SIGKILL);
      waitpid(m_iPid, nullptr, 0);
      m_bExited = true;
      m_iStatus = -1;
      break;
    }
    if (!ReadSome(10) && m_bOutputEnded)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (ReadSome(0))
    ;
  return m_iStatus;
}

tServerRun RunServer(const CServerDirectory& directory, const std::string& input,
                     const std::vector<std::string>& arguments) {
  CServerProcess process(directory, arguments);
  process.Write(input);
  process.CloseInput();
  const int status = process.Wait();
  return {status, process.GetOutput()};
}
