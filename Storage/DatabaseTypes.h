#pragma once
// What crosses between the main thread and the database threads: plain values, statements,
// jobs and replies. Script values (CArgument) never leave the main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <atomic>
#include <string>
#include <variant>
#include <vector>

namespace Corvel3D {

struct tBlob {
  std::vector<uint8_t> m_Bytes;
  bool operator==(const tBlob&) const = default;
};

// NULL, boolean, integer, real, text, blob.
using DatabaseValue = std::variant<std::monostate, bool, int64_t, double, std::string, tBlob>;

struct tStatement {
  std::string m_SQL;
  std::vector<DatabaseValue> m_Parameters;
  // A query hands back its rows; an exec the affected row count and the last insert id.
  bool m_bRows = false;
};

struct tStatementResult {
  std::vector<std::string> m_Columns;
  std::vector<std::vector<DatabaseValue>> m_Rows;
  int64_t m_iAffectedRows = 0;
  // Absent where the database has no such notion (PostgreSQL: use RETURNING).
  bool m_bHasLastInsertId = false;
  int64_t m_iLastInsertId = 0;
};

struct tJob {
  uint64_t m_uiId = 0;
  std::vector<tStatement> m_Statements;
  // All statements commit or roll back together.
  bool m_bTransaction = false;
  std::chrono::milliseconds m_Timeout{10000};
  std::size_t m_uiRowLimit = 0;
  std::size_t m_uiByteLimit = 0;
};

struct tReply {
  uint64_t m_uiId = 0;
  bool m_bFailed = false;
  std::string m_Error;
  std::vector<tStatementResult> m_Results;
};

}  // namespace Corvel3D
