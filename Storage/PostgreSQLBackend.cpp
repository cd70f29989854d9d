/*
 * Runs jobs on a fixed pool of PostgreSQL connections, one for each worker, so jobs run in
 * parallel without sharing a session. For each job a connection makes sure it is connected and has
 * the right statement timeout, opens a transaction if asked, executes the statements in order and
 * stops at the first failure. Parameters go out in libpq's form, and rows come back one at a time
 * so that the job's budget can stop a large result early. A lost connection is dropped and
 * reopened by a later job, with growing pauses while the server cannot be reached.
 */
#include "Storage/PostgreSQLBackend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Storage/Placeholders.h"

namespace Corvel3D {

namespace {

using Clock = std::chrono::steady_clock;

// Type oids of pg_type that map to script types other than text.
constexpr Oid OID_BOOL = 16;
constexpr Oid OID_BYTEA = 17;
constexpr Oid OID_INT8 = 20;
constexpr Oid OID_INT2 = 21;
constexpr Oid OID_INT4 = 23;
constexpr Oid OID_TEXT = 25;
constexpr Oid OID_OID = 26;
constexpr Oid OID_FLOAT4 = 700;
constexpr Oid OID_FLOAT8 = 701;

// Successive failures wait 250, 500, 1000, 2000, 4000 and then 8000 ms, where it stays until a
// connection succeeds.
constexpr std::chrono::milliseconds FIRST_BACKOFF{250};
constexpr std::chrono::milliseconds LONGEST_BACKOFF{8000};

// Notices ("table exists, skipping" and the like) would go to the server's standard error.
void IgnoreNotice(void*, const char*) {}

// libpq ends its messages with a newline, which would look odd inside a script error; a null text
// becomes an empty one.
std::string Trimmed(const char* pszText) {
  std::string text = pszText ? pszText : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The parameters in libpq's form; the texts live as long as this object.
class CParameters {
public:
  // All arrays get their final size before Set stores pointers into m_Texts. Growing m_Texts
  // afterwards could move the strings and leave those pointers dangling.
  explicit CParameters(const std::vector<DatabaseValue>& values) {
    const size_t count = values.size();
    m_Texts.resize(count);
    m_Types.resize(count, 0);
    m_Values.resize(count, nullptr);
    m_Lengths.resize(count, 0);
    m_Formats.resize(count, 0);
    for (size_t i = 0; i < count; ++i)
      Set(i, values[i]);
  }
  int Count() const { return static_cast<int>(m_Values.size()); }
  const Oid* Types() const { return m_Types.data(); }
  const char* const* Values() const { return m_Values.data(); }
  const int* Lengths() const { return m_Lengths.data(); }
  const int* Formats() const { return m_Formats.data(); }

private:
  void Set(size_t i, const DatabaseValue& value) {
    std::string& text = m_Texts[i];
    // The null pointer already in m_Values is what libpq sends as NULL, and type 0 lets the server
    // infer the type.
    if (std::holds_alternative<std::monostate>(value))
      return;  // NULL
    if (const bool* pBool = std::get_if<bool>(&value)) {
      text = *pBool ? "t" : "f";
      m_Types[i] = OID_BOOL;
    } else if (const int64_t* pInteger = std::get_if<int64_t>(&value)) {
      text = std::to_string(*pInteger);
      m_Types[i] = OID_INT8;
    } else if (const double* pReal = std::get_if<double>(&value)) {
      // These are PostgreSQL's own spellings; printf would write them differently.
      if (std::isnan(*pReal))
        text = "NaN";
      else if (std::isinf(*pReal))
        text = *pReal > 0 ? "Infinity" : "-Infinity";
      else {
        char buffer[32];
        // 17 significant digits are enough to read back exactly the same double. The longest
        // result, such as -1.7976931348623157e+308, has 24 characters and fits the buffer.
        std::snprintf(buffer, sizeof(buffer), "%.17g", *pReal);
        text = buffer;
      }
      m_Types[i] = OID_FLOAT8;
    } else if (const std::string* pText = std::get_if<std::string>(&value)) {
      // The type stays 0, so the server infers it from where the marker stands and a string can
      // fill a date or numeric column.
      text = *pText;
      // A text parameter ends at its first NUL in text format; sent whole in binary form
      // instead, the server refuses the NUL rather than the value being cut short.
      if (text.find('\0') != std::string::npos) {
        // With an inferred type, binary bytes would be read in that type's own layout, so the type
        // is fixed to text here.
        m_Types[i] = OID_TEXT;
        m_Formats[i] = 1;
      }
    } else if (const tBlob* pBlob = std::get_if<tBlob>(&value)) {
      text.assign(pBlob->m_Bytes.begin(), pBlob->m_Bytes.end());
      m_Types[i] = OID_BYTEA;
      // Binary form sends the bytes as they are, with no escaping.
      m_Formats[i] = 1;
    }
    // For an empty string this is still a non-null pointer, which keeps it apart from NULL.
    m_Values[i] = text.data();
    m_Lengths[i] = static_cast<int>(text.size());
  }

  std::vector<std::string> m_Texts;
  std::vector<Oid> m_Types;
  std::vector<const char*> m_Values;
  std::vector<int> m_Lengths;
  std::vector<int> m_Formats;
};

// Reads the text format that Execute requests. Types outside the list, such as numeric or
// timestamp, reach the script as text, so a numeric keeps all its digits.
DatabaseValue ParseValue(const PGresult* pResult, int row, int column) {
  // Tested first because PQgetvalue returns an empty string for NULL, which would pass for an
  // empty text.
  if (PQgetisnull(pResult, row, column))
    return std::monostate{};
  const char* pszText = PQgetvalue(pResult, row, column);
  const int length = PQgetlength(pResult, row, column);
  switch (PQftype(pResult, column)) {
    case OID_BOOL: return pszText[0] == 't';
    case OID_INT2:
    case OID_INT4:
    case OID_INT8:
    case OID_OID: return static_cast<int64_t>(std::strtoll(pszText, nullptr, 10));
    case OID_FLOAT4:
    case OID_FLOAT8: return std::strtod(pszText, nullptr);
    case OID_BYTEA: {
      size_t size = 0;
      // Undoes the text form of bytea into memory that libpq allocates, hence the copy and
      // PQfreemem.
      unsigned char* pBytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(pszText), &size);
      tBlob blob;
      if (pBytes) {
        blob.m_Bytes.assign(pBytes, pBytes + size);
        PQfreemem(pBytes);
      }
      return blob;
    }
    default: return std::string(pszText, static_cast<size_t>(length));
  }
}

}  // namespace

// One session and the state that goes with it. Its worker alone uses m_pConnection, since a PGconn
// must not be used by two threads at once; the main thread touches only m_pCancel, under
// m_CancelMutex.
class CPostgreSQLBackend::CConnection {
public:
  explicit CConnection(const std::string& conninfo) : m_ConnInfo(conninfo) {}
  ~CConnection() { Drop(); }

  void Run(const tJob& job, tReply& reply);
  void Interrupt();

private:
  bool EnsureConnected(const tJob& job, std::string& error);
  void Drop();
  bool Execute(const tStatement& statement, CResultBudget& budget, tStatementResult& result, std::string& error);
  bool ExecuteText(const char* pszSQL, std::string& error);
  std::string ConnectionError() const;

  // Refers to the backend's string, so the backend must outlive this object.
  const std::string& m_ConnInfo;
  PGconn* m_pConnection = nullptr;
  std::mutex m_CancelMutex;
  PGcancel* m_pCancel = nullptr;
  // The timeout last set in this session; -1 means none yet, so a fresh session gets its SET.
  long long m_llStatementTimeout = -1;
  Clock::time_point m_NextAttempt{};
  std::chrono::milliseconds m_Backoff{0};
};

// Works on a half-made or missing connection too. The cancel object is freed under the lock, so an
// Interrupt from the main thread finds either a valid object or null.
void CPostgreSQLBackend::CConnection::Drop() {
  {
    std::lock_guard lock(m_CancelMutex);
    if (m_pCancel)
      PQfreeCancel(m_pCancel);
    m_pCancel = nullptr;
  }
  if (m_pConnection)
    PQfinish(m_pConnection);
  m_pConnection = nullptr;
  m_llStatementTimeout = -1;
}

// Called by the main thread at shutdown and by the worker itself when a result grows too large.
// PQcancel only asks the server to stop; the statement then ends with an error that the worker
// reads in Execute, so its return value is not needed here.
void CPostgreSQLBackend::CConnection::Interrupt() {
  std::lock_guard lock(m_CancelMutex);
  if (!m_pCancel)
    return;
  char buffer[256];
  PQcancel(m_pCancel, buffer, sizeof(buffer));
}

std::string CPostgreSQLBackend::CConnection::ConnectionError() const {
  return Trimmed(m_pConnection ? PQerrorMessage(m_pConnection) : "out of memory");
}

bool CPostgreSQLBackend::CConnection::EnsureConnected(const tJob& job, std::string& error) {
  // A connection the server closed while it was idle is noticed here, before it is used.
  if (m_pConnection && (PQconsumeInput(m_pConnection) == 0 || PQstatus(m_pConnection) != CONNECTION_OK))
    Drop();
  if (!m_pConnection) {
    const Clock::time_point now = Clock::now();
    // During the pause jobs fail at once; otherwise each queued job could block its worker for a
    // full connection timeout.
    if (now < m_NextAttempt) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_NextAttempt - now);
      error = "The database cannot be reached; trying again in " + std::to_string(wait.count()) + " ms";
      return false;
    }
    // libpq counts this in whole seconds: 10000 ms gives 10, while 1500 ms would give 1 and is
    // raised to 2.
    const std::string connectTimeout = std::to_string(std::max<long long>(2, job.m_Timeout.count() / 1000));
    const char* keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {m_ConnInfo.c_str(), connectTimeout.c_str(), nullptr};
    // The final 1 makes libpq expand dbname as a full connection string. As connect_timeout comes
    // after it, it overrides one given in that string.
    m_pConnection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_pConnection) != CONNECTION_OK) {
      // The message belongs to the connection, so it is read before Drop frees it.
      error = "Cannot connect to the database: " + ConnectionError();
      Drop();
      m_Backoff = m_Backoff.count() == 0 ? FIRST_BACKOFF : std::min(m_Backoff * 2, LONGEST_BACKOFF);
      // Uses a new time, because the failed attempt itself may have taken seconds.
      m_NextAttempt = Clock::now() + m_Backoff;
      return false;
    }
    m_Backoff = std::chrono::milliseconds(0);
    PQsetNoticeProcessor(m_pConnection, IgnoreNotice, nullptr);
    // From here on Interrupt can reach this session.
    std::lock_guard lock(m_CancelMutex);
    m_pCancel = PQgetCancel(m_pConnection);
  }
  // The setting lasts for the session, so the extra round trip is paid only when the configured
  // timeout has changed.
  if (m_llStatementTimeout != job.m_Timeout.count()) {
    const std::string set = "SET statement_timeout = " + std::to_string(job.m_Timeout.count());
    if (!ExecuteText(set.c_str(), error))
      return false;
    m_llStatementTimeout = job.m_Timeout.count();
  }
  return true;
}

// For the fixed commands around a job's statements, where no parameters or rows matter. A null
// result counts as a fatal error, and PQclear accepts it.
bool CPostgreSQLBackend::CConnection::ExecuteText(const char* pszSQL, std::string& error) {
  PGresult* pResult = PQexec(m_pConnection, pszSQL);
  const ExecStatusType status = PQresultStatus(pResult);
  const bool bOK = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!bOK)
    error = Trimmed(pResult ? PQresultErrorMessage(pResult) : PQerrorMessage(m_pConnection));
  PQclear(pResult);
  return bOK;
}

bool CPostgreSQLBackend::CConnection::Execute(const tStatement& statement, CResultBudget& budget,
                                              tStatementResult& result, std::string& error) {
  int highest = 0;
  const std::string sql = NumberPlaceholders(statement.m_SQL, &highest);
  // Checked before sending, so a wrong count costs no round trip: "a = ? AND b = ?" with one value
  // is refused here.
  if (static_cast<size_t>(highest) != statement.m_Parameters.size()) {
    error = "The statement takes " + std::to_string(highest) + " parameters, " +
            std::to_string(statement.m_Parameters.size()) + " were given";
    return false;
  }
  const CParameters parameters(statement.m_Parameters);
  if (!PQsendQueryParams(m_pConnection, sql.c_str(), parameters.Count(), parameters.Types(), parameters.Values(),
                         parameters.Lengths(), parameters.Formats(), 0)) {
    error = ConnectionError();
    return false;
  }
  // Must come right after the send and before the first PQgetResult; otherwise libpq would hold
  // the whole result in memory before the budget saw a row.
  if (statement.m_bRows)
    PQsetSingleRowMode(m_pConnection);
  bool bFailed = false;
  // Reads on until null even after a failure, because libpq accepts no new command while results
  // are outstanding.
  while (PGresult* pResult = PQgetResult(m_pConnection)) {
    const ExecStatusType status = PQresultStatus(pResult);
    if (!bFailed && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) && statement.m_bRows) {
      const int columns = PQnfields(pResult);
      // Taken from the first result only. A query without rows still ends with a result that
      // carries the columns, so its names are known too.
      if (result.m_Columns.empty()) {
        for (int i = 0; i < columns; ++i)
          result.m_Columns.emplace_back(PQfname(pResult, i));
      }
      for (int row = 0; row < PQntuples(pResult) && !bFailed; ++row) {
        bool bFits = budget.AddRow();
        std::vector<DatabaseValue>& values = result.m_Rows.emplace_back();
        for (int column = 0; column < columns && bFits; ++column) {
          // The fixed size of a value is added to its length, so a flood of NULLs or empty strings
          // also uses up the budget.
          bFits = budget.AddBytes(static_cast<size_t>(PQgetlength(pResult, row, column)) + sizeof(DatabaseValue));
          values.push_back(ParseValue(pResult, row, column));
        }
        if (!bFits) {
          // The rest of the result is not wanted: the server is asked to stop sending it.
          bFailed = true;
          error = budget.GetError();
          result.m_Rows.clear();
          // The loop then drains what was already on its way; the cancellation error is ignored
          // because bFailed is set, so the script sees the budget's message.
          Interrupt();
        }
      }
    }
    if (!bFailed && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
      const char* pszCount = PQcmdTuples(pResult);
      // Commands without a count, such as CREATE TABLE, give an empty string and count as 0.
      result.m_iAffectedRows = pszCount && *pszCount ? std::strtoll(pszCount, nullptr, 10) : 0;
    } else if (!bFailed && status != PGRES_SINGLE_TUPLE) {
      bFailed = true;
      error = Trimmed(PQresultErrorMessage(pResult));
      if (error.empty())
        error = ConnectionError();
    }
    PQclear(pResult);
  }
  // Catches a connection that broke without any result reporting it.
  if (!bFailed && PQstatus(m_pConnection) != CONNECTION_OK) {
    bFailed = true;
    error = ConnectionError();
  }
  return !bFailed;
}

void CPostgreSQLBackend::CConnection::Run(const tJob& job, tReply& reply) {
  std::string error;
  // Also clears the results, so a failed reply never carries part of them.
  auto fail = [&](std::string text) {
    reply.m_bFailed = true;
    reply.m_Error = std::move(text);
    reply.m_Results.clear();
  };
  if (!EnsureConnected(job, error))
    return fail(error);
  if (job.m_bTransaction && !ExecuteText("BEGIN", error))
    return fail(error);
  // One budget for the whole job: with a limit of 10000 rows, two queries of 6000 rows fail at row
  // 4001 of the second.
  CResultBudget budget(job);
  for (size_t i = 0; i < job.m_Statements.size(); ++i) {
    if (Execute(job.m_Statements[i], budget, reply.m_Results.emplace_back(), error))
      continue;
    // In a transaction the message gives the statement's position, counted from 1, since the
    // script sent several at once.
    fail(job.m_bTransaction ? "Statement " + std::to_string(i + 1) + ": " + error : error);
    // After an error the server refuses further statements until the transaction ends, so without
    // this the next job on the session would fail. The rollback's own error is ignored to keep the
    // first cause.
    if (job.m_bTransaction && PQstatus(m_pConnection) == CONNECTION_OK) {
      std::string ignored;
      ExecuteText("ROLLBACK", ignored);
    }
    if (PQstatus(m_pConnection) != CONNECTION_OK)
      Drop();
    return;
  }
  // A commit can itself fail, for example on a deferred constraint, and then the results gathered
  // so far must not be delivered.
  if (job.m_bTransaction && !ExecuteText("COMMIT", error))
    fail(error);
  if (PQstatus(m_pConnection) != CONNECTION_OK)
    Drop();
}

CPostgreSQLBackend::CPostgreSQLBackend(std::shared_ptr<CDatabaseReplyQueue> pReplies, std::string conninfo)
    : CDatabaseBackend(std::move(pReplies)), m_ConnInfo(std::move(conninfo)) {
  // All connections exist before the first worker starts, since RunJob picks one by the worker's
  // index.
  for (size_t i = 0; i < POOL_SIZE; ++i)
    m_Connections.push_back(std::make_unique<CConnection>(m_ConnInfo));
  StartWorkers(POOL_SIZE);
}

// If the workers were already stopped, this returns at once.
CPostgreSQLBackend::~CPostgreSQLBackend() { Shutdown(std::chrono::milliseconds(0)); }

// Only parses the text and contacts no server; an empty return means it is well formed. Both free
// functions accept null, so success and failure share one way out.
std::string CPostgreSQLBackend::CheckConnectionString(const std::string& conninfo) {
  char* pszError = nullptr;
  PQconninfoOption* pOptions = PQconninfoParse(conninfo.c_str(), &pszError);
  std::string error;
  if (!pOptions)
    error = Trimmed(pszError ? pszError : "out of memory");
  PQconninfoFree(pOptions);
  PQfreemem(pszError);
  return error;
}

void CPostgreSQLBackend::RunJob(std::size_t worker, const tJob& job, tReply& reply) {
  // Needs no lock, as no two workers have the same index.
  m_Connections[worker]->Run(job, reply);
}

void CPostgreSQLBackend::InterruptAll() {
  for (auto& pConnection : m_Connections)
    pConnection->Interrupt();
}

}  // namespace Corvel3D
