// Network events both ways with every argument type, and the world setters with the
// packets they produce.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace api_test {
namespace {
using RavlinProtocol::BodyReader;
using RavlinProtocol::Value;

constexpr const char* SPAWN = R"(
			addEventHandler("OnPlayerJoined", function(event, client) spawnPlayer(client, Vec3(0, 0, 0)) end)
		)";
}  // namespace

TEST(ScriptNetworkEvents, ArriveWithTheSenderFirstAndEveryArgumentDecoded) {
  ApiServer server(std::string(SPAWN) + R"(
			local function describe(v)
				local t = type(v)
				if t == "number" then return math.type(v) .. "=" .. tostring(v) end
				if t == "table" then
					local parts = {}
					for i = 1, #v do parts[#parts + 1] = describe(v[i]) end
					return "table[" .. table.concat(parts, ";") .. "]"
				end
				if t == "userdata" then
					local function field(key)
						local ok, value = pcall(function() return v[key] end)
						if ok then return value end
					end
					if field("index") ~= nil then return "client=" .. field("name") end
					if field("id") ~= nil then return "element=" .. field("id") end
					return string.format("vec=%g/%g/%g", v.x, v.y, v.z)
				end
				return t .. "=" .. tostring(v)
			end
			addNetworkHandler("Ping", function(...)
				local n = select("#", ...)
				local parts = {}
				for i = 1, n do parts[#parts + 1] = describe((select(i, ...))) end
				print("PING " .. table.concat(parts, ","))
				local client = ...
				triggerNetworkEvent("pong", client, 5, "text", true, 2.5, Vec3(1, 2, 3), {7, "a"}, client.player, nil)
				triggerNetworkEvent("broadcast", nil, "all")
			end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer sender("Sender");
  TestPlayer other("Other");
  ASSERT_TRUE(sender.Join(server.GetPort()));
  ASSERT_TRUE(other.Join(server.GetPort()));
  ASSERT_GE(sender.WaitFor(CreatesElement(TYPE_PLAYER, sender.GetIndex()), {&other}), 0);
  const auto player = FindCreate(sender, [&](const RavlinProtocol::ElementCreate& c) {
    return c.type == TYPE_PLAYER && c.syncer == sender.GetIndex();
  });
  ASSERT_TRUE(player);

  // Element references are only sent by the server (a client's would not be read).
  const std::vector<Value> args = {Value::Integer(-12),
                                   Value::Long(1LL << 40),
                                   Value::Float(1.5f),
                                   Value::Double(0.25),
                                   Value::String("hi"),
                                   Value::Boolean(true),
                                   Value::Vector3(4, 5, 6),
                                   Value::Array({Value::Integer(1), Value::String("x")}),
                                   Value::Nil()};
  // The event name is matched without regard to case.
  ASSERT_TRUE(sender.GetClient().Send(MSG_NETWORK_EVENT, RavlinProtocol::BuildNetworkEvent("ping", args), 5));
  sender.GetClient().Flush();
  ASSERT_TRUE(server.WaitForOutput("PING ", 10s, {&sender, &other})) << server.GetOutput();
  const auto line = OutputField(server.GetOutput(), "PING");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "client=Sender,integer=-12,integer=1099511627776,float=1.5,float=0.25,string=hi,boolean=true,vec=4/5/6,"
            "table[integer=1;string=x],nil=nil");

  const int pong = sender.WaitFor(
      [](const Message& m) {
        const auto event = m.id == MSG_NETWORK_EVENT ? RavlinProtocol::ReadNetworkEvent(m.body) : std::nullopt;
        return event && event->name == "pong";
      },
      {&other});
  ASSERT_GE(pong, 0);
  const auto event = RavlinProtocol::ReadNetworkEvent(sender.GetMessages()[static_cast<std::size_t>(pong)].body);
  ASSERT_EQ(event->args.size(), 8u);
  EXPECT_EQ(event->args[0].integer, 5);
  EXPECT_EQ(event->args[1].text, "text");
  EXPECT_EQ(event->args[2].type, RavlinProtocol::kValueBoolean);
  EXPECT_TRUE(event->args[2].boolean);
  EXPECT_DOUBLE_EQ(event->args[3].number, 2.5);
  EXPECT_EQ(event->args[4].type, RavlinProtocol::kValueVector3);
  EXPECT_EQ(event->args[4].floats, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(event->args[5].type, RavlinProtocol::kValueArray);
  ASSERT_EQ(event->args[5].items.size(), 2u);
  EXPECT_EQ(event->args[5].items[1].text, "a");
  EXPECT_EQ(event->args[6].type, RavlinProtocol::kValueElement);
  EXPECT_EQ(event->args[6].integer, player->id);
  EXPECT_EQ(event->args[7].type, RavlinProtocol::kValueNil);

  // "pong" went to the sender alone; "broadcast" to everyone.
  auto named = [](const std::string& name) {
    return [name](const Message& m) {
      const auto e = m.id == MSG_NETWORK_EVENT ? RavlinProtocol::ReadNetworkEvent(m.body) : std::nullopt;
      return e && e->name == name;
    };
  };
  EXPECT_GE(other.WaitFor(named("broadcast"), {&sender}), 0);
  EXPECT_GE(sender.WaitFor(named("broadcast"), {&other}), 0);
  EXPECT_LT(other.WaitFor(named("pong"), {&sender}, 100ms), 0);
}

TEST(ScriptElementEvents, HandlersVetoStreamingAndSeeDestructionAsCancellable) {
  ApiServer server(std::string(SPAWN) + R"(
			local car = gta.createVehicle(91, Vec3(0, 3, 0))
			local other = gta.createVehicle(92, Vec3(0, 4, 0))
			print("CARS " .. car.id .. " " .. other.id)
			local hold = true
			-- Bound to the car alone: the other vehicle streams as usual.
			bindEventHandler("OnElementStreamIn", car, function(event, element, client)
				if hold then event:preventDefault() end
				print("STREAMIN " .. element.id .. " " .. client.name .. " " .. tostring(event:isDefaultPrevented()))
			end)
			bindEventHandler("OnElementStreamOut", car, function(event, element, client)
				if hold then event:preventDefault() end
				print("STREAMOUT " .. element.id .. " " .. tostring(event:isDefaultPrevented()))
			end)
			addEventHandler("OnElementDestroy", function(event, element)
				event:preventDefault()
				print("DESTROYING " .. element.id .. " " .. tostring(event:isDefaultPrevented()))
			end)
			addCommandHandler("hold", function(command, parameters) hold = parameters == "on" end)
			addCommandHandler("away", function() car.position = Vec3(5000, 0, 0) end)
			addCommandHandler("scrap", function() destroyElement(other) end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  const auto cars = OutputField(server.GetOutput(), "CARS");
  ASSERT_TRUE(cars);
  int carId = -1, otherId = -1;
  ASSERT_EQ(std::sscanf(cars->c_str(), "%d %d", &carId, &otherId), 2);
  TestPlayer player("Viewer");
  ASSERT_TRUE(player.Join(server.GetPort()));

  // Vetoed: the car stays away while the other vehicle arrives.
  ASSERT_GE(player.WaitFor(CreatesId(otherId)), 0);
  ASSERT_TRUE(server.WaitForOutput("STREAMIN " + std::to_string(carId) + " Viewer true", 10s, {&player}))
      << server.GetOutput();
  player.Idle({}, 300ms);
  EXPECT_FALSE(FindCreate(player, [&](const RavlinProtocol::ElementCreate& c) { return c.id == carId; }));

  // Allowed: it streams in on the next pass.
  ASSERT_TRUE(player.SendCommand("hold", "off"));
  ASSERT_GE(player.WaitFor(CreatesId(carId)), 0) << server.GetOutput();

  // Out of range, but a vetoed stream-out keeps it; allowed again, it goes.
  auto deletes = [](std::int32_t id) {
    return [id](const Message& m) {
      BodyReader reader(m.body);
      std::uint16_t count = 0;
      if (m.id != MSG_DELETE_ELEMENTS || !reader.U16(count))
        return false;
      for (std::uint16_t i = 0; i < count; ++i) {
        std::int32_t listed = -1;
        if (reader.I32(listed) && listed == id)
          return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(player.SendCommand("hold", "on"));
  std::size_t from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("away"));
  ASSERT_TRUE(server.WaitForOutput("STREAMOUT " + std::to_string(carId) + " true", 10s, {&player}))
      << server.GetOutput();
  EXPECT_LT(player.WaitFor(deletes(carId), {}, 300ms, from), 0);
  ASSERT_TRUE(player.SendCommand("hold", "off"));
  EXPECT_GE(player.WaitFor(deletes(carId), {}, 5s, from), 0) << server.GetOutput();

  // The destroy event can be cancelled, but a registered element is destroyed all the same.
  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("scrap"));
  ASSERT_TRUE(server.WaitForOutput("DESTROYING " + std::to_string(otherId) + " true", 10s, {&player}))
      << server.GetOutput();
  EXPECT_GE(player.WaitFor(deletes(otherId), {}, 5s, from), 0);
}

TEST(ScriptWorld, ClockWeatherBridgeAndFadeSettersSendTheirPackets) {
  ApiServer server(std::string(SPAWN) + R"(
			addCommandHandler("clock", function(command, parameters, client)
				gta.time.hour = 10
				gta.time.minute = 125
				print("CLOCK " .. gta.time.hour .. ":" .. gta.time.minute .. " day " .. gta.time.day)
			end)
			addCommandHandler("wrap", function(command, parameters, client)
				local day = gta.time.day
				gta.time.hour = -1
				print("WRAP " .. gta.time.hour .. " " .. (gta.time.day - day))
			end)
			addCommandHandler("duration", function() gta.time.minuteDuration = 2.5 end)
			addCommandHandler("weather", function() gta.weather = 4 end)
			addCommandHandler("force", function() gta.forceWeather(7) end)
			addCommandHandler("bridge", function() gta.ssvBridgeEnabled = false; print("BRIDGE " .. tostring(gta.ssvBridgeEnabled)) end)
			addCommandHandler("fade", function(command, parameters, client) gta.fadeCamera(client, true, 2.0, 0x7F00FF00) end)
			addCommandHandler("fadeout", function(command, parameters, client) fadeCamera(client, false) end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer player("Clock");
  ASSERT_TRUE(player.Join(server.GetPort()));

  std::size_t from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("clock"));
  ASSERT_TRUE(server.WaitForOutput("CLOCK 12:5 day 0", 10s, {&player})) << server.GetOutput();
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto clock = m.id == MSG_CLOCK ? RavlinProtocol::ReadClock(m.body) : std::nullopt;
                  return clock && clock->hour == 12 && clock->minute == 5;
                },
                {}, 5s, from),
            0);

  ASSERT_TRUE(player.SendCommand("wrap"));
  ASSERT_TRUE(server.WaitForOutput("WRAP 23 -1", 10s, {&player})) << server.GetOutput();

  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("duration"));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto duration =
                      m.id == MSG_MINUTE_DURATION ? RavlinProtocol::ReadMinuteDuration(m.body) : std::nullopt;
                  return duration && *duration == 2500;
                },
                {}, 5s, from),
            0);

  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("weather"));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto weather = m.id == MSG_WEATHER ? RavlinProtocol::ReadWeather(m.body) : std::nullopt;
                  return weather && !weather->forced && weather->weather == 4;
                },
                {}, 5s, from),
            0);
  ASSERT_TRUE(player.SendCommand("force"));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto weather = m.id == MSG_WEATHER ? RavlinProtocol::ReadWeather(m.body) : std::nullopt;
                  return weather && weather->forced && weather->weather == 7;
                },
                {}, 5s, from),
            0);

  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("bridge"));
  ASSERT_TRUE(server.WaitForOutput("BRIDGE false", 10s, {&player}));
  EXPECT_GE(player.WaitFor(
                [](const Message& m) {
                  const auto state = m.id == MSG_BRIDGE ? RavlinProtocol::ReadTimer(m.body) : std::nullopt;
                  return state && *state == 0;
                },
                {}, 5s, from),
            0);

  // Camera fade: flags (bit 0 fade in, bit 1 colour given), duration, then the colour.
  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("fade"));
  const int fade = player.WaitFor(IsMessage(MSG_CAMERA_FADE), {}, 5s, from);
  ASSERT_GE(fade, 0);
  {
    BodyReader reader(player.GetMessages()[static_cast<std::size_t>(fade)].body);
    std::uint8_t flags = 0;
    float duration = 0;
    std::uint32_t colour = 0;
    ASSERT_TRUE(reader.U8(flags) && reader.F32(duration) && reader.U32(colour));
    EXPECT_EQ(flags, 3);
    EXPECT_FLOAT_EQ(duration, 2.0f);
    EXPECT_EQ(colour, 0x7F00FF00u);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
  from = player.GetMessages().size();
  ASSERT_TRUE(player.SendCommand("fadeout"));
  const int fadeOut = player.WaitFor(IsMessage(MSG_CAMERA_FADE), {}, 5s, from);
  ASSERT_GE(fadeOut, 0);
  {
    BodyReader reader(player.GetMessages()[static_cast<std::size_t>(fadeOut)].body);
    std::uint8_t flags = 9;
    float duration = 0;
    ASSERT_TRUE(reader.U8(flags) && reader.F32(duration));
    EXPECT_EQ(flags, 0);
    EXPECT_FLOAT_EQ(duration, 1.0f);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}
}  // namespace api_test
