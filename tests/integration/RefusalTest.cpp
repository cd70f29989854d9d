#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
// A request that fails exactly the checks asked for.
struct tFaults {
  bool m_bProtocol = false;
  bool m_bVersion = false;
  bool m_bPassword = false;
  bool m_bName = false;
  bool m_bGame = false;
  bool m_bNameInUse = false;
};

ConnectRequest Faulty(const tFaults& faults) {
  ConnectRequest request = Request(faults.m_bNameInUse ? "FIRST" : "Newcomer");
  request.password = "secret";
  request.version = {1, 2, 0, 0};
  if (faults.m_bProtocol)
    request.protocol = 28;
  if (faults.m_bVersion)
    request.version = {1, 1, 9, 9};
  if (faults.m_bPassword)
    request.password = "wrong";
  if (faults.m_bName)
    request.name = std::string(32, 'n');
  if (faults.m_bGame)
    request.game = 2;
  return request;
}
}  // namespace

// Every check refuses with its own reason, and a request failing several checks gets the
// reason of the first one in the order protocol, version, password, name, game, name in
// use, server full.
TEST(Refusals, EachCheckInItsOrder) {
  CRunningServer server(
      "<password>secret</password><minclientversion>1.2.0.0</minclientversion><maxplayers>2</maxplayers>");
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  // The first player (with the password) takes one of the two places.
  std::unique_ptr<Client> pFirst = Connect(server.GetPort());
  ASSERT_NE(pFirst, nullptr);
  GameSession firstSession(*pFirst);
  ConnectRequest firstRequest = Request("First");
  firstRequest.password = "secret";
  ASSERT_TRUE(firstSession.Join(firstRequest)) << server.Drain();

  struct tCase {
    const char* m_pszName;
    tFaults m_Faults;
    std::uint32_t m_uiReason;
  };
  const tCase cases[] = {
      {"protocol", {true, true, true, true, true, true}, kReasonUnsupportedClient},
      {"version", {false, true, true, true, true, true}, kReasonUnsupportedClient},
      {"password", {false, false, true, true, true, true}, kReasonWrongPassword},
      {"name", {false, false, false, true, true, true}, kReasonInvalidName},
      {"game", {false, false, false, false, true, true}, kReasonWrongGame},
      {"name in use", {false, false, false, false, false, true}, kReasonNameInUse},
  };
  for (const tCase& check : cases)
    EXPECT_EQ(TryAdmit(server.GetPort(), Faulty(check.m_Faults)), static_cast<int>(check.m_uiReason))
        << check.m_pszName;

  // Names: empty up to the first NUL, 31 bytes accepted (then the server is full).
  ConnectRequest nulName = Faulty({});
  nulName.name = std::string("\0abc", 4);
  EXPECT_EQ(TryAdmit(server.GetPort(), nulName), static_cast<int>(kReasonInvalidName));
  ConnectRequest emptyName = Faulty({});
  emptyName.name.clear();
  EXPECT_EQ(TryAdmit(server.GetPort(), emptyName), static_cast<int>(kReasonInvalidName));

  std::unique_ptr<Client> pSecond = Connect(server.GetPort());
  ASSERT_NE(pSecond, nullptr);
  GameSession secondSession(*pSecond);
  ConnectRequest longest = Faulty({});
  longest.name = std::string(31, 'x');
  longest.version = {2, 0, 0, 0};
  ASSERT_TRUE(secondSession.Admit(longest)) << secondSession.GetRefusal();

  EXPECT_EQ(TryAdmit(server.GetPort(), Faulty({})), static_cast<int>(kReasonServerFull));
  // Name in use is checked before the free slots.
  EXPECT_EQ(TryAdmit(server.GetPort(), Faulty({.m_bNameInUse = true})), static_cast<int>(kReasonNameInUse));

  // A second request from an admitted peer is dropped: the client stays and nothing comes back.
  ASSERT_TRUE(pSecond->Send(kMsgConnectRequest, BuildConnectRequest(longest)));
  EXPECT_FALSE(WaitFor(*pSecond, kMsgConnectAccepted, {pFirst.get()}, 300ms));
  EXPECT_FALSE(pSecond->IsDisconnected());

  const std::string& output = server.Drain();
  EXPECT_NE(output.find("CONNECT: 127.0.0.1 (28) revoked connection [UNSUPPORTED CLIENT]"), std::string::npos)
      << output;
  EXPECT_NE(output.find("CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"), std::string::npos);
  EXPECT_NE(output.find("CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"), std::string::npos);
  EXPECT_NE(output.find("CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"), std::string::npos);
  EXPECT_NE(output.find("CONNECT: FIRST revoked connection [WRONG GAME]"), std::string::npos);
  EXPECT_NE(output.find("CONNECT: FIRST revoked connection [NICKNAME IN USE]"), std::string::npos);
  EXPECT_NE(output.find("CONNECT: Newcomer revoked connection [SERVER FULL]"), std::string::npos);
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Refusals, DuplicateNamesWhenAllowed) {
  CRunningServer server("<duplicatenames>true</duplicatenames>");
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  tPlayer first = Join(server.GetPort(), "Twin");
  tPlayer second = Join(server.GetPort(), "twin");
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(server.Quit(), 0);
}

TEST(Refusals, UnknownOrUnservedGameStopsStartUp) {
  CServerDirectory directory;
  directory.WriteConfig("<game>bully</game>");
  const tServerRun run = RunServer(directory, "", {"-noinput"});
  EXPECT_EQ(run.m_iStatus, 1);
  EXPECT_NE(run.m_Output.find("Failed to load vehicle colours!"), std::string::npos) << run.m_Output;
}

// A banned address is refused first, before the request is even read.
TEST(Refusals, BannedAddresses) {
  CRunningServer server("<resources><resource src=\"bans\"/></resources>", {}, [](CServerDirectory& directory) {
    directory.WriteFile("resources/bans/meta.xml",
                        "<meta><script src=\"bans.lua\" type=\"server\" language=\"lua\"/></meta>");
    directory.WriteFile("resources/bans/bans.lua", R"(
addEventHandler("OnPlayerChat", function(event, client, text)
	if text == "ban" then server.banIP("127.0.0.1", 0) end
	if text == "unban" then server.unbanIP("127.0.0.1") end
end)
)");
  });
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  ASSERT_TRUE(server.WaitForOutput("1/1 Resources loaded, 0 failed")) << server.Drain();
  tPlayer player = Join(server.GetPort(), "Judge");
  ASSERT_TRUE(player);
  Client& judge = *player.m_pClient;

  // A ban does not throw out who is connected; new requests from the address are refused,
  // even ones that would fail a later check.
  ASSERT_TRUE(judge.Send(kMsgChat, BuildChat("ban")));
  ASSERT_TRUE(WaitForChat(judge, "Judge: ban", 1));
  ConnectRequest request = Faulty({.m_bProtocol = true});
  EXPECT_EQ(TryAdmit(server.GetPort(), request), static_cast<int>(kReasonBanned)) << server.Drain();
  EXPECT_TRUE(server.WaitForOutput("CONNECT: 127.0.0.1 revoked connection [BANNED]"));
  EXPECT_FALSE(judge.IsDisconnected());

  ASSERT_TRUE(judge.Send(kMsgChat, BuildChat("unban")));
  ASSERT_TRUE(WaitForChat(judge, "Judge: unban", 1));
  EXPECT_TRUE(Join(server.GetPort(), "Pardoned"));
}
