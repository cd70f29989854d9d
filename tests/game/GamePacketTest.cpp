// The game's own client packets over loopback: which sender may send each one, what is
// refused, which events fire, and who receives the relay with which body on which channel.

#include "GameWorldFixture.h"

#include <cmath>
#include <limits>

using namespace game_test;

namespace {
using Bytes = std::vector<std::uint8_t>;

class GamePackets : public ::testing::Test {
protected:
  static constexpr std::size_t ANNA = GameWorld::ANNA, BEN = GameWorld::BEN, CLEO = GameWorld::CLEO;

  void SetUp() override {
    ASSERT_TRUE(m_World.Start());
    // Anna's ped, Ben's vehicle and Anna's pickup stand between Anna and Ben.
    m_pPed = m_World.Spawn<CServerPed>(ELEMENT_PED, {5, 0, 0}, m_World.Record(ANNA), true);
    m_pVehicle = m_World.Spawn<CServerVehicle>(ELEMENT_VEHICLE, {6, 0, 0}, m_World.Record(BEN), false);
    m_pPickup = m_World.Spawn<CServerPickup>(ELEMENT_PICKUP, {4, 0, 0}, m_World.Record(ANNA), true);
    for (CNetObject* pElement : {static_cast<CNetObject*>(m_pPed.Get()), static_cast<CNetObject*>(m_pVehicle.Get()),
                                 static_cast<CNetObject*>(m_pPickup.Get())})
      ASSERT_TRUE(m_World.WaitCreated(pElement, {ANNA, BEN}));
    m_World.ClearInboxes();
    Events().m_Fired.clear();
  }

  RecordingEvents& Events() { return m_World.Harness().m_Events; }

  // Sends the packet from the sender and waits until the server has handled it.
  void SendAndSettle(std::size_t sender, std::uint32_t id, const Bytes& body) {
    m_World.Send(sender, id, body);
    ASSERT_TRUE(m_World.Barrier(sender));
  }

  // Exactly the listed clients received the id, once each, with that body, reliably on
  // the channel; nobody else received it.
  void ExpectReceived(std::uint32_t id, const Bytes& body, std::initializer_list<std::size_t> recipients,
                      std::uint8_t channel = ELEMENT_CHANNEL) {
    for (std::size_t i = 0; i < GameWorld::CLIENT_COUNT; ++i) {
      const std::vector<Message> got = m_World.Take(i, id);
      const bool wanted = std::find(recipients.begin(), recipients.end(), i) != recipients.end();
      if (!wanted) {
        EXPECT_TRUE(got.empty()) << "message " << id << " reached client " << i;
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << "message " << id << " to client " << i;
      EXPECT_EQ(got[0].body, body) << "message " << id << " to client " << i;
      EXPECT_EQ(got[0].channel, channel) << "message " << id;
      EXPECT_EQ(got[0].flags & RavlinProtocol::kReliable, RavlinProtocol::kReliable) << "message " << id;
    }
  }
  void ExpectNobodyReceived(std::uint32_t id) { ExpectReceived(id, {}, {}); }

  GameWorld m_World;
  Corvel3D::Strong<CServerPed> m_pPed;
  Corvel3D::Strong<CServerVehicle> m_pVehicle;
  Corvel3D::Strong<CServerPickup> m_pPickup;
};

struct tRelayCase {
  std::uint32_t m_Id;
  const char* m_pszEvent;  // null: none
  std::function<Bytes(std::int32_t ped)> m_Body;
};

const tRelayCase RELAY_CASES[] = {
    {123, "OnPedFall", [](std::int32_t ped) { return BodyWriter().I32(ped).I32(-7).I32(123456).U8(9).Take(); }},
    {124, "OnPedJump", [](std::int32_t ped) { return BodyWriter().I32(ped).Take(); }},
    {125, "OnPedCrouch", [](std::int32_t ped) { return BodyWriter().I32(ped).Take(); }},
    {126, "OnPedUncrouch", [](std::int32_t ped) { return BodyWriter().I32(ped).Take(); }},
    {128, nullptr, [](std::int32_t ped) { return BodyWriter().I32(ped).U8(3).I32(-1).I32(77).Take(); }},
    {144, nullptr, [](std::int32_t ped) { return BodyWriter().I32(ped).U8(200).Take(); }},
    {145, nullptr, [](std::int32_t ped) { return BodyWriter().I32(ped).U8(0).Take(); }},
    {146, nullptr, [](std::int32_t ped) { return BodyWriter().I32(ped).U8(1).U8(2).U8(3).U8(255).Take(); }},
    {147, nullptr, [](std::int32_t ped) { return BodyWriter().U8(1).I32(ped).F32(2.0f).Take(); }},
    {147, nullptr,
     [](std::int32_t ped) {
       return BodyWriter().U8(2).I32(ped).F32(1).F32(2).F32(3).F32(-4).F32(-5).F32(-6).F32(0.25f).Take();
     }},
    {148, nullptr, [](std::int32_t ped) { return BodyWriter().I32(ped).Take(); }},
};
}  // namespace

TEST_F(GamePackets, RelaysReachEveryoneButTheSenderOnlyFromThePedsSyncer) {
  for (const tRelayCase& c : RELAY_CASES) {
    SCOPED_TRACE("message " + std::to_string(c.m_Id));
    const std::size_t eventsBefore = c.m_pszEvent != nullptr ? Events().Count(c.m_pszEvent) : 0;
    const Bytes body = c.m_Body(m_pPed->GetId());

    // From the ped's syncer: every other client, wherever it is, gets the same body.
    SendAndSettle(ANNA, c.m_Id, body);
    ExpectReceived(c.m_Id, body, {BEN, CLEO});
    if (c.m_pszEvent != nullptr) {
      ASSERT_EQ(Events().Count(c.m_pszEvent), eventsBefore + 1);
      const tFiredEvent& event = *Events().Last(c.m_pszEvent);
      EXPECT_EQ(ObjectArg(event, 0), m_pPed.Get());
      EXPECT_EQ(event.m_Args.size(), c.m_Id == 123 ? 4u : 1u);
    }

    // Refused: another client's ped, an unknown, a negative or a non-ped id, a short body.
    const Bytes refused[] = {
        c.m_Body(m_World.Player(BEN)->GetId()), c.m_Body(99999), c.m_Body(-1),
        c.m_Body(m_pPickup->GetId()),  // Anna syncs it, but it is no ped
        Bytes(body.begin(), body.end() - 1),
    };
    for (const Bytes& bad : refused)
      SendAndSettle(ANNA, c.m_Id, bad);
    // The ped's own id from a client that does not sync it.
    SendAndSettle(BEN, c.m_Id, body);
    ExpectNobodyReceived(c.m_Id);
    if (c.m_pszEvent != nullptr) {
      EXPECT_EQ(Events().Count(c.m_pszEvent), eventsBefore + 1);
    }
  }
}

TEST_F(GamePackets, FallEventCarriesTheValues) {
  SendAndSettle(ANNA, 123, BodyWriter().I32(m_pPed->GetId()).I32(-7).I32(123456).U8(250).Take());
  const tFiredEvent* pEvent = Events().Last("OnPedFall");
  ASSERT_NE(pEvent, nullptr);
  EXPECT_EQ(NumberArg(*pEvent, 1), -7);
  EXPECT_EQ(NumberArg(*pEvent, 2), 123456);
  EXPECT_EQ(NumberArg(*pEvent, 3), 250);
}

TEST_F(GamePackets, KindRelayChecksKindAndValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct tCase {
    std::uint8_t m_ucKind;
    float m_fValue;
    bool m_bRelayed;
  } cases[] = {
      {1, 2.0f, true}, {1, 2.5f, false}, {1, 0.0f, false}, {1, 0.001f, true}, {1, -1.0f, false}, {1, nan, false},
      {2, 1.0f, true}, {2, 2.5f, false}, {2, 0.0f, false}, {0, 1.0f, false},  {3, 1.0f, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.m_ucKind) + " value " + std::to_string(c.m_fValue));
    BodyWriter body;
    body.U8(c.m_ucKind).I32(m_pPed->GetId());
    if (c.m_ucKind != 1)
      body.F32(10).F32(20).F32(30).F32(0).F32(0).F32(1);
    body.F32(c.m_fValue);
    SendAndSettle(ANNA, 147, body.Bytes());
    if (c.m_bRelayed)
      ExpectReceived(147, body.Bytes(), {BEN, CLEO});
    else
      ExpectNobodyReceived(147);
  }
  // Kind 2 without its vectors is short.
  SendAndSettle(ANNA, 147, BodyWriter().U8(2).I32(m_pPed->GetId()).F32(1.0f).Take());
  ExpectNobodyReceived(147);
}

TEST_F(GamePackets, ExitNeedsAVehicleAndCanBePrevented) {
  const Bytes exit = BodyWriter().I32(m_pPed->GetId()).U8(1).Take();

  // In no vehicle: ignored.
  SendAndSettle(ANNA, 106, exit);
  EXPECT_EQ(Events().Count("OnPedExitVehicle"), 0u);
  ExpectNobodyReceived(106);

  // In the vehicle: the event, then the ped's clients (the sender among them) are told.
  m_pPed->m_iVehicleId = m_pVehicle->GetId();
  SendAndSettle(ANNA, 106, exit);
  ASSERT_EQ(Events().Count("OnPedExitVehicle"), 1u);
  const tFiredEvent* pEvent = Events().Last("OnPedExitVehicle");
  ASSERT_EQ(pEvent->m_Args.size(), 2u);
  EXPECT_EQ(ObjectArg(*pEvent, 0), m_pPed.Get());
  EXPECT_EQ(ObjectArg(*pEvent, 1), m_pVehicle.Get());
  ExpectReceived(106, exit, {ANNA, BEN});

  // A vehicle id that names nothing any more: the event gets null and the exit goes out.
  m_pPed->m_iVehicleId = 77777;
  SendAndSettle(ANNA, 106, exit);
  ASSERT_EQ(Events().Count("OnPedExitVehicle"), 2u);
  EXPECT_TRUE(Events().Last("OnPedExitVehicle")->m_Args[1]->IsNull());
  ExpectReceived(106, exit, {ANNA, BEN});

  // Prevented by a handler, or sent by a client that does not sync the ped: nothing goes out.
  m_pPed->m_iVehicleId = m_pVehicle->GetId();
  Events().m_Prevent = {"OnPedExitVehicle"};
  SendAndSettle(ANNA, 106, exit);
  EXPECT_EQ(Events().Count("OnPedExitVehicle"), 3u);
  Events().m_Prevent.clear();
  SendAndSettle(BEN, 106, exit);
  EXPECT_EQ(Events().Count("OnPedExitVehicle"), 3u);
  ExpectNobodyReceived(106);
}

TEST_F(GamePackets, EnteringHandsTheVehicleToThePedsSyncer) {
  struct tCase {
    std::uint8_t m_ucAction;
    std::int64_t m_iNumber;
  } cases[] = {{2, 1}, {3, 0}};
  for (const tCase& c : cases) {
    SCOPED_TRACE("action " + std::to_string(c.m_ucAction));
    m_pVehicle->SetSyncer(m_World.Record(BEN), false);
    const std::size_t before = Events().Count("OnPedEnterVehicle");
    const Bytes enter = BodyWriter().I32(m_pPed->GetId()).U8(c.m_ucAction).I32(m_pVehicle->GetId()).Take();

    // Prevented: the vehicle keeps its syncer and nothing is sent.
    Events().m_Prevent = {"OnPedEnterVehicle"};
    SendAndSettle(ANNA, 106, enter);
    Events().m_Prevent.clear();
    EXPECT_EQ(Events().Count("OnPedEnterVehicle"), before + 1);
    EXPECT_EQ(m_pVehicle->GetSyncer(), m_World.Record(BEN));
    ExpectNobodyReceived(106);

    SendAndSettle(ANNA, 106, enter);
    ASSERT_EQ(Events().Count("OnPedEnterVehicle"), before + 2);
    const tFiredEvent& event = *Events().Last("OnPedEnterVehicle");
    ASSERT_EQ(event.m_Args.size(), 3u);
    EXPECT_EQ(ObjectArg(event, 0), m_pPed.Get());
    EXPECT_EQ(ObjectArg(event, 1), m_pVehicle.Get());
    EXPECT_EQ(NumberArg(event, 2), c.m_iNumber);
    EXPECT_EQ(m_pVehicle->GetSyncer(), m_World.Record(ANNA));
    EXPECT_FALSE(m_pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER));
    ExpectReceived(106, enter, {ANNA, BEN});
  }
}

// A syncer a script forced stays: entering is relayed, the vehicle is not handed over.
TEST_F(GamePackets, EnteringKeepsAScriptForcedSyncer) {
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    m_pVehicle->SetSyncer(m_World.Record(BEN), forced);
    const Bytes enter = BodyWriter().I32(m_pPed->GetId()).U8(2).I32(m_pVehicle->GetId()).Take();
    SendAndSettle(ANNA, 106, enter);
    EXPECT_EQ(m_pVehicle->GetSyncer(), m_World.Record(forced ? BEN : ANNA));
    EXPECT_EQ(m_pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER), forced);
    ExpectReceived(106, enter, {ANNA, BEN});
  }
}

TEST_F(GamePackets, EnteringIsRefusedWithoutAVehicleOrTheRightSender) {
  m_pVehicle->SetSyncer(m_World.Record(BEN), false);
  const std::int32_t ped = m_pPed->GetId();
  const Bytes refused[] = {
      BodyWriter().I32(ped).U8(2).I32(m_pPickup->GetId()).Take(),  // not a vehicle
      BodyWriter().I32(ped).U8(2).I32(88888).Take(),               // no element
      BodyWriter().I32(ped).U8(2).I32(-1).Take(),
      BodyWriter().I32(ped).U8(3).Take(),                           // vehicle id missing
      BodyWriter().I32(ped).U8(4).I32(m_pVehicle->GetId()).Take(),  // unknown actions
      BodyWriter().I32(ped).U8(0).I32(m_pVehicle->GetId()).Take(),
      BodyWriter().I32(ped).Take(),                                                 // action missing
      BodyWriter().I32(m_pVehicle->GetId()).U8(2).I32(m_pVehicle->GetId()).Take(),  // a vehicle is no ped
  };
  for (const Bytes& body : refused)
    SendAndSettle(ANNA, 106, body);
  // The right body from a client that does not sync the ped.
  SendAndSettle(BEN, 106, BodyWriter().I32(ped).U8(2).I32(m_pVehicle->GetId()).Take());
  EXPECT_EQ(Events().Count("OnPedEnterVehicle"), 0u);
  EXPECT_EQ(Events().Count("OnPedExitVehicle"), 0u);
  EXPECT_EQ(m_pVehicle->GetSyncer(), m_World.Record(BEN));
  ExpectNobodyReceived(106);
}

TEST_F(GamePackets, WastedMarksThePedDeadAndIsNotRelayed) {
  // Not the ped's syncer, or a short body: nothing.
  SendAndSettle(BEN, 107, BodyWriter().I32(m_pPed->GetId()).I32(-1).U8(1).U8(2).Take());
  SendAndSettle(ANNA, 107, BodyWriter().I32(m_pPed->GetId()).I32(-1).U8(1).Take());
  EXPECT_FALSE(m_pPed->m_bDead);
  EXPECT_EQ(Events().Count("OnPedWasted"), 0u);

  SendAndSettle(ANNA, 107, BodyWriter().I32(m_pPed->GetId()).I32(m_World.Player(BEN)->GetId()).U8(22).U8(9).Take());
  EXPECT_TRUE(m_pPed->m_bDead);
  ASSERT_EQ(Events().Count("OnPedWasted"), 1u);
  const tFiredEvent& event = *Events().Last("OnPedWasted");
  ASSERT_EQ(event.m_Args.size(), 5u);
  EXPECT_EQ(ObjectArg(event, 0), m_pPed.Get());
  EXPECT_EQ(ObjectArg(event, 1), m_World.Player(BEN));
  EXPECT_EQ(NumberArg(event, 2), 22);
  EXPECT_EQ(NumberArg(event, 3), 9);
  EXPECT_EQ(ObjectArg(event, 4), m_World.Record(ANNA));

  // No attacker: null.
  SendAndSettle(ANNA, 107, BodyWriter().I32(m_pPed->GetId()).I32(-1).U8(0).U8(0).Take());
  ASSERT_EQ(Events().Count("OnPedWasted"), 2u);
  EXPECT_TRUE(Events().Last("OnPedWasted")->m_Args[1]->IsNull());
  ExpectNobodyReceived(107);
}

TEST_F(GamePackets, EngineAndSwitchStateChangeOnlyFromTheVehiclesSyncer) {
  const std::int32_t vehicle = m_pVehicle->GetId();
  // Anna does not sync the vehicle.
  SendAndSettle(ANNA, 120, BodyWriter().I32(vehicle).U8(1).Take());
  SendAndSettle(ANNA, 121, BodyWriter().I32(vehicle).U8(5).Take());
  EXPECT_FALSE(m_pVehicle->m_bEngine);
  EXPECT_EQ(m_pVehicle->m_ucSwitchState, 0);
  ExpectNobodyReceived(120);
  ExpectNobodyReceived(121);

  // Ben does: the vehicle's clients hear of each change once.
  SendAndSettle(BEN, 120, BodyWriter().I32(vehicle).U8(1).Take());
  EXPECT_TRUE(m_pVehicle->m_bEngine);
  ExpectReceived(120, BodyWriter().I32(vehicle).U8(1).Take(), {ANNA, BEN});
  SendAndSettle(BEN, 120, BodyWriter().I32(vehicle).U8(7).Take());  // still on
  ExpectNobodyReceived(120);
  SendAndSettle(BEN, 120, BodyWriter().I32(vehicle).U8(0).Take());
  EXPECT_FALSE(m_pVehicle->m_bEngine);
  ExpectReceived(120, BodyWriter().I32(vehicle).U8(0).Take(), {ANNA, BEN});

  SendAndSettle(BEN, 121, BodyWriter().I32(vehicle).U8(5).Take());
  EXPECT_EQ(m_pVehicle->m_ucSwitchState, 5);
  ExpectReceived(121, BodyWriter().I32(vehicle).U8(5).Take(), {ANNA, BEN});
  SendAndSettle(BEN, 121, BodyWriter().I32(vehicle).U8(5).Take());  // already stored
  ExpectNobodyReceived(121);

  // A ped is no vehicle, short bodies are dropped.
  SendAndSettle(ANNA, 120, BodyWriter().I32(m_pPed->GetId()).U8(1).Take());
  SendAndSettle(BEN, 121, BodyWriter().I32(vehicle).Take());
  SendAndSettle(BEN, 120, BodyWriter().I32(vehicle).Take());
  EXPECT_FALSE(m_pVehicle->m_bEngine);
  EXPECT_EQ(m_pVehicle->m_ucSwitchState, 5);
  ExpectNobodyReceived(120);
  ExpectNobodyReceived(121);
}

TEST_F(GamePackets, PickupCollectedNeedsItsSyncerAndAPed) {
  const std::int32_t pickup = m_pPickup->GetId();
  const std::int32_t collector = m_World.Player(BEN)->GetId();
  SendAndSettle(BEN, 132, BodyWriter().I32(pickup).I32(collector).Take());             // not the syncer
  SendAndSettle(ANNA, 132, BodyWriter().I32(pickup).I32(55555).Take());                // no such ped
  SendAndSettle(ANNA, 132, BodyWriter().I32(m_pPed->GetId()).I32(collector).Take());   // not a pickup
  SendAndSettle(ANNA, 132, BodyWriter().I32(pickup).I32(m_pVehicle->GetId()).Take());  // a vehicle collects nothing
  SendAndSettle(ANNA, 132, BodyWriter().I32(pickup).Take());
  EXPECT_EQ(Events().Count("OnPickupCollected"), 0u);

  SendAndSettle(ANNA, 132, BodyWriter().I32(pickup).I32(collector).Take());
  ASSERT_EQ(Events().Count("OnPickupCollected"), 1u);
  const tFiredEvent& event = *Events().Last("OnPickupCollected");
  ASSERT_EQ(event.m_Args.size(), 2u);
  EXPECT_EQ(ObjectArg(event, 0), m_pPickup.Get());
  EXPECT_EQ(ObjectArg(event, 1), m_World.Player(BEN));
  ExpectNobodyReceived(132);
}

TEST_F(GamePackets, CameraInteriorIsStoredPerClient) {
  SendAndSettle(ANNA, 151, BodyWriter().U8(7).Take());
  SendAndSettle(BEN, 151, BodyWriter().U8(255).Take());
  EXPECT_EQ(m_World.Record(ANNA)->m_ucCameraInterior, 7);
  EXPECT_EQ(m_World.Record(BEN)->m_ucCameraInterior, 255);
  EXPECT_EQ(m_World.Record(CLEO)->m_ucCameraInterior, 0);
  SendAndSettle(ANNA, 151, {});  // empty: unchanged
  EXPECT_EQ(m_World.Record(ANNA)->m_ucCameraInterior, 7);
  ExpectNobodyReceived(151);
}

TEST_F(GamePackets, PacketsOfADestroyedPedAreIgnored) {
  const std::int32_t id = m_pPed->GetId();
  ASSERT_TRUE(m_World.Manager().DestroyObject(m_pPed.Get(), true, false));
  for (std::uint32_t packet : {124u, 125u, 126u, 148u})
    SendAndSettle(ANNA, packet, BodyWriter().I32(id).Take());
  SendAndSettle(ANNA, 106, BodyWriter().I32(id).U8(2).I32(m_pVehicle->GetId()).Take());
  for (std::uint32_t packet : {124u, 125u, 126u, 148u, 106u})
    ExpectNobodyReceived(packet);
  for (const char* name : {"OnPedJump", "OnPedCrouch", "OnPedUncrouch", "OnPedEnterVehicle"})
    EXPECT_EQ(Events().Count(name), 0u) << name;
}
