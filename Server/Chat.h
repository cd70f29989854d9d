#pragma once
// The console command "say": the issuing client (the console for console input) chats.

#include "Scripting/CommandHandlers.h"

class CGameServer;

class CSayCommandHandler : public CCommandHandler {
public:
  explicit CSayCommandHandler(CGameServer* pServer) : m_pServer(pServer) {}

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;

private:
  CGameServer* m_pServer;
};

// Chat colours of scripts.
enum eChatType : int {
  CHAT_TYPE_NONE = 0,
  CHAT_TYPE_CHAT = 1,
  CHAT_TYPE_INFO = 2,
  CHAT_TYPE_DEBUG = 3,
};
