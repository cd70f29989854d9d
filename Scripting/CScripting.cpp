// The scripting layer: engine table and the root of the reflection tree.

#include "Scripting/CScripting.h"

#include "Engine/CorvelCRC32.h"
#include "Engine/CorvelContext.h"

#include <cstdarg>
#include <cstdio>

namespace Corvel3D {

bool CScriptConstantList::GetConstant(size_t index, const char*& name, bool& bUnsigned, uint32_t& value) const {
  if (index >= m_Entries.size())
    return false;
  const tEntry& entry = m_Entries[index];
  name = entry.m_Name.c_str();
  bUnsigned = entry.m_bUnsigned;
  value = entry.m_Value;
  return true;
}

CScripting::CScripting()
    : m_Global("global"), m_Watchdog([this] { ForEachVM([](CScriptingVM* pVM) { pVM->RequestInterrupt(); }); },
                                     [this] { ForEachVM([](CScriptingVM* pVM) { pVM->ClearInterrupt(); }); }) {
  m_Watchdog.SetTimeout(CScriptWatchdog::DEFAULT_TIMEOUT_MS);
  m_pReflectionNamespace = m_Global.AddNamespace("reflection");
  m_pModuleNamespace = m_Global.AddNamespace("module");
  m_pFunctionClass = m_pReflectionNamespace->NewClass("Function");
}

CScripting::~CScripting() {
  m_Watchdog.StopThread();
  // Engines may still run finalisers that call natives; the tree outlives them.
  while (m_VMCount > 0) {
    tVM& vm = m_rgVMs[--m_VMCount];
    delete vm.m_pVM;
    vm = {};
  }
  m_Global.Clear();
}

void CScripting::Log(eLogType type, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // Script output and errors carry whatever text a script or a player gave it: each of its
  // lines becomes a log line of its own with the control bytes escaped.
  std::string_view rest(buffer);
  do {
    const size_t end = rest.find('\n');
    const std::string line = EscapeLogText(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (m_LogSink)
      m_LogSink(type, line.c_str());
    else if (Context* pContext = GetContext())
      pContext->LogMessage(type, "%s", line.c_str());
    else
      fprintf(type >= LOGTYPE_WARN ? stderr : stdout, "%s\n", line.c_str());
  } while (!rest.empty());
}

uint32_t CScripting::GetEngineID(const char* name) { return CRC32Hash::GetHash(name ? name : ""); }

namespace {

bool DefineNamespaceClasses(ReflectedNamespace* pNamespace, uint32_t engine,
                            const std::function<bool(ReflectedClass*)>& define) {
  for (auto& pClass : pNamespace->m_Classes)
    if (!pClass->GetUserData(engine) && !define(pClass.get()))
      return false;
  for (auto& pChild : pNamespace->m_Namespaces)
    if (!DefineNamespaceClasses(pChild.get(), engine, define))
      return false;
  return true;
}

void RemoveNamespaceClassRecords(ReflectedNamespace* pNamespace, uint32_t engine) {
  for (auto& pClass : pNamespace->m_Classes)
    pClass->RemoveUserData(engine);
  for (auto& pChild : pNamespace->m_Namespaces)
    RemoveNamespaceClassRecords(pChild.get(), engine);
}

}  // namespace

bool CScriptingVM::DefineNewClasses(const std::function<bool(ReflectedClass*)>& define) {
  return DefineNamespaceClasses(&m_pScripting->m_Global, m_uiID, define);
}

void CScriptingVM::RemoveClassRecords() { RemoveNamespaceClassRecords(&m_pScripting->m_Global, m_uiID); }

bool CScripting::AddVM(uint32_t id, CScriptingVM* pVM) {
  if (!CORVEL_ASSERT(m_VMCount < MAX_VMS)) {
    delete pVM;
    return false;
  }
  pVM->SetMemoryLimit(m_MemoryLimit);
  m_rgVMs[m_VMCount++] = {id, pVM};
  return true;
}

void CScripting::SetMemoryLimit(size_t bytes) {
  m_MemoryLimit = bytes;
  ForEachVM([bytes](CScriptingVM* pVM) { pVM->SetMemoryLimit(bytes); });
}

CScriptingVM* CScripting::GetVMByID(uint32_t id) const {
  for (size_t i = 0; i < m_VMCount; ++i)
    if (m_rgVMs[i].m_uiID == id)
      return m_rgVMs[i].m_pVM;
  return nullptr;
}

CScriptingVM* CScripting::GetVM(const char* name) const { return GetVMByID(GetEngineID(name)); }

bool CScripting::DefineClasses() {
  for (size_t i = 0; i < m_VMCount; ++i)
    if (!m_rgVMs[i].m_pVM->DefineClasses())
      return false;
  return true;
}

void CScripting::CollectGarbage() {
  for (size_t i = 0; i < m_VMCount; ++i)
    m_rgVMs[i].m_pVM->CollectGarbage();
}

bool ForeignFunctionCallback(CNativeState* pState, int argc, void* pUserData) {
  auto* pFunction = static_cast<CFunction*>(pUserData);
  if (!pFunction)
    return pState->Error("Function is gone");
  CArgumentArray arguments(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i)
    arguments.Add(pState->GetArgument(i));
  CReturnValue result;
  if (!pFunction->Call(arguments, &result))
    return false;
  if (const CArgument* pValue = result.GetReturnValue())
    pState->m_RVal.Add(pValue);
  return true;
}

}  // namespace Corvel3D
