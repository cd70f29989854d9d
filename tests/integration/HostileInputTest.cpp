#include "IntegrationSupport.h"

#include "Network/NetTypes.h"
#include "RavlinProtocol/Hostile.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
class HostileInput : public testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    m_pServer = std::make_unique<CRunningServer>(std::string("<multithreaded>") + (GetParam() ? "true" : "false") +
                                                 "</multithreaded>");
    ASSERT_TRUE(m_pServer->IsListening()) << m_pServer->Drain();
    m_Observer = Join(m_pServer->GetPort(), "Observer");
    ASSERT_TRUE(m_Observer);
  }

  // The observer still chats with a fresh client: the server serves on.
  void ExpectServing(const std::string& text) {
    ASSERT_TRUE(m_pServer->GetProcess().IsRunning()) << m_pServer->Drain();
    tPlayer probe = Join(m_pServer->GetPort(), "Probe" + std::to_string(++m_iProbes));
    ASSERT_TRUE(probe) << m_pServer->Drain();
    Client& observer = *m_Observer.m_pClient;
    observer.Inbox().clear();
    ASSERT_TRUE(probe.m_pClient->Send(kMsgChat, BuildChat(text)));
    EXPECT_TRUE(
        WaitForChat(observer, "Probe" + std::to_string(m_iProbes) + ": " + text, 1, {probe.m_pClient.get()}, 5s));
  }

  std::unique_ptr<CRunningServer> m_pServer;
  tPlayer m_Observer;
  int m_iProbes = 0;
};
}  // namespace

// Every message id with truncated, oversized and random bodies from a joined client; the
// client is replaced whenever the server (rightly) lets it go.
TEST_P(HostileInput, JoinedClientBodiesForEveryMessage) {
  int iJoins = 0;
  tPlayer attacker;
  Client& observer = *m_Observer.m_pClient;
  for (const Corvel3D::tNetMessage& message : Corvel3D::g_NetMessages) {
    const std::uint32_t id = message.m_uiId;
    for (const std::vector<std::uint8_t>& body : HostileBodies(id)) {
      if (!attacker || attacker.m_pClient->IsDisconnected()) {
        attacker = Join(m_pServer->GetPort(), "Attacker" + std::to_string(++iJoins));
        ASSERT_TRUE(attacker) << "message " << id << "\n" << m_pServer->Drain();
      }
      attacker.m_pClient->Send(id, body, static_cast<std::uint8_t>(id % 8));
      attacker.m_pClient->Service(0);
    }
    // Let the server take it all before the next id; keep the queues short.
    PumpUntil(
        {attacker.m_pClient.get(), &observer}, [] { return false; }, 20ms);
    attacker.m_pClient->Inbox().clear();
    observer.Inbox().clear();
    m_pServer->Drain();
  }
  for (const std::vector<std::uint8_t>& frame : HostileFrames()) {
    if (!frame.empty())
      attacker.m_pClient->SendRaw(frame);
  }
  PumpUntil(
      {attacker.m_pClient.get(), &observer}, [] { return false; }, 50ms);
  ExpectServing("after joined bodies");
  EXPECT_FALSE(observer.IsDisconnected());
}

// Bodies of every message from peers that were never admitted, and connection requests
// that are not requests at all.
TEST_P(HostileInput, UnadmittedPeers) {
  std::unique_ptr<Client> pStranger = Connect(m_pServer->GetPort());
  ASSERT_NE(pStranger, nullptr);
  for (const Corvel3D::tNetMessage& message : Corvel3D::g_NetMessages) {
    const std::uint32_t id = message.m_uiId;
    if (id == kMsgConnectRequest)
      continue;
    for (const std::vector<std::uint8_t>& body : HostileBodies(id, 4))
      pStranger->Send(id, body);
    pStranger->Service(1);
  }
  PumpUntil(
      {pStranger.get()}, [] { return false; }, 50ms);
  // Nothing was admitted: the stranger got no message and is still only connected.
  EXPECT_TRUE(pStranger->Inbox().empty());

  int iRefused = 0;
  for (const std::vector<std::uint8_t>& body : HostileBodies(7, 8)) {
    std::unique_ptr<Client> pClient = Connect(m_pServer->GetPort());
    ASSERT_NE(pClient, nullptr) << m_pServer->Drain();
    pClient->Send(kMsgConnectRequest, body);
    if (pClient->WaitForDisconnect(2s))
      ++iRefused;
    m_pServer->Drain();
  }
  // Each garbage request is refused (none has protocol version 29).
  EXPECT_EQ(iRefused, static_cast<int>(HostileBodies(7, 8).size()));
  ExpectServing("after strangers");
}

INSTANTIATE_TEST_SUITE_P(Integration, HostileInput, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("Multithreaded") : std::string("SingleThreaded");
});
