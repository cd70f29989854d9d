// Join passwords verified off the main loop: the verifier thread, the per-address attempt
// limit, and admission finishing on the main thread (cancelled when the peer left, one
// request per peer while its verdict is pending).

#include "GameServerHarness.h"

#include "Server/Clients.h"
#include "Server/PasswordCheck.h"

#include "Engine/CorvelHash.h"

using namespace game_test;

namespace {
std::vector<CPasswordVerifier::tVerdict> WaitForVerdicts(CPasswordVerifier& verifier, std::size_t count) {
  std::vector<CPasswordVerifier::tVerdict> verdicts;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (verdicts.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (const auto& verdict : verifier.TakeVerdicts())
      verdicts.push_back(verdict);
    std::this_thread::sleep_for(5ms);
  }
  return verdicts;
}
}  // namespace

TEST(PasswordVerifier, VerdictsComeBackInOrderAndTheQueueIsBounded) {
  Corvel3D::tStoredPassword stored;
  ASSERT_TRUE(Corvel3D::MakePasswordHash("secret", stored));
  CPasswordVerifier verifier;
  ASSERT_TRUE(verifier.Submit(1, "secret", stored));
  ASSERT_TRUE(verifier.Submit(2, "guess", stored));
  ASSERT_TRUE(verifier.Submit(3, "", stored));
  const auto verdicts = WaitForVerdicts(verifier, 3);
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_EQ(verdicts[0].m_ullTicket, 1u);
  EXPECT_TRUE(verdicts[0].m_bMatches);
  EXPECT_EQ(verdicts[1].m_ullTicket, 2u);
  EXPECT_FALSE(verdicts[1].m_bMatches);
  EXPECT_FALSE(verdicts[2].m_bMatches);
  EXPECT_EQ(verifier.GetPendingCount(), 0u);

  // Each verification takes tens of milliseconds: a burst fills the queue at once.
  std::size_t accepted = 0;
  for (std::uint64_t ticket = 10; ticket < 10 + 2 * CPasswordVerifier::MAX_PENDING; ++ticket)
    accepted += verifier.Submit(ticket, "guess", stored) ? 1 : 0;
  EXPECT_EQ(accepted, CPasswordVerifier::MAX_PENDING);
  // Destroying the verifier with work queued neither hangs nor crashes.
}

TEST(PasswordAttempts, FailuresPerAddressOverASlidingMinute) {
  CPasswordAttempts attempts;
  attempts.SetLimit(3);
  // Attempts under way count: three at once, not a fourth.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(attempts.Begin("10.0.0.1", 1000)) << i;
  EXPECT_FALSE(attempts.Begin("10.0.0.1", 1000));
  EXPECT_TRUE(attempts.Begin("10.0.0.2", 1000));  // another address
  for (int i = 0; i < 3; ++i)
    attempts.Finish("10.0.0.1", false, 2000 + i);
  EXPECT_FALSE(attempts.Begin("10.0.0.1", 30000));
  EXPECT_FALSE(attempts.Begin("10.0.0.1", 61999));
  // A minute after the first failure one attempt is free again.
  EXPECT_TRUE(attempts.Begin("10.0.0.1", 62000));
  EXPECT_FALSE(attempts.Begin("10.0.0.1", 62000));

  // Successes do not count.
  attempts.Finish("10.0.0.2", true, 2000);
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(attempts.Begin("10.0.0.2", 3000)) << round;
    attempts.Finish("10.0.0.2", true, 3000);
  }

  attempts.SetLimit(0);
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(attempts.Begin("10.0.0.1", 62000));
}

class PasswordAdmission : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Corvel3D::MakePasswordHash("secret", m_Harness.m_Settings.m_Password));
    ASSERT_TRUE(m_Harness.Start());
  }

  RavlinProtocol::ConnectRequest Request(const std::string& name, const std::string& password) {
    RavlinProtocol::ConnectRequest request = m_Harness.Request(name);
    request.password = password;
    return request;
  }

  GameServerHarness m_Harness;
};

// The frame that receives a request does not hash it: the verdict comes back later and
// admission finishes then, in the usual order of checks.
TEST_F(PasswordAdmission, VerifiedOffTheFrameThenAdmittedOrRefused) {
  auto pRight = m_Harness.Connect();
  auto pWrong = m_Harness.Connect();
  ASSERT_TRUE(pRight && pWrong);
  pRight->Send(1, RavlinProtocol::BuildConnectRequest(Request("Right", "secret")));
  // The wrong password also has a bad name: the password check comes first.
  pWrong->Send(1, RavlinProtocol::BuildConnectRequest(Request(std::string(40, 'x'), "guess")));

  // The frames that take the requests in leave both waiting for their verdicts.
  ASSERT_TRUE(m_Harness.PumpUntil({pRight.get(), pWrong.get()},
                                  [&] { return m_Harness.m_pServer->GetPendingAdmissionCount() == 2; }));
  EXPECT_EQ(m_Harness.m_pServer->GetPlayerCount(), 0);
  EXPECT_FALSE(HasMessage(*pRight, 2));
  ASSERT_TRUE(m_Harness.PumpUntil(
      {pRight.get(), pWrong.get()}, [&] { return HasMessage(*pRight, 2) && pWrong->IsDisconnected(); }, 5s));
  EXPECT_EQ(m_Harness.m_pServer->GetPendingAdmissionCount(), 0u);
  EXPECT_TRUE(HasMessage(*pRight, 2));
  ASSERT_TRUE(pWrong->IsDisconnected());
  EXPECT_EQ(pWrong->GetDisconnectReason(), static_cast<std::uint32_t>(DISCONNECT_WRONG_PASSWORD));
  EXPECT_EQ(m_Harness.m_Events.Count("OnPlayerJoin"), 1u);
  EXPECT_TRUE(Context().LogContains("revoked connection [WRONG PASSWORD]"));
}

// A peer gets one verification at a time; one that leaves before its verdict is never
// admitted.
TEST_F(PasswordAdmission, OneRequestPerPeerAndNoneAfterItLeft) {
  auto pTwice = m_Harness.Connect();
  ASSERT_NE(pTwice, nullptr);
  pTwice->Send(1, RavlinProtocol::BuildConnectRequest(Request("Twice", "secret")));
  pTwice->Send(1, RavlinProtocol::BuildConnectRequest(Request("Again", "secret")));
  ASSERT_TRUE(m_Harness.WaitFor(*pTwice, 2));
  m_Harness.Settle({pTwice.get()}, 300ms);
  EXPECT_EQ(m_Harness.m_Events.Count("OnPlayerJoin"), 1u);
  EXPECT_EQ(m_Harness.m_pServer->GetPlayerCount(), 1);

  auto pLeaver = m_Harness.Connect();
  ASSERT_NE(pLeaver, nullptr);
  pLeaver->Send(1, RavlinProtocol::BuildConnectRequest(Request("Leaver", "secret")));
  m_Harness.Frame();  // the request is taken in; its verdict is still out
  pLeaver->DisconnectNow();
  m_Harness.Settle({pTwice.get()}, 500ms);
  EXPECT_EQ(m_Harness.m_Events.Count("OnPlayerJoin"), 1u);
  EXPECT_EQ(m_Harness.m_pServer->GetPlayerCount(), 1);
  EXPECT_EQ(m_Harness.ServerClient("Leaver"), nullptr);
}

// An address that keeps guessing is refused without hashing, even with the right password,
// until its failures leave the minute.
TEST_F(PasswordAdmission, GuessingAddressesAreRefused) {
  m_Harness.m_Settings.m_uiPasswordAttempts = 2;
  auto attempt = [&](const std::string& password) {
    auto pClient = m_Harness.Connect();
    if (pClient == nullptr)
      return 0xFFFFFFFFu;
    pClient->Send(1, RavlinProtocol::BuildConnectRequest(Request("Guesser", password)));
    m_Harness.PumpUntil(
        {pClient.get()}, [&] { return pClient->IsDisconnected() || HasMessage(*pClient, 2); }, 5s);
    return pClient->IsDisconnected() ? pClient->GetDisconnectReason() : 0u;
  };
  EXPECT_EQ(attempt("one"), static_cast<std::uint32_t>(DISCONNECT_WRONG_PASSWORD));
  EXPECT_EQ(attempt("two"), static_cast<std::uint32_t>(DISCONNECT_WRONG_PASSWORD));
  EXPECT_EQ(attempt("secret"), static_cast<std::uint32_t>(DISCONNECT_WRONG_PASSWORD));
  EXPECT_EQ(m_Harness.m_Events.Count("OnPlayerJoin"), 0u);
}
