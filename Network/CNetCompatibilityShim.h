#pragma once
// The event sink of the transport. The server class derives from it and overrides
// the handlers; the shim owns its CENetSystem and forwards the send helpers to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Network/CENetSystem.h"
#include "Network/CIPAddress.h"
#include "Network/NetTypes.h"

namespace Corvel3D {

class Stream;
class CNetSocket;
class Packet;

class CNetEvents {
public:
  virtual ~CNetEvents() = default;
  // A raw datagram starting with FF FF; true when handled (ENet never sees it).
  virtual bool ReceiveDatagram(CNetSocket* pSocket) = 0;
};

class CNetCompatibilityShim : public CNetEvents {
public:
  CNetCompatibilityShim();
  ~CNetCompatibilityShim() override;
  CNetCompatibilityShim(const CNetCompatibilityShim&) = delete;
  CNetCompatibilityShim& operator=(const CNetCompatibilityShim&) = delete;

  virtual void DisconnectEvent(void* peer, uint32_t reason);
  virtual void LocalDisconnectEvent(uint32_t reason);
  // A false answer of OnPlayerConnect refuses the connection.
  virtual void ConnectEvent(void* peer);
  virtual void PacketEvent(void* peer, size_t length, const void* data);
  bool ReceiveDatagram(CNetSocket* pSocket) override;
  // A framed message; the body stream is positioned just after the header and is
  // valid only during the call.
  virtual void ProcessPacket(const tPeerInfo& peer, uint32_t id, Stream* pBody);
  virtual bool OnPlayerConnect(void* peer);
  virtual void OnPlayerDisconnect(void* peer, uint32_t reason);
  virtual void OnFinishConnecting();

  // The unread rest of a received message body, in place in the transport's buffer
  // (valid only during the handler call). Empty for streams of other kinds.
  static std::span<const uint8_t> GetRemainingBytes(Stream* pBody);

  // Checks the magic and splits off the message id, then calls ProcessPacket.
  // Messages shorter than the header or with another magic are dropped silently.
  void ProcessPacket(void* peer, Stream* pStream);

  bool InitAsServer(uint16_t port, const char* bindIP, bool multithreaded);
  void UpdateNetwork();
  bool SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  bool SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  bool SendHostPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags, uint8_t channel);
  void DisconnectPeer(void* peer, uint32_t reason);
  uint32_t GetLastPing(void* peer);
  bool GetPeerIP(void* peer, CIPAddress& address);
  // The peer's address as text, without the port.
  bool GetPeerIP(void* peer, char* buffer, size_t size);

  // Stops the transport for good (see CENetSystem::Shutdown). A derived server calls
  // it first thing in its destructor.
  void ShutdownNetwork() { m_pNetSystem->Shutdown(); }

  CENetSystem* GetNetSystem() const { return m_pNetSystem.get(); }

private:
  std::unique_ptr<CENetSystem> m_pNetSystem;
};

}  // namespace Corvel3D
