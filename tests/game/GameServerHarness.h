#pragma once
// The game server in-process on the real transport, driven frame by frame, with protocol
// clients over loopback.

#include "GameTestSupport.h"

#include "Server/BaseServer.h"
#include "Server/GameClient.h"
#include "Server/GameEvents.h"
#include "Server/GameServer.h"

#include "Engine/CorvelCVars.h"
#include "Network/CENetSystem.h"
#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Messages.h"
#include "RavlinProtocol/Wire.h"
#include "Scripting/CommandHandlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace game_test {
using namespace std::chrono_literals;
using RavlinProtocol::BodyReader;
using RavlinProtocol::BodyWriter;
using RavlinProtocol::Client;
using RavlinProtocol::Message;

struct tFiredEvent {
  std::string m_Name;
  std::vector<Corvel3D::Strong<Corvel3D::CArgument>> m_Args;
};

// Records every event; prevents the ones named in m_Prevent.
class RecordingEvents : public IGameEvents {
public:
  bool FireEvent(const char* name, const Corvel3D::CArgumentArray& args, Corvel3D::CBaseObject*) override {
    tFiredEvent event{name, {}};
    for (std::size_t i = 0; i < args.GetCount(); ++i)
      event.m_Args.emplace_back(args.Get(i));
    m_Fired.push_back(std::move(event));
    if (m_OnEvent)
      m_OnEvent(m_Fired.back());
    return m_Prevent.count(name) != 0;
  }
  // Every event is recorded, so every event counts as handled.
  bool HasHandlers(const char*) const override { return true; }

  std::size_t Count(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& event : m_Fired)
      count += event.m_Name == name ? 1 : 0;
    return count;
  }
  const tFiredEvent* Last(const std::string& name) const {
    for (auto it = m_Fired.rbegin(); it != m_Fired.rend(); ++it) {
      if (it->m_Name == name)
        return &*it;
    }
    return nullptr;
  }

  std::set<std::string> m_Prevent;
  std::vector<tFiredEvent> m_Fired;
  std::function<void(const tFiredEvent&)> m_OnEvent;
};

inline std::vector<std::uint8_t> FileAnswer(std::uint32_t count,
                                            const std::vector<std::array<std::uint32_t, 4>>& digests = {}) {
  BodyWriter body;
  body.U32(count);
  for (const auto& digest : digests)
    for (std::uint32_t word : digest)
      body.U32(word);
  return body.Take();
}

class GameServerHarness {
public:
  GameServerHarness() { Context(); }
  ~GameServerHarness() { m_pServer.reset(); }

  // Creates the server with the settings as they are and listens on a free port.
  bool Start(bool multithreaded = false) {
    m_pServer = std::make_unique<CGameServer>(m_Settings, &m_CVars, &m_Commands);
    m_pServer->SetEvents(&m_Events);
    m_pServer->ApplySettings(m_GameSettings);
    m_pServer->CreateConsoleClient();
    m_pServer->RegisterCommands();
    if (!m_pServer->InitAsServer(0, "127.0.0.1", multithreaded))
      return false;
    m_usPort = m_pServer->GetNetSystem()->GetPort();
    return m_usPort != 0;
  }

  // One main-loop frame of the game server's network work, with the element manager's
  // frame bracket around the streaming, sync and syncer passes as the main loop has it.
  void Frame() {
    m_pServer->ProcessNetwork();
    m_pServer->GetManager().BeginFrame();
    m_pServer->StreamElements();
    m_pServer->SendElementSync();
    m_pServer->AssignSyncers();
    m_pServer->GetManager().EndFrame();
  }

  bool PumpUntil(const std::vector<Client*>& clients, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      Frame();
      for (Client* pClient : clients)
        pClient->Service(1);
    }
    return true;
  }

  // Runs frames for a while so that traffic settles.
  void Settle(const std::vector<Client*>& clients, std::chrono::milliseconds duration = 100ms) {
    PumpUntil(
        clients, [] { return false; }, duration);
  }

  std::optional<Message> WaitFor(Client& client, std::uint32_t id, const std::vector<Client*>& others = {},
                                 std::chrono::milliseconds timeout = 3000ms) {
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

  bool WaitForDisconnect(Client& client, std::chrono::milliseconds timeout = 3000ms) {
    return PumpUntil(
        {&client}, [&] { return client.IsDisconnected(); }, timeout);
  }

  std::unique_ptr<Client> Connect() {
    auto pClient = std::make_unique<Client>();
    if (!pClient->StartConnect("127.0.0.1", m_usPort))
      return nullptr;
    if (!PumpUntil({pClient.get()}, [&] { return pClient->IsConnected() || pClient->IsDisconnected(); }) ||
        !pClient->IsConnected())
      return nullptr;
    return pClient;
  }

  RavlinProtocol::ConnectRequest Request(const std::string& name) const {
    RavlinProtocol::ConnectRequest request;
    request.name = name;
    request.game = static_cast<std::uint8_t>(m_Settings.m_iGame);
    return request;
  }

  // Connected and admitted (the acceptance arrived), verification not yet answered.
  std::unique_ptr<Client> Admit(const std::string& name) {
    auto pClient = Connect();
    if (pClient == nullptr)
      return nullptr;
    pClient->Send(1, RavlinProtocol::BuildConnectRequest(Request(name)));
    if (!WaitFor(*pClient, 2))
      return nullptr;
    return pClient;
  }

  // Admitted, verified and joined.
  std::unique_ptr<Client> Join(const std::string& name) {
    auto pClient = Admit(name);
    if (pClient == nullptr)
      return nullptr;
    pClient->Send(149, FileAnswer(static_cast<std::uint32_t>(m_pServer->GetFileVerification().GetEntries().size())));
    pClient->Send(3);
    if (!WaitFor(*pClient, 14))
      return nullptr;
    return pClient;
  }

  CGameClient* ServerClient(const std::string& name) {
    for (std::int32_t i = 0; i < 256; ++i) {
      CGameClient* pClient = m_pServer->GetClient(i);
      if (pClient != nullptr && pClient->GetName() == name)
        return pClient;
    }
    return nullptr;
  }

  tServerSettings m_Settings;
  tGameSettings m_GameSettings;
  Corvel3D::CVarSystem m_CVars;
  CCommandHandlers m_Commands;
  RecordingEvents m_Events;
  std::unique_ptr<CGameServer> m_pServer;
  std::uint16_t m_usPort = 0;
};

// Ids of the messages in a client's inbox, in arrival order.
inline std::vector<std::uint32_t> InboxIds(Client& client) {
  std::vector<std::uint32_t> ids;
  for (const Message& message : client.Inbox())
    ids.push_back(message.id);
  return ids;
}

inline bool HasMessage(Client& client, std::uint32_t id) {
  for (const Message& message : client.Inbox()) {
    if (message.id == id)
      return true;
  }
  return false;
}
}  // namespace game_test
