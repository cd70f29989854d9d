/*
 * Runs queued SQL jobs against one SQLite file through a connection that a single worker thread
 * uses. Run opens the file if needed, sets the deadline, wraps the statements in a transaction
 * when asked, and passes each to Execute, which prepares, binds, steps and recycles it. Deadline
 * and stopping flag are polled from SQLite's progress callback, so both must be in place before
 * SQL runs. Prepared statements move between a small cache and the running call, owned by one side
 * at a time.
 */
#include "Storage/SQLiteBackend.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <system_error>
#include <unordered_map>

namespace Corvel3D {

namespace {

using Clock = std::chrono::steady_clock;

// Prepared statements kept for reuse, keyed by their text.
constexpr std::size_t STATEMENT_CACHE_SIZE = 32;

// True when something other than semicolons and white space follows the first statement. "SELECT
// 1; " gives false, "SELECT 1; SELECT 2" gives true, and so does a comment placed after the
// semicolon.
bool IsTrailingText(const char* pTail, const char* pEnd) {
  for (; pTail < pEnd; ++pTail) {
    if (*pTail != ';' && *pTail != ' ' && *pTail != '\t' && *pTail != '\r' && *pTail != '\n')
      return true;
  }
  return false;
}

}  // namespace

// Has no lock of its own: calls must come from one thread at a time, which the backend ensures by
// starting one worker. SQLite holds this object's address for the progress callback, so it must
// stay where it was made.
class CSQLiteBackend::CConnection {
public:
  // The stopping flag is borrowed and read during queries, so it must outlive the connection.
  CConnection(std::string path, const std::atomic<bool>* pStopping) : m_Path(std::move(path)), m_pStopping(pStopping) {}
  ~CConnection() { Close(); }

  void Run(const tJob& job, tReply& reply);

private:
  bool Open(std::string& error);
  void Close();
  bool Execute(const tStatement& statement, CResultBudget& budget, tStatementResult& result, std::string& error);
  bool ExecuteText(const char* pszSQL, std::string& error);
  sqlite3_stmt* Prepare(const std::string& sql, std::string& error);
  void Recycle(const std::string& sql, sqlite3_stmt* pStatement);
  bool Bind(sqlite3_stmt* pStatement, const std::vector<DatabaseValue>& parameters, std::string& error);
  std::string DescribeError(int code) const;
  static int OnProgress(void* pSelf);

  std::string m_Path;
  const std::atomic<bool>* m_pStopping;
  sqlite3* m_pDatabase = nullptr;
  // The moment at which OnProgress stops the running SQL; renewed for each job and again for a
  // rollback.
  Clock::time_point m_Deadline;
  // Kept for the error text alone; the limit itself is enforced through m_Deadline.
  std::chrono::milliseconds m_Timeout{0};
  // Tells a timeout from a shutdown, since SQLite reports both as the same interrupt code.
  bool m_bTimedOut = false;
  std::list<std::pair<std::string, sqlite3_stmt*>> m_Cache;  // most recent first
  // Points into m_Cache. List iterators survive insertions and removals of other entries, so only
  // an erased entry needs its index entry dropped too.
  std::unordered_map<std::string, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> m_CacheIndex;
};

// SQLite calls this while a statement runs; a non-zero return makes the statement fail with
// SQLITE_INTERRUPT. The stopping flag is tested first, so a shutdown is not reported as a timeout.
int CSQLiteBackend::CConnection::OnProgress(void* pSelf) {
  auto* pConnection = static_cast<CConnection*>(pSelf);
  if (pConnection->m_pStopping->load())
    return 1;
  if (Clock::now() < pConnection->m_Deadline)
    return 0;
  pConnection->m_bTimedOut = true;
  return 1;
}

// Does nothing when already open. Each failure ends in Close, which leaves m_pDatabase null, so
// the next job tries again from the start.
bool CSQLiteBackend::CConnection::Open(std::string& error) {
  if (m_pDatabase)
    return true;
  // A directory that cannot be made is not reported here; opening the file then fails and gives
  // the error.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(m_Path).parent_path(), ignored);
  // NOMUTEX drops SQLite's own lock on the connection, which is allowed only while no two threads
  // use it at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int code = sqlite3_open_v2(m_Path.c_str(), &m_pDatabase, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. It carries the error text and
  // still has to be closed, so the message is copied before Close.
  if (code != SQLITE_OK) {
    error = "Cannot open the database: ";
    error += m_pDatabase ? sqlite3_errmsg(m_pDatabase) : sqlite3_errstr(code);
    Close();
    return false;
  }
  sqlite3_extended_result_codes(m_pDatabase, 1);
  sqlite3_progress_handler(m_pDatabase, 1000, &CConnection::OnProgress, this);
  // WAL lets readers of other processes go on while this one writes; reading the journal
  // mode is also the first read of the file, which tells a file that is no database.
  m_Deadline = Clock::now() + std::chrono::seconds(10);
  std::string detail;
  if (!ExecuteText("PRAGMA journal_mode=WAL", detail)) {
    error = "Cannot open the database: " + detail;
    Close();
    return false;
  }
  return true;
}

// Statements are finalized before the handle is closed, because sqlite3_close_v2 keeps the
// database open behind the scenes until its last statement is gone. Can be called when nothing is
// open.
void CSQLiteBackend::CConnection::Close() {
  for (auto& entry : m_Cache)
    sqlite3_finalize(entry.second);
  m_Cache.clear();
  m_CacheIndex.clear();
  if (m_pDatabase)
    sqlite3_close_v2(m_pDatabase);
  m_pDatabase = nullptr;
}

std::string CSQLiteBackend::CConnection::DescribeError(int code) const {
  // With extended codes on, the low byte holds the primary code: 266, a read error, is 10
  // (SQLITE_IOERR) plus 256.
  if ((code & 0xff) == SQLITE_INTERRUPT) {
    if (m_bTimedOut)
      return "The query timed out after " + std::to_string(m_Timeout.count()) + " ms";
    return "The query was interrupted";
  }
  return sqlite3_errmsg(m_pDatabase);
}

// For SQL without parameters or wanted rows. SQLite allocates the message, so it is copied into
// error and then freed; sqlite3_free accepts null.
bool CSQLiteBackend::CConnection::ExecuteText(const char* pszSQL, std::string& error) {
  char* pszError = nullptr;
  const int code = sqlite3_exec(m_pDatabase, pszSQL, nullptr, nullptr, &pszError);
  if (code == SQLITE_OK)
    return true;
  error = pszError ? pszError : DescribeError(code);
  sqlite3_free(pszError);
  return false;
}

// Hands out a statement the caller must give back through Recycle, or null with error set.
sqlite3_stmt* CSQLiteBackend::CConnection::Prepare(const std::string& sql, std::string& error) {
  if (auto found = m_CacheIndex.find(sql); found != m_CacheIndex.end()) {
    sqlite3_stmt* pStatement = found->second->second;
    // A statement in use leaves the cache, so no eviction can finalize it while it runs. The
    // pointer is copied first because erasing the entry ends the iterator.
    m_Cache.erase(found->second);
    m_CacheIndex.erase(found);
    return pStatement;
  }
  sqlite3_stmt* pStatement = nullptr;
  const char* pTail = nullptr;
  const int code = sqlite3_prepare_v2(m_pDatabase, sql.data(), static_cast<int>(sql.size()), &pStatement, &pTail);
  if (code != SQLITE_OK) {
    error = DescribeError(code);
    return nullptr;
  }
  // Empty text or a lone comment compiles without an error but yields no statement.
  if (!pStatement) {
    error = "The query holds no statement";
    return nullptr;
  }
  if (pTail && IsTrailingText(pTail, sql.data() + sql.size())) {
    sqlite3_finalize(pStatement);
    error = "A query may hold only one statement";
    return nullptr;
  }
  return pStatement;
}

// Takes the statement back after success or failure. Resetting ends a run that stopped halfway,
// and clearing the bindings drops pointers into the job's parameters, which SQLite did not copy.
void CSQLiteBackend::CConnection::Recycle(const std::string& sql, sqlite3_stmt* pStatement) {
  sqlite3_reset(pStatement);
  sqlite3_clear_bindings(pStatement);
  // One statement is kept per text; a second one is finalized so the index and the list stay in
  // step.
  if (m_CacheIndex.count(sql)) {
    sqlite3_finalize(pStatement);
    return;
  }
  // Returning to the front after each use makes the back the least recently used. The 33rd entry
  // pushes that one out; its index entry goes before the list entry that holds the key.
  m_Cache.emplace_front(sql, pStatement);
  m_CacheIndex[sql] = m_Cache.begin();
  if (m_Cache.size() > STATEMENT_CACHE_SIZE) {
    sqlite3_finalize(m_Cache.back().second);
    m_CacheIndex.erase(m_Cache.back().first);
    m_Cache.pop_back();
  }
}

// "?" and "?NNN" take the value at their own index; "$N" takes value N, so "$1" style text
// works here as it does with PostgreSQL.
bool CSQLiteBackend::CConnection::Bind(sqlite3_stmt* pStatement, const std::vector<DatabaseValue>& parameters,
                                       std::string& error) {
  const int count = sqlite3_bind_parameter_count(pStatement);
  int highest = 0;
  for (int index = 1; index <= count; ++index) {
    const char* pszName = sqlite3_bind_parameter_name(pStatement, index);
    // For "$2, $1" SQLite numbers the parameters 1 and 2 by appearance, but their names select
    // values 2 and 1.
    int valueIndex = index;
    if (pszName && pszName[0] == '$') {
      char* pEnd = nullptr;
      const long number = std::strtol(pszName + 1, &pEnd, 10);
      // Rejects "$name" (no digits) and "$1a" (text after the number). A number too large for long
      // is clamped by strtol and fails the range test.
      if (pEnd == pszName + 1 || *pEnd != '\0' || number < 1 || number > 32766) {
        error = std::string("Unsupported parameter name ") + pszName;
        return false;
      }
      valueIndex = static_cast<int>(number);
    } else if (pszName && pszName[0] != '?') {
      error = std::string("Named parameters are not supported: ") + pszName;
      return false;
    }
    // A missing value is skipped rather than reported at once, so that highest reaches the full
    // count for the message below. "? ?" with one value ends with highest 2 against size 1.
    highest = std::max(highest, valueIndex);
    if (static_cast<size_t>(valueIndex) > parameters.size())
      continue;
    const DatabaseValue& value = parameters[static_cast<size_t>(valueIndex) - 1];
    int code = SQLITE_OK;
    // Booleans are stored as 1 or 0. Text and blobs are bound as SQLITE_STATIC, so the job's
    // parameters must stay unchanged until Recycle clears them. An empty blob needs a non-null
    // pointer, because SQLite would bind a null one as NULL.
    if (std::holds_alternative<std::monostate>(value))
      code = sqlite3_bind_null(pStatement, index);
    else if (const bool* pBool = std::get_if<bool>(&value))
      code = sqlite3_bind_int64(pStatement, index, *pBool ? 1 : 0);
    else if (const int64_t* pInteger = std::get_if<int64_t>(&value))
      code = sqlite3_bind_int64(pStatement, index, *pInteger);
    else if (const double* pReal = std::get_if<double>(&value))
      code = sqlite3_bind_double(pStatement, index, *pReal);
    else if (const std::string* pText = std::get_if<std::string>(&value))
      code = sqlite3_bind_text64(pStatement, index, pText->data(), pText->size(), SQLITE_STATIC, SQLITE_UTF8);
    else if (const tBlob* pBlob = std::get_if<tBlob>(&value))
      code = sqlite3_bind_blob64(pStatement, index,
                                 pBlob->m_Bytes.empty() ? "" : static_cast<const void*>(pBlob->m_Bytes.data()),
                                 pBlob->m_Bytes.size(), SQLITE_STATIC);
    if (code != SQLITE_OK) {
      error = sqlite3_errmsg(m_pDatabase);
      return false;
    }
  }
  if (static_cast<size_t>(highest) != parameters.size()) {
    error = "The statement takes " + std::to_string(highest) + " parameters, " + std::to_string(parameters.size()) +
            " were given";
    return false;
  }
  return true;
}

// Fills result as rows arrive, so it may hold part of the rows on failure; Run discards them. Each
// exit after Prepare succeeds goes through Recycle.
bool CSQLiteBackend::CConnection::Execute(const tStatement& statement, CResultBudget& budget, tStatementResult& result,
                                          std::string& error) {
  sqlite3_stmt* pStatement = Prepare(statement.m_SQL, error);
  if (!pStatement)
    return false;
  if (!Bind(pStatement, statement.m_Parameters, error)) {
    Recycle(statement.m_SQL, pStatement);
    return false;
  }
  const int columns = sqlite3_column_count(pStatement);
  if (statement.m_bRows) {
    for (int i = 0; i < columns; ++i) {
      const char* pszName = sqlite3_column_name(pStatement, i);
      result.m_Columns.emplace_back(pszName ? pszName : "");
    }
  }
  const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_pDatabase);
  int code = SQLITE_OK;
  while ((code = sqlite3_step(pStatement)) == SQLITE_ROW) {
    // Unwanted rows are still stepped over, since the statement is finished only at SQLITE_DONE;
    // they cost no budget.
    if (!statement.m_bRows)
      continue;
    if (!budget.AddRow()) {
      error = budget.GetError();
      Recycle(statement.m_SQL, pStatement);
      return false;
    }
    std::vector<DatabaseValue>& row = result.m_Rows.emplace_back();
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(pStatement, i)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(pStatement, i))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(pStatement, i)); break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, because fetching may convert the value and
          // change its byte count.
          const auto* pText = reinterpret_cast<const char*>(sqlite3_column_text(pStatement, i));
          const auto length = static_cast<size_t>(sqlite3_column_bytes(pStatement, i));
          row.emplace_back(std::string(pText ? pText : "", pText ? length : 0));
          break;
        }
        case SQLITE_BLOB: {
          const auto* pBytes = static_cast<const uint8_t*>(sqlite3_column_blob(pStatement, i));
          const auto length = static_cast<size_t>(sqlite3_column_bytes(pStatement, i));
          row.emplace_back(tBlob{std::vector<uint8_t>(pBytes, pBytes + (pBytes ? length : 0))});
          break;
        }
        default: row.emplace_back(std::monostate{}); break;
      }
      // Numbers are charged by the length of their text form: 42 costs 2 bytes plus
      // sizeof(DatabaseValue), and NULL costs just the latter. The type switch comes first because
      // this call may convert the value.
      if (!budget.AddBytes(static_cast<size_t>(sqlite3_column_bytes(pStatement, i)) + sizeof(DatabaseValue))) {
        error = budget.GetError();
        Recycle(statement.m_SQL, pStatement);
        return false;
      }
    }
  }
  if (code != SQLITE_DONE) {
    error = DescribeError(code);
    Recycle(statement.m_SQL, pStatement);
    return false;
  }
  // SQLite keeps the count of the last statement that changed rows: one that changed none
  // (a read, a CREATE TABLE) would report that older count.
  const bool bChanged = sqlite3_total_changes64(m_pDatabase) != changesBefore;
  result.m_iAffectedRows = bChanged ? sqlite3_changes64(m_pDatabase) : 0;
  result.m_bHasLastInsertId = true;
  result.m_iLastInsertId = sqlite3_last_insert_rowid(m_pDatabase);
  Recycle(statement.m_SQL, pStatement);
  return true;
}

// Answers a job with all its results or with an error and none.
void CSQLiteBackend::CConnection::Run(const tJob& job, tReply& reply) {
  m_Timeout = job.m_Timeout;
  m_bTimedOut = false;
  std::string error;
  if (!Open(error)) {
    reply.m_bFailed = true;
    reply.m_Error = error;
    return;
  }
  // Set for each job, as the wait for another process's lock follows that job's timeout.
  sqlite3_busy_timeout(m_pDatabase, static_cast<int>(job.m_Timeout.count()));
  m_Deadline = Clock::now() + job.m_Timeout;
  // IMMEDIATE takes the write lock at the start, so a busy database fails the job before its first
  // statement has run.
  if (job.m_bTransaction && !ExecuteText("BEGIN IMMEDIATE", error)) {
    reply.m_bFailed = true;
    reply.m_Error = error;
    return;
  }
  CResultBudget budget(job);
  for (size_t i = 0; i < job.m_Statements.size(); ++i) {
    tStatementResult& result = reply.m_Results.emplace_back();
    if (Execute(job.m_Statements[i], budget, result, error))
      continue;
    reply.m_bFailed = true;
    // Statements are counted from 1 in the message: a failure at i = 2 reads "Statement 3: ".
    reply.m_Error = job.m_bTransaction ? "Statement " + std::to_string(i + 1) + ": " + error : error;
    reply.m_Results.clear();
    if (job.m_bTransaction) {
      std::string ignored;
      // After a timeout the old deadline has passed and OnProgress could interrupt the ROLLBACK as
      // well, so it gets ten seconds of its own.
      m_bTimedOut = false;
      m_Deadline = Clock::now() + std::chrono::seconds(10);
      ExecuteText("ROLLBACK", ignored);
    }
    return;
  }
  if (job.m_bTransaction && !ExecuteText("COMMIT", error)) {
    std::string ignored;
    ExecuteText("ROLLBACK", ignored);
    reply.m_bFailed = true;
    reply.m_Error = error;
    reply.m_Results.clear();
  }
}

CSQLiteBackend::CSQLiteBackend(std::shared_ptr<CDatabaseReplyQueue> pReplies, std::string path)
    : CDatabaseBackend(std::move(pReplies)) {
  // The connection must exist before the worker starts, since RunJob uses it without a check.
  m_pConnection = std::make_unique<CConnection>(std::move(path), GetStoppingFlag());
  StartWorkers(1);
}

// Shutdown is called here because in the base destructor m_pConnection is already destroyed and
// RunJob no longer reaches this class.
CSQLiteBackend::~CSQLiteBackend() { Shutdown(std::chrono::milliseconds(0)); }

void CSQLiteBackend::RunJob(std::size_t, const tJob& job, tReply& reply) { m_pConnection->Run(job, reply); }

}  // namespace Corvel3D
