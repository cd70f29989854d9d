#include "Listing.h"

#include <optional>
#include <string_view>

namespace Listing {
namespace {
constexpr std::uint32_t MESSAGE_DESCRIPTION = 0;
constexpr std::uint32_t MESSAGE_CLIENT_JOINED = 1;
constexpr std::uint32_t MESSAGE_CLIENT_LEFT = 2;
constexpr std::uint32_t MESSAGE_GAME_MODE = 3;
constexpr std::uint32_t MESSAGE_SERVER_NAME = 4;
constexpr std::uint32_t MESSAGE_LOG = 5;
constexpr std::uint32_t MAX_CLIENTS = 256;  // client indices are 0..255
// Longest text kept (names, games, game modes): with at most 256 players this bounds
// what one connection can make the listing hold, however many messages it sends.
constexpr std::uint32_t MAX_TEXT = 255;

// The listing's encoding: unsigned 7-bit varints (at most five bytes), strings as a
// varint length and the bytes, single bytes.
class CReader {
public:
  explicit CReader(std::span<const std::uint8_t> data) : m_Data(data) {}

  bool Varint(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 5; ++i) {
      if (m_Offset >= m_Data.size())
        return false;
      const std::uint8_t byte = m_Data[m_Offset++];
      value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0)
        return true;
    }
    return false;
  }

  bool Byte(std::uint8_t& value) {
    if (m_Offset >= m_Data.size())
      return false;
    value = m_Data[m_Offset++];
    return true;
  }

  bool String(std::string& text) {
    std::uint32_t length = 0;
    if (!Varint(length) || length > MAX_TEXT || length > m_Data.size() - m_Offset)
      return false;
    text.assign(reinterpret_cast<const char*>(m_Data.data() + m_Offset), length);
    m_Offset += length;
    return true;
  }

private:
  std::span<const std::uint8_t> m_Data;
  std::size_t m_Offset = 0;
};

bool ReadDescription(CReader& reader, tServer& server) {
  std::uint8_t format = 0;
  std::uint32_t count = 0;
  if (!reader.Byte(server.m_ucFlags) || !reader.Byte(format) || !reader.String(server.m_Game) ||
      !reader.Varint(server.m_uiProtocol) || !reader.Varint(server.m_uiPort) || !reader.Varint(server.m_uiMaxPlayers) ||
      !reader.Varint(count) || count > MAX_CLIENTS || server.m_uiPort == 0 || server.m_uiPort > 65535)
    return false;
  server.m_Players.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t index = 0;
    tPlayer player;
    if (!reader.Varint(index) || index >= MAX_CLIENTS || !reader.String(player.m_Name) || !reader.String(player.m_Game))
      return false;
    server.m_Players[index] = std::move(player);
  }
  if (!reader.String(server.m_Name) || !reader.String(server.m_GameMode))
    return false;
  for (std::uint32_t& part : server.m_MinVersion)
    if (!reader.Varint(part))
      return false;
  server.m_bDescribed = true;
  return true;
}

// The frame applied to a copy of the server; empty when it does not read.
std::optional<tServer> Read(const tServer& current, std::uint32_t id, CReader& reader) {
  tServer server = current;
  std::uint32_t index = 0;
  tPlayer player;
  switch (id) {
    case MESSAGE_DESCRIPTION:
      if (!ReadDescription(reader, server))
        return std::nullopt;
      break;
    case MESSAGE_CLIENT_JOINED:
      if (!reader.Varint(index) || index >= MAX_CLIENTS || !reader.String(player.m_Name) ||
          !reader.String(player.m_Game))
        return std::nullopt;
      server.m_Players[index] = std::move(player);
      break;
    case MESSAGE_CLIENT_LEFT:
      if (!reader.Varint(index) || index >= MAX_CLIENTS)
        return std::nullopt;
      server.m_Players.erase(index);
      break;
    case MESSAGE_GAME_MODE:
      if (!reader.String(server.m_GameMode))
        return std::nullopt;
      break;
    case MESSAGE_SERVER_NAME:
      if (!reader.String(server.m_Name))
        return std::nullopt;
      break;
  }
  return server;
}

void AppendVarint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size())
    return 0;
  std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t j = 1; j < length; ++j) {
    const auto next = static_cast<unsigned char>(text[i + j]);
    if ((next & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t MIN_CODE[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < MIN_CODE[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
void AppendJSONString(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += HEX[(c >> 4) & 0xF];
      out += HEX[c & 0xF];
    } else
      out.append(text.substr(i, length));
    i += length;
  }
  out += '"';
}
}  // namespace

eApplied Apply(tServer& server, std::span<const std::uint8_t> frame) {
  CReader reader(frame);
  std::uint32_t id = 0;
  if (!reader.Varint(id))
    return eApplied::MALFORMED;
  if (id > MESSAGE_SERVER_NAME || (id != MESSAGE_DESCRIPTION && !server.m_bDescribed))
    return eApplied::IGNORED;
  std::optional<tServer> updated = Read(server, id, reader);
  if (!updated)
    return eApplied::MALFORMED;
  const bool bFirst = !server.m_bDescribed;
  server = std::move(*updated);
  return bFirst ? eApplied::DESCRIBED : eApplied::UPDATED;
}

std::string ToJSON(const std::map<std::uint64_t, tServer>& servers) {
  std::string out = "{\"servers\":[";
  bool bFirst = true;
  for (const auto& [id, server] : servers) {
    if (!server.m_bDescribed)
      continue;
    if (!bFirst)
      out += ',';
    bFirst = false;
    out += "{\"address\":";
    AppendJSONString(out, server.m_Address);
    out += ",\"port\":" + std::to_string(server.m_uiPort) + ",\"name\":";
    AppendJSONString(out, server.m_Name);
    out += ",\"gameMode\":";
    AppendJSONString(out, server.m_GameMode);
    out += ",\"game\":";
    AppendJSONString(out, server.m_Game);
    out += ",\"players\":[";
    bool bFirstPlayer = true;
    for (const auto& [index, player] : server.m_Players) {
      if (!bFirstPlayer)
        out += ',';
      bFirstPlayer = false;
      out += "{\"index\":" + std::to_string(index) + ",\"name\":";
      AppendJSONString(out, player.m_Name);
      out += ",\"game\":";
      AppendJSONString(out, player.m_Game);
      out += '}';
    }
    out += "],\"playerCount\":" + std::to_string(server.m_Players.size());
    out += ",\"maxPlayers\":" + std::to_string(server.m_uiMaxPlayers);
    out += ",\"password\":";
    out += server.HasPassword() ? "true" : "false";
    out += ",\"version\":\"" + std::to_string(server.m_MinVersion[0]) + "." + std::to_string(server.m_MinVersion[1]) +
           "." + std::to_string(server.m_MinVersion[2]) + "\"";
    out += ",\"protocol\":" + std::to_string(server.m_uiProtocol) + "}";
  }
  out += "]}";
  return out;
}

std::string MakeLogMessage(std::uint32_t type, std::string_view text) {
  std::string out;
  AppendVarint(out, MESSAGE_LOG);
  AppendVarint(out, type);
  AppendVarint(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return out;
}
}  // namespace Listing
