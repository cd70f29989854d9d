#include "Multiplayer/NetworkEvents.h"

#include <memory>

#include "Engine/CorvelNative.h"
#include "Engine/CorvelReflection.h"
#include "Engine/CorvelStream.h"
#include "Multiplayer/NetworkHandlers.h"
#include "Network/Packet.h"

namespace Corvel3D {

eNetworkEventWrite WriteNetworkEvent(Stream* pStream, std::string_view name, const CArgumentArray& args,
                                     size_t* pFailedIndex) {
  if (args.GetCount() > MAX_NETWORK_EVENT_ARGUMENTS)
    return NETWORK_EVENT_TOO_MANY_ARGUMENTS;
  CBinaryWriter writer(pStream);
  if (!writer.WriteString(name) || !writer.WriteUInt8(static_cast<uint8_t>(args.GetCount())))
    return NETWORK_EVENT_UNENCODABLE;
  for (size_t i = 0; i < args.GetCount(); ++i) {
    if (!CArgument::WriteTyped(pStream, args.Get(i))) {
      if (pFailedIndex)
        *pFailedIndex = i;
      return NETWORK_EVENT_UNENCODABLE;
    }
  }
  return NETWORK_EVENT_WRITTEN;
}

namespace {

CNetworkEventHost* Host(void* pUserData) { return static_cast<CNetworkEventHost*>(pUserData); }

// The values after the name and the client.
constexpr int FIRST_EVENT_ARGUMENT = 2;

bool FunctionTriggerNetworkEvent(CNativeState* pState, int argc, void* pUserData) {
  size_t nameLength = 0;
  const char* name = pState->CheckString(0, &nameLength);
  if (!name)
    return false;
  CBaseObject* pClient = nullptr;
  if (!pState->CheckClass(Host(pUserData)->GetClientClass(), 1, true, &pClient))
    return false;
  const std::string_view eventName(name, nameLength);

  const int valueCount = argc > FIRST_EVENT_ARGUMENT ? argc - FIRST_EVENT_ARGUMENT : 0;
  // The count travels in one byte: a longer list would reach the client garbled.
  if (static_cast<size_t>(valueCount) > MAX_NETWORK_EVENT_ARGUMENTS)
    return pState->Error("Too many arguments for network event %s (%d given, at most %zu)", name, valueCount,
                         MAX_NETWORK_EVENT_ARGUMENTS);
  CArgumentArray args(static_cast<size_t>(valueCount));
  for (int i = FIRST_EVENT_ARGUMENT; i < argc; ++i)
    args.Add(pState->GetArgument(i));

  Packet packet(NETMSG_NETWORK_EVENT);
  size_t failed = 0;
  if (WriteNetworkEvent(&packet, eventName, args, &failed) != NETWORK_EVENT_WRITTEN) {
    const CArgument* pValue = args.Get(failed);
    return pState->Error("Argument %d (%s) of network event %s cannot be sent", static_cast<int>(failed) + 3,
                         pValue ? pValue->GetTypeName() : "unknown", name);
  }
  if (pClient)
    Host(pUserData)->SendToClient(pClient, &packet, NETWORK_EVENT_FLAGS, NETWORK_EVENT_CHANNEL);
  else
    Host(pUserData)->SendToAllClients(&packet, NETWORK_EVENT_FLAGS, NETWORK_EVENT_CHANNEL);
  return true;
}

bool FunctionAddNetworkHandler(CNativeState* pState, int, void* pUserData) {
  size_t nameLength = 0;
  const char* name = pState->CheckString(0, &nameLength);
  if (!name)
    return false;
  CFunction* pFunction = pState->CheckFunction(1);
  if (!pFunction)
    return false;
  CNetworkHandlers* pHandlers = Host(pUserData)->GetNetworkHandlers();
  if (!pHandlers)
    return pState->Error("Network handlers are not available");
  pHandlers->AddHandler(std::string_view(name, nameLength), std::make_unique<CScriptNetworkHandler>(pFunction),
                        pState->m_pResource);
  pState->m_RVal.AddBoolean(true);
  return true;
}

bool FunctionRemoveNetworkHandler(CNativeState* pState, int, void* pUserData) {
  size_t nameLength = 0;
  const char* name = pState->CheckString(0, &nameLength);
  if (!name)
    return false;
  CNetworkHandlers* pHandlers = Host(pUserData)->GetNetworkHandlers();
  const bool bRemoved =
      pHandlers != nullptr && pHandlers->RemoveHandlers(std::string_view(name, nameLength), pState->m_pResource);
  pState->m_RVal.AddBoolean(bRemoved);
  return true;
}

}  // namespace

void RegisterNetworkEventFunctions(ReflectedNamespace* pNamespace, CNetworkEventHost* pHost) {
  pNamespace->RegisterFunction("triggerNetworkEvent", "sx*", FunctionTriggerNetworkEvent, pHost)
      ->Describe("name client", "Sends a network event with the further arguments to a client (null: every client)");
  pNamespace->RegisterFunction("addNetworkHandler", "sc", FunctionAddNetworkHandler, pHost)
      ->Describe("name handler", "Runs handler(client, ...) when a client sends the network event");
  pNamespace->RegisterFunction("removeNetworkHandler", "s", FunctionRemoveNetworkHandler, pHost);
}

}  // namespace Corvel3D
