// The element batch readers and the player sync codec, on hand-built bodies.

#include <gtest/gtest.h>

#include <cstring>

#include "RavlinProtocol/Game.h"
#include "RavlinProtocol/Sync.h"
#include "RavlinProtocol/Values.h"
#include "RavlinProtocol/Wire.h"

using namespace RavlinProtocol;

namespace {

// One create block: identifier, base create body, then `tail` (class fields and sync).
std::vector<uint8_t> CreateBlock(int32_t type, int32_t id, int32_t syncer, const std::string& name,
                                 const std::vector<uint8_t>& tail) {
  BodyWriter w;
  w.I32(type).I32(id).I32(syncer).I32(-1).I32(3).String(name).U16(0).Raw(tail);
  return w.Take();
}

std::vector<uint8_t> Batch(const std::vector<std::vector<uint8_t>>& blocks) {
  BodyWriter w;
  w.U16(static_cast<uint16_t>(blocks.size()));
  for (const auto& block : blocks)
    w.U16(static_cast<uint16_t>(block.size())).Raw(block);
  return w.Take();
}

PlayerSync Sample() {
  PlayerSync s;
  s.pedValue = 17;
  s.position = {811.5f, -939.25f, 35.8f};
  s.pedVector = {1.0f, 2.0f, 3.0f};
  s.velocity = {-0.5f, 0.25f, 0.0f};
  s.currentHeading = 1.5f;
  s.heading = 1.25f;
  s.health = 87.0f;
  s.enteringState = 3;
  s.vehicle = 42;
  s.seat = 1;
  s.weapon = 22;
  s.ammunition = 90;
  s.clipAmmunition = 17;
  s.weaponState = 2;
  s.armour = 50.0f;
  s.pedByte = 9;
  s.playerWord = 0x1234;
  s.playerBytes[0] = 0xAA;
  s.playerBytes[47] = 0x55;
  s.playerValue = 0xDEADBEEF;
  s.playerFlag = false;
  s.playerTail = 7;
  return s;
}

void ExpectSame(const PlayerSync& a, const PlayerSync& b, bool playerFields) {
  EXPECT_EQ(a.pedValue, b.pedValue);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.pedVector, b.pedVector);
  EXPECT_EQ(a.velocity, b.velocity);
  EXPECT_EQ(a.currentHeading, b.currentHeading);
  EXPECT_EQ(a.heading, b.heading);
  EXPECT_EQ(a.health, b.health);
  EXPECT_EQ(a.enteringState, b.enteringState);
  EXPECT_EQ(a.vehicle, b.vehicle);
  EXPECT_EQ(a.seat, b.seat);
  EXPECT_EQ(a.weapon, b.weapon);
  EXPECT_EQ(a.pedData, b.pedData);
  if (!playerFields)
    return;
  EXPECT_EQ(a.ammunition, b.ammunition);
  EXPECT_EQ(a.clipAmmunition, b.clipAmmunition);
  EXPECT_EQ(a.weaponState, b.weaponState);
  EXPECT_EQ(a.armour, b.armour);
  EXPECT_EQ(a.pedByte, b.pedByte);
  EXPECT_EQ(a.playerWord, b.playerWord);
  EXPECT_EQ(a.playerBytes, b.playerBytes);
  EXPECT_EQ(a.playerValue, b.playerValue);
  EXPECT_EQ(a.playerFlag, b.playerFlag);
  EXPECT_EQ(a.playerTail, b.playerTail);
}

}  // namespace

TEST(ElementBatches, BlocksCarryTypeThenIdAndTheCreateHeader) {
  const auto body = Batch({CreateBlock(kElementPlayer, 7, 2, "Anna", {1, 2, 3}), CreateBlock(142, 12, -1, "", {})});
  const auto blocks = ReadElementBlocks(body);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].type, kElementPlayer);
  EXPECT_EQ((*blocks)[0].id, 7);
  EXPECT_EQ((*blocks)[1].type, 142);
  EXPECT_EQ((*blocks)[1].id, 12);
  const auto header = ReadElementCreateHeader((*blocks)[0]);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->syncer, 2);
  EXPECT_EQ(header->parent, -1);
  EXPECT_EQ(header->dimension, 3);
  EXPECT_EQ(header->name, "Anna");

  // Both readers agree on the identifier.
  const auto creates = ReadElementCreates(body);
  ASSERT_TRUE(creates);
  ASSERT_EQ(creates->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*creates)[i].type, (*blocks)[i].type);
    EXPECT_EQ((*creates)[i].id, (*blocks)[i].id);
  }
  EXPECT_EQ((*creates)[0].rest, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ElementBatches, TruncatedOrShortBlocksAreRefused) {
  const auto body = Batch({CreateBlock(kElementPlayer, 7, 2, "Anna", {})});
  for (size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_FALSE(ReadElementBlocks(std::span<const uint8_t>(body).first(cut))) << cut;
  // A block too short for its identifier, and bytes after the last block.
  EXPECT_FALSE(ReadElementBlocks(Batch({{1, 2, 3, 4}})));
  auto trailing = body;
  trailing.push_back(0);
  EXPECT_FALSE(ReadElementBlocks(trailing));
}

TEST(PlayerSyncCodec, RoundTripsInEveryGameLayout) {
  for (uint8_t game : {uint8_t{1}, uint8_t{3}, kGameIV}) {
    for (bool withData : {false, true}) {
      PlayerSync sent = Sample();
      if (withData)
        sent.pedData = {5, 6, 7, 8};
      const auto bytes = BuildPlayerSync(sent, game);
      const auto read = ReadPlayerSync(bytes, game);
      ASSERT_TRUE(read) << int(game) << withData;
      ExpectSame(sent, *read, game != kGameIV);
      for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(ReadPlayerSync(std::span<const uint8_t>(bytes).first(cut), game)) << int(game) << " cut " << cut;
    }
  }
}

TEST(PlayerSyncCodec, FieldsSitWhereTheServerReadsThem) {
  const PlayerSync sent = Sample();
  const auto bytes = BuildPlayerSync(sent, 1);
  // Ped part 60 bytes, weapon details 11, player fields 57.
  ASSERT_EQ(bytes.size(), 128u);
  float x = 0;
  std::memcpy(&x, bytes.data() + 4, 4);
  EXPECT_EQ(x, 811.5f);
  EXPECT_EQ(bytes[52], 3);                    // entering state
  EXPECT_EQ(bytes[57], 1);                    // seat
  EXPECT_EQ(bytes[58] | bytes[59] << 8, 22);  // weapon
  EXPECT_EQ(bytes[70], 0);                    // no ped data follows
  EXPECT_EQ(bytes[71] | bytes[72] << 8, 0x1234);
  EXPECT_EQ(bytes[125], 0);  // player flag
  // IV: the ped part and an empty extra block, nothing else.
  EXPECT_EQ(BuildPlayerSync(sent, kGameIV).size(), 62u);
  // Ped data beyond the limit is not sent.
  PlayerSync big = sent;
  big.pedData.assign(kMaxPedData + 10, 1);
  EXPECT_EQ(BuildPlayerSync(big, 1).size(), 128u + 2 + kMaxPedData);
}

TEST(PlayerSyncCodec, CreateBlockGivesTheSpawnState) {
  PlayerSync spawn;
  spawn.position = {1.0f, 2.0f, 3.0f};
  BodyWriter tail;
  tail.I32(0).U8(0).U8(0).I32(0).Raw(BuildPlayerSync(spawn, 1));
  const auto creates = ReadElementCreates(Batch({CreateBlock(kElementPlayer, 3, 0, "Anna", tail.Bytes())}));
  ASSERT_TRUE(creates);
  const auto state = ReadPlayerCreateSync(creates->at(0), 1);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->position, spawn.position);
  // Not a player, or too short for the class fields.
  ElementCreate vehicle = creates->at(0);
  vehicle.type = 142;
  EXPECT_FALSE(ReadPlayerCreateSync(vehicle, 1));
  ElementCreate cut = creates->at(0);
  cut.rest.resize(9);
  EXPECT_FALSE(ReadPlayerCreateSync(cut, 1));
}
