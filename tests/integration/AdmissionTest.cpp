#include "IntegrationSupport.h"

#include "RavlinProtocol/Query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace Integration;
using RavlinProtocol::ReadChat;

namespace {
// The same scenarios with and without the network thread.
class ServerModes : public testing::TestWithParam<bool> {
protected:
  std::string Settings(const std::string& extra = "") const {
    return std::string("<multithreaded>") + (GetParam() ? "true" : "false") + "</multithreaded>" + extra;
  }
};
}  // namespace

TEST_P(ServerModes, AdmissionAndReadySequences) {
  CRunningServer server(Settings("<servername>Integration</servername><gamemode>Freeroam</gamemode>"
                                 "<cvar name=\"gravity\" value=\"0.008\"/><syncinterval>40</syncinterval>"));
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput(GetParam() ? "Multithreading: enabled" : "Multithreading: disabled", 1s));

  tPlayer first = Join(server.GetPort(), "First");
  ASSERT_TRUE(first) << server.Drain();
  const GameSession& session = *first.m_pSession;
  // Verification request, console variables, acceptance, game mode, server name, client list.
  EXPECT_EQ(session.GetAdmissionSequence(), (std::vector<std::uint32_t>{149, 30, 2, 17, 29, 19}));
  const auto accepted = session.GetAccepted();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->clientIndex, 0);
  EXPECT_EQ(accepted->syncInterval, 40);
  EXPECT_EQ(accepted->syncMethod, 1);
  const auto request = session.GetVerificationRequest();
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->empty());
  const auto variables = RavlinProtocol::ReadConsoleVariables(session.Find(30)->body);
  ASSERT_TRUE(variables);
  EXPECT_EQ(*variables, (std::vector<std::pair<std::string, std::string>>{{"gravity", "0.008"}}));
  EXPECT_EQ(RavlinProtocol::ReadText(session.Find(17)->body), "Freeroam");
  EXPECT_EQ(RavlinProtocol::ReadText(session.Find(29)->body), "Integration");
  const auto list = RavlinProtocol::ReadClientList(session.Find(19)->body);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->maxPlayers, 32);
  ASSERT_EQ(list->clients.size(), 1u);
  EXPECT_EQ(list->clients[0].name, "First");
  EXPECT_EQ(list->clients[0].game, 1);

  // Ready: the resource list, the world (minute duration, clock, forced weather, timer and
  // the bridge of this game), then join complete.
  const std::vector<std::uint32_t>& ready = session.GetReadySequence();
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready.front(), 8u);
  EXPECT_EQ(ready.back(), 14u);
  const std::vector<std::uint32_t> world{130, 103, 104, 109, 110};
  std::vector<std::uint32_t> seenWorld;
  for (std::uint32_t id : ready) {
    if (std::find(world.begin(), world.end(), id) != world.end())
      seenWorld.push_back(id);
  }
  EXPECT_EQ(seenWorld, world);
  const Message* pResources = session.Find(8);
  ASSERT_NE(pResources, nullptr);
  EXPECT_EQ(pResources->body, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pResources->channel, 9);
  const auto weather = RavlinProtocol::ReadWeather(session.Find(104)->body);
  ASSERT_TRUE(weather);
  EXPECT_TRUE(weather->forced);
  EXPECT_EQ(RavlinProtocol::ReadMinuteDuration(session.Find(130)->body), 1000);

  // A second client is announced to the first and sees both in its list.
  tPlayer second = Join(server.GetPort(), "Second");
  ASSERT_TRUE(second);
  const auto secondList = RavlinProtocol::ReadClientList(second.m_pSession->Find(19)->body);
  ASSERT_TRUE(secondList);
  ASSERT_EQ(secondList->clients.size(), 2u);
  EXPECT_EQ(secondList->clients[1].index, 1);
  const auto added = WaitFor(*first.m_pClient, RavlinProtocol::kMsgClientAdded, {second.m_pClient.get()});
  ASSERT_TRUE(added);
  const auto addedEntry = RavlinProtocol::ReadClientAdded(added->body);
  ASSERT_TRUE(addedEntry);
  EXPECT_EQ(addedEntry->index, 1);
  EXPECT_EQ(addedEntry->name, "Second");

  // Leaving: the others are told which slot went.
  second.m_pClient->Disconnect(RavlinProtocol::kReasonQuit);
  const auto removed = WaitFor(*first.m_pClient, RavlinProtocol::kMsgClientRemoved);
  ASSERT_TRUE(removed);
  EXPECT_EQ(RavlinProtocol::ReadClientRemoved(removed->body), 1);

  // The slot is free again and the lowest one is taken.
  tPlayer third = Join(server.GetPort(), "Third");
  ASSERT_TRUE(third);
  EXPECT_EQ(third.m_pSession->GetAccepted()->clientIndex, 1);

  EXPECT_EQ(server.Quit(), 0) << server.Drain();
  EXPECT_NE(server.Drain().find("Server shutting down..."), std::string::npos);
}

TEST_P(ServerModes, ChatBetweenClientsAndFromTheConsole) {
  CRunningServer server(Settings());
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  tPlayer alice = Join(server.GetPort(), "Alice");
  tPlayer bob = Join(server.GetPort(), "Bob");
  ASSERT_TRUE(alice && bob);
  Client& a = *alice.m_pClient;
  Client& b = *bob.m_pClient;

  ASSERT_TRUE(a.Send(RavlinProtocol::kMsgChat, RavlinProtocol::BuildChat("hello bob")));
  EXPECT_TRUE(WaitForChat(b, "Alice: hello bob", 1, {&a}));
  EXPECT_TRUE(WaitForChat(a, "Alice: hello bob", 1, {&b}));
  EXPECT_TRUE(server.WaitForOutput("Alice: hello bob"));

  // An empty text (first byte NUL) is dropped; the next line still arrives.
  const std::uint8_t nul[] = {1, 0, 0, 0, 0};
  ASSERT_TRUE(a.Send(RavlinProtocol::kMsgChat, nul));
  ASSERT_TRUE(b.Send(RavlinProtocol::kMsgChat, RavlinProtocol::BuildChat("hi alice")));
  const auto next = WaitFor(a, RavlinProtocol::kMsgChat, {&b});
  ASSERT_TRUE(next);
  EXPECT_EQ(ReadChat(next->body)->text, "Bob: hi alice");

  // "say" on the console speaks as the console client.
  server.Command("say hello everyone");
  EXPECT_TRUE(WaitForChat(a, "Console: hello everyone", 1, {&b}));
  EXPECT_TRUE(WaitForChat(b, "Console: hello everyone", 1, {&a}));

  EXPECT_EQ(server.Quit(), 0);
}

TEST_P(ServerModes, QueriesAreAnsweredFromTheCurrentState) {
  CRunningServer server(Settings("<servername>Query me</servername><gamemode>Race</gamemode><maxplayers>12</maxplayers>"
                                 "<rule name=\"weather\" value=\"sunny\"/>"));
  ASSERT_TRUE(server.IsListening()) << server.Drain();

  auto query = [&]() -> std::optional<RavlinProtocol::QueryReply> {
    const auto datagram =
        RavlinProtocol::ExchangeDatagram("127.0.0.1", server.GetPort(), RavlinProtocol::BuildQuery({}), 2s);
    RavlinProtocol::QueryReply reply;
    if (!datagram || !RavlinProtocol::ParseQueryReply(*datagram, reply))
      return std::nullopt;
    return reply;
  };
  // The snapshot is first written by the first frame after start-up.
  auto reply = query();
  for (int attempt = 0; attempt < 50 && (!reply || reply->serverName.empty()); ++attempt) {
    std::this_thread::sleep_for(10ms);
    reply = query();
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->game, 1);
  EXPECT_EQ(reply->serverName, "Query me");
  EXPECT_EQ(reply->gameMode, "Race");
  EXPECT_EQ(reply->players, 0);
  EXPECT_EQ(reply->maxPlayers, 12);
  const std::vector<std::pair<std::string, std::string>> rules{{"Version", "1.5.12"}, {"weather", "sunny"}};
  EXPECT_EQ(reply->rules, rules);

  tPlayer player = Join(server.GetPort(), "Querier");
  ASSERT_TRUE(player);
  // The snapshot is refreshed every frame: the player shows up without anything else happening.
  bool bListed = false;
  for (int attempt = 0; attempt < 50 && !bListed; ++attempt) {
    player.m_pClient->Service(10);
    reply = query();
    bListed = reply && reply->players == 1 && reply->playerList.size() == 1 && reply->playerList[0].second == "Querier";
  }
  EXPECT_TRUE(bListed);
  if (reply && !reply->playerList.empty()) {
    EXPECT_EQ(reply->playerList[0].first, 0);
  }

  EXPECT_EQ(server.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Integration, ServerModes, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return info.param ? std::string("Multithreaded") : std::string("SingleThreaded");
});
