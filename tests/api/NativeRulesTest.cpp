// The natives' own rules and error texts, checked from a script of the real server.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace api_test {
TEST(ScriptNatives, RulesAndErrorTexts) {
  // Each check prints "CHECK <name> <value>"; errors print the error text.
  const std::string script = R"(
			local function check(name, fn)
				local ok, result = pcall(fn)
				print("CHECK " .. name .. " " .. tostring(result))
			end
			local car = gta.createVehicle(91, Vec3(1, 2, 3))
			check("lock7", function() car.lockedStatus = 7 end)
			check("lock6", function() car.lockedStatus = 6; return car.lockedStatus end)
			check("lockedBool", function() car.locked = false; return car.lockedStatus end)
			check("pickup0", function() return gta.createPickup(1240, Vec3(0, 0, 0), 0) end)
			check("pickupType", function() return gta.createPickup(1240).type end)
			check("client256", function() return getClient(256) end)
			check("clientNeg", function() return getClient(-1) end)
			check("client5", function() return getClient(5) end)
			check("consoleDisconnect", function() getConsole():disconnect() end)
			check("consoleIndex", function() return getConsole().index .. "/" .. getConsole().name .. "/" .. tostring(getConsole().administrator) end)
			check("train", function() return gta.createVehicle(124).type == ELEMENT_TRAIN end)
			check("vehicle", function() return gta.createVehicle(VEHICLE_BANSHEE).type == ELEMENT_VEHICLE end)
			local ped = gta.createPlayer(0)
			check("isType", function()
				return tostring(ped:isType(ELEMENT_PED)) .. tostring(ped:isType(ELEMENT_PHYSICAL)) .. tostring(ped:isType(0)) .. tostring(ped:isType(ELEMENT_VEHICLE))
			end)
			check("pedsIncludePlayers", function() return #getElementsByType(ELEMENT_PED) .. "/" .. getPedCount() .. "/" .. getPlayerCount() end)
			check("badBlip", function() return gta.createBlip("x", Vec3(0, 0, 0)) end)
			check("badSpawn", function() return spawnPlayer(car, Vec3(0, 0, 0)) end)
			check("badModel", function() return gta.createVehicle(99999) end)
			check("otherGameModel", function() return gta.createVehicle(411) end)
			check("badVehiclePosition", function() return gta.createVehicle(VEHICLE_BANSHEE, 5) end)
			check("badThis", function() return Element.getData(nil, "k") end)
			check("vehicleThis", function() return gta.Vehicle.fix(ped) end)
			check("destroy", function() local v = gta.createVehicle(92); return tostring(destroyElement(v)) .. tostring(destroyElement(v)) .. tostring(v.netFlags.registered) .. v.id end)
			check("sameName", function()
				local a, b = gta.createObject(1), gta.createObject(2)
				a.name = "twin"; b.name = "twin"; a.name = "other"
				return tostring(getElementFromName("twin")) .. " " .. b.name .. " " .. tostring(getElementFromName("other") == a)
			end)
			check("clearName", function() local o = gta.createObject(3); o.name = "n"; o.name = nil; return tostring(o.name) end)
			check("children", function()
				local host = gta.createVehicle(93)
				local last
				for i = 1, 9 do last = gta.createBlipAttachedTo(host, 0) end
				return #host.children .. " " .. tostring(last.parent)
			end)
			check("flags", function()
				local f = car.netFlags
				f.distanceStreaming = false
				return tostring(f.distanceStreaming) .. tostring(car.netFlags.distanceStreaming) .. tostring(f.networked)
			end)
			check("flagsReadOnly", function() car.netFlags.registered = false end)
			check("sphere", function() local s = gta.createSphere(Vec3(1, 1, 1)); return s.type .. " " .. s.position.x end)
			check("rules", function() server.setRule("mode", "dm"); return server.getRule("mode") .. " " .. tostring(server.getRule("none")) end)
			check("cvar", function() return tostring(server.getCVar("missing")) end)
			check("password", function() return server.setPassword("") end)
			check("bans", function()
				server.banIP("10.0.0.1")
				local banned = server.isIPBanned("10.0.0.1")
				return tostring(banned) .. tostring(server.unbanIP("10.0.0.1")) .. tostring(server.unbanIP("10.0.0.1")) .. tostring(server.isIPBanned("10.0.0.1"))
			end)
			check("serverName", function() server.name = string.rep("n", 100); return #server.name end)
			check("position", function() car.position = Vec3(5, 6, 7); local p = car.position; return p.x .. "," .. p.y .. "," .. p.z end)
			check("badPosition", function() car.position = "here" end)
			check("heading", function() ped.heading = 1.5; return string.format("%.2f", ped.heading) end)
			check("warp", function() ped:warpIntoVehicle(car, 0); return tostring(ped.vehicle == car) .. " " .. tostring(car:getOccupant(0) == ped) .. " " .. #car:getOccupants() end)
			check("unwarp", function() ped:warpIntoVehicle(nil, 0); return tostring(ped.vehicle) .. " " .. tostring(car:getOccupant(0)) end)
			check("data", function() car:setData("k", {1, 2}); local d = car:getData("k"); car:removeData("k"); return #d .. " " .. tostring((car:getData("k"))) end)
			check("localPlayer", function() return tostring(localPlayer) .. " " .. tostring(localClient) end)
			check("isSyncer", function() return tostring(car.isSyncer) .. tostring(car.isOwner) .. tostring(car.isLocal) end)
			check("gameAlias", function() return tostring(rawequal(game, gta)) .. tostring(game.Vehicle ~= nil and rawequal(game.Vehicle, gta.Vehicle)) end)
			print("CHECKS DONE")
		)";
  ApiServer server(script);
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("CHECKS DONE")) << server.GetOutput();
  const std::string& output = server.GetOutput();

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"lock7", "invalid vehicle lock status"},
      {"lock6", "6"},
      {"lockedBool", "1"},
      {"pickup0", "Pickup type 0 is invalid"},
      {"pickupType", "4098"},
      {"client256", "index out of bounds"},
      {"clientNeg", "index out of bounds"},
      {"client5", "nil"},
      {"consoleDisconnect", "Cannot disconnect the console"},
      {"consoleIndex", "255/Console/true"},
      {"train", "true"},
      {"vehicle", "true"},
      {"isType", "truetruetruefalse"},
      {"pedsIncludePlayers", "1/1/1"},
      {"badBlip", "createBlip: expected integer for argument 1 (icon)"},
      {"badSpawn", "spawnPlayer: expected Client for argument 1 (client)"},
      {"badModel", "createVehicle: 99999 is no vehicle model of this game (use a VEHICLE_ constant)"},
      {"otherGameModel", "createVehicle: 411 is no vehicle model of this game (use a VEHICLE_ constant)"},
      {"badVehiclePosition", "createVehicle: expected Vec3 for argument 2 (position)"},
      {"badThis", "'this' is null"},
      {"vehicleThis", "Vehicle expected for 'this'"},
      {"destroy", "truefalsefalse-1"},
      {"sameName", "nil twin true"},
      {"clearName", "nil"},
      {"children", "8 nil"},
      {"flags", "falsefalsetrue"},
      {"sphere", "8194 1.0"},
      {"rules", "dm nil"},
      {"cvar", "nil"},
      {"password", "true"},
      {"bans", "truetruefalsefalse"},
      {"serverName", "63"},
      {"position", "5.0,6.0,7.0"},
      {"badPosition", "Expected Vector3D for argument 1"},
      {"heading", "1.50"},
      {"warp", "true true 1"},
      {"unwarp", "nil nil"},
      {"data", "2 nil"},
      {"localPlayer", "nil nil"},
      {"isSyncer", "truetruefalse"},
      {"gameAlias", "truetrue"},
  };
  for (const auto& [name, value] : expected) {
    const auto field = OutputField(output, "CHECK " + name);
    ASSERT_TRUE(field) << name;
    // Script errors carry the chunk's position in front of the text.
    const bool matches = *field == value || (field->size() > value.size() &&
                                             field->compare(field->size() - value.size(), value.size(), value) == 0);
    EXPECT_TRUE(matches) << name << ": " << *field;
  }
  // A read-only flag cannot be written.
  EXPECT_NE(output.find("CHECK flagsReadOnly "), std::string::npos);
  EXPECT_EQ(output.find("CHECK flagsReadOnly nil"), std::string::npos);
}

// Members bound to a field or accessor: what a setter stores the getter reads back, and an
// argument of the wrong type is refused with the check's own text.
TEST(ScriptNatives, BoundMembersReadBackAndCheckTheirArguments) {
  const std::string script = R"(
			local function check(name, fn)
				local ok, result = pcall(fn)
				print("CHECK " .. name .. " " .. tostring(result))
			end
			local car = gta.createVehicle(91, Vec3(1, 2, 3))
			local train = gta.createVehicle(124)
			local ped = gta.createPed(0)
			local object = gta.createObject(1)
			local console = getConsole()
			check("trainFlags", function()
				local before = tostring(train.derailed) .. tostring(train.headlights) .. tostring(train.taillights)
				train.derailed = true; train.headlights = false; train.taillights = false
				return before .. "/" .. tostring(train.derailed) .. tostring(train.headlights) .. tostring(train.taillights)
			end)
			check("trainFlagType", function() train.derailed = "yes" end)
			check("velocities", function()
				car.velocity = Vec3(1, 2, 3); car.turnVelocity = Vec3(4, 5, 6)
				local v, t = car.velocity, car.turnVelocity
				return v.x .. "," .. v.y .. "," .. v.z .. " " .. t.x .. "," .. t.y .. "," .. t.z
			end)
			check("velocityType", function() car.velocity = 5 end)
			check("matrix", function() local m = object.matrix; object.matrix = m; return tostring(object.matrix ~= nil) end)
			check("matrixType", function() object.matrix = 1 end)
			check("entering", function() return tostring(ped.isEnteringVehicle) .. tostring(ped.isExitingVehicle) end)
			check("dimension", function() car.dimension = 4; return car.dimension end)
			check("dimensionType", function() car.dimension = "x" end)
			check("streamDistances", function() car.streamInDistance = 50; car.streamOutDistance = 60.5; return car.streamInDistance .. " " .. car.streamOutDistance end)
			check("streamDistanceType", function() car.streamOutDistance = {} end)
			check("colour", function() car.colour3 = 7; return car.colour3 end)
			check("colourType", function() car.colour1 = "red" end)
			check("isTypeArgument", function() return car:isType("x") end)
			check("removeAllData", function()
				car:setData("a", 1); car:setData("b", 2); car:removeAllData()
				return tostring((car:getData("a"))) .. tostring((car:getData("b")))
			end)
			check("clearExistsFor", function() return car:clearExistsFor() end)
			check("clientData", function()
				console:setData("k", 3); local kept = console:getData("k"); console:removeAllData()
				return kept .. " " .. tostring((console:getData("k")))
			end)
			check("clientDataKey", function() return console:getData(nil) end)
			check("administratorType", function() console.administrator = "no" end)
			check("readOnly", function() console.index = 3 end)
			check("clientThis", function() return Client.removeAllData(car) end)
			check("playerType", function() console.player = "x" end)
			check("resource", function() local o = gta.createObject(4); local name = o.resource.name; o.resource = nil; return name .. " " .. tostring(o.resource) end)
			check("resourceType", function() object.resource = car end)
			check("owner", function() return tostring(car.isOwner) .. tostring(ped.isOwner) end)
			check("locked", function() car.locked = true; local locked = car.lockedStatus; car.locked = false; return locked .. " " .. car.lockedStatus end)
			print("CHECKS DONE")
		)";
  ApiServer server(script);
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("CHECKS DONE")) << server.GetOutput();
  const std::string& output = server.GetOutput();

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"trainFlags", "falsetruetrue/truefalsefalse"},
      {"trainFlagType", "Expected boolean for argument 1"},
      {"velocities", "1.0,2.0,3.0 4.0,5.0,6.0"},
      {"velocityType", "Expected Vector3D for argument 1"},
      {"matrix", "true"},
      {"matrixType", "Expected Matrix4x4 for argument 1"},
      {"entering", "falsefalse"},
      {"dimension", "4"},
      {"dimensionType", "Expected integer for argument 1"},
      {"streamDistances", "50.0 60.5"},
      {"streamDistanceType", "Expected number for argument 1"},
      {"colour", "7"},
      {"colourType", "Expected integer for argument 1"},
      {"isTypeArgument", "isType: expected integer for argument 1 (type)"},
      {"removeAllData", "nilnil"},
      {"clearExistsFor", "nil"},
      {"clientData", "3 nil"},
      {"clientDataKey", "getData: expected string for argument 1 (key)"},
      {"administratorType", "Expected boolean for argument 1"},
      {"readOnly", "property 'index' readonly"},
      {"clientThis", "Client expected for 'this'"},
      {"playerType", "Expected Element for argument 1"},
      {"resource", "test nil"},
      {"resourceType", "Expected Resource for argument 1"},
      {"owner", "truetrue"},
      {"locked", "2 1"},
  };
  for (const auto& [name, value] : expected) {
    const auto field = OutputField(output, "CHECK " + name);
    ASSERT_TRUE(field) << name;
    EXPECT_EQ(*field, value) << name;
  }
}
}  // namespace api_test
