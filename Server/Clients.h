#pragma once
// Client admission rules that need no transport: disconnection reasons, the ban list and
// the name comparison.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// Reasons passed to the transport's disconnect and to "OnPlayerQuit".
enum eDisconnectReason : std::uint32_t {
  DISCONNECT_SERVER_FULL = 1,
  DISCONNECT_UNSUPPORTED_CLIENT = 2,
  DISCONNECT_WRONG_GAME = 3,
  DISCONNECT_WRONG_PASSWORD = 4,
  DISCONNECT_QUIT = 6,
  DISCONNECT_BANNED = 7,
  DISCONNECT_BAD_ADDRESS = 8,
  DISCONNECT_INVALID_NAME = 9,
  DISCONNECT_NAME_IN_USE = 12,
  DISCONNECT_KICKED = 13,
  DISCONNECT_FILE_CHECK_FAILED = 14,
};

inline constexpr std::size_t CLIENT_SLOT_COUNT = 256;
inline constexpr std::size_t MAX_CLIENT_NAME = 31;

// Banned addresses (exact text) with their expiry in milliseconds since server start;
// 0 is permanent.
class CBanList {
public:
  // The clock the list reads; tests replace it.
  using Clock = std::uint64_t (*)();
  explicit CBanList(Clock clock = nullptr);

  // Removes an expired entry on the way.
  bool IsBanned(const std::string& address);
  // Replaces any entry; duration 0 bans for good.
  void Ban(const std::string& address, std::uint64_t durationMs);
  bool Unban(const std::string& address);
  void UnbanAll() { m_Bans.clear(); }
  std::size_t GetCount() const { return m_Bans.size(); }
  // Every entry with its expiry (0 permanent), on the list's clock; expired entries may
  // still be here until they are next looked up.
  const std::unordered_map<std::string, std::uint64_t>& GetEntries() const { return m_Bans; }
  // The list's clock: milliseconds since server start.
  std::uint64_t Now() const;

private:
  Clock m_Clock;
  std::unordered_map<std::string, std::uint64_t> m_Bans;
};

// Whether a player may take the name (the text up to its first NUL): not empty, not
// blanks only, no control bytes (below 0x20, 0x7F, the UTF-8 C1 controls), and not the
// console's name "Console" in any case, blanks around it included. Other bytes, such as
// legacy code pages, are allowed.
bool IsValidPlayerName(std::string_view name);
// The reason in words, for log lines ("timed out", "kicked", ...).
const char* DescribeDisconnectReason(std::uint32_t reason);

// Case-insensitive (ASCII) name equality, as duplicate names are found.
bool NamesEqual(std::string_view a, std::string_view b);
