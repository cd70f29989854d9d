// Vehicles and peds that a client's own game created: the request bodies written the way a
// client writes them, the answer, the refusal of vehicles reported next to an entity, and
// the element that results (synced by its creator, never created for it again).

#include "GameWorldFixture.h"

#include "RavlinProtocol/Game.h"

using namespace game_test;

namespace {
using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t ANNA = GameWorld::ANNA, BEN = GameWorld::BEN;

struct tReport {
  std::int32_t m_iSyncer = -1;
  std::int32_t m_iModel = 90;
  std::uint8_t m_ucOrigin = 0;
  Corvel3D::CVector3D m_Position;
  float m_fHealth = 650.0f;
  std::uint32_t m_uiWord = 0x12345678;  // vehicle word, outside the fourth game
};

void WriteBaseCreate(BodyWriter& body, const tReport& report) {
  body.I32(report.m_iSyncer).I32(-1).I32(0).String("").U16(0);  // syncer, parent, dimension, name, data
  body.I32(report.m_iModel).U8(0).U8(report.m_ucOrigin);        // model, interior, origin
}

void WriteMatrix(BodyWriter& body, const Corvel3D::CVector3D& position) {
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, position.x, position.y, position.z, 1};
  for (float value : rows)
    body.F32(value);
}

// Message 111: handle, tag, the vehicle's create body and its sync body.
Bytes VehicleReport(std::uint32_t handle, std::uint64_t tag, const tReport& report, bool iv) {
  BodyWriter body;
  body.U32(handle).U64(tag);
  WriteBaseCreate(body, report);
  body.U32(4).U8(2).U8(1).U8(2).U8(3).U8(4);  // flags (engine), locked status, palette colours
  WriteMatrix(body, report.m_Position);
  body.F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);  // velocity, turn velocity
  body.U32(1).F32(report.m_fHealth).F32(0).F32(0).F32(0);
  if (!iv)
    body.U8(1).U32(report.m_uiWord).U8(0).U8(0);  // byte, word, part layout none, part flags
  return body.Take();
}

// Message 116: handle, tag, the ped's create body and its sync body.
Bytes PedReport(std::uint32_t handle, std::uint64_t tag, const tReport& report, bool iv) {
  BodyWriter body;
  body.U32(handle).U64(tag);
  WriteBaseCreate(body, report);
  body.I32(4);  // ped type
  body.I32(-1).F32(report.m_Position.x).F32(report.m_Position.y).F32(report.m_Position.z);
  body.F32(0).F32(0).F32(0).F32(0).F32(0).F32(0);  // ped vector, velocity
  body.F32(0).F32(0).F32(report.m_fHealth);        // headings, health
  body.U8(0).I32(-1).U8(0).U16(22);                // entering state, vehicle, seat, weapon
  if (iv)
    body.U16(0);
  else
    body.U16(30).U16(10).U8(0).F32(5.0f).U8(0).U8(0);
  return body.Take();
}

struct tAnswer {
  std::int32_t m_iType = 0;
  std::uint32_t m_uiHandle = 0;
  std::uint64_t m_ullTag = 0;
  std::int32_t m_iId = 0;
};

class ClientEntities : public ::testing::Test {
protected:
  void Start(int game, bool enabled = true) {
    m_pWorld = std::make_unique<GameWorld>(game);
    m_pWorld->Settings().m_bSyncLocalEntities = enabled;
    ASSERT_TRUE(m_pWorld->Start());
    m_bIV = game == 5;
  }
  GameWorld& World() { return *m_pWorld; }

  std::size_t RegisteredCount() { return World().Manager().GetRegisteredObjects().size(); }

  // Sends the report and returns the answers Anna received (none, or one).
  std::vector<tAnswer> Report(std::uint32_t id, const Bytes& body) {
    World().Send(ANNA, id, body);
    EXPECT_TRUE(World().Barrier(ANNA));
    std::vector<tAnswer> answers;
    for (const Message& message : World().Take(ANNA, 112)) {
      EXPECT_EQ(message.channel, SESSION_CHANNEL);
      tAnswer answer;
      BodyReader reader(message.body);
      EXPECT_TRUE(reader.I32(answer.m_iType) && reader.U32(answer.m_uiHandle) && reader.U64(answer.m_ullTag) &&
                  reader.I32(answer.m_iId));
      EXPECT_EQ(reader.Remaining(), 0u);
      answers.push_back(answer);
    }
    for (std::size_t other : {GameWorld::BEN, GameWorld::CLEO})
      EXPECT_TRUE(World().Take(other, 112).empty());
    return answers;
  }

  std::unique_ptr<GameWorld> m_pWorld;
  bool m_bIV = false;
};
}  // namespace

TEST_F(ClientEntities, NothingHappensWhileTheSettingIsOff) {
  Start(1, false);
  const std::size_t before = RegisteredCount();
  tReport report;
  report.m_Position = {500, 500, 0};
  EXPECT_TRUE(Report(111, VehicleReport(1, 2, report, false)).empty());
  EXPECT_TRUE(Report(116, PedReport(1, 2, report, false)).empty());
  EXPECT_EQ(RegisteredCount(), before);
}

TEST_F(ClientEntities, ShortRequestsAreDropped) {
  Start(1);
  const std::size_t before = RegisteredCount();
  EXPECT_TRUE(Report(111, BodyWriter().U32(1).Take()).empty());
  EXPECT_TRUE(Report(116, BodyWriter().U32(1).U32(0).Take()).empty());
  EXPECT_TRUE(Report(111, {}).empty());
  EXPECT_EQ(RegisteredCount(), before);
}

TEST_F(ClientEntities, VehiclesReportedNextToAnEntityAreRefusedByOrigin) {
  Start(1);
  // Existing elements far from every player; blips and pickups are no entities.
  auto pVehicle = World().Spawn<CServerVehicle>(ELEMENT_VEHICLE, {500, 500, 0});
  auto pPed = World().Spawn<CServerPed>(ELEMENT_PED, {700, 500, 0});
  auto pObject = World().Spawn<CServerObject>(ELEMENT_OBJECT, {900, 500, 0});
  auto pPickup = World().Spawn<CServerPickup>(ELEMENT_PICKUP, {1100, 500, 0});
  auto pBlip = World().Spawn<CNetObject>(ELEMENT_BLIP, {1100, 500, 0});

  struct tCase {
    std::uint8_t m_ucOrigin;
    Corvel3D::CVector3D m_Position;
    bool m_bRefused;
  } cases[] = {
      {1, {505, 500, 0}, true},                                  // 5 from the vehicle
      {3, {700, 505, 0}, true},                                  // 5 from the ped
      {1, {900, 500, 5}, true},                                  // 5 from the object
      {3, {500, 509.99f, 0}, true}, {3, {510, 500, 0}, false},   // exactly 10: the test is strict
      {1, {500, 510.5f, 0}, false}, {2, {505, 500, 0}, false},   // other origins are never refused
      {0, {500, 500, 0}, false},    {1, {1100, 500, 0}, false},  // on the pickup and the blip
  };
  std::uint32_t handle = 100;
  for (const tCase& c : cases) {
    SCOPED_TRACE("origin " + std::to_string(c.m_ucOrigin) + " at " + std::to_string(c.m_Position.x) + "," +
                 std::to_string(c.m_Position.y));
    tReport report;
    report.m_iSyncer = World().Record(ANNA)->GetIndex();
    report.m_ucOrigin = c.m_ucOrigin;
    report.m_Position = c.m_Position;
    const std::size_t before = RegisteredCount();
    const std::uint64_t tag = 0x0123456789ABCDEFull + handle;
    const auto answers = Report(111, VehicleReport(++handle, tag, report, false));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m_iType, ELEMENT_VEHICLE);
    EXPECT_EQ(answers[0].m_uiHandle, handle);
    EXPECT_EQ(answers[0].m_ullTag, tag);
    if (c.m_bRefused) {
      EXPECT_EQ(answers[0].m_iId, -1);
      EXPECT_EQ(RegisteredCount(), before);
      continue;
    }
    ASSERT_GE(answers[0].m_iId, 0);
    EXPECT_EQ(RegisteredCount(), before + 1);
    // Gone again so that it does not stand next to the following reports.
    CNetObject* pCreated = World().Manager().FindElement(answers[0].m_iId);
    ASSERT_NE(pCreated, nullptr);
    World().Manager().DestroyObject(pCreated, true, false);
  }
}

TEST_F(ClientEntities, AReportedVehicleBecomesAnElementSyncedByItsCreator) {
  for (int game : {1, 5}) {
    SCOPED_TRACE("game " + std::to_string(game));
    Start(game);
    tReport report;
    report.m_iSyncer = World().Record(ANNA)->GetIndex();
    report.m_ucOrigin = 1;
    report.m_Position = {600, 600, 3};
    const auto answers = Report(111, VehicleReport(7, 8, report, m_bIV));
    ASSERT_EQ(answers.size(), 1u);
    auto* pVehicle = static_cast<CServerVehicle*>(World().Manager().FindElement(answers[0].m_iId));
    ASSERT_NE(pVehicle, nullptr);
    EXPECT_EQ(pVehicle->GetType(), ELEMENT_VEHICLE);
    // Both bodies were read, the sync body in the game's own layout.
    EXPECT_EQ(pVehicle->GetModelIndex(), 90);
    EXPECT_EQ(pVehicle->m_ucOrigin, 1);
    EXPECT_TRUE(pVehicle->m_bEngine);
    EXPECT_EQ(pVehicle->m_iLockedStatus, 2);
    Corvel3D::CVector3D position;
    ASSERT_TRUE(pVehicle->GetPosition(position));
    EXPECT_FLOAT_EQ(position.x, 600);
    EXPECT_FLOAT_EQ(position.z, 3);
    EXPECT_FLOAT_EQ(pVehicle->m_fHealth, 650.0f);
    EXPECT_EQ(pVehicle->m_uiVehicleWord, m_bIV ? 0u : 0x12345678u);
    EXPECT_EQ(pVehicle->m_bVehicleByte, !m_bIV);

    EXPECT_TRUE(pVehicle->HasFlag(NETOBJECT_TRANSIENT));
    EXPECT_TRUE(pVehicle->HasFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
    EXPECT_EQ(pVehicle->GetSyncer(), World().Record(ANNA));
    EXPECT_FALSE(pVehicle->HasFlag(NETOBJECT_FORCED_SYNCER));
    EXPECT_TRUE(pVehicle->IsCreatedFor(World().Record(ANNA)));
    EXPECT_EQ(pVehicle->GetResource(), nullptr);
  }
}

TEST_F(ClientEntities, AReportedPedIsNeverRefusedAndStreamsToTheOthers) {
  for (int game : {1, 5}) {
    SCOPED_TRACE("game " + std::to_string(game));
    Start(game);
    // Right on Ben's player and next to Anna's.
    tReport report;
    report.m_iSyncer = World().Record(ANNA)->GetIndex();
    report.m_ucOrigin = 1;
    report.m_Position = GameWorld::PLAYER_POSITIONS[BEN];
    report.m_fHealth = 42.0f;
    const std::size_t before = RegisteredCount();
    const auto answers = Report(116, PedReport(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, report, m_bIV));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m_iType, ELEMENT_PED);
    EXPECT_EQ(answers[0].m_uiHandle, 0xFFFFFFFFu);
    EXPECT_EQ(answers[0].m_ullTag, 0xFFFFFFFFFFFFFFFFull);
    ASSERT_GE(answers[0].m_iId, 0);
    EXPECT_EQ(RegisteredCount(), before + 1);
    auto* pPed = static_cast<CServerPed*>(World().Manager().FindElement(answers[0].m_iId));
    ASSERT_NE(pPed, nullptr);
    EXPECT_EQ(pPed->GetType(), ELEMENT_PED);
    EXPECT_EQ(pPed->m_iPedType, 4);
    EXPECT_FLOAT_EQ(pPed->m_fHealth, 42.0f);
    EXPECT_EQ(pPed->m_usAmmunition, m_bIV ? 0 : 30);
    EXPECT_EQ(pPed->GetSyncer(), World().Record(ANNA));

    // Ben gets it by streaming; Anna, who made it, never gets a create message for it.
    const std::int32_t id = answers[0].m_iId;
    bool benHasIt = false;
    bool annaGotIt = false;
    World().Harness().PumpUntil(World().All(), [&] {
      for (std::size_t client : {ANNA, BEN}) {
        for (const Message& message : World().Take(client, 11)) {
          auto blocks = RavlinProtocol::ReadElementBlocks(message.body);
          EXPECT_TRUE(blocks);
          if (!blocks)
            continue;
          for (const auto& block : *blocks) {
            if (block.id == id)
              (client == ANNA ? annaGotIt : benHasIt) = true;
          }
        }
      }
      return benHasIt;
    });
    EXPECT_TRUE(benHasIt);
    World().Harness().Settle(World().All(), 50ms);
    for (const Message& message : World().Take(ANNA, 11)) {
      auto blocks = RavlinProtocol::ReadElementBlocks(message.body);
      ASSERT_TRUE(blocks);
      for (const auto& block : *blocks)
        annaGotIt = annaGotIt || block.id == id;
    }
    EXPECT_FALSE(annaGotIt);
    EXPECT_TRUE(pPed->IsCreatedFor(World().Record(ANNA)));
  }
}

// One client cannot fill the element slots: beyond maxlocalentities of its own at once it is
// refused with -1 (vehicles and peds alike); others keep their own allowance, and a slot
// frees up when one of its entities goes.
TEST_F(ClientEntities, EachClientIsCappedAtItsLimit) {
  m_pWorld = std::make_unique<GameWorld>(1);
  World().Settings().m_bSyncLocalEntities = true;
  World().Settings().m_iMaxLocalEntities = 3;
  ASSERT_TRUE(World().Start());
  tReport report;
  report.m_iSyncer = World().Record(ANNA)->GetIndex();
  std::vector<std::int32_t> ids;
  for (std::uint32_t handle = 1; handle <= 3; ++handle) {
    report.m_Position = {1000.0f + 50.0f * static_cast<float>(handle), 1000, 0};
    const auto answers =
        Report(handle % 2 ? 116 : 111, (handle % 2 ? PedReport : VehicleReport)(handle, handle, report, false));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_GE(answers[0].m_iId, 0) << handle;
    ids.push_back(answers[0].m_iId);
  }
  const std::size_t full = RegisteredCount();
  for (std::uint32_t id : {111u, 116u}) {
    report.m_Position = {2000, 2000, 0};
    const auto answers = Report(id, (id == 116 ? PedReport : VehicleReport)(9, 10, report, false));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].m_iType, id == 116 ? ELEMENT_PED : ELEMENT_VEHICLE);
    EXPECT_EQ(answers[0].m_uiHandle, 9u);
    EXPECT_EQ(answers[0].m_ullTag, 10u);
    EXPECT_EQ(answers[0].m_iId, -1);
  }
  EXPECT_EQ(RegisteredCount(), full);

  // Ben has his own allowance.
  report.m_iSyncer = World().Record(BEN)->GetIndex();
  World().Send(BEN, 116, PedReport(1, 1, report, false));
  ASSERT_TRUE(World().Barrier(BEN));
  const auto bens = World().Take(BEN, 112);
  ASSERT_EQ(bens.size(), 1u);
  BodyReader reader(bens[0].body);
  std::int32_t type = 0, id = 0;
  std::uint32_t handle = 0;
  std::uint64_t tag = 0;
  ASSERT_TRUE(reader.I32(type) && reader.U32(handle) && reader.U64(tag) && reader.I32(id));
  EXPECT_GE(id, 0);
  report.m_iSyncer = World().Record(ANNA)->GetIndex();

  // One of Anna's goes: she may report one more.
  World().Manager().DestroyObject(World().Manager().FindElement(ids[0]), true, false);
  report.m_Position = {3000, 3000, 0};
  const auto answers = Report(116, PedReport(11, 12, report, false));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GE(answers[0].m_iId, 0);
}
