#pragma once
// A running server executable with a generated configuration, and clients that play the
// game protocol against it over loopback.

#include "ServerProcess.h"

#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Game.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Integration {
using namespace std::chrono_literals;
using RavlinProtocol::Client;
using RavlinProtocol::ConnectRequest;
using RavlinProtocol::GameSession;
using RavlinProtocol::Message;

class CRunningServer {
public:
  // Starts the server with these extra settings (XML elements) and waits until it listens.
  // prepare() may put files into the server directory before the server starts.
  explicit CRunningServer(const std::string& settings = "", const std::vector<std::string>& arguments = {},
                          const std::function<void(CServerDirectory&)>& prepare = {});
  ~CRunningServer();

  bool IsListening() const { return m_bListening; }
  std::uint16_t GetPort() const { return m_usPort; }
  CServerDirectory& GetDirectory() { return *m_pDirectory; }
  CServerProcess& GetProcess() { return *m_pProcess; }

  // Reads what the server printed so far (its pipe never fills up).
  const std::string& Drain();
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 5s);
  // A console line.
  void Command(const std::string& line);
  // "quit" on the console; the exit status (-1 when it had to be killed).
  int Quit();

private:
  std::unique_ptr<CServerDirectory> m_pDirectory;
  std::unique_ptr<CServerProcess> m_pProcess;
  std::uint16_t m_usPort = 0;
  bool m_bListening = false;
};

ConnectRequest Request(const std::string& name);

// A connected transport client (not yet admitted), or null.
std::unique_ptr<Client> Connect(std::uint16_t port);

// A client that went through admission, verification and ready.
struct tPlayer {
  std::unique_ptr<Client> m_pClient;
  std::unique_ptr<GameSession> m_pSession;
  explicit operator bool() const { return m_pClient != nullptr; }
};
tPlayer Join(std::uint16_t port, const std::string& name);

// Services every client until done() or the timeout.
bool PumpUntil(const std::vector<Client*>& clients, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = 3s);
// Services the clients until this one receives a message with the id (others' messages stay queued).
std::optional<Message> WaitFor(Client& client, std::uint32_t id, const std::vector<Client*>& others = {},
                               std::chrono::milliseconds timeout = 3s);
// Waits for a chat line with this text.
bool WaitForChat(Client& client, const std::string& text, std::uint32_t colour, const std::vector<Client*>& others = {},
                 std::chrono::milliseconds timeout = 3s);
// Connects and sends a connection request; the refusal reason, 0 when admitted, -1 on timeout.
int TryAdmit(std::uint16_t port, const ConnectRequest& request);
}  // namespace Integration
