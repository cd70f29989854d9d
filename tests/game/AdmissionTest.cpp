// Admission over loopback: every refusal with its reason in the order of the checks, the
// admission and ready sequences, file verification, disconnection, bans and chat.

#include "GameServerHarness.h"

#include "Server/Clients.h"
#include "Server/Handshake.h"

#include "Engine/CorvelHash.h"

using namespace game_test;

namespace {
std::uint64_t g_ullFakeNow = 0;
std::uint64_t FakeClock() { return g_ullFakeNow; }

struct RefusalCase {
  const char* m_pszLabel;
  std::function<void(GameServerHarness&)> m_Prepare;  // before the server starts
  std::function<void(RavlinProtocol::ConnectRequest&)> m_Edit;
  std::uint32_t m_uiReason;
  const char* m_pszLog;
};

// Sends one request and returns the reason the server disconnected with (0: admitted).
std::uint32_t TryRequest(GameServerHarness& harness, const std::vector<std::uint8_t>& body,
                         std::vector<std::unique_ptr<Client>>* pKeep = nullptr) {
  auto pClient = harness.Connect();
  if (pClient == nullptr)
    return 0xFFFFFFFF;
  pClient->Send(1, body);
  harness.PumpUntil({pClient.get()}, [&] { return pClient->IsDisconnected() || HasMessage(*pClient, 2); });
  const std::uint32_t reason = pClient->IsDisconnected() ? pClient->GetDisconnectReason() : 0;
  if (pKeep != nullptr)
    pKeep->push_back(std::move(pClient));
  return reason;
}
}  // namespace

TEST(Admission, EveryRefusalHasItsReasonAndMessage) {
  const RefusalCase cases[] = {
      {"banned", [](GameServerHarness& h) { h.m_pServer->GetBanList().Ban("127.0.0.1", 0); }, nullptr, 7,
       "CONNECT: 127.0.0.1 revoked connection [BANNED]"},
      {"old protocol", nullptr, [](auto& r) { r.protocol = 28; }, 2,
       "CONNECT: 127.0.0.1 (28) revoked connection [UNSUPPORTED CLIENT]"},
      {"old client", nullptr,
       [](auto& r) {
         r.version = {1, 1, 9, 9};
       },
       2, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]"},
      {"wrong password", [](GameServerHarness& h) { Corvel3D::MakePasswordHash("secret", h.m_Settings.m_Password); },
       [](auto& r) { r.password = "guess"; }, 4, "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]"},
      {"long name", nullptr, [](auto& r) { r.name = std::string(32, 'n'); }, 9,
       "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]"},
      {"empty name", nullptr, [](auto& r) { r.name = std::string("\0abc", 4); }, 9,
       "revoked connection [INVALID NICKNAME]"},
      {"wrong game", nullptr, [](auto& r) { r.game = 2; }, 3, "CONNECT: Solo revoked connection [WRONG GAME]"},
      // Several faults at once: the earliest check decides.
      {"protocol before game", nullptr,
       [](auto& r) {
         r.protocol = 30;
         r.game = 3;
         r.name = "";
       },
       2, "(30) revoked connection [UNSUPPORTED CLIENT]"},
      {"password before name",
       [](GameServerHarness& h) { Corvel3D::MakePasswordHash("secret", h.m_Settings.m_Password); },
       [](auto& r) { r.name = std::string(40, 'x'); }, 4, "[WRONG PASSWORD]"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.m_pszLabel);
    GameServerHarness harness;
    harness.m_Settings.m_MinClientVersion = {1, 2, 0, 0};
    ASSERT_TRUE(harness.Start());
    if (c.m_Prepare)
      c.m_Prepare(harness);
    RavlinProtocol::ConnectRequest request = harness.Request("Solo");
    request.version = {1, 2, 0, 0};
    if (c.m_Edit)
      c.m_Edit(request);
    Context().ClearLog();
    EXPECT_EQ(TryRequest(harness, RavlinProtocol::BuildConnectRequest(request)), c.m_uiReason);
    EXPECT_TRUE(Context().LogContains(c.m_pszLog)) << Context().Log();
    EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 0);
  }
}

TEST(Admission, DuplicateNamesFullServerAndVersions) {
  GameServerHarness harness;
  harness.m_Settings.m_iMaxPlayers = 2;
  harness.m_Settings.m_MinClientVersion = {1, 2, 0, 0};
  ASSERT_TRUE(harness.Start());
  auto pFirst = harness.Admit("Player");
  ASSERT_NE(pFirst, nullptr);

  RavlinProtocol::ConnectRequest request = harness.Request("player");
  request.version = {2, 0, 0, 0};
  Context().ClearLog();
  EXPECT_EQ(TryRequest(harness, RavlinProtocol::BuildConnectRequest(request)), 12u);
  EXPECT_TRUE(Context().LogContains("CONNECT: player revoked connection [NICKNAME IN USE]"));

  request.name = std::string(31, 'a');  // the longest name, exact minimum version
  request.version = {1, 2, 0, 0};
  std::vector<std::unique_ptr<Client>> kept;
  EXPECT_EQ(TryRequest(harness, RavlinProtocol::BuildConnectRequest(request), &kept), 0u);
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 2);

  request.name = "Third";
  Context().ClearLog();
  EXPECT_EQ(TryRequest(harness, RavlinProtocol::BuildConnectRequest(request)), 1u);
  EXPECT_TRUE(Context().LogContains("CONNECT: Third revoked connection [SERVER FULL]"));
}

TEST(Admission, DuplicateNamesAllowedWhenConfigured) {
  GameServerHarness harness;
  harness.m_Settings.m_bDuplicateNames = true;
  ASSERT_TRUE(harness.Start());
  auto pFirst = harness.Admit("Twin");
  auto pSecond = harness.Admit("twin");
  EXPECT_NE(pFirst, nullptr);
  EXPECT_NE(pSecond, nullptr);
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 2);
}

TEST(Admission, TruncatedRequestsFailTheCheckOfTheMissingField) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  const std::vector<std::uint8_t> full = RavlinProtocol::BuildConnectRequest(harness.Request("Cut"));
  // protocol (4), version (16), password (1: empty), name length (2), name (3), game (1)
  const std::pair<std::size_t, std::uint32_t> cuts[] = {{0, 2}, {3, 2}, {10, 2}, {20, 4}, {21, 9}, {24, 9}, {26, 3}};
  for (const auto& [length, reason] : cuts) {
    SCOPED_TRACE(length);
    EXPECT_EQ(TryRequest(harness, std::vector<std::uint8_t>(full.begin(), full.begin() + static_cast<long>(length))),
              reason);
  }
  EXPECT_EQ(TryRequest(harness, full), 0u);
}

TEST(Admission, AdmissionAndReadySequences) {
  GameServerHarness harness;
  harness.m_Settings.m_GameMode = "Freeroam";
  harness.m_Settings.m_ServerName = "Test Server";
  harness.m_Settings.m_HTTPURL = "http://files";
  harness.m_Settings.m_usHTTPPort = 8080;
  harness.m_CVars.Set("weather", "sunny");
  ASSERT_TRUE(harness.Start());
  auto pOther = harness.Join("Other");
  ASSERT_NE(pOther, nullptr);
  pOther->Inbox().clear();

  auto pClient = harness.Connect();
  ASSERT_NE(pClient, nullptr);
  pClient->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Newcomer")));
  ASSERT_TRUE(harness.WaitFor(*pClient, 19, {pOther.get()}));
  harness.Settle({pClient.get(), pOther.get()});
  EXPECT_EQ(InboxIds(*pClient), (std::vector<std::uint32_t>{149, 30, 2, 17, 29}));
  EXPECT_EQ(harness.m_Events.Count("OnPlayerJoin"), 2u);

  auto& inbox = pClient->Inbox();
  BodyReader cvars(inbox[1].body);
  std::uint16_t count;
  std::uint32_t blockLength;
  std::string name, value;
  ASSERT_TRUE(cvars.U16(count) && cvars.SevenBit(blockLength) && cvars.String(name) && cvars.String(value));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(blockLength, (1u + 7u) + (1u + 5u));
  EXPECT_EQ(name, "weather");
  EXPECT_EQ(value, "sunny");

  auto accepted = RavlinProtocol::ReadConnectAccepted(inbox[2].body);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->clientIndex, 1);
  EXPECT_EQ(accepted->httpPort, 8080);
  EXPECT_EQ(accepted->httpUrl, "http://files");
  EXPECT_EQ(accepted->syncInterval, 30);
  EXPECT_EQ(accepted->syncMethod, 1);
  EXPECT_EQ(inbox[2].channel, 0);
  EXPECT_EQ(inbox[3].channel, 7);

  ASSERT_TRUE(HasMessage(*pOther, 20));
  EXPECT_FALSE(HasMessage(*pOther, 19));

  pClient->Inbox().clear();
  pClient->Send(149, FileAnswer(0));
  pClient->Send(3);
  ASSERT_TRUE(harness.WaitFor(*pClient, 14));
  EXPECT_EQ(InboxIds(*pClient), (std::vector<std::uint32_t>{8, 130, 103, 104, 109, 110, 5}));
  EXPECT_EQ(harness.m_Events.Count("OnPlayerJoined"), 2u);
  EXPECT_TRUE(harness.ServerClient("Newcomer")->IsJoined());

  // A repeated ready message joins nobody twice: no event, no second join sequence.
  pClient->Inbox().clear();
  pClient->Send(3);
  pClient->Send(3);
  harness.Settle({pClient.get(), pOther.get()});
  EXPECT_EQ(harness.m_Events.Count("OnPlayerJoined"), 2u);
  EXPECT_FALSE(HasMessage(*pClient, 8));
  EXPECT_FALSE(HasMessage(*pClient, 14));
}

TEST(Admission, ClientListDescribesEveryClientInSlotOrder) {
  GameServerHarness harness;
  harness.m_Settings.m_iMaxPlayers = 16;
  ASSERT_TRUE(harness.Start());
  auto pA = harness.Admit("Alpha");
  auto pB = harness.Connect();
  pB->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Beta")));
  auto list = harness.WaitFor(*pB, 19, {pA.get()});
  ASSERT_TRUE(list);
  BodyReader reader(list->body);
  std::uint16_t count, maximum;
  ASSERT_TRUE(reader.U16(count) && reader.U16(maximum));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(maximum, 16);
  for (const char* expected : {"Alpha", "Beta"}) {
    std::int32_t index, player;
    std::uint8_t flags, game;
    std::string name;
    std::uint16_t dataCount;
    ASSERT_TRUE(reader.I32(index) && reader.U8(flags) && reader.U8(game) && reader.I32(player) && reader.String(name) &&
                reader.U16(dataCount));
    EXPECT_EQ(name, expected);
    EXPECT_EQ(player, -1);
    EXPECT_EQ(game, 1);
  }
}

TEST(Admission, FilterDropsPacketsOutOfTurn) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  auto pClient = harness.Admit("Early");
  ASSERT_NE(pClient, nullptr);

  // Chat before verification is dropped.
  pClient->Send(6, RavlinProtocol::BuildChat("too soon"));
  harness.Settle({pClient.get()});
  EXPECT_EQ(harness.m_Events.Count("OnPlayerChat"), 0u);

  // A second request from an admitted peer is dropped, not answered.
  pClient->Inbox().clear();
  pClient->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Again")));
  harness.Settle({pClient.get()});
  EXPECT_FALSE(HasMessage(*pClient, 2));
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 1);

  pClient->Send(149, FileAnswer(0));
  pClient->Send(6, RavlinProtocol::BuildChat("now"));
  harness.Settle({pClient.get()});
  EXPECT_EQ(harness.m_Events.Count("OnPlayerChat"), 1u);
  // Once verified, further answers are dropped (a wrong one does not disconnect).
  pClient->Send(149, FileAnswer(5));
  harness.Settle({pClient.get()});
  EXPECT_FALSE(pClient->IsDisconnected());
}

TEST(Admission, ConnectionEventCanBePrevented) {
  GameServerHarness harness;
  harness.m_Events.m_Prevent = {"OnPlayerConnect"};
  ASSERT_TRUE(harness.Start());
  Context().ClearLog();
  auto pClient = std::make_unique<Client>();
  ASSERT_TRUE(pClient->StartConnect("127.0.0.1", harness.m_usPort));
  harness.PumpUntil({pClient.get()}, [&] { return pClient->IsDisconnected(); });
  EXPECT_TRUE(pClient->IsDisconnected());
  EXPECT_TRUE(Context().LogContains("CONNECT: 127.0.0.1 is attempting to connect"));
  ASSERT_EQ(harness.m_Events.Count("OnPlayerConnect"), 1u);
}

TEST(FileVerificationOverTheWire, MatchingAnswerPassesOthersAreRefused) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  ASSERT_TRUE(harness.m_pServer->AddFileToAnticheat("data/gta3.dat", "/vehiclecolours.conf"));
  const auto digest = harness.m_pServer->GetFileVerification().GetEntries()[0].m_Digest;

  auto pGood = harness.Connect();
  pGood->Send(1, RavlinProtocol::BuildConnectRequest(harness.Request("Good")));
  auto request = harness.WaitFor(*pGood, 149);
  ASSERT_TRUE(request);
  BodyReader reader(request->body);
  std::uint32_t count;
  std::string path;
  ASSERT_TRUE(reader.U32(count) && reader.String(path));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(path, "data/gta3.dat");
  pGood->Send(149, FileAnswer(1, {digest}));
  pGood->Send(3);
  EXPECT_TRUE(harness.WaitFor(*pGood, 14));

  const std::pair<std::vector<std::uint8_t>, const char*> bad[] = {
      {FileAnswer(2, {digest, digest}), "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED]"},
      {FileAnswer(1, {{digest[0], digest[1], digest[2], digest[3] ^ 1}}),
       "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED - data/gta3.dat]"},
      {FileAnswer(1), "[CRC CHECK FAILED - data/gta3.dat]"},
      {{}, "revoked connection [CRC CHECK FAILED]"},
  };
  int i = 0;
  for (const auto& [answer, message] : bad) {
    SCOPED_TRACE(message);
    auto pBad = harness.Admit("Bad" + std::to_string(i++));
    ASSERT_NE(pBad, nullptr);
    Context().ClearLog();
    pBad->Send(149, answer);
    ASSERT_TRUE(harness.WaitForDisconnect(*pBad));
    EXPECT_EQ(pBad->GetDisconnectReason(), 14u);
    EXPECT_TRUE(Context().LogContains(message)) << Context().Log();
  }
  harness.Settle({pGood.get()});
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 1);
}

TEST(Disconnection, QuitTellsTheOthersAndFreesTheSlot) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  auto pStay = harness.Join("Stay");
  auto pLeave = harness.Join("Leave");
  ASSERT_NE(pLeave, nullptr);
  pStay->Inbox().clear();
  pLeave->Send(16, BodyWriter().U32(6));
  auto removed = harness.WaitFor(*pStay, 21, {pLeave.get()});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->body, (BodyWriter().U16(1).I32(1).Take()));
  ASSERT_EQ(harness.m_Events.Count("OnPlayerQuit"), 1u);
  std::int32_t reason = 0;
  harness.m_Events.Last("OnPlayerQuit")->m_Args[1]->ToNumber(reason);
  EXPECT_EQ(reason, 6);
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 1);
  EXPECT_EQ(harness.m_pServer->GetClient(1), nullptr);

  // The freed slot is taken again, and the transport's own event later changes nothing.
  auto pNext = harness.Join("Next");
  ASSERT_NE(pNext, nullptr);
  EXPECT_EQ(harness.ServerClient("Next")->GetIndex(), 1);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerQuit"), 1u);
}

TEST(Disconnection, ReasonTwelveFiresNoQuitButFreesTheSlot) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  auto pClient = harness.Join("Twelve");
  harness.m_pServer->OnPlayerDisconnect(pClient->GetPeer(), 12);  // not the server's peer: nothing
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 1);
  void* pPeer = harness.ServerClient("Twelve")->m_pPeer;
  harness.m_pServer->OnPlayerDisconnect(pPeer, 12);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerQuit"), 0u);
  // The transport reports a connection's end once: a record left behind would hold the slot
  // and be taken for whoever connects into that peer next.
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 0);
  EXPECT_EQ(harness.m_pServer->GetClient(0), nullptr);
  harness.m_pServer->OnPlayerDisconnect(pPeer, 0);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerQuit"), 0u);
}

TEST(Disconnection, DroppedPeersQuit) {
  GameServerHarness harness;
  ASSERT_TRUE(harness.Start());
  auto pClient = harness.Join("Dropped");
  pClient->DisconnectNow(0);
  harness.PumpUntil(
      {}, [&] { return harness.m_pServer->GetPlayerCount() == 0; }, 5000ms);
  EXPECT_EQ(harness.m_pServer->GetPlayerCount(), 0);
  EXPECT_EQ(harness.m_Events.Count("OnPlayerQuit"), 1u);
}

TEST(BanList, ExpiryPermanenceAndRemoval) {
  g_ullFakeNow = 1000;
  CBanList bans(&FakeClock);
  bans.Ban("1.2.3.4", 60000);
  bans.Ban("5.6.7.8", 0);
  EXPECT_TRUE(bans.IsBanned("1.2.3.4"));
  EXPECT_FALSE(bans.IsBanned("1.2.3.40"));
  g_ullFakeNow = 61000;  // reached: removed on the way
  EXPECT_FALSE(bans.IsBanned("1.2.3.4"));
  EXPECT_EQ(bans.GetCount(), 1u);
  g_ullFakeNow = ~0ull - 5;
  EXPECT_TRUE(bans.IsBanned("5.6.7.8"));
  bans.Ban("9.9.9.9", 100);  // the sum would wrap: it stays a timed ban, not a permanent one
  EXPECT_TRUE(bans.IsBanned("9.9.9.9"));
  EXPECT_TRUE(bans.Unban("5.6.7.8"));
  EXPECT_FALSE(bans.Unban("5.6.7.8"));
  bans.UnbanAll();
  EXPECT_EQ(bans.GetCount(), 0u);
}

TEST(ConnectionRequest, VersionComparisonIsATuple) {
  const std::uint32_t minimum[4] = {1, 2, 0, 0};
  const std::uint32_t below[4] = {1, 1, 9, 9};
  const std::uint32_t equal[4] = {1, 2, 0, 0};
  const std::uint32_t above[4] = {2, 0, 0, 0};
  EXPECT_TRUE(IsVersionBelow(below, minimum));
  EXPECT_FALSE(IsVersionBelow(equal, minimum));
  EXPECT_FALSE(IsVersionBelow(above, minimum));
}
