// The members of the script class "Client" as the clients see them.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

namespace api_test {
namespace {
using RavlinProtocol::BodyReader;

constexpr std::uint32_t MSG_CLIENT_FLAGS = 34;
constexpr std::uint32_t MSG_CAMERA_INTERIOR = 151;

std::function<bool(const Message&)> FlagsOf(std::int32_t index, std::uint8_t flags) {
  return [=](const Message& m) {
    BodyReader reader(m.body);
    std::uint16_t count = 0;
    std::int32_t client = -1;
    std::uint8_t value = 0;
    return m.id == MSG_CLIENT_FLAGS && reader.U16(count) && reader.I32(client) && reader.U8(value) && client == index &&
           value == flags;
  };
}
}  // namespace

TEST(ScriptClients, MembersAdministratorInteriorDespawnAndDisconnect) {
  ApiServer server(R"(
			addEventHandler("OnPlayerJoined", function(event, client) spawnPlayer(client, Vec3(0, 0, 0)) end)
			addCommandHandler("who", function(command, parameters, client)
				local listed = {}
				for _, c in ipairs(getClients()) do listed[#listed + 1] = c.name end
				print(string.format("WHO %s %d %d %s %s %s %s %s", client.name, client.index, client.game, client.ip, tostring(client.ping >= 0),
					tostring(client.console), table.concat(listed, "+"), tostring(getClientFromPlayerElement(client.player) == client)))
			end)
			addCommandHandler("admin", function(command, parameters, client)
				client.administrator = true
				client.administrator = true
			end)
			addCommandHandler("interior", function(command, parameters, client) client.cameraInterior = 3; print("INTERIOR " .. client.cameraInterior) end)
			addCommandHandler("despawn", function(command, parameters, client) client:despawnPlayer(); print("DESPAWNED " .. tostring(client.player)) end)
			addCommandHandler("kick", function(command, parameters, client) client:disconnect() end)
		)");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer one("One");
  TestPlayer two("Two");
  ASSERT_TRUE(one.Join(server.GetPort()));
  ASSERT_TRUE(two.Join(server.GetPort()));
  ASSERT_GE(one.WaitFor(CreatesElement(TYPE_PLAYER, one.GetIndex()), {&two}), 0);

  ASSERT_TRUE(two.SendCommand("who"));
  ASSERT_TRUE(server.WaitForOutput("WHO Two", 10s, {&one, &two}));
  EXPECT_EQ(*OutputField(server.GetOutput(), "WHO"),
            "Two " + std::to_string(two.GetIndex()) + " 1 127.0.0.1 true false One+Two true");

  // A change of the flag reaches every client once.
  std::size_t from = one.GetMessages().size();
  ASSERT_TRUE(two.SendCommand("admin"));
  const int first = one.WaitFor(FlagsOf(two.GetIndex(), 1), {&two}, 5s, from);
  ASSERT_GE(first, 0);
  EXPECT_LT(one.WaitFor(FlagsOf(two.GetIndex(), 1), {&two}, 200ms, static_cast<std::size_t>(first) + 1), 0);

  from = two.GetMessages().size();
  ASSERT_TRUE(two.SendCommand("interior"));
  const int interior = two.WaitFor(IsMessage(MSG_CAMERA_INTERIOR), {&one}, 5s, from);
  ASSERT_GE(interior, 0);
  EXPECT_EQ(two.GetMessages()[static_cast<std::size_t>(interior)].body, std::vector<std::uint8_t>{3});

  from = one.GetMessages().size();
  ASSERT_TRUE(two.SendCommand("despawn"));
  ASSERT_TRUE(server.WaitForOutput("DESPAWNED nil", 10s, {&one, &two}));
  EXPECT_GE(one.WaitFor(IsMessage(MSG_DELETE_ELEMENTS), {&two}, 5s, from), 0);

  ASSERT_TRUE(two.SendCommand("kick"));
  EXPECT_TRUE(two.GetClient().WaitForDisconnect(5000ms));
  EXPECT_EQ(two.GetClient().GetDisconnectReason(), 13u);
}
namespace {
// Each session function called with arguments that are all wrong, then rightly; prints what failed.
constexpr const char* SESSION_SCRIPT = R"(
			local function try(name, f, ...)
				local ok, message = pcall(f, ...)
				print("SESSION " .. name .. " " .. tostring(ok) .. " " .. tostring(message))
			end
			addCommandHandler("badsessions", function(command, parameters, client)
				try("quickMatch", gta.quickMatch, "no client", "x", {})
				try("hostSession", gta.hostSession)
				try("joinSession", gta.joinSession, 1, 2)
				print("SESSIONS DONE")
			end)
			addCommandHandler("sessions", function(command, parameters, client)
				local other = getClients()[1]
				gta.hostSession(other, 8, 2)
				gta.quickMatch(client, 9, 1)
				gta.joinSession(client, other)
			end)
		)";

std::vector<std::string> SessionLines(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("SESSION "); at != std::string::npos; at = output.find("SESSION ", at + 1))
    lines.push_back(*OutputField(output.substr(at), "SESSION"));
  return lines;
}
}  // namespace

TEST(ScriptSessions, AreRefusedOnEveryGameButIVBeforeTheirArgumentsAreChecked) {
  ApiServer server(SESSION_SCRIPT);
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer one("One");
  ASSERT_TRUE(one.Join(server.GetPort()));
  ASSERT_TRUE(one.SendCommand("badsessions"));
  ASSERT_TRUE(server.WaitForOutput("SESSIONS DONE", 10s, {&one})) << server.GetOutput();
  const std::vector<std::string> lines = SessionLines(server.GetOutput());
  ASSERT_EQ(lines.size(), 3u) << server.GetOutput();
  for (const std::string& line : lines)
    EXPECT_NE(line.find(" false GTA IV specific function."), std::string::npos) << line;
  EXPECT_EQ(lines[0].rfind("quickMatch", 0), 0u);
}

TEST(ScriptSessions, OnIVTellTheClientsToHostMatchAndJoin) {
  ApiServer server(SESSION_SCRIPT, {}, "<game>gta:iv</game>");
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  TestPlayer one("One", 5);
  TestPlayer two("Two", 5);
  ASSERT_TRUE(one.Join(server.GetPort()));
  ASSERT_TRUE(two.Join(server.GetPort()));

  // On IV the arguments are checked, the first bad one named.
  ASSERT_TRUE(two.SendCommand("badsessions"));
  ASSERT_TRUE(server.WaitForOutput("SESSIONS DONE", 10s, {&one, &two})) << server.GetOutput();
  const std::vector<std::string> lines = SessionLines(server.GetOutput());
  ASSERT_EQ(lines.size(), 3u) << server.GetOutput();
  for (const std::string& line : lines)
    EXPECT_NE(line.find(" false Expected Client for argument 1"), std::string::npos) << line;

  // The host is told to host, the joiner to quick-match and then to join the host.
  const std::size_t from = two.GetMessages().size();
  const std::size_t oneFrom = one.GetMessages().size();
  ASSERT_TRUE(two.SendCommand("sessions"));
  auto session = [](std::uint32_t id, std::vector<std::int32_t> words) {
    return [=](const Message& m) {
      BodyReader reader(m.body);
      for (std::int32_t word : words) {
        std::int32_t value = 0;
        if (!reader.I32(value) || value != word)
          return false;
      }
      return m.id == id && reader.Remaining() == 0;
    };
  };
  EXPECT_GE(one.WaitFor(session(136, {8, 2}), {&two}, 5s, oneFrom), 0);
  EXPECT_GE(two.WaitFor(session(135, {9, 1}), {&one}, 5s, from), 0);
  EXPECT_GE(two.WaitFor(session(137, {8, 2, one.GetIndex()}), {&one}, 5s, from), 0);
}
}  // namespace api_test
