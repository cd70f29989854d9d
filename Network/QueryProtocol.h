#pragma once
// Wire format of query datagrams: the request parser works on the raw datagram bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Corvel3D {

inline constexpr uint8_t QUERY_MARKER = 0xFF;  // two of them open a query datagram
inline constexpr uint8_t QUERY_MAGIC[4] = {'T', 'G', 'P', 0};
inline constexpr uint8_t QUERY_VERSION = 1;
inline constexpr uint8_t QUERY_KIND_QUERY = 1;
inline constexpr uint8_t QUERY_REPLY_QUERY = 0x81;
inline constexpr uint8_t QUERY_REPLY_OTHER = 0x80;

// Section bits of a query.
enum eQuerySection : uint8_t {
  QUERY_SECTION_INFO = 1,
  QUERY_SECTION_PLAYERS = 2,
  QUERY_SECTION_EXTRA = 4,
  QUERY_SECTION_RULES = 8,
};

// Server information field bits.
enum eQueryInfoField : uint8_t {
  QUERY_INFO_DISPLAY_NAME = 1,
  QUERY_INFO_FLAGS = 2,
  QUERY_INFO_SERVER_NAME = 4,
  QUERY_INFO_GAME_MODE = 8,
  QUERY_INFO_MAP_NAME = 16,
  QUERY_INFO_PLAYERS = 32,
  QUERY_INFO_MAX_PLAYERS = 64,
};

// Player field bits.
enum eQueryPlayerField : uint8_t {
  QUERY_PLAYER_INDEX = 1,
  QUERY_PLAYER_NAME = 2,
  QUERY_PLAYER_EXTRA = 64,
};

// A query string carries at most this many text bytes (length byte + text + zero).
inline constexpr size_t QUERY_STRING_MAX_TEXT = 254;

struct tQueryRequest {
  uint8_t m_ucKind = 0;
  uint8_t m_ucSections = 0;
  uint8_t m_ucInfoFields = 0;
  uint8_t m_ucPlayerFields = 0;
};

enum class eQueryParse {
  NotQuery,   // not FF FF: belongs to ENet
  Malformed,  // consumed without an answer
  Valid,
};

// Parses a request datagram. Bytes after the last expected one are ignored.
eQueryParse ParseQueryRequest(std::span<const uint8_t> datagram, tQueryRequest& request);

// True when the datagram starts with the query marker FF FF.
inline bool IsQueryDatagram(std::span<const uint8_t> datagram) {
  return datagram.size() >= 2 && datagram[0] == QUERY_MARKER && datagram[1] == QUERY_MARKER;
}

}  // namespace Corvel3D
