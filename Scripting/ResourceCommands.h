#pragma once

// The console commands that manage resources: "start", "stop", "restart", "stopall" and
// "refresh". They report through the command table's output logger and tell clients about
// every resource whose state they change.

#include "Scripting/CommandHandlers.h"

class CResourceMgr;

class CResourceCommandHandler : public CCommandHandler {
public:
  explicit CResourceCommandHandler(CResourceMgr* pManager) : m_pManager(pManager) {}

protected:
  // The resource named by the parameters, or null after reporting why there is none.
  CResource* FindNamedResource(std::optional<std::string_view> parameters);
  void Report(Corvel3D::eLogType type, const char* pszFormat, const std::string& name);

  CResourceMgr* m_pManager;
};

class CStartResourceCommandHandler : public CResourceCommandHandler {
public:
  using CResourceCommandHandler::CResourceCommandHandler;
  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;
};

class CStopResourceCommandHandler : public CResourceCommandHandler {
public:
  using CResourceCommandHandler::CResourceCommandHandler;
  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;
};

class CRestartResourceCommandHandler : public CResourceCommandHandler {
public:
  using CResourceCommandHandler::CResourceCommandHandler;
  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;
};

class CStopAllResourcesCommandHandler : public CResourceCommandHandler {
public:
  using CResourceCommandHandler::CResourceCommandHandler;
  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;
};

class CRefreshResourcesCommandHandler : public CResourceCommandHandler {
public:
  using CResourceCommandHandler::CResourceCommandHandler;
  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;
};

// Registers "start", "stop", "stopall", "restart", "refresh" and "dumpdoc" in the table.
void RegisterResourceCommands(CCommandHandlers& commands, CResourceMgr& manager);
