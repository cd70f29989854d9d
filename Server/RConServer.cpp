/*
 * Serves a remote console over WebSocket peers, where a login must succeed before commands run.
 * ProcessPacket passes packets to Dispatch, which starts a password check or runs a command. While
 * a check is pending, the peer's further packets queue in its m_Pending entry; ApplyCheckResults
 * later answers the login and replays them in order. Start creates the checker that logins and
 * results depend on. Command output returns to the peer through a logger installed just for that
 * command.
 */
#include "Server/RConServer.h"

#include "Server/BaseServer.h"
#include "Server/PasswordChecker.h"

#include "Engine/CorvelStream.h"
#include "Network/Packet.h"

#include <algorithm>

using Corvel3D::CWebPeer;

CRConServer::CRConServer(CBaseServer* pServer) : m_pServer(pServer) {}

// Stopping here rather than in the base destructor means this class's overrides and members such
// as m_Pending still exist during shutdown.
CRConServer::~CRConServer() { StopServer(); }

bool CRConServer::Start(std::uint16_t port, const Corvel3D::tStoredPassword& password,
                        const Corvel3D::tWebServerOptions& options, std::string& error) {
  m_Password = password;
  m_pChecker = std::make_unique<CPasswordChecker>(m_Password);
  return StartServer(port, options, error);
}

void CRConServer::Process() {
  UpdateNetwork();
  if (IsActive())
    ApplyCheckResults();
}

void CRConServer::Auth(CWebPeer* pPeer, bool bAuthenticated) {
  Corvel3D::Packet packet(RCON_PACKET_AUTH);
  Corvel3D::CBinaryWriter(&packet).WriteUInt8(bAuthenticated ? 1 : 0);
  SendPacket(pPeer, &packet);
}

void CRConServer::Log(CWebPeer* pPeer, Corvel3D::eLogType type, std::string_view text) {
  Corvel3D::Packet packet(RCON_PACKET_COMMAND);
  Corvel3D::CBinaryWriter writer(&packet);
  writer.WriteUInt8(static_cast<std::uint8_t>(type));
  writer.WriteString(text);
  SendPacket(pPeer, &packet);
}

// The map is keyed by ticket, so finding a peer's login takes a scan. A connected peer has at most
// one entry, because ProcessPacket queues a second login instead of starting it.
CRConServer::tPendingLogin* CRConServer::FindPending(std::uint64_t ullPeer) {
  const auto it = std::find_if(m_Pending.begin(), m_Pending.end(),
                               [ullPeer](const auto& entry) { return entry.second.m_ullPeer == ullPeer; });
  return it != m_Pending.end() ? &it->second : nullptr;
}

void CRConServer::ProcessPacket(CWebPeer* pPeer, std::uint32_t id, Corvel3D::Stream* pBody) {
  if (id != RCON_PACKET_COMMAND && id != RCON_PACKET_AUTH)
    return;
  if (tPendingLogin* pPending = FindPending(pPeer->GetId())) {
    // Held until the login's answer; a client that floods meanwhile loses the excess.
    if (pPending->m_Held.size() >= MAX_HELD)
      return;
    tHeldPacket& held = pPending->m_Held.emplace_back();
    held.m_uiId = id;
    held.m_Body.resize(pBody->GetRemaining());
    pBody->Read(held.m_Body.data(), held.m_Body.size());
    return;
  }
  Dispatch(pPeer, id, pBody);
}

void CRConServer::Dispatch(CWebPeer* pPeer, std::uint32_t id, Corvel3D::Stream* pBody) {
  if (id == RCON_PACKET_AUTH)
    Authenticate(pPeer, pBody);
  else if (id == RCON_PACKET_COMMAND)
    RunCommand(pPeer, pBody);
}

void CRConServer::Authenticate(CWebPeer* pPeer, Corvel3D::Stream* pBody) {
  std::string password;
  Corvel3D::CBinaryReader(pBody).ReadString(password);  // unreadable: no password given
  const auto now = CLoginGuard::Clock::now();
  if (!m_Password.IsSet() || !m_Guard.Begin(pPeer->GetAddress(), now)) {
    Auth(pPeer, false);
    return;
  }
  const std::uint64_t ullTicket = ++m_ullNextTicket;
  if (!m_pChecker->Submit(ullTicket, std::move(password))) {
    // Begin was already called for this attempt, so Finish must pair with it even though no check
    // will run.
    m_Guard.Finish(pPeer->GetAddress(), false, now);
    Auth(pPeer, false);
    return;
  }
  m_Pending.emplace(ullTicket, tPendingLogin{pPeer->GetId(), pPeer->GetAddress(), {}});
}

void CRConServer::ApplyCheckResults() {
  for (const CPasswordChecker::tResult& result : m_pChecker->TakeResults()) {
    const auto it = m_Pending.find(result.m_ullTicket);
    if (it == m_Pending.end())
      continue;
    // Taken out before anything is dispatched, so FindPending no longer sees this finished login
    // and a held one can add its own entry. With command A, a login and command B held, A runs,
    // the login becomes pending and stops the loop, and B moves to the new entry.
    tPendingLogin pending = std::move(it->second);
    m_Pending.erase(it);
    // Comes before the peer lookup, so the result counts for the address even when the peer has
    // left.
    if (m_Guard.Finish(pending.m_Address, result.m_bMatch, CLoginGuard::Clock::now()))
      Corvel3D::GetContext()->LogMessage(Corvel3D::LOGTYPE_WARN, "RCon: too many failed logins from %s",
                                         pending.m_Address.c_str());

    CWebPeer* pPeer = FindPeer(pending.m_ullPeer);
    if (pPeer == nullptr)
      continue;  // gone meanwhile
    if (result.m_bMatch)
      pPeer->SetUserData(AUTHENTICATED);
    Auth(pPeer, result.m_bMatch);
    // What the connection sent while it waited, in order; a held login waits again.
    while (!pending.m_Held.empty() && FindPeer(pending.m_ullPeer) == pPeer &&
           FindPending(pending.m_ullPeer) == nullptr) {
      tHeldPacket held = std::move(pending.m_Held.front());
      pending.m_Held.pop_front();
      Corvel3D::Strong<Corvel3D::Stream> pBody =
          Corvel3D::MakeStrong<Corvel3D::CMemoryStream>(held.m_Body.data(), held.m_Body.size());
      Dispatch(pPeer, held.m_uiId, pBody.Get());
    }
    if (tPendingLogin* pNext = FindPending(pending.m_ullPeer))
      for (tHeldPacket& held : pending.m_Held)
        if (pNext->m_Held.size() < MAX_HELD)
          pNext->m_Held.push_back(std::move(held));
  }
}

void CRConServer::RunCommand(CWebPeer* pPeer, Corvel3D::Stream* pBody) {
  if (pPeer->GetUserData() != AUTHENTICATED) {
    Log(pPeer, Corvel3D::LOGTYPE_ERROR, "Not authenticated");
    return;
  }
  std::string line;
  Corvel3D::CBinaryReader(pBody).ReadString(line);  // unreadable: no command

  CCommandHandlers& commands = m_pServer->GetCommandHandlers();
  CRConLogger logger(this, pPeer);
  Corvel3D::Logger* pPrevious = commands.GetOutputLogger();
  // The logger lives on this stack frame, so the previous one must be put back before returning,
  // or the handlers keep a dangling pointer.
  commands.SetOutputLogger(&logger);
  if (!commands.ConsoleCommand(line, true)) {
    // For "foo 1" the name is foo; with no space, find gives npos and the whole line is taken.
    const std::string_view name = std::string_view(line).substr(0, line.find(' '));
    std::string warning = "'";
    warning.append(name);
    warning += "' is not recognized as an internal or external command, operable program or batch file.";
    logger.Log(Corvel3D::LOGTYPE_WARN, warning.c_str());
  }
  commands.SetOutputLogger(pPrevious);
}

// The entry stays in the map because ApplyCheckResults skips tickets it cannot find, and would
// then never reach the guard.
void CRConServer::OnPlayerDisconnect(CWebPeer* pPeer) {
  // A check still running for it finishes unanswered (the guard still learns its result).
  for (auto& [ticket, pending] : m_Pending)
    if (pending.m_ullPeer == pPeer->GetId())
      pending.m_Held.clear();
}
