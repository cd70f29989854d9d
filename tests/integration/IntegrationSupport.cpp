#include "IntegrationSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace Integration {
CRunningServer::CRunningServer(const std::string& settings, const std::vector<std::string>& arguments,
                               const std::function<void(CServerDirectory&)>& prepare)
    : m_pDirectory(std::make_unique<CServerDirectory>()), m_usPort(FindFreePort()) {
  if (prepare)
    prepare(*m_pDirectory);
  // The game port is fixed here so the clients know it; the other ports are free ones.
  m_pDirectory->WriteConfig(settings + "<port>" + std::to_string(m_usPort) + "</port><httpserver>false</httpserver>");
  m_pProcess = std::make_unique<CServerProcess>(*m_pDirectory, arguments);
  m_bListening = m_pProcess->WaitForOutput("Server is now listening on port", 10s);
}

CRunningServer::~CRunningServer() {
  // Every run ends in an orderly shutdown, without sanitizer reports.
  if (m_pProcess->IsRunning()) {
    EXPECT_EQ(Quit(), 0);
  }
  Drain();
  const std::string& output = m_pProcess->GetOutput();
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error:"), std::string::npos) << output;
}

const std::string& CRunningServer::Drain() {
  std::size_t size;
  do {
    size = m_pProcess->GetOutput().size();
    m_pProcess->WaitForOutput(std::string(1, '\x01'), 1ms);
  } while (m_pProcess->GetOutput().size() != size);
  return m_pProcess->GetOutput();
}

bool CRunningServer::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return m_pProcess->WaitForOutput(text, timeout);
}

void CRunningServer::Command(const std::string& line) { m_pProcess->Write(line + "\n"); }

int CRunningServer::Quit() {
  Command("quit");
  return m_pProcess->Wait(10s);
}

ConnectRequest Request(const std::string& name) {
  ConnectRequest request;
  request.name = name;
  return request;
}

std::unique_ptr<Client> Connect(std::uint16_t port) {
  auto pClient = std::make_unique<Client>();
  if (!pClient->Connect("127.0.0.1", port, 3s))
    return nullptr;
  return pClient;
}

tPlayer Join(std::uint16_t port, const std::string& name) {
  tPlayer player;
  std::unique_ptr<Client> pClient = Connect(port);
  if (pClient == nullptr)
    return player;
  auto pSession = std::make_unique<GameSession>(*pClient);
  if (!pSession->Join(Request(name)))
    return player;
  player.m_pClient = std::move(pClient);
  player.m_pSession = std::move(pSession);
  return player;
}

bool PumpUntil(const std::vector<Client*>& clients, const std::function<bool()>& done,
               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    for (Client* pClient : clients)
      pClient->Service(1);
  }
  return true;
}

std::optional<Message> WaitFor(Client& client, std::uint32_t id, const std::vector<Client*>& others,
                               std::chrono::milliseconds timeout) {
  std::optional<Message> found;
  std::vector<Client*> all = others;
  all.push_back(&client);
  PumpUntil(
      all,
      [&] {
        auto& inbox = client.Inbox();
        for (auto it = inbox.begin(); it != inbox.end(); ++it) {
          if (it->id == id) {
            found = std::move(*it);
            inbox.erase(it);
            return true;
          }
        }
        return client.IsDisconnected();
      },
      timeout);
  return found;
}

bool WaitForChat(Client& client, const std::string& text, std::uint32_t colour, const std::vector<Client*>& others,
                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<Message> message = WaitFor(client, RavlinProtocol::kMsgChat, others, left);
    if (!message)
      return false;
    const auto line = RavlinProtocol::ReadChat(message->body);
    if (line && line->text == text && line->colour == colour)
      return true;
  }
  return false;
}

int TryAdmit(std::uint16_t port, const ConnectRequest& request) {
  std::unique_ptr<Client> pClient = Connect(port);
  if (pClient == nullptr)
    return -1;
  GameSession session(*pClient);
  if (session.Admit(request))
    return 0;
  // A refusal arrives as the disconnect; on a loaded machine it may come after the wait above.
  return pClient->WaitForDisconnect(std::chrono::seconds(5)) ? static_cast<int>(pClient->GetDisconnectReason()) : -1;
}
}  // namespace Integration
