#pragma once
// Delivery flags, priorities, sender identity and message framing of the game protocol.

#include <cstddef>
#include <cstdint>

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

// Message ids of the game protocol.
enum eNetMessageId : uint32_t {
  NETMSG_CONNECT_REQUEST = 1,
  NETMSG_CONNECT_ACCEPTED = 2,
  NETMSG_CLIENT_READY = 3,
  NETMSG_ELEMENT_SYNC = 4,
  NETMSG_LOCAL_PLAYER = 5,
  NETMSG_CHAT = 6,
  NETMSG_COMMAND = 7,
  NETMSG_RESOURCE_LIST = 8,
  NETMSG_RESOURCE_STOPPED = 9,
  NETMSG_NETWORK_EVENT = 10,
  NETMSG_CREATE_ELEMENTS = 11,
  NETMSG_DELETE_ELEMENTS = 12,
  NETMSG_ELEMENT_SYNCER = 13,
  NETMSG_JOIN_COMPLETE = 14,
  NETMSG_ELEMENT_PARENT = 15,
  NETMSG_DISCONNECT_REQUEST = 16,
  NETMSG_GAME_MODE = 17,
  NETMSG_ELEMENT_NAME = 18,
  NETMSG_CLIENT_LIST = 19,
  NETMSG_CLIENT_ADDED = 20,
  NETMSG_CLIENT_REMOVED = 21,
  NETMSG_ELEMENT_DATA = 22,
  NETMSG_ELEMENT_DATA_CLEARED = 23,
  NETMSG_CLIENT_DATA = 24,
  NETMSG_CLIENT_DATA_CLEARED = 25,
  NETMSG_CLIENT_PLAYER = 26,
  NETMSG_KEY_EVENT = 27,
  NETMSG_ELEMENT_DIMENSION = 28,
  NETMSG_SERVER_NAME = 29,
  NETMSG_CONSOLE_VARIABLES = 30,
  NETMSG_SYNCER_REQUEST = 31,
  NETMSG_STREAMING_SWITCH = 33,
  NETMSG_CLIENT_FLAGS = 34,
  NETMSG_PED_ENTERING_VEHICLE = 101,
  NETMSG_CLOCK = 103,
  NETMSG_WEATHER = 104,
  NETMSG_ENTITY_MODEL = 105,
  NETMSG_PED_VEHICLE_ENTRY_EXIT = 106,
  NETMSG_PED_WASTED = 107,
  NETMSG_CAMERA_FADE = 108,
  NETMSG_TIMER = 109,
  NETMSG_BRIDGE_STATE = 110,
  NETMSG_CLIENT_CREATED_VEHICLE = 111,
  NETMSG_CLIENT_CREATED_ANSWER = 112,
  NETMSG_CLIENT_CREATED_PED = 116,
  NETMSG_VEHICLE_COLOURS = 117,
  NETMSG_VEHICLE_FIXED = 118,
  NETMSG_VEHICLE_LOCK = 119,
  NETMSG_VEHICLE_ENGINE = 120,
  NETMSG_VEHICLE_SWITCH = 121,
  NETMSG_PED_FALL = 123,
  NETMSG_PED_JUMP = 124,
  NETMSG_PED_CROUCH = 125,
  NETMSG_PED_UNCROUCH = 126,
  NETMSG_PED_ACTION = 128,
  NETMSG_PED_GIVE_WEAPON = 129,
  NETMSG_MINUTE_DURATION = 130,
  NETMSG_PICKUP_COLLECTED = 132,
  NETMSG_NATIVE_RELAY = 133,
  NETMSG_MATCH_REFUSED = 134,
  NETMSG_QUICK_MATCH = 135,
  NETMSG_HOST_SESSION = 136,
  NETMSG_JOIN_SESSION = 137,
  NETMSG_SESSION_EPISODE = 138,
  NETMSG_MATCH_REQUEST = 139,
  NETMSG_SESSION_BLOB = 140,
  NETMSG_SESSION_BLOB_QUERY = 141,
  NETMSG_SESSION_BLOB_ANSWER = 142,
  NETMSG_NATIVE_RELAY2 = 143,
  NETMSG_PED_RELAY_144 = 144,
  NETMSG_PED_RELAY_145 = 145,
  NETMSG_PED_RELAY_146 = 146,
  NETMSG_PED_RELAY_KIND = 147,
  NETMSG_PED_RELAY_148 = 148,
  NETMSG_FILE_VERIFICATION = 149,
  NETMSG_ENTITY_INTERIOR = 150,
  NETMSG_CAMERA_INTERIOR = 151,
  NETMSG_PLAYER_POSITION = 180,
};

// Every id above, in ascending order (robustness tests walk them all).
inline constexpr uint32_t g_NetMessageIds[] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,
    21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  33,  34,  101, 103, 104, 105, 106, 107, 108,
    109, 110, 111, 112, 116, 117, 118, 119, 120, 121, 123, 124, 125, 126, 128, 129, 130, 132, 133, 134,
    135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 180,
};

}  // namespace Corvel3D
