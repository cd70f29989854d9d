#pragma once
// Network events on the wire and in the script API. An event travels as one
// message (NETMSG_NETWORK_EVENT, both directions, reliable, channel 5) whose
// body is the event name as a string followed by an argument array: one count
// byte, then per value its type byte and payload. The count is one byte, so an
// event carries at most 255 values, and so does every array inside it.
//
// Script functions (global namespace):
//   triggerNetworkEvent(name, client, ...)  "sx*"  to one client, or to all for null
//   addNetworkHandler(name, handler)        "sc"   true
//   removeNetworkHandler(name)              "s"    true when a handler was removed

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Engine/CorvelArguments.h"
#include "Network/NetTypes.h"

namespace Corvel3D {

class CNetworkHandlers;
class Packet;
class ReflectedClass;
class ReflectedNamespace;
class Stream;

inline constexpr uint8_t NETWORK_EVENT_CHANNEL = 5;
inline constexpr ePacketFlags NETWORK_EVENT_FLAGS = PACKET_FLAG_RELIABLE;
inline constexpr size_t MAX_NETWORK_EVENT_ARGUMENTS = 255;

// Why an event body could not be written.
enum eNetworkEventWrite : int {
  NETWORK_EVENT_WRITTEN = 0,
  NETWORK_EVENT_TOO_MANY_ARGUMENTS = 1,  // more than 255 values
  NETWORK_EVENT_UNENCODABLE = 2,         // a value (or an array inside it) cannot be encoded
};

// Writes name and arguments onto the stream. On NETWORK_EVENT_UNENCODABLE,
// *pFailedIndex (when given) receives the zero-based index of the first value
// that could not be written. A failed body must not be sent.
eNetworkEventWrite WriteNetworkEvent(Stream* pStream, std::string_view name, const CArgumentArray& args,
                                     size_t* pFailedIndex = nullptr);

// What the script functions need from the server: the client class, the
// handler table and the two ways of sending.
class CNetworkEventHost {
public:
  virtual ~CNetworkEventHost() = default;

  // The script class of clients ("Client"); null while it is not registered.
  virtual ReflectedClass* GetClientClass() = 0;
  virtual CNetworkHandlers* GetNetworkHandlers() = 0;
  // To every connected client.
  virtual void SendToAllClients(Packet* pPacket, ePacketFlags flags, uint8_t channel) = 0;
  // To one client alone: nothing for the console client or a client without
  // a connection.
  virtual void SendToClient(CBaseObject* pClient, Packet* pPacket, ePacketFlags flags, uint8_t channel) = 0;
};

// Registers the three functions on the namespace; the host must outlive the scripts.
void RegisterNetworkEventFunctions(ReflectedNamespace* pNamespace, CNetworkEventHost* pHost);

}  // namespace Corvel3D
