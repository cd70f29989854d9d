/*
 * Gives each resource connections to SQLite and PostgreSQL databases and brings query results back
 * as callback calls. Open hands out a connection onto a backend that is shared by all connections
 * with the same key. Submit turns statements into a numbered job for that backend and files the
 * callback under the same number in m_Pending. Replies collect in the queue shared with the
 * backends until Process takes them and Deliver matches them to their callbacks, so no callback
 * runs unless Process is called regularly. CloseResource makes the manager forget a resource,
 * after which its late replies find no entry and are dropped.
 */
#include "Storage/CDatabaseMgr.h"

#include <algorithm>
#include <limits>

#include "Storage/DatabaseBackend.h"
#include "Storage/DatabaseURI.h"
#include "Storage/PostgreSQLBackend.h"
#include "Storage/SQLiteBackend.h"

namespace Corvel3D {

namespace {

CArgument* ToArgument(const DatabaseValue& value) {
  if (const bool* pBool = std::get_if<bool>(&value))
    return new CArgumentBoolean(*pBool);
  // Integers that fit 32 bits take the narrower type: 2147483647 becomes a CArgumentInteger,
  // 2147483648 a CArgumentLongInteger.
  if (const int64_t* pInteger = std::get_if<int64_t>(&value)) {
    if (*pInteger >= std::numeric_limits<int32_t>::min() && *pInteger <= std::numeric_limits<int32_t>::max())
      return new CArgumentInteger(static_cast<int32_t>(*pInteger));
    return new CArgumentLongInteger(*pInteger);
  }
  if (const double* pReal = std::get_if<double>(&value))
    return new CArgumentDouble(*pReal);
  if (const std::string* pText = std::get_if<std::string>(&value))
    return new CArgumentString(pText->data(), pText->size());
  if (const tBlob* pBlob = std::get_if<tBlob>(&value))
    return new CArgumentBytes(pBlob->m_Bytes.data(), pBlob->m_Bytes.size());
  return new CArgument();
}

// Adopts the reference the caller got from new, so the caller must not release pValue afterwards.
void Append(CArgumentArray& array, CArgument* pValue) { array.m_Elements.push_back(Strong<CArgument>::Adopt(pValue)); }

// Rows as an array of maps keyed by column name.
CArgument* RowsToArgument(const tStatementResult& result) {
  auto* pRows = new CArgumentArray(result.m_Rows.size());
  for (const std::vector<DatabaseValue>& row : result.m_Rows) {
    auto* pRow = new CArgumentMap(row.size());
    // Stops at the shorter of the two lists, so a value without a column name is left out.
    for (size_t i = 0; i < row.size() && i < result.m_Columns.size(); ++i)
      pRow->Set(std::string_view(result.m_Columns[i]), ToArgument(row[i]));
    Append(*pRows, pRow);
  }
  return pRows;
}

// The lastInsertId key is present even when there is no id; it then holds a null value, which a
// script can tell from an id of 0.
CArgument* ExecToArgument(const tStatementResult& result) {
  auto* pInfo = new CArgumentMap(2);
  pInfo->Set("affectedRows", ToArgument(DatabaseValue(result.m_iAffectedRows)));
  pInfo->Set("lastInsertId",
             result.m_bHasLastInsertId ? ToArgument(DatabaseValue(result.m_iLastInsertId)) : new CArgument());
  return pInfo;
}

}  // namespace

CDatabaseConnection::CDatabaseConnection(ReflectedClass* pClass, std::shared_ptr<CDatabaseBackend> pDatabase,
                                         CBaseObject* pResource)
    : m_pClass(pClass), m_pDatabase(std::move(pDatabase)), m_pResource(pResource) {}

// Gives up only this connection's share of the backend. Jobs already submitted still run, because
// m_Databases holds the backend until Process finds it idle.
void CDatabaseConnection::Close() { m_pDatabase.reset(); }

CDatabaseMgr::CDatabaseMgr(std::string directory, const tDatabaseLimits* pLimits)
    : m_Directory(std::move(directory)), m_pLimits(pLimits), m_pReplies(std::make_shared<CDatabaseReplyQueue>()) {
  // The SQLite path is plain concatenation, so "data" must become "data/" to give "data/a.db". An
  // empty directory stays empty, since a lone slash would point at the root.
  if (!m_Directory.empty() && m_Directory.back() != '/')
    m_Directory += '/';
}

CDatabaseMgr::~CDatabaseMgr() {
  // What the stopping resources wrote last gets a moment to reach the databases: one moment
  // for all of them.
  const auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_GRACE;
  for (auto& [key, pDatabase] : m_Databases) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each backend gets what is left of the common deadline. Once that has passed the difference
    // is negative and is raised to 0.
    pDatabase->Shutdown(std::max(left, std::chrono::milliseconds(0)));
  }
  m_Databases.clear();
  m_Pending.clear();
  m_Undelivered.clear();
}

std::shared_ptr<CDatabaseBackend> CDatabaseMgr::FindOrCreate(const std::string& key, bool bSQLite,
                                                             const std::string& target) {
  if (auto found = m_Databases.find(key); found != m_Databases.end())
    return found->second;
  std::shared_ptr<CDatabaseBackend> pDatabase;
  if (bSQLite)
    pDatabase = std::make_shared<CSQLiteBackend>(m_pReplies, m_Directory + target);
  else
    pDatabase = std::make_shared<CPostgreSQLBackend>(m_pReplies, target);
  m_Databases.emplace(key, pDatabase);
  return pDatabase;
}

CDatabaseConnection* CDatabaseMgr::Open(const std::string& uri, CBaseObject* pResource, std::string& error) {
  tDatabaseURI parsed;
  if (!ParseDatabaseURI(uri, parsed, error))
    return nullptr;
  // The prefix keeps a SQLite and a PostgreSQL target with the same text from sharing one backend.
  const std::string key = (parsed.m_bSQLite ? "sqlite\n" : "postgresql\n") + parsed.m_Target;
  // The limit counts distinct databases, not connections: a key that is already open is accepted
  // even at the limit.
  if (m_Databases.size() >= MAX_DATABASES && m_Databases.find(key) == m_Databases.end()) {
    error = "Too many databases are open (limit " + std::to_string(MAX_DATABASES) + ")";
    return nullptr;
  }
  auto* pConnection =
      new CDatabaseConnection(m_pConnectionClass, FindOrCreate(key, parsed.m_bSQLite, parsed.m_Target), pResource);
  auto& connections = m_Connections[pResource];
  // Entries of connections that have died are removed on each Open, or the list would grow for as
  // long as the resource keeps opening and dropping them.
  std::erase_if(connections, [](const Weak<CDatabaseConnection>& p) { return p.Get() == nullptr; });
  connections.emplace_back(pConnection);
  return pConnection;
}

// On false, error is set and the callback will not be called. On true it is called once from
// Deliver, unless the resource is closed or the manager destroyed first.
bool CDatabaseMgr::Submit(CDatabaseConnection* pConnection, std::vector<tStatement> statements, eReplyShape shape,
                          CFunction* pCallback, std::string& error) {
  if (!pConnection->IsOpen()) {
    error = "The database connection is closed";
    return false;
  }
  // Counts jobs, not statements: a transaction of ten statements adds one. With a limit of 2, a
  // third job is refused until Deliver has taken one off.
  size_t& pending = m_PendingPerResource[pConnection->m_pResource];
  if (pending >= m_pLimits->m_uiQueueLimit) {
    error = "Too many database queries queued (limit " + std::to_string(m_pLimits->m_uiQueueLimit) + ")";
    return false;
  }
  tJob job;
  job.m_uiId = m_uiNextJob++;
  job.m_Statements = std::move(statements);
  job.m_bTransaction = shape == eReplyShape::TRANSACTION;
  job.m_Timeout = m_pLimits->m_Timeout;
  job.m_uiRowLimit = m_pLimits->m_uiRowLimit;
  job.m_uiByteLimit = m_pLimits->m_uiByteLimit;
  // The row flags are copied here because the statements leave with the job below; Deliver needs
  // them to shape each result of a transaction.
  tPending entry{pCallback, pConnection->m_pResource, shape, {}};
  for (const tStatement& statement : job.m_Statements)
    entry.m_StatementRows.push_back(statement.m_bRows);
  m_Pending.emplace(job.m_uiId, std::move(entry));
  ++pending;
  pConnection->m_pDatabase->Submit(std::move(job));
  return true;
}

void CDatabaseMgr::Deliver(tReply& reply) {
  auto found = m_Pending.find(reply.m_uiId);
  if (found == m_Pending.end())
    return;  // its resource stopped meanwhile
  // The entry is taken out and the count lowered before the callback runs, so the callback may
  // itself submit queries, even when the resource was at its limit, or close the resource.
  tPending pending = std::move(found->second);
  m_Pending.erase(found);
  if (auto count = m_PendingPerResource.find(pending.m_pResource);
      count != m_PendingPerResource.end() && count->second > 0)
    --count->second;

  // The callback receives a result and an error, one of them null: (null, message) on failure,
  // (result, null) on success.
  CArgumentArray args(2);
  if (reply.m_bFailed) {
    args.AddNull();
    args.AddString(reply.m_Error);
  } else {
    switch (pending.m_Shape) {
      case eReplyShape::ROWS:
        Append(args, reply.m_Results.empty() ? new CArgumentArray() : RowsToArgument(reply.m_Results.front()));
        break;
      case eReplyShape::EXEC:
        Append(args, reply.m_Results.empty() ? new CArgument() : ExecToArgument(reply.m_Results.front()));
        break;
      case eReplyShape::TRANSACTION: {
        auto* pResults = new CArgumentArray(reply.m_Results.size());
        for (size_t i = 0; i < reply.m_Results.size(); ++i) {
          const bool bRows = i < pending.m_StatementRows.size() && pending.m_StatementRows[i];
          Append(*pResults, bRows ? RowsToArgument(reply.m_Results[i]) : ExecToArgument(reply.m_Results[i]));
        }
        Append(args, pResults);
        break;
      }
    }
    args.AddNull();
  }
  CReturnValue ignored;
  pending.m_pCallback->Call(args, &ignored);
}

void CDatabaseMgr::Process() {
  // Replies left over from an earlier call stay at the front, so they are delivered before newer
  // ones.
  for (tReply& reply : m_pReplies->TakeAll())
    m_Undelivered.push_back(std::move(reply));
  const auto deadline = std::chrono::steady_clock::now() + FRAME_BUDGET;
  // The first clock check comes after seven deliveries and the next after fifteen, so each call
  // makes progress even when the budget is already spent.
  for (size_t delivered = 0; !m_Undelivered.empty(); ++delivered) {
    // The clock is read every few callbacks only: most take a few microseconds.
    if (delivered % 8 == 7 && std::chrono::steady_clock::now() >= deadline)
      break;
    tReply reply = std::move(m_Undelivered.front());
    m_Undelivered.pop_front();
    Deliver(reply);
  }
  // A database nobody holds and nobody waits on is closed (its thread ends at once).
  std::erase_if(m_Databases, [](auto& entry) {
    // A count of 1 is the map's own share, meaning no connection is left. The idle test is still
    // needed, since a connection can be closed while its jobs are running.
    if (entry.second.use_count() != 1 || !entry.second->IsIdle())
      return false;
    entry.second->Shutdown(std::chrono::milliseconds(0));
    return true;
  });
}

void CDatabaseMgr::CloseResource(CBaseObject* pResource) {
  if (auto found = m_Connections.find(pResource); found != m_Connections.end()) {
    // Connection objects may outlive this call, so each is closed explicitly and a later Submit on
    // it fails with an error.
    for (const Weak<CDatabaseConnection>& pConnection : found->second) {
      if (CDatabaseConnection* pAlive = pConnection.Get())
        pAlive->Close();
    }
    m_Connections.erase(found);
  }
  std::erase_if(m_Pending, [pResource](const auto& entry) { return entry.second.m_pResource == pResource; });
  // The key is an address that a later resource could be given again, so no count may stay behind
  // for it.
  m_PendingPerResource.erase(pResource);
}

}  // namespace Corvel3D
