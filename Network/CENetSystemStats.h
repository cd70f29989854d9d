#pragma once
// What the transport holds in memory: ENet's heap use, counted through the allocator
// callbacks ENet is initialised with, and the lengths of the per-peer queues.

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace Corvel3D {

// ENet's allocations since the process initialised it, over every host.
struct tENetAllocationStats {
  uint64_t m_ullAllocations = 0;  // allocations made so far
  uint64_t m_ullLive = 0;         // allocations not yet freed
  uint64_t m_ullLiveBytes = 0;    // heap bytes those hold (usable size)
};

// Command counts summed over one host's connected peers.
struct tENetQueueStats {
  size_t m_Peers = 0;
  size_t m_OutgoingReliable = 0;    // queued, not yet sent
  size_t m_OutgoingUnreliable = 0;  // queued, not yet sent
  size_t m_SentReliable = 0;        // sent, waiting for the acknowledgement
  size_t m_Acknowledgements = 0;    // acknowledgements still to send
  size_t m_Incoming = 0;            // received, waiting for order or fragments
  size_t m_Dispatched = 0;          // received, waiting to be handed out as events
  size_t m_MaxOutgoing = 0;         // the deepest outgoing queue of one peer
};

// Bytes of messages a peer has not acknowledged yet: queued for sending, or sent reliably
// and waiting for the acknowledgement.
size_t UnacknowledgedBytes(const ENetPeer& peer);

// Initialises ENet with the counting allocator; once per process, later calls do nothing.
void InitialiseENetOnce();
tENetAllocationStats GetENetAllocationStats();

}  // namespace Corvel3D
