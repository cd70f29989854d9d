// The `db` namespace: db.open, db.blob and the methods of connections and transactions.

#include <string>
#include <vector>

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Scripting/Resource.h"
#include "Storage/CDatabaseMgr.h"

namespace Corvel3D {

namespace {

// The user data is the `this` that RegisterFunctions passes along with each native.
CDatabaseMgr* Manager(void* pUserData) { return static_cast<CDatabaseMgr*>(pUserData); }

// Script values that can be stored: null, booleans, numbers, strings, bytes and db.blob values.
bool ToDatabaseValue(CDatabaseMgr* pManager, const CArgument* pArgument, DatabaseValue& out) {
  // Copies the script value into a plain one, since the job is run on another thread. False means
  // the type cannot be stored, and ReadStatement turns that into the script error.
  switch (pArgument->m_Type) {
    case ARGUMENT_NIL:
    // Both kinds of missing value become SQL NULL.
    case ARGUMENT_UNDEFINED: out = std::monostate{}; return true;
    case ARGUMENT_BOOLEAN: out = static_cast<const CArgumentBoolean*>(pArgument)->m_bValue; return true;
    case ARGUMENT_INTEGER:
    case ARGUMENT_LONGINTEGER: {
      // Both integer widths end up as int64_t, so a backend has a single integer case to handle.
      int64_t value = 0;
      pArgument->ToNumber(value);
      out = value;
      return true;
    }
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE: {
      double value = 0;
      pArgument->ToNumber(value);
      out = value;
      return true;
    }
    case ARGUMENT_STRING: {
      size_t length = 0;
      const char* pszText = pArgument->ToString(&length);
      // Built from pointer and length, so a string with NUL characters inside keeps its full
      // length.
      out = std::string(pszText, length);
      return true;
    }
    case ARGUMENT_BYTES: out = tBlob{static_cast<const CArgumentBytes*>(pArgument)->m_Bytes}; return true;
    default:
      // An object counts only if it is a db.blob value; its bytes are copied, so the script may
      // drop the object while the statement waits.
      if (pArgument->IsObject() && pArgument->ToObject()) {
        if (auto* pBlob = static_cast<CDatabaseBlob*>(pArgument->ToObject(pManager->m_pBlobClass))) {
          out = tBlob{pBlob->m_Bytes};
          return true;
        }
      }
      return false;
  }
}

// (sql, parameters...) from the arguments [0, end).
bool ReadStatement(CNativeState* pState, CDatabaseMgr* pManager, int end, bool bRows, tStatement& statement) {
  // The caller chooses the end so that a trailing callback is left out. For query(sql, a, b,
  // callback) argc is 4 and end is 3, so arguments 1 and 2 become the parameters; a transaction's
  // tx:query(sql, a, b) has no callback and passes argc itself.
  size_t length = 0;
  const char* pszSQL = pState->CheckString(0, &length);
  if (!pszSQL)
    return false;
  statement.m_SQL.assign(pszSQL, length);
  statement.m_bRows = bRows;
  for (int i = 1; i < end; ++i) {
    const CArgument* pArgument = pState->GetArgument(i);
    // The slot is added before the conversion, so a failure leaves a partly filled statement
    // behind; both callers discard it.
    DatabaseValue& value = statement.m_Parameters.emplace_back();
    if (!pArgument || !ToDatabaseValue(pManager, pArgument, value))
      return pState->Error("Parameter %d: cannot store a value of type %s", i,
                           pArgument ? pArgument->GetTypeName() : "null");
  }
  return true;
}

// connection:query(sql, parameters..., callback) and connection:exec(...).
bool Submit(CNativeState* pState, int argc, void* pUserData, bool bRows) {
  // Shared body of query and exec, which differ only in bRows. That flag marks the statement as
  // returning rows and also picks the shape of the reply, so the two always agree.
  CDatabaseMgr* pManager = Manager(pUserData);
  auto* pConnection = pState->GetThisValue<CDatabaseConnection>(pManager->m_pConnectionClass);
  if (!pConnection)
    return false;
  // The SQL and the callback are the minimum. With only the SQL given, argc is 1 and the message
  // names argument 2 as the missing function.
  if (argc < 2)
    return pState->Error("Expected %s for argument %d", "Function", argc + 1);
  // The callback is always the last argument, after however many parameters there are.
  CFunction* pCallback = pState->CheckFunction(argc - 1);
  if (!pCallback)
    return false;
  // A single statement travels in the same vector form as a transaction's statements, so the
  // manager has one way in for both.
  std::vector<tStatement> statements(1);
  if (!ReadStatement(pState, pManager, argc - 1, bRows, statements.front()))
    return false;
  std::string error;
  const auto shape = bRows ? CDatabaseMgr::eReplyShape::ROWS : CDatabaseMgr::eReplyShape::EXEC;
  if (!pManager->Submit(pConnection, std::move(statements), shape, pCallback, error))
    return pState->Error("%s", error.c_str());
  return true;
}

bool FunctionConnectionQuery(CNativeState* pState, int argc, void* pUserData) {
  return Submit(pState, argc, pUserData, true);
}

bool FunctionConnectionExec(CNativeState* pState, int argc, void* pUserData) {
  return Submit(pState, argc, pUserData, false);
}

// connection:transaction(function(tx) ... end, callback): the function queues statements on
// tx; they run together once it returns, and the callback gets one result per statement.
bool FunctionConnectionTransaction(CNativeState* pState, int, void* pUserData) {
  // Runs the body at once, on the calling thread, only to collect statements; nothing reaches the
  // database until the body has returned and the manager has queued them as one job.
  CDatabaseMgr* pManager = Manager(pUserData);
  auto* pConnection = pState->GetThisValue<CDatabaseConnection>(pManager->m_pConnectionClass);
  if (!pConnection)
    return false;
  CFunction* pBody = pState->CheckFunction(0);
  if (!pBody)
    return false;
  CFunction* pCallback = pState->CheckFunction(1);
  if (!pCallback)
    return false;
  // Tested before the body runs, so a closed connection does not cost a run of script code whose
  // statements could go nowhere.
  if (!pConnection->IsOpen())
    return pState->Error("The database connection is closed");
  // The body is script code that can run for long and release things; this reference keeps the
  // callback alive until it is handed to the manager.
  Strong<CFunction> pHoldCallback(pCallback);
  // Adopt takes over the reference that the new object starts with, so the transaction lives until
  // this function ends, or longer if the script kept tx.
  auto pTransaction = Strong<CDatabaseTransaction>::Adopt(new CDatabaseTransaction(pManager->m_pTransactionClass));
  CArgumentArray args(1);
  args.AddObject(pTransaction);
  CReturnValue ignored;
  const bool bRan = pBody->Call(args, &ignored);
  // Set whether the body succeeded or not, and before the statements are moved out. A script that
  // kept tx and calls it later gets an error from AddToTransaction, where its statement would
  // otherwise be added to a list nobody sends.
  pTransaction->m_bSent = true;
  // A body that fails halfway sends none of its statements, not even those queued before the
  // failure.
  if (!bRan)
    return pState->Error("The transaction function failed; nothing was run");
  std::string error;
  if (!pManager->Submit(pConnection, std::move(pTransaction->m_Statements), CDatabaseMgr::eReplyShape::TRANSACTION,
                        pHoldCallback, error))
    return pState->Error("%s", error.c_str());
  return true;
}

bool FunctionConnectionClose(CNativeState* pState, int, void* pUserData) {
  auto* pConnection = pState->GetThisValue<CDatabaseConnection>(Manager(pUserData)->m_pConnectionClass);
  if (!pConnection)
    return false;
  pConnection->Close();
  return true;
}

bool FunctionConnectionIsOpen(CNativeState* pState, int, void* pUserData) {
  auto* pConnection = pState->GetThisValue<CDatabaseConnection>(Manager(pUserData)->m_pConnectionClass);
  if (!pConnection)
    return false;
  // Answers from the handle alone and asks no server: true means close has not been called on it,
  // not that the database can be reached.
  pState->m_RVal.AddBoolean(pConnection->IsOpen());
  return true;
}

// Only appends to the list, so a mistake in the SQL shows up when the whole transaction runs and
// not at this call. A parameter that cannot be stored is reported here, before anything is
// appended.
bool AddToTransaction(CNativeState* pState, int argc, void* pUserData, bool bRows) {
  CDatabaseMgr* pManager = Manager(pUserData);
  auto* pTransaction = pState->GetThisValue<CDatabaseTransaction>(pManager->m_pTransactionClass);
  if (!pTransaction)
    return false;
  // Covers a tx that the script kept beyond the transaction function.
  if (pTransaction->m_bSent)
    return pState->Error("The transaction has already been sent");
  tStatement statement;
  if (!ReadStatement(pState, pManager, argc, bRows, statement))
    return false;
  pTransaction->m_Statements.push_back(std::move(statement));
  return true;
}

bool FunctionTransactionQuery(CNativeState* pState, int argc, void* pUserData) {
  return AddToTransaction(pState, argc, pUserData, true);
}

bool FunctionTransactionExec(CNativeState* pState, int argc, void* pUserData) {
  return AddToTransaction(pState, argc, pUserData, false);
}

bool FunctionOpen(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* pszURI = pState->CheckString(0, &length);
  if (!pszURI)
    return false;
  std::string error;
  // The calling resource goes along so that the manager can close this connection when that
  // resource stops.
  CDatabaseConnection* pConnection =
      Manager(pUserData)->Open(std::string(pszURI, length), GetCallingResource(pState), error);
  if (!pConnection)
    return pState->Error("%s", error.c_str());
  pState->ReturnNewObject(pConnection);
  return true;
}

bool FunctionBlob(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* pszBytes = pState->CheckString(0, &length);
  if (!pszBytes)
    return false;
  // Takes the string's bytes unchanged, NUL included, since the length comes from CheckString and
  // not from a terminator.
  const auto* pBytes = reinterpret_cast<const uint8_t*>(pszBytes);
  pState->ReturnNewObject(
      new CDatabaseBlob(Manager(pUserData)->m_pBlobClass, std::vector<uint8_t>(pBytes, pBytes + length)));
  return true;
}

}  // namespace

void CDatabaseMgr::RegisterFunctions(ReflectedNamespace* pParent) {
  // Must run before scripts do: the natives compare their objects with the class pointers set
  // here, and FunctionBlob builds its objects from one. The manager is registered as a bare
  // pointer, so it has to outlive every call to these natives.
  ReflectedNamespace* pNamespace = pParent->AddNamespace("db");
  pNamespace->RegisterFunction("open", "s", FunctionOpen, this);
  pNamespace->RegisterFunction("blob", "s", FunctionBlob, this);

  m_pConnectionClass = pNamespace->NewClass("DatabaseConnection");
  m_pConnectionClass->RegisterFunction("query", "ts*", FunctionConnectionQuery, this);
  m_pConnectionClass->RegisterFunction("exec", "ts*", FunctionConnectionExec, this);
  m_pConnectionClass->RegisterFunction("transaction", "tcc", FunctionConnectionTransaction, this);
  m_pConnectionClass->RegisterFunction("close", "t", FunctionConnectionClose, this);
  m_pConnectionClass->RegisterFunction("isOpen", "t", FunctionConnectionIsOpen, this);

  m_pTransactionClass = pNamespace->NewClass("DatabaseTransaction");
  m_pTransactionClass->RegisterFunction("query", "ts*", FunctionTransactionQuery, this);
  m_pTransactionClass->RegisterFunction("exec", "ts*", FunctionTransactionExec, this);

  // Has no methods: a blob is only created by db.blob and passed back as a parameter.
  m_pBlobClass = pNamespace->NewClass("DatabaseBlob");
}

}  // namespace Corvel3D
