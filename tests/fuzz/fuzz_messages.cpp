// Every message a game client can send, through the server's real filter and dispatchers,
// from a joined client and from a peer that is connected but not admitted. The server runs
// in-process on the real transport; the two clients are real ENet peers over loopback.
//
// Input: byte 0 selects the sender (bit 0) and whether the rest is a raw transport payload
// (bit 7: magic and identifier included) or, otherwise, a 16-bit message identifier followed
// by the body.

#include "FuzzSupport.h"

#include "Server/BaseServer.h"
#include "Server/GameClient.h"
#include "Server/GameServer.h"

#include "Engine/CorvelCVars.h"
#include "Network/CENetSystem.h"
#include "Network/NetTypes.h"
#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Messages.h"
#include "RavlinProtocol/Wire.h"
#include "Scripting/CommandHandlers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using RavlinProtocol::Client;

// Remembers the peer of the newest connection, so that inputs can be sent as that peer.
class CObservedServer : public CGameServer {
public:
  using CGameServer::CGameServer;
  bool OnPlayerConnect(void* peer) override {
    m_NewestPeer = peer;
    return CGameServer::OnPlayerConnect(peer);
  }
  void* m_NewestPeer = nullptr;
};

class CFuzzServer {
public:
  CFuzzServer() {
    fuzz::Initialise();
    m_pServer = std::make_unique<CObservedServer>(m_Settings, &m_CVars, &m_Commands);
    m_pServer->ApplySettings(m_GameSettings);
    m_pServer->CreateConsoleClient();
    m_pServer->RegisterCommands();
    if (!m_pServer->InitAsServer(0, "127.0.0.1", false))
      std::abort();
    m_usPort = m_pServer->GetNetSystem()->GetPort();
  }

  void Frame() {
    m_pServer->GetNetSystem()->Update();
    m_pServer->StreamElements();
    m_pServer->SendElementSync();
    m_pServer->AssignSyncers();
    for (Client* pClient : {m_pJoined.get(), m_pConnected.get()}) {
      if (pClient != nullptr) {
        pClient->Service(0);
        pClient->Inbox().clear();
      }
    }
  }

  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      m_pServer->GetNetSystem()->Update();
      for (Client* pClient : {m_pJoined.get(), m_pConnected.get()}) {
        if (pClient != nullptr)
          pClient->Service(1);
      }
    }
    return true;
  }

  // The server-side peer of a client that is still there, reconnecting it when an earlier
  // input made the server drop it.
  void* Peer(bool joined) {
    std::unique_ptr<Client>& pClient = joined ? m_pJoined : m_pConnected;
    void*& peer = joined ? m_JoinedPeer : m_ConnectedPeer;
    if (pClient != nullptr && !pClient->IsDisconnected() && (!joined || m_pServer->GetClientFromPeer(peer) != nullptr))
      return peer;
    pClient.reset();
    peer = nullptr;
    Frame();
    pClient = std::make_unique<Client>();
    if (!pClient->StartConnect("127.0.0.1", m_usPort))
      return nullptr;
    m_pServer->m_NewestPeer = nullptr;
    const bool connected = PumpUntil(
        [&] { return (pClient->IsConnected() && m_pServer->m_NewestPeer != nullptr) || pClient->IsDisconnected(); });
    void* newPeer = m_pServer->m_NewestPeer;
    if (!connected || !pClient->IsConnected())
      return nullptr;
    if (joined && !Join(*pClient))
      return nullptr;
    peer = newPeer;
    return peer;
  }

  CGameServer& Server() { return *m_pServer; }

private:
  bool Join(Client& client) {
    RavlinProtocol::ConnectRequest request;
    request.name = "fuzz" + std::to_string(++m_iJoins);
    request.game = static_cast<std::uint8_t>(m_Settings.m_iGame);
    client.Send(1, RavlinProtocol::BuildConnectRequest(request));
    if (!WaitFor(client, 2))
      return false;
    RavlinProtocol::BodyWriter answer;
    answer.U32(static_cast<std::uint32_t>(m_pServer->GetFileVerification().GetEntries().size()));
    client.Send(149, answer.Take());
    client.Send(3);
    return WaitFor(client, 14);
  }

  bool WaitFor(Client& client, std::uint32_t id) {
    return PumpUntil([&] {
             for (const auto& message : client.Inbox()) {
               if (message.id == id)
                 return true;
             }
             return client.IsDisconnected();
           }) &&
           !client.IsDisconnected();
  }

  tServerSettings m_Settings;
  tGameSettings m_GameSettings;
  Corvel3D::CVarSystem m_CVars;
  CCommandHandlers m_Commands;
  std::unique_ptr<CObservedServer> m_pServer;
  std::uint16_t m_usPort = 0;
  std::unique_ptr<Client> m_pJoined;
  std::unique_ptr<Client> m_pConnected;
  void* m_JoinedPeer = nullptr;
  void* m_ConnectedPeer = nullptr;
  int m_iJoins = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CFuzzServer server;
  if (size < 1)
    return 0;
  const bool joined = (data[0] & 1) == 0;
  const bool raw = (data[0] & 0x80) != 0;
  void* peer = server.Peer(joined);
  if (peer == nullptr) {
    // The set-up itself failed: that is a fault of the server, not of the input.
    std::fprintf(stderr, "fuzz_messages: the %s client could not connect\n", joined ? "joined" : "connected");
    std::abort();
  }

  std::vector<std::uint8_t> payload;
  if (raw)
    payload.assign(data + 1, data + size);
  else {
    if (size < 3)
      return 0;
    const std::uint32_t header[2] = {Corvel3D::NET_MESSAGE_MAGIC, static_cast<std::uint32_t>(data[1] | (data[2] << 8))};
    payload.resize(sizeof(header));
    std::memcpy(payload.data(), header, sizeof(header));
    payload.insert(payload.end(), data + 3, data + size);
  }
  server.Server().GetNetSystem()->DeliverMessage(peer, payload.data(), payload.size());
  server.Frame();
  return 0;
}
