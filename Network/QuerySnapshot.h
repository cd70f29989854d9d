#pragma once
// The block of server facts that query datagrams are answered from. The main loop
// refreshes it once per frame under the query lock; the query handler reads it under
// the same lock on whichever thread services the transport.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Corvel3D {

struct tQuerySnapshot {
  static constexpr size_t MAX_CLIENTS = 256;
  static constexpr size_t MAX_RULES = 256;
  // Wire bytes the rules may take in a reply: a few dozen ordinary rules fit, while a
  // reply stays a small multiple of the request it answers.
  static constexpr size_t MAX_RULE_BYTES = 4096;

  struct tClient {
    uint8_t m_ucIndex;
    char m_szName[256];
  };
  struct tRule {
    char m_szName[256];
    char m_szValue[256];
  };

  uint8_t m_ucGame = 0;
  char m_szDisplayName[64] = {};
  uint8_t m_ucPassword = 0;
  char m_szServerName[64] = {};
  char m_szGameMode[64] = {};
  char m_szMapName[64] = {};
  uint8_t m_ucPlayers = 0;
  uint8_t m_ucMaxPlayers = 0;
  size_t m_ClientCount = 0;
  tClient m_Clients[MAX_CLIENTS] = {};
  size_t m_RuleCount = 0;
  size_t m_RuleBytes = 0;  // what the rules above take on the wire
  tRule m_Rules[MAX_RULES] = {};

  // Copies text into a fixed buffer, cut to the buffer size - 1 and zero-terminated.
  template <size_t N>
  static void SetText(char (&buffer)[N], std::string_view text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    if (n != 0)
      std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }

  void SetDisplayName(std::string_view text) { SetText(m_szDisplayName, text); }
  void SetServerName(std::string_view text) { SetText(m_szServerName, text); }
  void SetGameMode(std::string_view text) { SetText(m_szGameMode, text); }
  void SetMapName(std::string_view text) { SetText(m_szMapName, text); }

  void ClearClients() { m_ClientCount = 0; }
  void ClearRules() {
    m_RuleCount = 0;
    m_RuleBytes = 0;
  }

  // Appends a client; false (and nothing stored) once the table is full.
  bool AddClient(uint8_t index, std::string_view name) {
    if (m_ClientCount >= MAX_CLIENTS)
      return false;
    tClient& client = m_Clients[m_ClientCount++];
    client.m_ucIndex = index;
    SetText(client.m_szName, name);
    return true;
  }

  // Appends a rule; false (and nothing stored) once the table is full or the rule would
  // not fit in MAX_RULE_BYTES.
  bool AddRule(std::string_view name, std::string_view value) {
    const size_t bytes = QueryStringSize(name) + QueryStringSize(value);
    if (m_RuleCount >= MAX_RULES || m_RuleBytes + bytes > MAX_RULE_BYTES)
      return false;
    tRule& rule = m_Rules[m_RuleCount++];
    SetText(rule.m_szName, name);
    SetText(rule.m_szValue, value);
    m_RuleBytes += bytes;
    return true;
  }

  // A text's size as a query string: length byte, at most 254 text bytes, zero byte.
  static size_t QueryStringSize(std::string_view text) { return (text.size() < 254 ? text.size() : 254) + 2; }
};

}  // namespace Corvel3D
