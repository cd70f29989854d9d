#include "RavlinProtocol/Game.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

namespace RavlinProtocol {

namespace {

// A string whose length is a uint32 (chat) rather than the 7-bit form.
bool ReadLongText(BodyReader& r, uint32_t length, std::string& text) {
  if (length > r.Remaining())
    return false;
  text.resize(length);
  return length == 0 || r.Raw(text.data(), length);
}

bool ReadClientEntry(BodyReader& r, ClientEntry& entry) {
  if (!r.I32(entry.index) || !r.U8(entry.flags) || !r.U8(entry.game) || !r.I32(entry.player) || !r.String(entry.name) ||
      !r.U16(entry.dataCount))
    return false;
  return entry.dataCount == 0;
}

}  // namespace

std::optional<ChatLine> ReadChat(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint32_t length = 0;
  ChatLine line;
  if (!r.U32(length) || !r.U32(line.colour) || !ReadLongText(r, length, line.text) || r.Remaining() != 0)
    return std::nullopt;
  return line;
}

std::optional<std::vector<std::string>> ReadFileVerificationRequest(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint32_t count = 0;
  if (!r.U32(count) || count > r.Remaining())
    return std::nullopt;
  std::vector<std::string> paths(count);
  for (std::string& path : paths) {
    if (!r.String(path))
      return std::nullopt;
  }
  if (r.Remaining() != 0)
    return std::nullopt;
  return paths;
}

std::vector<uint8_t> BuildFileVerificationAnswer(std::span<const Digest> digests) {
  BodyWriter w;
  w.U32(static_cast<uint32_t>(digests.size()));
  for (const Digest& digest : digests) {
    for (uint32_t word : digest)
      w.U32(word);
  }
  return w.Take();
}

Digest DigestWords(const std::array<uint8_t, 16>& md5) {
  Digest words{};
  for (size_t i = 0; i < 4; ++i) {
    words[i] = static_cast<uint32_t>(md5[i * 4]) | static_cast<uint32_t>(md5[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(md5[i * 4 + 2]) << 16 | static_cast<uint32_t>(md5[i * 4 + 3]) << 24;
  }
  return words;
}

std::array<uint8_t, 16> Md5(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::optional<std::string> ReadText(std::span<const uint8_t> body) {
  BodyReader r(body);
  std::string text;
  if (!r.String(text) || r.Remaining() != 0)
    return std::nullopt;
  return text;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ReadConsoleVariables(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  if (!r.U16(count))
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> variables;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t blockLength = 0;
    if (!r.SevenBit(blockLength) || blockLength > r.Remaining())
      return std::nullopt;
    BodyReader block(r.Rest().subspan(0, blockLength));
    std::pair<std::string, std::string> variable;
    if (!block.String(variable.first) || !block.String(variable.second) || block.Remaining() != 0)
      return std::nullopt;
    r.Skip(blockLength);
    variables.push_back(std::move(variable));
  }
  if (r.Remaining() != 0)
    return std::nullopt;
  return variables;
}

std::optional<ClientList> ReadClientList(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  ClientList list;
  if (!r.U16(count) || !r.U16(list.maxPlayers))
    return std::nullopt;
  for (uint16_t i = 0; i < count; ++i) {
    ClientEntry entry;
    if (!ReadClientEntry(r, entry))
      return std::nullopt;
    list.clients.push_back(std::move(entry));
  }
  if (r.Remaining() != 0)
    return std::nullopt;
  return list;
}

std::optional<ClientEntry> ReadClientAdded(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  ClientEntry entry;
  if (!r.U16(count) || count != 1 || !ReadClientEntry(r, entry) || r.Remaining() != 0)
    return std::nullopt;
  return entry;
}

std::optional<int32_t> ReadClientRemoved(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  int32_t index = -1;
  if (!r.U16(count) || count != 1 || !r.I32(index) || r.Remaining() != 0)
    return std::nullopt;
  return index;
}

std::optional<std::vector<ElementBlock>> ReadElementBlocks(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  if (!r.U16(count))
    return std::nullopt;
  std::vector<ElementBlock> blocks;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t length = 0;
    if (!r.U16(length) || length < 8 || length > r.Remaining())
      return std::nullopt;
    ElementBlock block;
    const std::span<const uint8_t> bytes = r.Rest().subspan(0, length);
    block.bytes.assign(bytes.begin(), bytes.end());
    BodyReader identifier(bytes);
    identifier.I32(block.type);
    identifier.I32(block.id);
    r.Skip(length);
    blocks.push_back(std::move(block));
  }
  if (r.Remaining() != 0)
    return std::nullopt;
  return blocks;
}

std::optional<ElementCreateHeader> ReadElementCreateHeader(const ElementBlock& block) {
  BodyReader r(block.bytes);
  ElementCreateHeader header;
  if (!r.Skip(8) || !r.I32(header.syncer) || !r.I32(header.parent) || !r.I32(header.dimension) ||
      !r.String(header.name))
    return std::nullopt;
  return header;
}

std::optional<std::vector<int32_t>> ReadDeletedElements(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint16_t count = 0;
  if (!r.U16(count))
    return std::nullopt;
  std::vector<int32_t> ids(count);
  for (int32_t& id : ids) {
    if (!r.I32(id))
      return std::nullopt;
  }
  if (r.Remaining() != 0)
    return std::nullopt;
  return ids;
}

std::vector<uint8_t> BuildElementsReleased(std::span<const int32_t> ids) {
  BodyWriter w;
  w.U16(static_cast<uint16_t>(ids.size()));
  for (int32_t id : ids)
    w.I32(id);
  return w.Take();
}

std::vector<uint8_t> BuildElementSync(std::span<const SyncEntry> entries) {
  BodyWriter w;
  w.U16(static_cast<uint16_t>(entries.size()));
  for (const SyncEntry& entry : entries) {
    w.U16(static_cast<uint16_t>(entry.data.size() + 8)).U32(0).I32(entry.id);
    w.Raw(entry.data.data(), entry.data.size());
  }
  return w.Take();
}

std::optional<Clock> ReadClock(std::span<const uint8_t> body) {
  BodyReader r(body);
  Clock clock;
  if (!r.U8(clock.hour) || !r.U8(clock.minute) || !r.U16(clock.thousandths) || r.Remaining() != 0)
    return std::nullopt;
  return clock;
}

std::optional<Weather> ReadWeather(std::span<const uint8_t> body) {
  BodyReader r(body);
  Weather weather;
  uint8_t forced = 0;
  if (!r.U8(forced) || !r.U8(weather.weather) || r.Remaining() != 0)
    return std::nullopt;
  weather.forced = forced != 0;
  return weather;
}

std::optional<uint64_t> ReadTimer(std::span<const uint8_t> body) {
  BodyReader r(body);
  uint64_t value = 0;
  if (!r.U64(value) || r.Remaining() != 0)
    return std::nullopt;
  return value;
}

std::optional<int32_t> ReadMinuteDuration(std::span<const uint8_t> body) {
  BodyReader r(body);
  int32_t value = 0;
  if (!r.I32(value) || r.Remaining() != 0)
    return std::nullopt;
  return value;
}

// ---- GameSession ----

bool GameSession::CollectArrived(uint32_t last, std::vector<uint32_t>& sequence) {
  while (std::optional<Message> message = m_Client.Pop()) {
    sequence.push_back(message->id);
    const bool done = message->id == last;
    m_Received.push_back(std::move(*message));
    if (done)
      return true;
  }
  return false;
}

bool GameSession::CollectUntil(uint32_t last, std::vector<uint32_t>& sequence, Milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    m_Client.Service(5);
    if (CollectArrived(last, sequence))
      return true;
    if (m_Client.IsDisconnected())
      return false;
  }
  return false;
}

bool GameSession::Admit(const ConnectRequest& request, Milliseconds timeout) {
  if (!m_Client.Send(kMsgConnectRequest, BuildConnectRequest(request)))
    return false;
  return CollectUntil(kMsgClientList, m_AdmissionSequence, timeout);
}

bool GameSession::AnswerVerification(std::span<const Digest> digests) {
  return m_Client.Send(kMsgFileVerification, BuildFileVerificationAnswer(digests));
}

bool GameSession::Ready(Milliseconds timeout) {
  if (!m_Client.Send(kMsgClientReady))
    return false;
  return CollectUntil(kMsgJoinComplete, m_ReadySequence, timeout);
}

bool GameSession::Join(const ConnectRequest& request, Milliseconds timeout) {
  return Admit(request, timeout) && AnswerVerification() && Ready(timeout);
}

bool GameSession::BeginJoin(const ConnectRequest& request) {
  if (m_JoinState != JoinState::Idle)
    return false;
  const bool sent = m_Client.Send(kMsgConnectRequest, BuildConnectRequest(request));
  m_JoinState = sent ? JoinState::Admitting : JoinState::Failed;
  return sent;
}

GameSession::JoinState GameSession::UpdateJoin() {
  if (m_JoinState == JoinState::Admitting && CollectArrived(kMsgClientList, m_AdmissionSequence))
    m_JoinState = AnswerVerification() && m_Client.Send(kMsgClientReady) ? JoinState::Readying : JoinState::Failed;
  if (m_JoinState == JoinState::Readying && CollectArrived(kMsgJoinComplete, m_ReadySequence))
    m_JoinState = JoinState::Joined;
  if ((m_JoinState == JoinState::Admitting || m_JoinState == JoinState::Readying) && m_Client.IsDisconnected())
    m_JoinState = JoinState::Failed;
  return m_JoinState;
}

const Message* GameSession::Find(uint32_t id) const {
  const auto it = std::find_if(m_Received.begin(), m_Received.end(), [id](const Message& m) { return m.id == id; });
  return it != m_Received.end() ? &*it : nullptr;
}

std::optional<std::vector<std::string>> GameSession::GetVerificationRequest() const {
  const Message* pMessage = Find(kMsgFileVerification);
  return pMessage != nullptr ? ReadFileVerificationRequest(pMessage->body) : std::nullopt;
}

std::optional<ConnectAccepted> GameSession::GetAccepted() const {
  const Message* pMessage = Find(kMsgConnectAccepted);
  return pMessage != nullptr ? ReadConnectAccepted(pMessage->body) : std::nullopt;
}

}  // namespace RavlinProtocol
