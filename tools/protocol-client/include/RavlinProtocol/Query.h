#pragma once
// Query datagrams as a server browser sends them, their replies, and a plain UDP
// exchange with a bounded wait.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace RavlinProtocol {

struct QueryRequest {
  uint8_t version = 1;
  uint8_t kind = 1;
  uint8_t sections = 0x0F;
  uint8_t infoFields = 0x7F;
  uint8_t extra = 0;
  uint8_t playerFields = 0x03;
  uint8_t playerExtra = 0;
};

// FF FF "TGP" 00, version, kind, and for kind 1 the sections and optional bytes.
std::vector<uint8_t> BuildQuery(const QueryRequest& request);

struct QueryReply {
  uint8_t kind = 0;  // 0x81 for a query, 0x80 otherwise
  uint8_t game = 0;
  uint8_t sections = 0;
  uint8_t infoFields = 0;
  std::string displayName;
  uint8_t flags = 0;
  std::string serverName, gameMode, mapName;
  uint8_t players = 0, maxPlayers = 0;
  uint8_t extra = 0;
  uint8_t playerCount = 0;
  uint8_t playerFields = 0;
  std::vector<std::pair<uint8_t, std::string>> playerList;
  uint8_t ruleCount = 0;
  std::vector<std::pair<std::string, std::string>> rules;
};

// Parses a reply; false when malformed or when bytes are left over.
bool ParseQueryReply(std::span<const uint8_t> datagram, QueryReply& reply);

// Sends one datagram from a fresh UDP socket and waits for one answer.
std::optional<std::vector<uint8_t>> ExchangeDatagram(const std::string& host, uint16_t port,
                                                     std::span<const uint8_t> datagram,
                                                     std::chrono::milliseconds timeout);

}  // namespace RavlinProtocol
