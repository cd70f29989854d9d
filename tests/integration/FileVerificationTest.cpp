#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
const std::string g_FirstContent = "first reference file\n";
const std::string g_SecondContent(3000, 'z');  // more than one read block

Digest DigestOf(const std::string& content) {
  return DigestWords(Md5({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
}

class FileVerification : public testing::Test {
protected:
  void SetUp() override {
    // The reference copies live beside the executable (the file system's first mount).
    m_pServer =
        std::make_unique<CRunningServer>("<anticheat><file path=\"data/first.dat\" src=\"reference/first.dat\"/>"
                                         "<entry path=\"data/second.dat\" src=\"reference/second.dat\"/></anticheat>",
                                         std::vector<std::string>{}, [](CServerDirectory& directory) {
                                           directory.WriteFile("reference/first.dat", g_FirstContent);
                                           directory.WriteFile("reference/second.dat", g_SecondContent);
                                         });
    ASSERT_TRUE(m_pServer->IsListening()) << m_pServer->Drain();
  }

  // Admits a client and returns it with the verification still pending.
  std::pair<std::unique_ptr<Client>, std::unique_ptr<GameSession>> Admit(const std::string& name) {
    std::unique_ptr<Client> pClient = Connect(m_pServer->GetPort());
    if (pClient == nullptr)
      return {};
    auto pSession = std::make_unique<GameSession>(*pClient);
    if (!pSession->Admit(Request(name)))
      return {};
    return {std::move(pClient), std::move(pSession)};
  }

  std::unique_ptr<CRunningServer> m_pServer;
};
}  // namespace

TEST_F(FileVerification, MatchingDigestsLetTheClientPlay) {
  auto [pClient, pSession] = Admit("Honest");
  ASSERT_NE(pClient, nullptr);
  EXPECT_EQ(pSession->GetVerificationRequest(), (std::vector<std::string>{"data/first.dat", "data/second.dat"}));

  // Before the answer everything else is dropped: ready gets no reply.
  ASSERT_TRUE(pClient->Send(kMsgClientReady));
  EXPECT_FALSE(WaitFor(*pClient, kMsgJoinComplete, {}, 300ms));

  const Digest digests[] = {DigestOf(g_FirstContent), DigestOf(g_SecondContent)};
  ASSERT_TRUE(pSession->AnswerVerification(digests));
  ASSERT_TRUE(pSession->Ready());
  ASSERT_TRUE(pClient->Send(kMsgChat, BuildChat("verified")));
  EXPECT_TRUE(WaitForChat(*pClient, "Honest: verified", 1));
  // A second answer after passing is dropped; the client stays.
  ASSERT_TRUE(pSession->AnswerVerification({}));
  ASSERT_TRUE(pClient->Send(kMsgChat, BuildChat("still here")));
  EXPECT_TRUE(WaitForChat(*pClient, "Honest: still here", 1));
  EXPECT_NE(m_pServer->Drain().find("Adding anticheat file reference/second.dat. Game path: data/second.dat"),
            std::string::npos);
}

TEST_F(FileVerification, WrongAnswersAreRefused) {
  const Digest good[] = {DigestOf(g_FirstContent), DigestOf(g_SecondContent)};
  Digest wrongSecond[] = {good[0], good[1]};
  wrongSecond[1][3] ^= 1;
  const Digest tooMany[] = {good[0], good[1], good[1]};

  struct tCase {
    const char* m_pszName;
    std::span<const Digest> m_Digests;
    const char* m_pszMessage;
  };
  const tCase cases[] = {
      {"Changed", wrongSecond, "revoked connection [CRC CHECK FAILED - data/second.dat]"},
      {"Extra", tooMany, "revoked connection [CRC CHECK FAILED]"},
      {"Empty", {}, "revoked connection [CRC CHECK FAILED]"},
  };
  for (const tCase& check : cases) {
    auto [pClient, pSession] = Admit(check.m_pszName);
    ASSERT_NE(pClient, nullptr) << check.m_pszName;
    ASSERT_TRUE(pSession->AnswerVerification(check.m_Digests));
    ASSERT_TRUE(pClient->WaitForDisconnect(3s)) << check.m_pszName;
    EXPECT_EQ(pClient->GetDisconnectReason(), kReasonFileCheckFailed) << check.m_pszName;
    EXPECT_TRUE(m_pServer->WaitForOutput(check.m_pszMessage)) << check.m_pszName;
  }
}
