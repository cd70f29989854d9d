/*
 * Decides which database a script's URI means and checks it before anything is opened. The sqlite:
 * prefix is tested first and leads to a strict check of the file name; other text has to look like
 * a PostgreSQL URI or key=value string and is then parsed by libpq. The output is written only on
 * success, so a refused URI leaves it as it was.
 */
#include "Storage/DatabaseURI.h"

#include <cctype>
#include <string_view>

#include "Storage/PostgreSQLBackend.h"

namespace Corvel3D {

namespace {

constexpr std::string_view SQLITE_PREFIX = "sqlite:";
constexpr size_t MAX_NAME = 64;

// Plain file names only: nothing that could reach outside the databases folder.
bool IsSafeName(std::string_view name) {
  // The leading dot rule also covers "." and "..", and the empty name would otherwise become a
  // file called ".db".
  if (name.empty() || name.size() > MAX_NAME || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  }
  return true;
}

}  // namespace

bool ParseDatabaseURI(const std::string& uri, tDatabaseURI& out, std::string& error) {
  const std::string_view text(uri);
  if (text.substr(0, SQLITE_PREFIX.size()) == SQLITE_PREFIX) {
    const std::string_view name = text.substr(SQLITE_PREFIX.size());
    if (!IsSafeName(name)) {
      error = "Invalid database name: use up to 64 letters, digits, '_', '-' and '.', no path";
      return false;
    }
    out.m_bSQLite = true;
    // The suffix comes after the check, so "sqlite:world" gives "world.db" and the length limit
    // applies to the name without it.
    out.m_Target = std::string(name) + ".db";
    return true;
  }
  const bool bURI = text.starts_with("postgresql://") || text.starts_with("postgres://");
  if (!bURI && text.find('=') == std::string_view::npos) {
    error = "Unknown database URI: use sqlite:NAME, postgresql://... or a PostgreSQL connection string";
    return false;
  }
  // Must precede the libpq check, which takes a C string and would examine only the part before
  // the NUL.
  if (uri.find('\0') != std::string::npos) {
    error = "Invalid PostgreSQL connection string";
    return false;
  }
  if (std::string reason = CPostgreSQLBackend::CheckConnectionString(uri); !reason.empty()) {
    error = "Invalid PostgreSQL connection string: " + reason;
    return false;
  }
  out.m_bSQLite = false;
  out.m_Target = uri;
  return true;
}

}  // namespace Corvel3D
