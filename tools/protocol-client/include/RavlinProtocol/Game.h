#pragma once
// The client side of the game session: admission and ready, chat, file verification,
// the client table, element create/sync/delete batches and the world packets, plus a
// small driver that plays a well-behaved client through the handshake.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "RavlinProtocol/Client.h"
#include "RavlinProtocol/Messages.h"

namespace RavlinProtocol {

// Message identifiers a client deals with.
enum MessageId : uint32_t {
  kMsgConnectRequest = 1,
  kMsgConnectAccepted = 2,
  kMsgClientReady = 3,
  kMsgElementSync = 4,
  kMsgChat = 6,
  kMsgCommand = 7,
  kMsgResourceList = 8,
  kMsgCreateElements = 11,
  kMsgDeleteElements = 12,
  kMsgJoinComplete = 14,
  kMsgDisconnectRequest = 16,
  kMsgGameMode = 17,
  kMsgClientList = 19,
  kMsgClientAdded = 20,
  kMsgClientRemoved = 21,
  kMsgServerName = 29,
  kMsgConsoleVariables = 30,
  kMsgClock = 103,
  kMsgWeather = 104,
  kMsgTimer = 109,
  kMsgBridgeState = 110,
  kMsgMinuteDuration = 130,
  kMsgFileVerification = 149,
};

// Refusal and disconnection reasons.
enum DisconnectReason : uint32_t {
  kReasonServerFull = 1,
  kReasonUnsupportedClient = 2,
  kReasonWrongGame = 3,
  kReasonWrongPassword = 4,
  kReasonQuit = 6,
  kReasonBanned = 7,
  kReasonBadAddress = 8,
  kReasonInvalidName = 9,
  kReasonNameInUse = 12,
  kReasonFileCheckFailed = 14,
};

// Message 6 from the server: uint32 length, uint32 colour, text.
struct ChatLine {
  uint32_t colour = 0;
  std::string text;
};
std::optional<ChatLine> ReadChat(std::span<const uint8_t> body);

// Message 149 from the server: uint32 count, then each client path as a string.
std::optional<std::vector<std::string>> ReadFileVerificationRequest(std::span<const uint8_t> body);
// Message 149 to the server: uint32 count, four uint32 digest words per file.
using Digest = std::array<uint32_t, 4>;
std::vector<uint8_t> BuildFileVerificationAnswer(std::span<const Digest> digests);
// The four little-endian words of a 16-byte MD5 digest.
Digest DigestWords(const std::array<uint8_t, 16>& md5);
// MD5 of bytes (for answering with real file contents).
std::array<uint8_t, 16> Md5(std::span<const uint8_t> bytes);

// Messages 17 and 29: one string.
std::optional<std::string> ReadText(std::span<const uint8_t> body);

// Message 30: uint16 count, then per variable a length-prefixed block of name and value.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadConsoleVariables(std::span<const uint8_t> body);

// A client as the client table messages describe it.
struct ClientEntry {
  int32_t index = -1;
  uint8_t flags = 0;
  uint8_t game = 0;
  int32_t player = -1;
  std::string name;
  uint16_t dataCount = 0;
};
struct ClientList {
  uint16_t maxPlayers = 0;
  std::vector<ClientEntry> clients;
};
// Message 19. Clients carrying data entries are not supported (false).
std::optional<ClientList> ReadClientList(std::span<const uint8_t> body);
// Message 20.
std::optional<ClientEntry> ReadClientAdded(std::span<const uint8_t> body);
// Message 21: the removed index.
std::optional<int32_t> ReadClientRemoved(std::span<const uint8_t> body);

// Messages 11 and 4 from the server: uint16 count, then per element a uint16 length and
// that many bytes beginning with the identifier: int32 type code, int32 network id. A
// create block goes on with int32 syncer index, int32 parent id, int32 dimension, string
// name and the element's own bodies.
struct ElementBlock {
  int32_t type = 0;
  int32_t id = -1;
  std::vector<uint8_t> bytes;  // the whole block after its length, identifier included
};
// The common start of a create block's body (after the identifier).
struct ElementCreateHeader {
  int32_t syncer = -1;
  int32_t parent = -1;
  int32_t dimension = 0;
  std::string name;
};
std::optional<ElementCreateHeader> ReadElementCreateHeader(const ElementBlock& block);
std::optional<std::vector<ElementBlock>> ReadElementBlocks(std::span<const uint8_t> body);
// Message 12 from the server: uint16 count, int32 identifiers.
std::optional<std::vector<int32_t>> ReadDeletedElements(std::span<const uint8_t> body);
// Message 12 to the server (elements no longer held) and 31 (syncer request).
std::vector<uint8_t> BuildElementsReleased(std::span<const int32_t> ids);
// Message 4 to the server: uint16 count, per entry uint16 size (8 + data), uint32 unused,
// int32 identifier and the data.
struct SyncEntry {
  int32_t id = -1;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> BuildElementSync(std::span<const SyncEntry> entries);

// World packets.
struct Clock {
  uint8_t hour = 0, minute = 0;
  uint16_t thousandths = 0;
};
std::optional<Clock> ReadClock(std::span<const uint8_t> body);
struct Weather {
  bool forced = false;
  uint8_t weather = 0;
};
std::optional<Weather> ReadWeather(std::span<const uint8_t> body);
std::optional<uint64_t> ReadTimer(std::span<const uint8_t> body);          // 109, and 110 (bridge)
std::optional<int32_t> ReadMinuteDuration(std::span<const uint8_t> body);  // milliseconds

// Plays one client through the handshake, keeping every message it saw on the way.
class GameSession {
public:
  explicit GameSession(Client& client) : m_Client(client) {}

  // Sends the request and collects the admission sequence up to the client list (19).
  // False when refused (GetRefusal()) or on timeout.
  bool Admit(const ConnectRequest& request, Milliseconds timeout = Milliseconds(3000));
  // Answers the verification request (with the given digests, or none).
  bool AnswerVerification(std::span<const Digest> digests = {});
  // Sends ready and collects everything up to the join-complete message (14).
  bool Ready(Milliseconds timeout = Milliseconds(3000));
  // Admit, AnswerVerification and Ready.
  bool Join(const ConnectRequest& request, Milliseconds timeout = Milliseconds(3000));

  // The same join without blocking, for drivers that keep many clients going on one
  // thread. BeginJoin sends the request; each UpdateJoin takes what the caller's Service
  // calls have received, answers the verification request (with no digests) and reports
  // ready once admitted, and stops at the join-complete message, leaving whatever came
  // after it in the inbox.
  enum class JoinState { Idle, Admitting, Readying, Joined, Failed };
  bool BeginJoin(const ConnectRequest& request);
  JoinState UpdateJoin();
  JoinState GetJoinState() const { return m_JoinState; }

  // The ids of the messages received during Admit or Ready, in order.
  const std::vector<uint32_t>& GetAdmissionSequence() const { return m_AdmissionSequence; }
  const std::vector<uint32_t>& GetReadySequence() const { return m_ReadySequence; }
  const std::vector<Message>& GetReceived() const { return m_Received; }
  // The first received message with that id.
  const Message* Find(uint32_t id) const;
  std::optional<std::vector<std::string>> GetVerificationRequest() const;
  std::optional<ConnectAccepted> GetAccepted() const;
  // The reason of a refusal (0 while not refused).
  uint32_t GetRefusal() const { return m_Client.IsDisconnected() ? m_Client.GetDisconnectReason() : 0; }

private:
  bool CollectUntil(uint32_t last, std::vector<uint32_t>& sequence, Milliseconds timeout);
  // Moves the arrived messages into the sequence; true once `last` was among them.
  bool CollectArrived(uint32_t last, std::vector<uint32_t>& sequence);

  Client& m_Client;
  std::vector<uint32_t> m_AdmissionSequence;
  std::vector<uint32_t> m_ReadySequence;
  std::vector<Message> m_Received;
  JoinState m_JoinState = JoinState::Idle;
};

}  // namespace RavlinProtocol
