#pragma once
// What the transport tells its owner: connections, disconnections, framed messages and the
// raw datagrams it offers before ENet parses them. Every operation has a default, so an
// owner overrides only what it handles. Called on the main thread, except ReceiveDatagram
// (on whichever thread services the host).

#include <cstdint>
#include <span>

#include "Network/NetTypes.h"

namespace Corvel3D {

class CNetSocket;
class Stream;

class CNetEvents {
public:
  virtual ~CNetEvents() = default;

  // A new connection; false refuses it (a server disconnects the peer).
  virtual bool OnPlayerConnect(void* peer);
  // A connection ended with the reason the remote side gave; peer is null when a client
  // left its server.
  virtual void OnPlayerDisconnect(void* peer, uint32_t reason);
  // Client mode: the server confirmed the connection (before OnPlayerConnect).
  virtual void OnFinishConnecting();
  // A framed message; the body stream is positioned just after the header and is valid
  // only during the call. Not called by a transport that has a message table (its
  // handlers take every message).
  virtual void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody);
  // A raw datagram starting with FF FF; true when handled (ENet never sees it).
  virtual bool ReceiveDatagram(CNetSocket* pSocket);
};

// The unread rest of a received message body, in place in the transport's buffer (valid
// only during the handler call). Empty for streams of other kinds.
std::span<const uint8_t> GetRemainingBytes(Stream* pBody);

}  // namespace Corvel3D
