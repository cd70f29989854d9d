#pragma once

// Commands added by scripts to the command table, and the script functions that add,
// remove, test and run commands.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Scripting/CommandHandlers.h"

#include <functional>

namespace Corvel3D {
class CScripting;
class ReflectedNamespace;
}  // namespace Corvel3D

// Calls the script function with the command name, the parameters (or null) and, on the
// server, the client (or null). Script commands are never restricted.
class CScriptCommandHandler : public CCommandHandler {
public:
  using ClientObjectGetter = std::function<Corvel3D::CBaseObject*(CNetMachine*)>;

  CScriptCommandHandler(Corvel3D::CFunction* pFunction, const ClientObjectGetter* pGetClientObject);

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;

  Corvel3D::Strong<Corvel3D::CFunction> m_pFunction;
  const ClientObjectGetter* m_pGetClientObject;
};

// The script side of the command table.
class CScriptCommands {
public:
  explicit CScriptCommands(CCommandHandlers* pCommands) : m_pCommands(pCommands) {}

  // addCommandHandler, removeCommandHandler, hasCommandHandler and consoleCommand.
  void RegisterFunctions(Corvel3D::CScripting* pScripting, Corvel3D::ReflectedNamespace* pNamespace);

  // How a client is handed to script handlers (the client object, or null).
  void SetClientObjectGetter(CScriptCommandHandler::ClientObjectGetter getter) {
    m_GetClientObject = std::move(getter);
  }

  CCommandHandlers* m_pCommands;
  CScriptCommandHandler::ClientObjectGetter m_GetClientObject;
};
