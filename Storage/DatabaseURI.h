#pragma once
// What db.open accepts: "sqlite:NAME" (the file NAME.db of the databases folder), a
// "postgresql://" or "postgres://" URI, or a libpq keyword/value string ("host=... dbname=...").

#include <string>

namespace Corvel3D {

struct tDatabaseURI {
  bool m_bSQLite = false;
  // The SQLite file name (NAME.db) or the PostgreSQL connection string.
  std::string m_Target;
};

// False with a reason that never repeats the URI (it may hold a password).
bool ParseDatabaseURI(const std::string& uri, tDatabaseURI& out, std::string& error);

}  // namespace Corvel3D
