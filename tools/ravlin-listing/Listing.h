#pragma once
// The servers a listing knows: what each announcer connection said about its server, and the
// list as JSON. No networking here; main.cpp feeds it the frames.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace Listing {
struct tPlayer {
  std::string m_Name;
  std::string m_Game;
};

// One game server as its announcer described it.
struct tServer {
  std::string m_Address;      // the announcer's IP address
  bool m_bDescribed = false;  // listed only once the description came
  std::uint8_t m_ucFlags = 0;
  std::string m_Game;
  std::uint32_t m_uiProtocol = 0;
  std::uint32_t m_uiPort = 0;
  std::uint32_t m_uiMaxPlayers = 0;
  std::map<std::uint32_t, tPlayer> m_Players;  // by client index
  std::string m_Name;
  std::string m_GameMode;
  std::array<std::uint32_t, 3> m_MinVersion{};

  bool HasPassword() const { return (m_ucFlags & 0x02) != 0; }
};

enum class eApplied {
  DESCRIBED,  // the first description: the server is listed now
  UPDATED,
  IGNORED,    // another message id, or the server is not described yet
  MALFORMED,  // dropped; the server stays as it was
};

// Applies one frame from an announcer. A frame is taken whole or not at all; one with a
// text over 255 bytes is malformed.
eApplied Apply(tServer& server, std::span<const std::uint8_t> frame);

// The described servers as {"servers":[...]}, in the order given.
std::string ToJSON(const std::map<std::uint64_t, tServer>& servers);

// A message 5 (a log line for the server's log): log type, text.
std::string MakeLogMessage(std::uint32_t type, std::string_view text);
}  // namespace Listing
