#pragma once
// One received raw datagram, as seen by a datagram handler, with a way to answer it.

#include <cstddef>
#include <cstdint>
#include <span>

typedef struct _ENetHost ENetHost;

namespace Corvel3D {

class Packet;

class CNetSocket {
public:
  virtual ~CNetSocket() = default;

  // The datagram bytes and their length; valid only while the handler runs.
  virtual const void* GetData(size_t& length) = 0;
  // Sends bytes as one datagram back to the datagram's sender.
  virtual bool Send(const void* data, size_t length) = 0;
  // The sender's IPv4 address (network byte order), as the datagram claims it.
  virtual uint32_t GetSenderAddress() const = 0;
  // Sends the packet's bytes as one datagram back to the sender.
  bool Send(Packet* pPacket);

  std::span<const uint8_t> GetBytes() {
    size_t length = 0;
    const void* data = GetData(length);
    return {static_cast<const uint8_t*>(data), data ? length : 0};
  }
};

// The datagram that an ENet host has just received (its receive buffer and sender).
class CENetSocket final : public CNetSocket {
public:
  explicit CENetSocket(ENetHost* pHost) : m_pHost(pHost) {}

  using CNetSocket::Send;
  const void* GetData(size_t& length) override;
  bool Send(const void* data, size_t length) override;
  uint32_t GetSenderAddress() const override;

private:
  ENetHost* m_pHost;
};

// A datagram read from a host's socket outside ENet (the network thread's query fast
// path), answered on the same socket.
class CDatagramSocket final : public CNetSocket {
public:
  CDatagramSocket(int socket, const void* sender, size_t senderLength, const void* data, size_t length);

  using CNetSocket::Send;
  const void* GetData(size_t& length) override;
  bool Send(const void* data, size_t length) override;
  uint32_t GetSenderAddress() const override;

private:
  int m_iSocket;
  const void* m_pSender;  // a sockaddr_in
  size_t m_SenderLength;
  const void* m_pData;
  size_t m_Length;
};

}  // namespace Corvel3D
