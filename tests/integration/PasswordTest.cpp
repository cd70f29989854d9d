// A server with a join password under a stream of guesses: the game keeps running for the
// players who are in, guessers are refused, and an address that keeps guessing is refused
// without any hashing.

#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
ConnectRequest WithPassword(const std::string& name, const std::string& password) {
  ConnectRequest request = Request(name);
  request.password = password;
  return request;
}

// Single-threaded and with the network on its own thread: verdicts are always taken in
// on the main thread.
class JoinPassword : public testing::TestWithParam<bool> {
protected:
  std::string Settings(const std::string& extra) const {
    return std::string("<multithreaded>") + (GetParam() ? "true" : "false") + "</multithreaded>" + extra;
  }
};
}  // namespace

// Each guess costs the worker one bcrypt (tens of milliseconds). With the hashing on the main
// loop, a chat line sent after eight guesses waited for all eight; now it is answered while
// they are still being verified.
TEST_P(JoinPassword, GuessesDoNotHoldUpTheGame) {
  CRunningServer server(Settings("<password>secret</password><passwordattempts>0</passwordattempts>"));
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  std::unique_ptr<Client> pPlayer = Connect(server.GetPort());
  ASSERT_NE(pPlayer, nullptr);
  GameSession session(*pPlayer);
  ASSERT_TRUE(session.Join(WithPassword("Player", "secret"))) << server.Drain();

  constexpr int GUESSERS = 8;
  std::vector<std::unique_ptr<Client>> guessers;
  std::vector<Client*> all{pPlayer.get()};
  for (int i = 0; i < GUESSERS; ++i) {
    guessers.push_back(Connect(server.GetPort()));
    ASSERT_NE(guessers.back(), nullptr);
    all.push_back(guessers.back().get());
  }
  for (auto& pGuesser : guessers)
    ASSERT_TRUE(pGuesser->Send(kMsgConnectRequest, BuildConnectRequest(WithPassword("Guesser", "guess"))));
  ASSERT_TRUE(pPlayer->Send(kMsgChat, BuildChat("still here")));

  std::size_t refusedBeforeChat = 0;
  bool chatted = false;
  ASSERT_TRUE(PumpUntil(
      all,
      [&] {
        if (!chatted) {
          for (const Message& message : pPlayer->Inbox())
            chatted = chatted || message.id == kMsgChat;
          if (chatted)
            refusedBeforeChat = static_cast<std::size_t>(
                std::count_if(guessers.begin(), guessers.end(), [](const auto& p) { return p->IsDisconnected(); }));
        }
        return chatted &&
               std::all_of(guessers.begin(), guessers.end(), [](const auto& p) { return p->IsDisconnected(); });
      },
      10s))
      << server.Drain();
  EXPECT_LT(refusedBeforeChat, static_cast<std::size_t>(GUESSERS / 2));
  for (const auto& pGuesser : guessers)
    EXPECT_EQ(pGuesser->GetDisconnectReason(), kReasonWrongPassword);
  EXPECT_FALSE(pPlayer->IsDisconnected());
}

TEST_P(JoinPassword, AnAddressThatKeepsGuessingIsRefused) {
  CRunningServer server(Settings("<password>secret</password><passwordattempts>2</passwordattempts>"));
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  EXPECT_EQ(TryAdmit(server.GetPort(), WithPassword("Guesser", "one")), static_cast<int>(kReasonWrongPassword));
  EXPECT_EQ(TryAdmit(server.GetPort(), WithPassword("Guesser", "two")), static_cast<int>(kReasonWrongPassword));
  // The right password no longer helps within the minute.
  EXPECT_EQ(TryAdmit(server.GetPort(), WithPassword("Guesser", "secret")), static_cast<int>(kReasonWrongPassword));
  EXPECT_NE(server.Drain().find("CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Integration, JoinPassword, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("Multithreaded") : std::string("SingleThreaded");
});
