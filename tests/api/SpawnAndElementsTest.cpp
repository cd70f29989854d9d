// Players spawned by scripts, vehicles from scripts and maps, and element and client data,
// as the clients see them.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace api_test {
namespace {
using RavlinProtocol::BodyReader;
using RavlinProtocol::ElementCreate;

// Far players are spawned out of everyone's stream-in distance.
constexpr const char* SPAWN_SCRIPT = R"(
			addEventHandler("OnPlayerJoined", function(event, client)
				local x = client.name == "Far" and 5000 or client.index * 3
				local player = spawnPlayer(client, Vec3(x, 0, 0), 0.5, 7)
				print("SPAWNED " .. client.name .. " " .. player.id .. " " .. player.type .. " " .. player.modelIndex)
			end)
		)";

std::int32_t ReadInt(const Message& message) {
  std::int32_t value = -1;
  BodyReader(message.body).I32(value);
  return value;
}

// Entity fields after the base create body: int32 model, uint8 interior, uint8 origin.
std::int32_t EntityModel(const ElementCreate& create) {
  std::int32_t model = -1;
  BodyReader(create.rest).I32(model);
  return model;
}

// The entity matrix that begins a vehicle's sync body, after its create fields.
std::optional<std::array<float, 16>> VehicleMatrix(const ElementCreate& create) {
  BodyReader reader(create.rest);
  std::uint32_t flags = 0;
  if (!reader.Skip(6) || !reader.U32(flags) || !reader.Skip(1 + ((flags & 2) != 0 ? 16 : 4)))
    return std::nullopt;
  std::array<float, 16> matrix{};
  for (float& f : matrix)
    if (!reader.F32(f))
      return std::nullopt;
  return matrix;
}

struct tVehicleLook {
  std::uint32_t m_uiFlags = 0;
  std::uint8_t m_ucLocked = 0;
  std::vector<std::uint32_t> m_Colours;
};

// Vehicle fields after the entity's: uint32 flags, uint8 lock status, colours
// (four palette bytes, or four RGB words with flag bit 1).
std::optional<tVehicleLook> VehicleLook(const ElementCreate& create) {
  BodyReader reader(create.rest);
  tVehicleLook look;
  if (!reader.Skip(6) || !reader.U32(look.m_uiFlags) || !reader.U8(look.m_ucLocked))
    return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t colour = 0;
    if ((look.m_uiFlags & 2) != 0) {
      if (!reader.U32(colour))
        return std::nullopt;
    } else {
      std::uint8_t palette = 0;
      if (!reader.U8(palette))
        return std::nullopt;
      colour = palette;
    }
    look.m_Colours.push_back(colour);
  }
  return look;
}
}  // namespace

TEST(ScriptSpawn, PlayerReachesItsOwnClientFirstThenTheOthersInRange) {
  ApiServer server(SPAWN_SCRIPT);
  ASSERT_TRUE(server.Start()) << server.GetOutput();

  TestPlayer first("First");
  ASSERT_TRUE(first.Join(server.GetPort()));
  // Its own player, synced by itself, before the join completes; then message 5 names it.
  const int created = first.WaitFor(CreatesElement(TYPE_PLAYER, first.GetIndex()));
  ASSERT_GE(created, 0);
  const int joined = first.WaitFor(IsMessage(MSG_JOIN_COMPLETE));
  EXPECT_LT(created, joined);
  const auto own = FindCreate(first, [](const ElementCreate& c) { return c.type == TYPE_PLAYER; });
  ASSERT_TRUE(own);
  EXPECT_EQ(EntityModel(*own), 7);
  const int named = first.WaitFor([&](const Message& m) { return m.id == MSG_LOCAL_PLAYER && ReadInt(m) == own->id; });
  EXPECT_GE(named, 0);
  ASSERT_TRUE(server.WaitForOutput("SPAWNED First " + std::to_string(own->id) + " 94 7"));

  TestPlayer second("Second");
  ASSERT_TRUE(second.Join(server.GetPort()));
  ASSERT_GE(second.WaitFor(CreatesElement(TYPE_PLAYER, second.GetIndex()), {&first}), 0);
  const auto secondsPlayer = FindCreate(
      second, [&](const ElementCreate& c) { return c.type == TYPE_PLAYER && c.syncer == second.GetIndex(); });
  ASSERT_TRUE(secondsPlayer);
  // The first client, in range, receives the new player afterwards, and the second the first's.
  EXPECT_GE(first.WaitFor(CreatesId(secondsPlayer->id), {&second}), 0);
  EXPECT_GE(second.WaitFor(CreatesId(own->id), {&first}), 0);

  // Out of range: the far player exists only for its own client.
  TestPlayer far("Far");
  ASSERT_TRUE(far.Join(server.GetPort()));
  ASSERT_GE(far.WaitFor(CreatesElement(TYPE_PLAYER, far.GetIndex()), {&first, &second}), 0);
  const auto farPlayer =
      FindCreate(far, [&](const ElementCreate& c) { return c.type == TYPE_PLAYER && c.syncer == far.GetIndex(); });
  ASSERT_TRUE(farPlayer);
  first.Idle({&second, &far}, 300ms);
  EXPECT_FALSE(FindCreate(first, [&](const ElementCreate& c) { return c.id == farPlayer->id; }));
}

TEST(ScriptSpawn, SpawningAgainReplacesThePlayer) {
  ApiServer server(std::string(SPAWN_SCRIPT) + R"(
			addCommandHandler("respawn", function(command, parameters, client)
				local old = client.player
				spawnPlayer(client, Vec3(1, 1, 1))
				print("RESPAWN " .. tostring(old.id) .. " " .. client.player.id .. " " .. getPlayerCount())
			end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer player("Player");
  ASSERT_TRUE(player.Join(server.GetPort()));
  ASSERT_GE(player.WaitFor(CreatesElement(TYPE_PLAYER)), 0);
  ASSERT_TRUE(player.SendCommand("respawn"));
  ASSERT_GE(player.WaitFor(IsMessage(MSG_DELETE_ELEMENTS)), 0);
  ASSERT_TRUE(server.WaitForOutput("RESPAWN -1 ", 10s, {&player}));
  const auto line = OutputField(server.GetOutput(), "RESPAWN -1");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" 1"), std::string::npos) << *line;  // one player left
}

TEST(ScriptVehicles, ScriptAndMapVehiclesCarryColoursAndLockStatus) {
  const std::string map = R"(<map>
			<vehicle model="90" posX="2" posY="0" posZ="0" angle="90"/>
			<Vehicle model="124" x="4"/>
			<vehicle model="95" posX="7" x="9" y="3" angle="0" rotZ="90"/>
			<pickup model="1240" posX="1"/>
			<group><vehicle model="91"/></group>
			<ped model="3"/>
		</map>)";
  ApiServer server(std::string(SPAWN_SCRIPT) + R"(
			local palette = gta.createVehicle(91, Vec3(0, 3, 0))
			palette:setColours(3, 7)
			palette.lockedStatus = 2
			local rgb = gta.createVehicle(92, Vec3(0, 5, 0))
			rgb:setRGBColours(0xFF112233, 0xFF445566)
			rgb.engine = true
			local train = gta.createVehicle(124, Vec3(0, 7, 0))
			print("IDS " .. palette.id .. " " .. rgb.id .. " " .. train.id)
			for _, v in ipairs(getVehicles()) do
				if v.modelIndex == 90 then
					print(string.format("MAP %d %d %d %d %d %s", v.id, v.colour1, v.colour2, v.colour3, v.colour4, v.resource.name))
				elseif v.modelIndex == 95 then
					print("SECOND " .. v.id)
				end
			end
			print("COUNTS " .. getVehicleCount() .. " " .. getTrainCount() .. " " .. getPickupCount() .. " " .. getPedCount())
			addCommandHandler("lock", function(command, parameters, client) palette.lockedStatus = 4 end)
		)",
                   {{"meta.xml", "<meta><map src=\"map.xml\" type=\"server\"/><map src=\"empty.xml\" type=\"server\"/>"
                                 "<script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>"},
                    {"map.xml", map},
                    {"empty.xml", "<map/>"}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  // The map's vehicles (model 124 there is a plain vehicle; nested ones are ignored), the
  // script's three (one a train), the map's pickup, no ped.
  ASSERT_TRUE(server.WaitForOutput("COUNTS 6 1 1 0")) << server.GetOutput();
  const auto ids = OutputField(server.GetOutput(), "IDS");
  const auto mapLine = OutputField(server.GetOutput(), "MAP");
  ASSERT_TRUE(ids && mapLine);
  int paletteId = 0, rgbId = 0, trainId = 0;
  ASSERT_EQ(std::sscanf(ids->c_str(), "%d %d %d", &paletteId, &rgbId, &trainId), 3);
  int mapId = 0;
  unsigned mapColours[4] = {};
  char resourceName[32] = {};
  ASSERT_EQ(std::sscanf(mapLine->c_str(), "%d %u %u %u %u %31s", &mapId, &mapColours[0], &mapColours[1], &mapColours[2],
                        &mapColours[3], resourceName),
            6);
  EXPECT_STREQ(resourceName, "test");

  TestPlayer player("Driver");
  ASSERT_TRUE(player.Join(server.GetPort()));
  for (int id : {paletteId, rgbId, trainId, mapId})
    ASSERT_GE(player.WaitFor(CreatesId(id)), 0) << id;

  const auto palette = FindCreate(player, [&](const ElementCreate& c) { return c.id == paletteId; });
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->type, TYPE_VEHICLE);
  EXPECT_EQ(EntityModel(*palette), 91);
  const auto paletteLook = VehicleLook(*palette);
  ASSERT_TRUE(paletteLook);
  EXPECT_EQ(paletteLook->m_ucLocked, 2);
  EXPECT_EQ(paletteLook->m_Colours[0], 3u);
  EXPECT_EQ(paletteLook->m_Colours[1], 7u);

  const auto rgb = FindCreate(player, [&](const ElementCreate& c) { return c.id == rgbId; });
  ASSERT_TRUE(rgb);
  const auto rgbLook = VehicleLook(*rgb);
  ASSERT_TRUE(rgbLook);
  EXPECT_EQ(rgbLook->m_uiFlags & 6u, 6u);  // RGB colours, engine on
  EXPECT_EQ(rgbLook->m_Colours[0], 0xFF112233u);
  EXPECT_EQ(rgbLook->m_Colours[1], 0xFF445566u);
  EXPECT_EQ(rgbLook->m_ucLocked, 1);

  const auto train = FindCreate(player, [&](const ElementCreate& c) { return c.id == trainId; });
  ASSERT_TRUE(train);
  EXPECT_EQ(train->type, TYPE_TRAIN);

  const auto mapVehicle = FindCreate(player, [&](const ElementCreate& c) { return c.id == mapId; });
  ASSERT_TRUE(mapVehicle);
  EXPECT_EQ(EntityModel(*mapVehicle), 90);
  const auto mapLook = VehicleLook(*mapVehicle);
  ASSERT_TRUE(mapLook);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(mapLook->m_Colours[static_cast<std::size_t>(i)], mapColours[i]);
  // Heading 90 degrees: the first row turns to (0, 1), the second to (-1, 0); position in row 4.
  const auto mapMatrix = VehicleMatrix(*mapVehicle);
  ASSERT_TRUE(mapMatrix);
  const std::array<float, 16> turned = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_NEAR((*mapMatrix)[i], turned[i], 1e-5) << i;

  // "angle" wins over "rotZ", "posX" over "x"; a coordinate given only as "y" is used.
  const auto second = OutputField(server.GetOutput(), "SECOND");
  ASSERT_TRUE(second);
  const int secondId = std::stoi(*second);
  ASSERT_GE(player.WaitFor(CreatesId(secondId)), 0);
  const auto secondMatrix =
      VehicleMatrix(*FindCreate(player, [&](const ElementCreate& c) { return c.id == secondId; }));
  ASSERT_TRUE(secondMatrix);
  const std::array<float, 16> straight = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 3, 0, 1};
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_NEAR((*secondMatrix)[i], straight[i], 1e-5) << i;

  // The map's pickup: position, its model and the default pickup type 2.
  ASSERT_GE(player.WaitFor(CreatesElement(4098)), 0);
  const auto pickup = FindCreate(player, [](const ElementCreate& c) { return c.type == 4098; });
  ASSERT_TRUE(pickup);
  {
    BodyReader reader(pickup->rest);
    float x = 0, y = 0, z = 0;
    std::int32_t model = 0;
    std::uint8_t type = 0;
    ASSERT_TRUE(reader.F32(x) && reader.F32(y) && reader.F32(z) && reader.I32(model) && reader.U8(type));
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(model, 1240);
    EXPECT_EQ(type, 2);
  }

  // A later change of the lock reaches the client that has the vehicle.
  ASSERT_TRUE(player.SendCommand("lock"));
  const int locked = player.WaitFor([&](const Message& m) {
    BodyReader reader(m.body);
    std::int32_t id = 0;
    std::uint8_t status = 0;
    return m.id == MSG_VEHICLE_LOCK && reader.I32(id) && reader.U8(status) && id == paletteId && status == 4;
  });
  EXPECT_GE(locked, 0);
}

TEST(ScriptVehicles, ColourSettersStoreAllFourColoursAndTheGettersReadThePalette) {
  // Each "paint" step changes the colours one way and prints what the getters read.
  ApiServer server(std::string(SPAWN_SCRIPT) + R"(
			local car = gta.createVehicle(91, Vec3(0, 3, 0))
			print("CAR " .. car.id)
			local steps = {
				function() car:setColours(1, 2, 3, 4) end,
				function() car:setColours(5, 6) end,
				function() car:setRGBColours(0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C) end,
				function() car:setRGBColours(0xFF111111, 0xFF222222) end,
			}
			addCommandHandler("paint", function(command, parameters)
				local step = tonumber(parameters)
				steps[step]()
				print(string.format("PAINTED%d %d %d %d %d", step, car.colour1, car.colour2, car.colour3, car.colour4))
			end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  const auto car = OutputField(server.GetOutput(), "CAR");
  ASSERT_TRUE(car);
  const std::int32_t carId = std::stoi(*car);
  TestPlayer player("Painter");
  ASSERT_TRUE(player.Join(server.GetPort()));
  ASSERT_GE(player.WaitFor(CreatesId(carId)), 0);

  struct tStep {
    bool m_bRGB;
    std::array<std::uint32_t, 4> m_Sent;
    const char* m_pszGetters;
  };
  const tStep steps[] = {
      {false, {1, 2, 3, 4}, "1 2 3 4"},
      // Two colours: the third and fourth become 0.
      {false, {5, 6, 0, 0}, "5 6 0 0"},
      // RGB colours are stored and sent as given; the getters still read the palette.
      {true, {0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C}, "5 6 0 0"},
      // Two RGB colours: the third and fourth become opaque black.
      {true, {0xFF111111, 0xFF222222, 0xFF000000, 0xFF000000}, "5 6 0 0"},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const tStep& step = steps[i];
    const std::string number = std::to_string(i + 1);
    const std::size_t from = player.GetMessages().size();
    ASSERT_TRUE(player.SendCommand("paint", number));
    const int sent = player.WaitFor(IsMessage(MSG_VEHICLE_COLOURS), {}, 5s, from);
    ASSERT_GE(sent, 0) << number;
    BodyReader reader(player.GetMessages()[static_cast<std::size_t>(sent)].body);
    std::int32_t id = 0;
    std::uint8_t rgb = 0;
    ASSERT_TRUE(reader.I32(id) && reader.U8(rgb)) << number;
    EXPECT_EQ(id, carId);
    EXPECT_EQ(rgb, step.m_bRGB ? 1 : 0) << number;
    for (std::uint32_t expected : step.m_Sent) {
      std::uint32_t colour = 0;
      std::uint8_t palette = 0;
      if (step.m_bRGB)
        ASSERT_TRUE(reader.U32(colour)) << number;
      else
        ASSERT_TRUE(reader.U8(palette)) << number;
      EXPECT_EQ(step.m_bRGB ? colour : palette, expected) << number;
    }
    EXPECT_EQ(reader.Remaining(), 0u) << number;
    ASSERT_TRUE(server.WaitForOutput("PAINTED" + number, 10s, {&player})) << server.GetOutput();
    EXPECT_EQ(OutputField(server.GetOutput(), "PAINTED" + number), step.m_pszGetters) << number;
  }
}

TEST(ScriptData, ElementAndClientDataReachTheClients) {
  ApiServer server(std::string(SPAWN_SCRIPT) + R"(
			addCommandHandler("data", function(command, parameters, client)
				client.player:setData("score", 42)
				client.player:setData("quiet", 1, false)
				client:setData("team", "red")
				client.player:setData("where", Vec3(1, 2, 3))
				print("DATA " .. client.player:getData("quiet") .. " " .. client:getData("team"))
			end)
			addCommandHandler("undata", function(command, parameters, client)
				client.player:removeData("score")
				client:removeData("team")
				client:removeData("never")
			end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer owner("Owner");
  TestPlayer watcher("Watcher");
  ASSERT_TRUE(owner.Join(server.GetPort()));
  ASSERT_TRUE(watcher.Join(server.GetPort()));
  ASSERT_GE(owner.WaitFor(CreatesElement(TYPE_PLAYER, owner.GetIndex()), {&watcher}), 0);
  const auto ownersPlayer =
      FindCreate(owner, [&](const ElementCreate& c) { return c.type == TYPE_PLAYER && c.syncer == owner.GetIndex(); });
  ASSERT_TRUE(ownersPlayer);
  ASSERT_GE(watcher.WaitFor(CreatesId(ownersPlayer->id), {&owner}), 0);

  const std::size_t start = watcher.GetMessages().size();
  ASSERT_TRUE(owner.SendCommand("data"));
  ASSERT_TRUE(server.WaitForOutput("DATA 1 red", 10s, {&owner, &watcher})) << server.GetOutput();

  auto dataChange = [&](std::uint32_t id, std::int32_t owner, const std::string& key) {
    return [=](const Message& m) {
      const auto change = m.id == id ? RavlinProtocol::ReadDataChange(m.body) : std::nullopt;
      return change && change->owner == owner && change->key == key;
    };
  };
  const int score = watcher.WaitFor(dataChange(MSG_ELEMENT_DATA, ownersPlayer->id, "score"), {&owner}, 5s, start);
  ASSERT_GE(score, 0);
  const auto scoreChange = RavlinProtocol::ReadDataChange(watcher.GetMessages()[static_cast<std::size_t>(score)].body);
  EXPECT_EQ(scoreChange->value.integer, 42);
  const int where = watcher.WaitFor(dataChange(MSG_ELEMENT_DATA, ownersPlayer->id, "where"), {&owner}, 5s, start);
  ASSERT_GE(where, 0);
  const auto whereChange = RavlinProtocol::ReadDataChange(watcher.GetMessages()[static_cast<std::size_t>(where)].body);
  EXPECT_EQ(whereChange->value.type, RavlinProtocol::kValueVector3);
  EXPECT_EQ(whereChange->value.floats, (std::vector<float>{1, 2, 3}));
  const int team = watcher.WaitFor(dataChange(MSG_CLIENT_DATA, owner.GetIndex(), "team"), {&owner}, 5s, start);
  ASSERT_GE(team, 0);
  const auto teamChange = RavlinProtocol::ReadDataChange(watcher.GetMessages()[static_cast<std::size_t>(team)].body);
  EXPECT_EQ(teamChange->value.text, "red");
  // Stored without sending.
  EXPECT_LT(watcher.WaitFor(dataChange(MSG_ELEMENT_DATA, ownersPlayer->id, "quiet"), {&owner}, 200ms, start), 0);

  const std::size_t removals = watcher.GetMessages().size();
  ASSERT_TRUE(owner.SendCommand("undata"));
  const int removed = watcher.WaitFor(dataChange(MSG_ELEMENT_DATA, ownersPlayer->id, "score"), {&owner}, 5s, removals);
  ASSERT_GE(removed, 0);
  EXPECT_EQ(RavlinProtocol::ReadDataChange(watcher.GetMessages()[static_cast<std::size_t>(removed)].body)->value.type,
            RavlinProtocol::kValueNil);
  EXPECT_GE(watcher.WaitFor(dataChange(MSG_CLIENT_DATA, owner.GetIndex(), "team"), {&owner}, 5s, removals), 0);
  EXPECT_LT(watcher.WaitFor(dataChange(MSG_CLIENT_DATA, owner.GetIndex(), "never"), {&owner}, 200ms, removals), 0);
}
}  // namespace api_test
