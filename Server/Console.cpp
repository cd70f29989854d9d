#include "Server/Console.h"

#include "Server/BaseServer.h"

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"
#include "Scripting/CommandHandlers.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <unistd.h>

namespace {
constexpr int INPUT_POLL_MS = 50;
constexpr unsigned INPUT_SLEEP_MS = 50;

// The input thread's body: read a line, queue it, sleep; ends once the server quits.
int InputThreadMain(Corvel3D::Thread*, void* pUser) {
  CBaseServer* pServer = static_cast<CBaseServer*>(pUser);
  CConsoleReader reader(STDIN_FILENO);
  while (!pServer->GetQuitSignal().Test()) {
    if (std::optional<std::string> line = reader.ReadLine(INPUT_POLL_MS))
      pServer->QueueInputLine(*line);
    else if (!reader.IsAtEnd())
      continue;  // nothing typed yet: the poll already waited
    Corvel3D::OS::Sleep(INPUT_SLEEP_MS);
  }
  return 0;
}
}  // namespace

void FinaliseInputEvent(void* pItem) { delete[] static_cast<char*>(pItem); }

bool ExecuteConsoleInputLine(CCommandHandlers& handlers, CNetMachine* pConsoleClient, std::string_view line) {
  if (line.empty() || line.size() > CCommandHandlers::MAX_PARAMETERS)
    return false;
  handlers.ConsoleCommandOnly(line, pConsoleClient, true);
  return true;
}

std::optional<std::string> CConsoleLineSplitter::Next(bool bEndOfInput) {
  const std::size_t feed = m_Pending.find('\n');
  std::size_t length = 0;
  if (feed != std::string::npos && feed < MAX_PIECE)
    length = feed + 1;
  else if (m_Pending.size() >= MAX_PIECE)
    length = MAX_PIECE;
  else if (bEndOfInput && !m_Pending.empty())
    length = m_Pending.size();
  else
    return std::nullopt;

  std::string line = m_Pending.substr(0, length);
  m_Pending.erase(0, length);
  return line;
}

std::optional<std::string> CConsoleReader::ReadLine(int timeoutMs) {
  if (std::optional<std::string> line = m_Splitter.Next(m_bEnd))
    return line;
  if (m_bEnd)
    return std::nullopt;

  pollfd descriptor{m_iFd, POLLIN, 0};
  const int ready = poll(&descriptor, 1, timeoutMs);
  if (ready < 0 && errno != EINTR)
    m_bEnd = true;
  if (ready <= 0)
    return std::nullopt;

  char buffer[1024];
  const ssize_t count = read(m_iFd, buffer, sizeof(buffer));
  if (count > 0)
    m_Splitter.Append(std::string_view(buffer, static_cast<std::size_t>(count)));
  else if (count == 0 || (errno != EINTR && errno != EAGAIN))
    m_bEnd = true;
  return m_Splitter.Next(m_bEnd);
}

std::optional<std::string> CCommandFileLineBuilder::Put(char32_t character) {
  if (character == U'\r')
    return std::nullopt;
  if (character == U'\n') {
    std::string line = std::move(m_Line);
    m_Line.clear();
    return line;
  }
  if (m_Line.size() < MAX_LINE)
    m_Line.push_back(character > 0xFF ? '?' : static_cast<char>(character));
  return std::nullopt;
}

bool CBaseServer::StartInputThread() {
  if (m_pInputThread != nullptr)
    return false;
  auto pThread = std::make_unique<Corvel3D::CThreadCB>("InputThread", InputThreadMain, this);
  if (!pThread->Start())
    return false;
  m_pInputThread = std::move(pThread);
  return true;
}

void CBaseServer::StopInputThread() {
  if (m_pInputThread == nullptr)
    return;
  // The thread never blocks for longer than one poll slice, so it sees the signal promptly.
  m_QuitSignal.Signal();
  m_pInputThread->Join();
  m_pInputThread.reset();
}

void CBaseServer::QueueInputLine(std::string_view line) {
  char* pCopy = new (std::nothrow) char[line.size() + 1];
  if (pCopy == nullptr)
    return;  // out of memory: the line is dropped
  std::memcpy(pCopy, line.data(), line.size());
  pCopy[line.size()] = '\0';
  m_InputQueue.Queue(pCopy);
}

void CBaseServer::ProcessConsoleInput() {
  m_InputQueue.Pump([this](void* pItem) {
    ExecuteConsoleInputLine(m_CommandHandlers, m_pConsoleClient, static_cast<const char*>(pItem));
  });
}

void CBaseServer::ExecuteCommandFile() {
  Corvel3D::Context* pContext = Corvel3D::GetContext();
  Corvel3D::CFileSystem* pFileSystem = pContext != nullptr ? pContext->GetFileSystem() : nullptr;
  if (pFileSystem == nullptr)
    return;
  Corvel3D::Strong<Corvel3D::Stream> pStream = pFileSystem->Open("/commandline.txt", false);
  if (pStream == nullptr)
    return;

  Corvel3D::CTextReader reader(pStream.Get());
  CCommandFileLineBuilder builder;
  char32_t character = 0;
  // A last line without a line feed is not executed.
  while (reader.ReadCharacter(character) && character != U'\0') {
    if (std::optional<std::string> line = builder.Put(character))
      m_CommandHandlers.ConsoleCommand(*line, true);
  }
}
