#include "Network/CNetSocket.h"

#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Network/Packet.h"

namespace Corvel3D {

bool CNetSocket::Send(Packet* pPacket) { return pPacket != nullptr && Send(pPacket->GetData(), pPacket->GetSize()); }

const void* CENetSocket::GetData(size_t& length) {
  length = m_pHost->receivedDataLength;
  return m_pHost->receivedData;
}

bool CENetSocket::Send(const void* data, size_t length) {
  ENetBuffer buffer;
  buffer.data = const_cast<void*>(data);
  buffer.dataLength = length;
  return enet_socket_send(m_pHost->socket, &m_pHost->receivedAddress, &buffer, 1) == static_cast<int>(length);
}

uint32_t CENetSocket::GetSenderAddress() const { return m_pHost->receivedAddress.host; }

CDatagramSocket::CDatagramSocket(int socket, const void* sender, size_t senderLength, const void* data, size_t length)
    : m_iSocket(socket), m_pSender(sender), m_SenderLength(senderLength), m_pData(data), m_Length(length) {}

const void* CDatagramSocket::GetData(size_t& length) {
  length = m_Length;
  return m_pData;
}

bool CDatagramSocket::Send(const void* data, size_t length) {
  return sendto(m_iSocket, data, length, MSG_NOSIGNAL, static_cast<const sockaddr*>(m_pSender),
                static_cast<socklen_t>(m_SenderLength)) == static_cast<ssize_t>(length);
}

uint32_t CDatagramSocket::GetSenderAddress() const {
  return static_cast<const sockaddr_in*>(m_pSender)->sin_addr.s_addr;
}

}  // namespace Corvel3D
