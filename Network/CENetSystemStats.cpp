/*
 * Measures ENet's memory from two sides. InitialiseENetOnce gives ENet a malloc and free that keep
 * process-wide atomic counters, which GetENetAllocationStats reads without a lock. The queue
 * figures come from walking the lists inside ENet's peers, which GetQueueStats does under the host
 * lock. Only allocations made after the callbacks are in place are counted, so InitialiseENetOnce
 * belongs before the first host.
 */
#include "Network/CENetSystemStats.h"

#include <enet/enet.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "Network/CENetSystem.h"

namespace Corvel3D {

namespace {

// Plain malloc blocks, measured with malloc_usable_size: a block ENet got before these
// callbacks were installed (another part of the process may have initialised ENet first)
// is freed the same way, it only was never counted.
std::atomic<uint64_t> g_Allocations{0};
// Signed, since freeing a block that was never counted can take it from 0 to -1, which
// NotBelowZero reports as 0.
std::atomic<int64_t> g_Live{0};
std::atomic<int64_t> g_LiveBytes{0};

void* ENET_CALLBACK CountingMalloc(size_t size) {
  void* pMemory = std::malloc(size);
  if (pMemory == nullptr)
    return nullptr;
  g_Allocations.fetch_add(1, std::memory_order_relaxed);
  g_Live.fetch_add(1, std::memory_order_relaxed);
  // The usable size can exceed the requested one; CountingFree subtracts the same measure, so the
  // two cancel out.
  g_LiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(pMemory)), std::memory_order_relaxed);
  return pMemory;
}

void ENET_CALLBACK CountingFree(void* pMemory) {
  if (pMemory == nullptr)
    return;
  g_Live.fetch_sub(1, std::memory_order_relaxed);
  // The size has to be read while the block still exists.
  g_LiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(pMemory)), std::memory_order_relaxed);
  std::free(pMemory);
}

uint64_t NotBelowZero(int64_t value) { return value > 0 ? static_cast<uint64_t>(value) : 0; }

size_t CountCommands(ENetList& list) { return enet_list_size(&list); }

// Each fragment of a large message is a command of its own, so the lengths add up to the message's
// size. The cast relies on the list node being the first member of ENetOutgoingCommand.
size_t CommandBytes(const ENetList& list) {
  size_t bytes = 0;
  auto& mutableList = const_cast<ENetList&>(list);  // ENet's list functions take no const
  for (ENetListIterator it = enet_list_begin(&mutableList); it != enet_list_end(&mutableList); it = enet_list_next(it))
    bytes += reinterpret_cast<const ENetOutgoingCommand*>(it)->fragmentLength;
  return bytes;
}

}  // namespace

void InitialiseENetOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    ENetCallbacks callbacks{};
    callbacks.malloc = &CountingMalloc;
    callbacks.free = &CountingFree;
    // A refusal is not retried by later calls; the cleanup at exit is registered only after
    // success.
    if (enet_initialize_with_callbacks(ENET_VERSION, &callbacks) == 0)
      std::atexit(enet_deinitialize);
  });
}

size_t UnacknowledgedBytes(const ENetPeer& peer) {
  return CommandBytes(peer.outgoingCommands) + CommandBytes(peer.sentReliableCommands);
}

tENetAllocationStats GetENetAllocationStats() {
  return {g_Allocations.load(std::memory_order_relaxed), NotBelowZero(g_Live.load(std::memory_order_relaxed)),
          NotBelowZero(g_LiveBytes.load(std::memory_order_relaxed))};
}

tENetQueueStats CENetSystem::GetQueueStats() {
  tENetQueueStats stats;
  CAutoLock lock(m_HostLock);
  if (m_pHost == nullptr)
    return stats;
  for (size_t i = 0; i < m_pHost->peerCount; ++i) {
    ENetPeer& peer = m_pHost->peers[i];
    // Peers still connecting or shutting down are counted as well.
    if (peer.state == ENET_PEER_STATE_DISCONNECTED)
      continue;
    ++stats.m_Peers;
    size_t outgoing = 0;
    for (ENetListIterator it = enet_list_begin(&peer.outgoingCommands); it != enet_list_end(&peer.outgoingCommands);
         it = enet_list_next(it)) {
      const auto* pCommand = reinterpret_cast<const ENetOutgoingCommand*>(it);
      // The flag asks the receiver for an acknowledgement: a reliable send, type 6, is stored as
      // 0x86.
      if (pCommand->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)
        ++stats.m_OutgoingReliable;
      else
        ++stats.m_OutgoingUnreliable;
      ++outgoing;
    }
    if (outgoing > stats.m_MaxOutgoing)
      stats.m_MaxOutgoing = outgoing;
    stats.m_SentReliable += CountCommands(peer.sentReliableCommands);
    stats.m_Acknowledgements += CountCommands(peer.acknowledgements);
    stats.m_Dispatched += CountCommands(peer.dispatchedCommands);
    for (size_t c = 0; c < peer.channelCount; ++c)
      stats.m_Incoming += CountCommands(peer.channels[c].incomingReliableCommands) +
                          CountCommands(peer.channels[c].incomingUnreliableCommands);
  }
  return stats;
}

}  // namespace Corvel3D
