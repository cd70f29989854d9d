#include "Scripting/CommandHandlers.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelThreads.h"
#include "Multiplayer/CNetMachine.h"

namespace {
// Counts a running command so handlers removed meanwhile outlive it.
class CExecutionScope {
public:
  explicit CExecutionScope(int& iDepth) : m_iDepth(iDepth) { ++m_iDepth; }
  ~CExecutionScope() { --m_iDepth; }
  CExecutionScope(const CExecutionScope&) = delete;
  CExecutionScope& operator=(const CExecutionScope&) = delete;

private:
  int& m_iDepth;
};

std::string_view StripLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}
}  // namespace

CCommandHandlers::CCommandHandlers() = default;

CCommandHandlers::~CCommandHandlers() = default;

std::uint32_t CCommandHandlers::HashName(std::string_view name) { return Corvel3D::CRC32Hash::GetHash(name, true); }

bool CCommandHandlers::Add(std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>>& handlers,
                           CCommandHandlers* pOwner, std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                           std::string_view description) {
  if (pHandler == nullptr)
    return false;
  const std::uint32_t uiHash = HashName(name);
  if (handlers.contains(uiHash))
    return false;
  pHandler->m_pOwner = pOwner;
  pHandler->m_uiHash = uiHash;
  pHandler->m_Name.assign(name);
  pHandler->m_Description.assign(description);
  handlers.emplace(uiHash, std::move(pHandler));
  return true;
}

bool CCommandHandlers::AddCommandHandler(std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                                         std::string_view description) {
  return Add(m_Handlers, this, std::move(pHandler), name, description);
}

bool CCommandHandlers::AddConsoleCommandHandler(std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                                                std::string_view description) {
  return Add(m_ConsoleHandlers, this, std::move(pHandler), name, description);
}

CCommandHandler* CCommandHandlers::FindCommandHandler(std::string_view name) const {
  const auto it = m_Handlers.find(HashName(name));
  return it != m_Handlers.end() ? it->second.get() : nullptr;
}

bool CCommandHandlers::RemoveCommandHandler(std::string_view name) {
  const auto it = m_Handlers.find(HashName(name));
  if (it == m_Handlers.end())
    return false;
  std::unique_ptr<CCommandHandler> pHandler = std::move(it->second);
  m_Handlers.erase(it);
  Retire(std::move(pHandler));
  return true;
}

void CCommandHandlers::RemoveHandlers(const CResource* pResource) {
  for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
    if (it->second->m_pResource == pResource) {
      std::unique_ptr<CCommandHandler> pHandler = std::move(it->second);
      it = m_Handlers.erase(it);
      Retire(std::move(pHandler));
    } else
      ++it;
  }
}

void CCommandHandlers::SetUnhandledCommandHandler(std::unique_ptr<CCommandHandler> pHandler) {
  if (pHandler != nullptr)
    pHandler->m_pOwner = this;
  Retire(std::move(m_pUnhandled));
  m_pUnhandled = std::move(pHandler);
}

void CCommandHandlers::Retire(std::unique_ptr<CCommandHandler> pHandler) {
  if (pHandler == nullptr)
    return;
  if (m_iExecuting > 0)
    m_Retired.push_back(std::move(pHandler));
  // otherwise it is destroyed here
}

void CCommandHandlers::CollectRetired() {
  if (m_iExecuting == 0)
    m_Retired.clear();
}

bool CCommandHandlers::Trigger(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient,
                               bool bPrivileged) {
  CCommandHandler* pHandler = nullptr;
  if (pClient == nullptr || pClient->IsConsole()) {
    const auto it = m_ConsoleHandlers.find(HashName(name));
    pHandler = it != m_ConsoleHandlers.end() ? it->second.get() : nullptr;
  }
  if (pHandler == nullptr)
    pHandler = FindCommandHandler(name);
  if (pHandler == nullptr)
    return false;
  if (pHandler->m_bRestricted && !bPrivileged)
    return false;

  std::optional<std::string> copy;
  if (parameters.has_value())
    copy.emplace(StripLineEnd(parameters->substr(0, MAX_PARAMETERS)));

  {
    CExecutionScope scope(m_iExecuting);
    pHandler->Execute(name, copy ? std::optional<std::string_view>(*copy) : std::nullopt, pClient);
  }
  CollectRetired();
  return true;
}

void CCommandHandlers::RunUnhandled(std::string_view name, std::optional<std::string_view> parameters,
                                    CNetMachine* pClient, bool bPrivileged) {
  CCommandHandler* pHandler = m_pUnhandled.get();
  if (pHandler == nullptr || (pHandler->m_bRestricted && !bPrivileged))
    return;
  {
    CExecutionScope scope(m_iExecuting);
    pHandler->Execute(name, parameters, pClient);
  }
  CollectRetired();
}

bool CCommandHandlers::ConsoleCommandOnly(std::string_view line, CNetMachine* pClient, bool bPrivileged) {
  line = line.substr(0, MAX_LINE);

  // The name ends at the first space or line break; the parameters start after it.
  std::string_view name = line;
  std::string_view parameters;
  const std::size_t end = line.find_first_of(" \r\n");
  if (end != std::string_view::npos) {
    name = line.substr(0, end);
    parameters = line.substr(end + 1);
  }

  if (parameters.size() < MAX_LINE && Trigger(name, parameters, pClient, bPrivileged))
    return true;
  RunUnhandled(name, parameters, pClient, bPrivileged);
  return false;
}

bool CCommandHandlers::ConsoleCommand(std::string_view line, bool bPrivileged) {
  if (line.empty() || line.size() > MAX_PARAMETERS)
    return false;
  if (line.front() == '/' && line.size() > 1)
    return ConsoleCommandOnly(line.substr(1), nullptr, bPrivileged);

  // Anything else is chat from the console.
  if (Trigger("say", line, nullptr, bPrivileged))
    return true;
  RunUnhandled("say", line, nullptr, bPrivileged);
  return false;
}

void CExitCommandHandler::Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) {
  m_bQuit = true;
  m_QuitSignal.Signal();
}

void CUnhandledCommandHandler2::Execute(std::string_view name, std::optional<std::string_view>, CNetMachine* pClient) {
  if (pClient != nullptr && (!m_GetConsoleClient || pClient != m_GetConsoleClient()))
    return;
  // Console lines also come from the remote console: shown escaped.
  m_pOwner->GetOutputLogger()->LogFormatted(
      Corvel3D::LOGTYPE_ERROR,
      "'%s' is not recognized as an internal or external command, operable program or batch file.",
      Corvel3D::EscapeLogText(name).c_str());
}
