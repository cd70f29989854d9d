#pragma once
// Bodies of the messages a game client sends, and readers for those it receives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "RavlinProtocol/Wire.h"

namespace RavlinProtocol {

inline constexpr uint32_t kProtocolVersion = 29;

struct ClientVersion {
  uint32_t major = 1, minor = 5, patch = 12, build = 0;
};

struct ConnectRequest {
  uint32_t protocol = kProtocolVersion;
  ClientVersion version;
  std::string password;
  std::string name;
  uint8_t game = 1;
};

// Message 1.
std::vector<uint8_t> BuildConnectRequest(const ConnectRequest& request);
// Message 6: uint32 length and the text.
std::vector<uint8_t> BuildChat(std::string_view text);
// Message 7: command name and parameters, each as uint32 length and bytes.
std::vector<uint8_t> BuildCommand(std::string_view command, std::string_view parameters);
// Message 16.
std::vector<uint8_t> BuildDisconnectRequest(uint32_t reason);
// Message 33.
std::vector<uint8_t> BuildStreamingSwitch(bool enabled);

// Message 2.
struct ConnectAccepted {
  int32_t clientIndex = -1;
  uint16_t httpPort = 0;
  std::string httpUrl;
  uint16_t syncInterval = 0;
  uint8_t reserved = 0;
  uint8_t syncMethod = 0;
};
std::optional<ConnectAccepted> ReadConnectAccepted(std::span<const uint8_t> body);

}  // namespace RavlinProtocol
