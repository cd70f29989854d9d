#pragma once
// The real server in a temporary directory, running one Lua resource written by the test,
// and protocol clients that join it and keep every message they receive.

#include "ServerProcess.h"

#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Game.h"
#include "RavlinProtocol/Messages.h"
#include "RavlinProtocol/Values.h"
#include "RavlinProtocol/Wire.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace api_test {
using namespace std::chrono_literals;
using RavlinProtocol::Message;

// Message identifiers the tests look at beyond the handshake's.
enum : std::uint32_t {
  MSG_LOCAL_PLAYER = 5,
  MSG_CHAT = 6,
  MSG_COMMAND = 7,
  MSG_NETWORK_EVENT = 10,
  MSG_CREATE_ELEMENTS = 11,
  MSG_DELETE_ELEMENTS = 12,
  MSG_JOIN_COMPLETE = 14,
  MSG_ELEMENT_DATA = 22,
  MSG_CLIENT_DATA = 24,
  MSG_CLOCK = 103,
  MSG_WEATHER = 104,
  MSG_CAMERA_FADE = 108,
  MSG_BRIDGE = 110,
  MSG_VEHICLE_COLOURS = 117,
  MSG_VEHICLE_LOCK = 119,
  MSG_MINUTE_DURATION = 130,
};

inline constexpr std::int32_t TYPE_PLAYER = 94;
inline constexpr std::int32_t TYPE_VEHICLE = 142;
inline constexpr std::int32_t TYPE_TRAIN = 2190;

class ApiServer {
public:
  // files: path inside the resource folder -> content; "meta.xml" is written unless given.
  explicit ApiServer(const std::string& script, std::map<std::string, std::string> files = {},
                     const std::string& settings = "");
  ~ApiServer();

  // Starts the executable and waits until the resources are up.
  bool Start();
  std::uint16_t GetPort() const { return m_usPort; }
  // Keeps the players serviced meanwhile (their sends go out, their inboxes fill).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = 10s,
                     const std::vector<class TestPlayer*>& players = {});
  const std::string& GetOutput() const { return m_pProcess->GetOutput(); }
  CServerDirectory& GetDirectory() { return m_Directory; }

private:
  CServerDirectory m_Directory;
  std::uint16_t m_usPort = 0;
  std::unique_ptr<CServerProcess> m_pProcess;
};

// Writes a server.xml for the given port that starts the listed resources; the game is
// Grand Theft Auto III unless the settings hold a <game> key.
void WriteServerConfig(const CServerDirectory& directory, std::uint16_t port, const std::vector<std::string>& resources,
                       const std::string& settings = "");

class TestPlayer {
public:
  // game: the game identifier the client reports (the server must run the same game).
  explicit TestPlayer(std::string name, std::uint8_t game = 1) : m_Name(std::move(name)), m_uiGame(game) {}

  bool Join(std::uint16_t port);
  // Moves whatever has arrived into the message list.
  void Pump();
  // Services this player and the others until a message (from `from` on) matches;
  // its index, or -1 on timeout.
  int WaitFor(const std::function<bool(const Message&)>& match, const std::vector<TestPlayer*>& others = {},
              std::chrono::milliseconds timeout = 5s, std::size_t from = 0);
  // Services for a while (to see that something does not come).
  void Idle(const std::vector<TestPlayer*>& others, std::chrono::milliseconds duration);
  bool SendCommand(const std::string& command, const std::string& parameters = "");

  const std::string& GetName() const { return m_Name; }
  std::int32_t GetIndex() const { return m_iIndex; }
  const std::vector<Message>& GetMessages() const { return m_Messages; }
  RavlinProtocol::Client& GetClient() { return m_Client; }

private:
  std::string m_Name;
  std::uint8_t m_uiGame;
  RavlinProtocol::Client m_Client;
  RavlinProtocol::GameSession m_Session{m_Client};
  std::int32_t m_iIndex = -1;
  std::vector<Message> m_Messages;
};

// Matchers.
std::function<bool(const Message&)> IsMessage(std::uint32_t id);
// A create message holding an element of the type (and, when given, that syncer).
std::function<bool(const Message&)> CreatesElement(std::int32_t type,
                                                   std::optional<std::int32_t> syncer = std::nullopt);
std::function<bool(const Message&)> CreatesId(std::int32_t id);

// The create block of that element among a player's messages.
std::optional<RavlinProtocol::ElementCreate>
FindCreate(const TestPlayer& player, const std::function<bool(const RavlinProtocol::ElementCreate&)>& match);

// The text after "<tag> " on the first output line that holds it.
std::optional<std::string> OutputField(const std::string& output, const std::string& tag);
}  // namespace api_test
