#include "Server/BanStore.h"

#include "Server/BaseServer.h"
#include "Server/Clients.h"
#include "Server/GameServer.h"

#include "Engine/CorvelContext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <system_error>

namespace {
constexpr std::size_t MAX_LINE = 512;
// Far enough for any ban and small enough that no conversion below overflows.
constexpr std::uint64_t MAX_BAN_SECONDS = 1ull << 40;

std::int64_t WallSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Tabs and line breaks would break the file's lines apart.
std::string CleanReason(std::string_view reason) {
  std::string text(reason.substr(0, CBanStore::MAX_REASON));
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

// One line of at most MAX_LINE characters; the rest of a longer one is skipped unread
// into memory, and bTooLong says so.
bool ReadBoundedLine(std::istream& in, std::string& line, bool& bTooLong) {
  line.clear();
  bTooLong = false;
  char c = 0;
  bool bAny = false;
  while (in.get(c)) {
    bAny = true;
    if (c == '\n')
      return true;
    if (line.size() < MAX_LINE)
      line.push_back(c);
    else
      bTooLong = true;
  }
  return bAny;
}

bool ParseLine(std::string_view line, CBanStore::tEntry& entry) {
  const std::size_t first = line.find('\t');
  if (first == std::string_view::npos)
    return false;
  const std::size_t second = line.find('\t', first + 1);
  entry.m_Address.assign(line.substr(0, first));
  const std::string_view expiry =
      line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  entry.m_Reason = second == std::string_view::npos ? std::string() : CleanReason(line.substr(second + 1));
  const auto result = std::from_chars(expiry.data(), expiry.data() + expiry.size(), entry.m_llExpiresAt);
  return result.ec == std::errc() && result.ptr == expiry.data() + expiry.size() && entry.m_llExpiresAt >= 0 &&
         IsAddressLiteral(entry.m_Address);
}
}  // namespace

bool IsAddressLiteral(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

void CBanStore::Load(CBanList& list) {
  std::ifstream file(m_Path, std::ios::binary);
  if (!file)
    return;
  const std::int64_t now = WallSeconds();
  std::string line;
  std::size_t lineNumber = 0;
  std::size_t loaded = 0;
  bool bTooLong = false;
  while (ReadBoundedLine(file, line, bTooLong) && loaded < MAX_ENTRIES) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!bTooLong && (line.empty() || line.front() == '#'))
      continue;
    tEntry entry;
    if (bTooLong || !ParseLine(line, entry)) {
      Corvel3D::GetContext()->LogWarn("%s line %zu is not a ban (address, expiry, reason separated by tabs); skipped",
                                      m_Path.filename().c_str(), lineNumber);
      continue;
    }
    if (entry.m_llExpiresAt != 0 && entry.m_llExpiresAt <= now)
      continue;
    const std::uint64_t seconds = std::min(static_cast<std::uint64_t>(entry.m_llExpiresAt - now), MAX_BAN_SECONDS);
    const std::uint64_t durationMs = entry.m_llExpiresAt == 0 ? 0 : seconds * 1000;
    list.Ban(entry.m_Address, durationMs);
    SetReason(entry.m_Address, entry.m_Reason);
    ++loaded;
  }
  if (loaded != 0)
    Corvel3D::GetContext()->Log("Loaded %zu ban(s) from %s", loaded, m_Path.filename().c_str());
}

bool CBanStore::Save(const CBanList& list) const {
  std::filesystem::path temporary = m_Path;
  temporary += ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      Corvel3D::GetContext()->LogError("Could not write the ban file %s", temporary.c_str());
      return false;
    }
    file << "# Bans: address, expiry (Unix time in seconds, 0 = permanent) and reason, separated by tabs\n";
    for (const tEntry& entry : Describe(list))
      file << entry.m_Address << '\t' << entry.m_llExpiresAt << '\t' << entry.m_Reason << '\n';
    if (!file.flush()) {
      Corvel3D::GetContext()->LogError("Could not write the ban file %s", temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, m_Path, error);
  if (error) {
    Corvel3D::GetContext()->LogError("Could not replace the ban file %s: %s", m_Path.c_str(), error.message().c_str());
    return false;
  }
  return true;
}

void CBanStore::SetReason(const std::string& address, std::string_view reason) {
  if (reason.empty())
    m_Reasons.erase(address);
  else
    m_Reasons[address] = CleanReason(reason);
}

const std::string* CBanStore::GetReason(const std::string& address) const {
  const auto it = m_Reasons.find(address);
  return it != m_Reasons.end() ? &it->second : nullptr;
}

std::vector<CBanStore::tEntry> CBanStore::Describe(const CBanList& list) const {
  const std::uint64_t listNow = list.Now();
  const std::int64_t wallNow = WallSeconds();
  std::vector<tEntry> entries;
  for (const auto& [address, expiry] : list.GetEntries()) {
    if (expiry != 0 && expiry <= listNow)
      continue;  // expired, only not looked up since
    tEntry entry;
    entry.m_Address = address;
    // Round up, so a ban never ends earlier after a restart than it would have.
    const std::uint64_t seconds = std::min((expiry - listNow + 999) / 1000, MAX_BAN_SECONDS);
    entry.m_llExpiresAt = expiry == 0 ? 0 : wallNow + static_cast<std::int64_t>(seconds);
    if (const std::string* pReason = GetReason(address))
      entry.m_Reason = *pReason;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const tEntry& a, const tEntry& b) { return a.m_Address < b.m_Address; });
  return entries;
}

void CBaseServer::OpenBanStore(const std::filesystem::path& path) {
  m_pBanStore = std::make_unique<CBanStore>(path);
  if (CGameServer* pGame = GetGameServer())
    m_pBanStore->Load(pGame->GetBanList());
}

void CBaseServer::SaveBans() {
  if (m_pBanStore != nullptr && GetGameServer() != nullptr)
    m_pBanStore->Save(GetGameServer()->GetBanList());
}
