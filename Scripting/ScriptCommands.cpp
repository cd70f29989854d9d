#include "Scripting/ScriptTime.h"
#include "Scripting/ScriptCommands.h"

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Multiplayer/CNetMachine.h"
#include "Scripting/CScripting.h"
#include "Scripting/Resource.h"

using namespace Corvel3D;

CScriptCommandHandler::CScriptCommandHandler(CFunction* pFunction, const ClientObjectGetter* pGetClientObject)
    : m_pFunction(pFunction), m_pGetClientObject(pGetClientObject) {
  m_bRestricted = false;
}

void CScriptCommandHandler::Execute(std::string_view name, std::optional<std::string_view> parameters,
                                    CNetMachine* pClient) {
  if (!m_pFunction)
    return;
  CArgumentArray arguments(3);
  arguments.AddString(name);
  if (parameters.has_value())
    arguments.AddString(*parameters);
  else
    arguments.AddNull();
  if (m_pOwner != nullptr && m_pOwner->IsServerSide()) {
    CBaseObject* pObject = nullptr;
    if (pClient != nullptr && m_pGetClientObject != nullptr && *m_pGetClientObject)
      pObject = (*m_pGetClientObject)(pClient);
    else
      pObject = pClient;
    arguments.AddObject(pObject);
  }
  Strong<CFunction> pFunction = m_pFunction;
  CScriptTimeScope timing(m_pResource);
  pFunction->Call(arguments, nullptr);
}

namespace {
CScriptCommands* Commands(void* pUserData) { return static_cast<CScriptCommands*>(pUserData); }

bool FunctionCommandAdd(CNativeState* pState, int argc, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CFunction* pFunction = pState->CheckFunction(1);
  if (pFunction == nullptr)
    return false;
  bool bReplace = false;
  if (argc > 2 && !pState->CheckBoolean(2, bReplace))
    return false;

  CScriptCommands* pCommands = Commands(pUserData);
  CResource* pResource = GetCallingResource(pState);
  if (CCommandHandler* pExisting = pCommands->m_pCommands->FindCommandHandler(pszName)) {
    // Only a resource's own command may be replaced; built-in commands never.
    if (!bReplace || pExisting->m_pResource == nullptr || pExisting->m_pResource != pResource) {
      pState->m_RVal.AddBoolean(false);
      return true;
    }
    pCommands->m_pCommands->RemoveCommandHandler(pszName);
  }
  auto pHandler = std::make_unique<CScriptCommandHandler>(pFunction, &pCommands->m_GetClientObject);
  pHandler->m_pResource = pResource;
  pState->m_RVal.AddBoolean(pCommands->m_pCommands->AddCommandHandler(std::move(pHandler), pszName));
  return true;
}

bool FunctionCommandRemove(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  CCommandHandlers* pTable = Commands(pUserData)->m_pCommands;
  CCommandHandler* pHandler = pTable->FindCommandHandler(pszName);
  CResource* pResource = GetCallingResource(pState);
  if (pHandler == nullptr || (pResource != nullptr && pHandler->m_pResource != pResource)) {
    pState->m_RVal.AddBoolean(false);
    return true;
  }
  pState->m_RVal.AddBoolean(pTable->RemoveCommandHandler(pszName));
  return true;
}

bool FunctionCommandHas(CNativeState* pState, int, void* pUserData) {
  const char* pszName = pState->CheckString(0);
  if (pszName == nullptr)
    return false;
  pState->m_RVal.AddBoolean(Commands(pUserData)->m_pCommands->HasCommandHandler(pszName));
  return true;
}

bool FunctionConsoleCommand(CNativeState* pState, int, void* pUserData) {
  size_t length = 0;
  const char* pszLine = pState->CheckString(0, &length);
  if (pszLine == nullptr)
    return false;
  const CResource* pResource = GetCallingResource(pState);
  const bool bPrivileged = pResource != nullptr && pResource->m_bPrivileged;
  pState->m_RVal.AddBoolean(
      Commands(pUserData)->m_pCommands->ConsoleCommand(std::string_view(pszLine, length), bPrivileged));
  return true;
}
}  // namespace

void CScriptCommands::RegisterFunctions(CScripting*, ReflectedNamespace* pNamespace) {
  pNamespace->RegisterFunction("addCommandHandler", "sc|b", FunctionCommandAdd, this)
      ->Describe("name handler replace", "Runs handler(command, parameters, client) when a player types /name");
  pNamespace->RegisterFunction("removeCommandHandler", "s", FunctionCommandRemove, this)
      ->Describe("name", "Removes the command");
  pNamespace->RegisterFunction("hasCommandHandler", "s", FunctionCommandHas, this);
  pNamespace->RegisterFunction("consoleCommand", "s", FunctionConsoleCommand, this)
      ->Describe("line", "Runs a console line (\"/name parameters\" or chat)");
}
