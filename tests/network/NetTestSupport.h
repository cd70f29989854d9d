#pragma once
// A recording server sink on the real transport, and pumping helpers for loopback tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "Engine/CorvelStream.h"
#include "Network/CNetCompatibilityShim.h"
#include "Network/CTundraGameProtocolHandler.h"
#include "RavlinProtocol/Client.h"

namespace NetTest {

using namespace Corvel3D;
using namespace std::chrono_literals;

struct tReceived {
  void* peer;
  uint32_t id;
  std::vector<uint8_t> body;
};

class CRecordingServer : public CNetCompatibilityShim {
public:
  CRecordingServer() : m_Query(this) {}
  ~CRecordingServer() override { ShutdownNetwork(); }

  bool OnPlayerConnect(void* peer) override {
    m_Connected.push_back(peer);
    return m_bAccept;
  }
  void OnPlayerDisconnect(void* peer, uint32_t reason) override { m_Disconnected.push_back({peer, reason}); }
  void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody) override {
    std::vector<uint8_t> body(pBody->GetRemaining());
    if (!body.empty())
      pBody->Read(body.data(), body.size());
    m_Received.push_back({peer.m_pPeer, id, std::move(body)});
    if (m_OnPacket)
      m_OnPacket(peer, id);
  }
  bool ReceiveDatagram(CNetSocket* pSocket) override {
    ++m_DatagramsOffered;
    return m_bAnswerQueries && m_Query.ReceiveDatagram(pSocket);
  }

  uint16_t Listen(bool multithreaded) {
    return InitAsServer(0, "127.0.0.1", multithreaded) ? GetNetSystem()->GetPort() : 0;
  }

  bool m_bAccept = true;
  bool m_bAnswerQueries = true;
  std::vector<void*> m_Connected;
  std::vector<std::pair<void*, uint32_t>> m_Disconnected;
  std::vector<tReceived> m_Received;
  std::function<void(const tPeerInfo&, uint32_t)> m_OnPacket;
  std::atomic<int> m_DatagramsOffered{0};
  CTundraGameProtocolHandler m_Query;
};

// Alternates server frames and client service until pred holds or the timeout.
inline bool PumpUntil(CRecordingServer& server, std::vector<RavlinProtocol::Client*> clients,
                      const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    server.UpdateNetwork();
    for (auto* client : clients)
      client->Service(1);
  }
  return true;
}

// Runs the server frames for a while (lets traffic settle).
inline void PumpFor(CRecordingServer& server, std::vector<RavlinProtocol::Client*> clients,
                    std::chrono::milliseconds duration) {
  PumpUntil(
      server, clients, [] { return false; }, duration);
}

inline bool ConnectClient(CRecordingServer& server, RavlinProtocol::Client& client, uint16_t port) {
  size_t before = server.m_Connected.size();
  if (!client.StartConnect("127.0.0.1", port))
    return false;
  return PumpUntil(server, {&client}, [&] { return client.IsConnected() && server.m_Connected.size() > before; });
}

}  // namespace NetTest
