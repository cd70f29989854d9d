#include "Network/CNetCompatibilityShim.h"

#include <cstring>

#include "Engine/CorvelStream.h"
#include "Network/CNetSocket.h"

namespace Corvel3D {

CNetCompatibilityShim::CNetCompatibilityShim() : m_pNetSystem(std::make_unique<CENetSystem>(this)) {}

CNetCompatibilityShim::~CNetCompatibilityShim() = default;

void CNetCompatibilityShim::DisconnectEvent(void* peer, uint32_t reason) { OnPlayerDisconnect(peer, reason); }

void CNetCompatibilityShim::LocalDisconnectEvent(uint32_t reason) { OnPlayerDisconnect(nullptr, reason); }

void CNetCompatibilityShim::ConnectEvent(void* peer) {
  if (m_pNetSystem->IsClient())
    OnFinishConnecting();
  if (!OnPlayerConnect(peer) && !m_pNetSystem->IsClient())
    m_pNetSystem->Disconnect(peer, 0);
}

void CNetCompatibilityShim::PacketEvent(void* peer, size_t length, const void* data) {
  CMemoryStream stream(data, length);
  ProcessPacket(peer, &stream);
}

bool CNetCompatibilityShim::ReceiveDatagram(CNetSocket*) { return false; }

void CNetCompatibilityShim::ProcessPacket(const tPeerInfo&, uint32_t, Stream*) {}

bool CNetCompatibilityShim::OnPlayerConnect(void*) { return true; }

void CNetCompatibilityShim::OnPlayerDisconnect(void*, uint32_t) {}

void CNetCompatibilityShim::OnFinishConnecting() {}

std::span<const uint8_t> CNetCompatibilityShim::GetRemainingBytes(Stream* pBody) {
  auto* pMemory = dynamic_cast<CMemoryStream*>(pBody);
  if (pMemory == nullptr)
    return {};
  long position = pMemory->Tell();
  size_t length = pMemory->GetLength();
  if (position < 0 || static_cast<size_t>(position) >= length)
    return {};
  return {pMemory->GetData() + position, length - static_cast<size_t>(position)};
}

void CNetCompatibilityShim::ProcessPacket(void* peer, Stream* pStream) {
  uint32_t header[2];
  if (pStream == nullptr || pStream->Read(header, sizeof(header)) != sizeof(header))
    return;
  if (header[0] != NET_MESSAGE_MAGIC)
    return;
  ProcessPacket(tPeerInfo{peer, 0, m_pNetSystem->GetConnectionId(peer)}, header[1], pStream);
}

bool CNetCompatibilityShim::InitAsServer(uint16_t port, const char* bindIP, bool multithreaded) {
  return m_pNetSystem->InitAsServer(port, bindIP, multithreaded);
}

void CNetCompatibilityShim::UpdateNetwork() { m_pNetSystem->Update(); }

bool CNetCompatibilityShim::SendPacket(void* peer, Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                       uint8_t channel) {
  return m_pNetSystem->SendPacket(peer, pPacket, priority, flags, channel);
}

bool CNetCompatibilityShim::SendEveryonePacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                               uint8_t channel) {
  return m_pNetSystem->SendEveryonePacket(pPacket, priority, flags, channel);
}

bool CNetCompatibilityShim::SendHostPacket(Packet* pPacket, ePacketPriority priority, ePacketFlags flags,
                                           uint8_t channel) {
  return m_pNetSystem->SendHostPacket(pPacket, priority, flags, channel);
}

void CNetCompatibilityShim::DisconnectPeer(void* peer, uint32_t reason) { m_pNetSystem->Disconnect(peer, reason); }

uint32_t CNetCompatibilityShim::GetLastPing(void* peer) { return m_pNetSystem->GetLastPing(peer); }

bool CNetCompatibilityShim::GetPeerIP(void* peer, CIPAddress& address) {
  return m_pNetSystem->GetIPAddress(peer, address);
}

bool CNetCompatibilityShim::GetPeerIP(void* peer, char* buffer, size_t size) {
  CIPAddress address;
  return m_pNetSystem->GetIPAddress(peer, address) && address.ToString(buffer, size, false);
}

}  // namespace Corvel3D
