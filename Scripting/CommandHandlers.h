#pragma once

// The command table: built-in server commands and commands added by scripts, looked up by
// the CRC-32 of the lower-cased name, so names are case-insensitive. Console lines, the
// remote console, "/commandline.txt", scripts and players all dispatch through it.

#include "Engine/CorvelContext.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvel3D {
class Signalable;
}

class CCommandHandlers;
class CNetMachine;
class CResource;

// One named command. Built-in commands have no resource and are restricted, so only
// privileged callers (the console, privileged resources) reach them.
class CCommandHandler {
public:
  CCommandHandler() = default;
  virtual ~CCommandHandler() = default;
  CCommandHandler(const CCommandHandler&) = delete;
  CCommandHandler& operator=(const CCommandHandler&) = delete;

  // parameters is empty (std::nullopt) when the caller gave none; client is the machine on
  // whose behalf the command runs, or null.
  virtual void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) = 0;

  CCommandHandlers* m_pOwner = nullptr;
  CResource* m_pResource = nullptr;
  std::uint32_t m_uiHash = 0;
  std::string m_Name;
  std::string m_Description;  // one line for "help"; empty for script commands
  bool m_bRestricted = true;
};

class CCommandHandlers {
public:
  static constexpr std::size_t MAX_PARAMETERS = 255;  // characters handed to a handler
  static constexpr std::size_t MAX_LINE = 256;        // characters of a console line considered

  CCommandHandlers();
  ~CCommandHandlers();
  CCommandHandlers(const CCommandHandlers&) = delete;
  CCommandHandlers& operator=(const CCommandHandlers&) = delete;

  static std::uint32_t HashName(std::string_view name);

  // Registers the handler under name. When the name is taken nothing is registered, the
  // handler is destroyed and the result is false.
  bool AddCommandHandler(std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                         std::string_view description = {});
  CCommandHandler* FindCommandHandler(std::string_view name) const;
  bool HasCommandHandler(std::string_view name) const { return FindCommandHandler(name) != nullptr; }
  // Takes the handler out of the table and destroys it (later, when it is running now).
  bool RemoveCommandHandler(std::string_view name);
  // Removes every handler owned by the resource.
  void RemoveHandlers(const CResource* pResource);
  std::size_t GetCount() const { return m_Handlers.size(); }
  // Every registered handler, in the table's own order.
  const std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>>& GetHandlers() const { return m_Handlers; }

  // Commands of the server console ("kick", "status", ...): a console caller (no client, or
  // the console client) finds them before the table's own, and they never keep a script
  // from using the same name for its players' commands.
  bool AddConsoleCommandHandler(std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                                std::string_view description);
  const std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>>& GetConsoleHandlers() const {
    return m_ConsoleHandlers;
  }

  // The handler that answers commands nobody registered.
  void SetUnhandledCommandHandler(std::unique_ptr<CCommandHandler> pHandler);
  CCommandHandler* GetUnhandledCommandHandler() const { return m_pUnhandled.get(); }

  // Runs the named command. False when there is no such command, or it is restricted and
  // the caller is not privileged (then nothing runs). Parameters are cut to 255 characters
  // and lose trailing carriage returns and line feeds.
  bool Trigger(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient,
               bool bPrivileged);

  // A console line: the name up to the first space (or line break), the rest as parameters.
  // An unknown command goes to the unknown-command handler and gives false.
  bool ConsoleCommandOnly(std::string_view line, CNetMachine* pClient, bool bPrivileged);

  // A command line without a client: "/name parameters" runs a command; any other line is
  // chat, handed to "say".
  bool ConsoleCommand(std::string_view line, bool bPrivileged);

  // Every command reports through the output logger; the remote console swaps in its own
  // for the duration of a remote command. Null restores the default logger.
  Corvel3D::Logger* GetOutputLogger() const { return m_pOutputLogger; }
  void SetOutputLogger(Corvel3D::Logger* pLogger) { m_pOutputLogger = pLogger != nullptr ? pLogger : &m_DefaultLogger; }

  // Set on the server: script command handlers receive the client as a third argument.
  bool IsServerSide() const { return m_bServerSide; }
  void SetServerSide(bool bServerSide) { m_bServerSide = bServerSide; }

private:
  void RunUnhandled(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient,
                    bool bPrivileged);
  void Retire(std::unique_ptr<CCommandHandler> pHandler);
  void CollectRetired();

  static bool Add(std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>>& handlers,
                  CCommandHandlers* pOwner, std::unique_ptr<CCommandHandler> pHandler, std::string_view name,
                  std::string_view description);

  std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>> m_Handlers;
  std::unordered_map<std::uint32_t, std::unique_ptr<CCommandHandler>> m_ConsoleHandlers;
  std::unique_ptr<CCommandHandler> m_pUnhandled;
  Corvel3D::Logger m_DefaultLogger;
  Corvel3D::Logger* m_pOutputLogger = &m_DefaultLogger;
  bool m_bServerSide = false;

  // A handler may remove itself (or others) while it runs: removed handlers are kept here
  // until the outermost command returns.
  int m_iExecuting = 0;
  std::vector<std::unique_ptr<CCommandHandler>> m_Retired;
};

// "quit" and "exit": raise the server's quit flag and quit signal; the main loop ends at its
// next check.
class CExitCommandHandler : public CCommandHandler {
public:
  CExitCommandHandler(std::atomic<bool>& bQuit, Corvel3D::Signalable& quitSignal)
      : m_bQuit(bQuit), m_QuitSignal(quitSignal) {}

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;

private:
  std::atomic<bool>& m_bQuit;
  Corvel3D::Signalable& m_QuitSignal;
};

// Answers an unknown command typed at the console (no client, or the console client) with
// an error through the output logger; unknown commands of players are ignored.
class CUnhandledCommandHandler2 : public CCommandHandler {
public:
  using ConsoleClientGetter = std::function<const CNetMachine*()>;

  explicit CUnhandledCommandHandler2(ConsoleClientGetter getConsoleClient)
      : m_GetConsoleClient(std::move(getConsoleClient)) {}

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override;

private:
  ConsoleClientGetter m_GetConsoleClient;
};
