#pragma once
// The ban list as the server owner keeps it: bans made at the console carry a reason and
// outlive a restart in "bans.txt" in the server directory. The file mirrors the whole list,
// script bans included, and is rewritten whenever a console command changes it and when
// the server stops.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CBanList;

class CBanStore {
public:
  static constexpr const char* FILE_NAME = "bans.txt";
  static constexpr std::size_t MAX_REASON = 127;
  static constexpr std::size_t MAX_ENTRIES = 100000;

  explicit CBanStore(std::filesystem::path path) : m_Path(std::move(path)) {}

  struct tEntry {
    std::string m_Address;
    std::int64_t m_llExpiresAt = 0;  // Unix seconds, 0 for a permanent ban
    std::string m_Reason;
  };

  // Puts the unexpired bans of the file into the list. A missing file is no error; lines
  // that do not read are skipped with a warning naming the line.
  void Load(CBanList& list);
  // Writes the list (through a temporary file, so a crash never leaves half a file).
  bool Save(const CBanList& list) const;

  void SetReason(const std::string& address, std::string_view reason);
  const std::string* GetReason(const std::string& address) const;
  void ForgetReason(const std::string& address) { m_Reasons.erase(address); }

  // The list's entries in address order, expiry in wall-clock seconds.
  std::vector<tEntry> Describe(const CBanList& list) const;
  const std::filesystem::path& GetPath() const { return m_Path; }

private:
  std::filesystem::path m_Path;
  std::unordered_map<std::string, std::string> m_Reasons;
};

// True for an IPv4 or IPv6 address literal, the only texts a ban applies to.
bool IsAddressLiteral(const std::string& text);
