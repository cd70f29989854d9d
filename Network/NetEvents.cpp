/*
 * Supplies neutral defaults for the transport's callbacks, accepting connections and declining raw
 * datagrams, and exposes the unread part of a memory-backed body without copying it.
 */
#include "Network/NetEvents.h"

#include "Engine/CorvelStream.h"

namespace Corvel3D {

bool CNetEvents::OnPlayerConnect(void*) { return true; }

void CNetEvents::OnPlayerDisconnect(void*, uint32_t) {}

void CNetEvents::OnFinishConnecting() {}

void CNetEvents::ProcessPacket(const tPeerInfo&, uint32_t, Stream*) {}

bool CNetEvents::ReceiveDatagram(CNetSocket*) { return false; }

std::span<const uint8_t> GetRemainingBytes(Stream* pBody) {
  auto* pMemory = dynamic_cast<CMemoryStream*>(pBody);
  if (pMemory == nullptr)
    return {};
  long position = pMemory->Tell();
  size_t length = pMemory->GetLength();
  // Past this check the position is below the length, so the subtraction cannot wrap.
  if (position < 0 || static_cast<size_t>(position) >= length)
    return {};
  return {pMemory->GetData() + position, length - static_cast<size_t>(position)};
}

}  // namespace Corvel3D
