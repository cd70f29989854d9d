#pragma once
// Delivery flags, priorities, sender identity and message framing of the game protocol;
// the message ids come from Network/NetMessages.h.

#include <cstddef>
#include <cstdint>

#include "Network/NetMessages.h"

namespace Corvel3D {

// Bits 0 and 1 are handed to ENet as packet flags; bit 2 selects every connected peer.
enum ePacketFlags : int {
  PACKET_FLAG_NONE = 0,
  PACKET_FLAG_RELIABLE = 1,
  PACKET_FLAG_UNSEQUENCED = 2,
  PACKET_FLAG_EVERYONE = 4,
};

inline constexpr ePacketFlags operator|(ePacketFlags a, ePacketFlags b) {
  return static_cast<ePacketFlags>(static_cast<int>(a) | static_cast<int>(b));
}

// Carried with every send and stored with queued sends; it does not change delivery.
enum ePacketPriority : int {
  PRIORITY_IMMEDIATE = 0,
  PRIORITY_HIGH = 1,
  PRIORITY_MEDIUM = 2,
  PRIORITY_LOW = 3,
};

// The sender of a received message: the transport peer and a second word that is 0
// for messages arriving through the ENet transport. A peer slot is reused for later
// connections; m_uiConnection tells them apart (non-zero for every connection the
// transport delivers, 0 when unknown).
struct tPeerInfo {
  void* m_pPeer = nullptr;
  uint64_t m_ullData = 0;
  uint32_t m_uiConnection = 0;
};

// Every message: magic (4 bytes, little-endian), message id (4 bytes), body.
inline constexpr uint32_t NET_MESSAGE_MAGIC = 0x54523402;
inline constexpr size_t NET_MESSAGE_HEADER_SIZE = 8;

// Hosts accept up to this many channels (ids 0..254) and peers.
inline constexpr size_t NET_MAX_CHANNELS = 255;
inline constexpr size_t NET_MAX_PEERS = 4095;

}  // namespace Corvel3D
