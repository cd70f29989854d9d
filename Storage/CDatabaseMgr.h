#pragma once
// Script databases: the `db` namespace and its classes, the databases the scripts opened, and
// the replies that the main loop hands to the scripts' callbacks once per frame (Process).
//
// A database (one SQLite file, or one PostgreSQL connection string) is shared by every
// script connection that opened it. A query keeps its callback here, on the main thread,
// while plain values travel to a database thread and back. When a resource stops, its
// connections close and none of its callbacks runs again; what it queued still runs, so
// the last writes of a stopping resource are not lost.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Storage/DatabaseLimits.h"
#include "Storage/DatabaseTypes.h"

namespace Corvel3D {

class CDatabaseBackend;
class CDatabaseConnection;
class CDatabaseReplyQueue;
class ReflectedClass;
class ReflectedNamespace;

class CDatabaseMgr {
public:
  // Databases open at once (each has its own threads); one more is refused.
  static constexpr size_t MAX_DATABASES = 32;
  // How long the queued statements may take to finish when the server shuts down.
  static constexpr std::chrono::milliseconds SHUTDOWN_GRACE{3000};
  // How long one frame may spend in callbacks; the replies left wait for the next frame.
  static constexpr std::chrono::microseconds FRAME_BUDGET{2000};

  // directory: the host directory for SQLite files (created when first needed); limits: read
  // at every query, so a configuration read later still applies.
  CDatabaseMgr(std::string directory, const tDatabaseLimits* pLimits);
  // Stops every database thread after SHUTDOWN_GRACE at most; callbacks still waiting are
  // released without running.
  ~CDatabaseMgr();
  CDatabaseMgr(const CDatabaseMgr&) = delete;
  CDatabaseMgr& operator=(const CDatabaseMgr&) = delete;

  // The `db` namespace on the given parent namespace.
  void RegisterFunctions(ReflectedNamespace* pParent);

  // Once per frame on the main thread: runs the callbacks of the replies that arrived (for
  // FRAME_BUDGET at most) and lets go of databases nobody uses any more.
  void Process();
  // The resource stopped: its connections close and its callbacks are dropped.
  void CloseResource(CBaseObject* pResource);

  // Queries waiting for their reply (all resources).
  size_t GetPendingCount() const { return m_Pending.size(); }
  size_t GetDatabaseCount() const { return m_Databases.size(); }

  // Used by the natives.
  enum class eReplyShape { ROWS, EXEC, TRANSACTION };
  // A connection for the URI, or null with the reason.
  CDatabaseConnection* Open(const std::string& uri, CBaseObject* pResource, std::string& error);
  // Queues a job for the connection; false with the reason when the resource's queue is full.
  bool Submit(CDatabaseConnection* pConnection, std::vector<tStatement> statements, eReplyShape shape,
              CFunction* pCallback, std::string& error);

  ReflectedClass* m_pConnectionClass = nullptr;
  ReflectedClass* m_pTransactionClass = nullptr;
  ReflectedClass* m_pBlobClass = nullptr;

private:
  struct tPending {
    Strong<CFunction> m_pCallback;
    CBaseObject* m_pResource = nullptr;  // a key only; cleared from here when it stops
    eReplyShape m_Shape = eReplyShape::ROWS;
    // For a transaction: which statements hand back rows.
    std::vector<bool> m_StatementRows;
  };

  void Deliver(tReply& reply);
  std::shared_ptr<CDatabaseBackend> FindOrCreate(const std::string& key, bool bSQLite, const std::string& target);

  std::string m_Directory;
  const tDatabaseLimits* m_pLimits;
  std::shared_ptr<CDatabaseReplyQueue> m_pReplies;
  // Replies taken from the queue whose callbacks did not fit into the last frame.
  std::deque<tReply> m_Undelivered;
  std::map<std::string, std::shared_ptr<CDatabaseBackend>> m_Databases;
  std::unordered_map<uint64_t, tPending> m_Pending;
  std::unordered_map<CBaseObject*, size_t> m_PendingPerResource;
  std::unordered_map<CBaseObject*, std::vector<Weak<CDatabaseConnection>>> m_Connections;
  uint64_t m_uiNextJob = 1;
};

// A script's handle on a database.
// The script objects keep their class rather than the manager: an engine may free them after
// the manager is gone.
class CDatabaseConnection : public CBaseObject {
public:
  CDatabaseConnection(ReflectedClass* pClass, std::shared_ptr<CDatabaseBackend> pDatabase, CBaseObject* pResource);
  ReflectedClass* GetReflectedClass() override { return m_pClass; }

  bool IsOpen() const { return m_pDatabase != nullptr; }
  // Nothing new can be queued; what was queued still runs.
  void Close();

  ReflectedClass* m_pClass;
  std::shared_ptr<CDatabaseBackend> m_pDatabase;
  CBaseObject* m_pResource;
};

// The statements a transaction function queues; sent together once the function returns.
class CDatabaseTransaction : public CBaseObject {
public:
  explicit CDatabaseTransaction(ReflectedClass* pClass) : m_pClass(pClass) {}
  ReflectedClass* GetReflectedClass() override { return m_pClass; }

  ReflectedClass* m_pClass;
  std::vector<tStatement> m_Statements;
  bool m_bSent = false;
};

// Bytes a script wants stored as a blob (db.blob), for languages whose strings are bytes.
class CDatabaseBlob : public CBaseObject {
public:
  CDatabaseBlob(ReflectedClass* pClass, std::vector<uint8_t> bytes) : m_pClass(pClass), m_Bytes(std::move(bytes)) {}
  ReflectedClass* GetReflectedClass() override { return m_pClass; }

  ReflectedClass* m_pClass;
  std::vector<uint8_t> m_Bytes;
};

}  // namespace Corvel3D
