#pragma once
// Network-event handlers: the scripts' named messages from clients, dispatched
// to every handler registered under the event's name key (the CRC-32 of the
// lower-cased name, so names match regardless of ASCII case). Handlers belong
// to the resource that added them. A handler may remove handlers (itself
// included) while a dispatch runs: those are only marked, skipped by every
// later dispatch and deleted once the outermost dispatch ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelReference.h"
#include "Network/MessageTable.h"

namespace Corvel3D {

class CNetworkHandlers;
class Stream;

class CNetworkHandler {
public:
  CNetworkHandler() = default;
  virtual ~CNetworkHandler() = default;
  CNetworkHandler(const CNetworkHandler&) = delete;
  CNetworkHandler& operator=(const CNetworkHandler&) = delete;

  // sender is the client that sent the event, or null.
  virtual void Execute(CBaseObject* pSender, const char* name, const CArgumentArray& args) = 0;

  bool m_bRemoved = false;
  CNetworkHandlers* m_pOwner = nullptr;
  // Identity only: the resource manager removes a resource's handlers when it stops.
  CBaseObject* m_pResource = nullptr;
  uint32_t m_uiNameKey = 0;
};

// A handler that calls a script function.
class CScriptNetworkHandler : public CNetworkHandler {
public:
  explicit CScriptNetworkHandler(CFunction* pFunction) : m_pFunction(pFunction) {}

  void Execute(CBaseObject* pSender, const char* name, const CArgumentArray& args) override;

  Strong<CFunction> m_pFunction;
};

class CNetworkHandlers {
public:
  // bPassSender: handlers receive the sending client as their first argument
  // (the server's setting).
  explicit CNetworkHandlers(bool bPassSender = true, void* pOwner = nullptr);
  // Deletes every handler. Destroying the table during a dispatch is a programming error.
  ~CNetworkHandlers();
  CNetworkHandlers(const CNetworkHandlers&) = delete;
  CNetworkHandlers& operator=(const CNetworkHandlers&) = delete;

  // CRC-32 of the name with every byte lower-cased; hashing stops at the first NUL byte.
  static uint32_t GetNameKey(std::string_view name);

  // Files the handler under the key of name, after any already there.
  CNetworkHandler* AddHandler(std::string_view name, std::unique_ptr<CNetworkHandler> pHandler, CBaseObject* pResource);
  // Removes the handlers of name that belong to pResource (every handler of
  // the name when pResource is null): deleted now, or marked during a dispatch.
  // True when at least one handler was affected.
  bool RemoveHandlers(std::string_view name, CBaseObject* pResource);
  // Removes every handler of the resource (when the resource stops).
  void RemoveResourceHandlers(CBaseObject* pResource);
  // Removes every handler (deleted now, or marked during a dispatch); for
  // owners that must drop the script functions before the engines close.
  void Clear();

  // Runs every live handler of the name, in order. Returns how many ran.
  size_t Dispatch(CBaseObject* pSender, const char* name, const CArgumentArray& args);

  // Files ProcessNetworkEvent in the table as the handler of network events from
  // verified senders; their arguments resolve elements through pResolver.
  bool AddTo(CMessageTable& table, CNetObjectResolver* pResolver);
  // The resolution context of received arguments (the element manager).
  void SetResolver(CNetObjectResolver* pResolver) { m_pResolver = pResolver; }
  // A received network event from message.m_pSender; the body holds the name, then the
  // argument array. Malformed names drop the event silently; malformed arguments and
  // events nobody handles log a warning. Returns how many handlers ran.
  size_t ProcessNetworkEvent(const tReceivedMessage& message);

  // Live (unmarked) handlers under the name.
  size_t GetHandlerCount(std::string_view name) const;
  // Every handler held, marked ones included.
  size_t GetTotalCount() const;
  int GetIterating() const { return m_iIterating; }
  bool IsPassingSender() const { return m_bPassSender; }
  void* GetOwner() const { return m_pOwner; }

private:
  // Deletes the marked handlers once no dispatch is walking the table.
  void FinishedIterating();
  // Deletes or marks one handler; true when it was deleted at once.
  bool Retire(std::vector<std::unique_ptr<CNetworkHandler>>& list, size_t index);

  bool m_bPassSender;
  void* m_pOwner;
  CNetObjectResolver* m_pResolver = nullptr;
  int m_iIterating = 0;
  bool m_bHasMarked = false;
  std::unordered_map<uint32_t, std::vector<std::unique_ptr<CNetworkHandler>>> m_Handlers;
};

}  // namespace Corvel3D
