#include "Server/Clients.h"

#include "Engine/CorvelContext.h"

#include <algorithm>
#include <cctype>
#include <limits>

CBanList::CBanList(Clock clock) : m_Clock(clock) {}

std::uint64_t CBanList::Now() const { return m_Clock != nullptr ? m_Clock() : Corvel3D::OS::GetElapsedMilliseconds(); }

bool CBanList::IsBanned(const std::string& address) {
  const auto it = m_Bans.find(address);
  if (it == m_Bans.end())
    return false;
  if (it->second == 0)
    return true;
  if (Now() >= it->second) {
    m_Bans.erase(it);
    return false;
  }
  return true;
}

void CBanList::Ban(const std::string& address, std::uint64_t durationMs) {
  std::uint64_t expiry = 0;
  if (durationMs != 0) {
    const std::uint64_t now = Now();
    // A sum that wraps (or lands on 0) would turn a timed ban into a permanent one or none.
    expiry = durationMs > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now + durationMs;
  }
  m_Bans[address] = expiry;
}

bool CBanList::Unban(const std::string& address) { return m_Bans.erase(address) != 0; }

bool IsValidPlayerName(std::string_view name) {
  if (Corvel3D::ContainsControlCharacters(name))
    return false;
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return false;
  const std::string_view trimmed = name.substr(first, name.find_last_not_of(' ') - first + 1);
  return !NamesEqual(trimmed, "Console");
}

const char* DescribeDisconnectReason(std::uint32_t reason) {
  switch (reason) {
    case 0: return "connection closed or timed out";
    case DISCONNECT_SERVER_FULL: return "server full";
    case DISCONNECT_UNSUPPORTED_CLIENT: return "unsupported client";
    case DISCONNECT_WRONG_GAME: return "wrong game";
    case DISCONNECT_WRONG_PASSWORD: return "wrong password";
    case DISCONNECT_QUIT: return "quit";
    case DISCONNECT_BANNED: return "banned";
    case DISCONNECT_BAD_ADDRESS: return "unreadable address";
    case DISCONNECT_INVALID_NAME: return "invalid name";
    case DISCONNECT_NAME_IN_USE: return "name in use";
    case DISCONNECT_KICKED: return "kicked";
    case DISCONNECT_FILE_CHECK_FAILED: return "file verification failed";
    default: return "unknown reason";
  }
}

bool NamesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
