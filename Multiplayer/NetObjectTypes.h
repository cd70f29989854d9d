#pragma once
// Constants shared by clients, elements and the element manager: network ids,
// element type codes, replication flags, per-client bookkeeping bits and the
// channels the replication messages travel on.

#include <cstddef>
#include <cstdint>

inline constexpr int32_t INVALID_NETWORK_ID = -1;

// Client table and element registry capacities.
inline constexpr size_t MAX_NET_MACHINES = 256;
inline constexpr size_t MAX_NET_OBJECTS = 16384;
// The console client's index; it never sits in the client table.
inline constexpr int32_t CONSOLE_MACHINE_INDEX = 255;

// Element type codes: each class has its own bit ORed with its base class's code,
// so an element is of type t exactly when (type & t) == t.
enum eElementType : int32_t {
  ELEMENT_ELEMENT = 0,
  ELEMENT_TRANSFORMABLE = 2,
  ELEMENT_ENTITY = 6,
  ELEMENT_PHYSICAL = 14,
  ELEMENT_PED = 30,
  ELEMENT_PLAYER = 94,
  ELEMENT_VEHICLE = 142,
  ELEMENT_BLIP = 258,
  ELEMENT_OBJECT = 526,
  ELEMENT_BUILDING = 1030,
  ELEMENT_TRAIN = 2190,
  ELEMENT_PICKUP = 4098,
  ELEMENT_MARKER = 8194,  // no script constant
};

constexpr bool IsElementOfType(int32_t elementType, int32_t type) { return (elementType & type) == type; }

// Replication flags: bit numbers in the 16-bit flag word (bits 12..15 unused).
enum eNetObjectFlag : uint8_t {
  NETOBJECT_REGISTERED = 0,
  NETOBJECT_DELETING = 1,
  NETOBJECT_ON_ALL_DIMENSIONS = 2,
  NETOBJECT_FORCED_SYNCER = 3,
  NETOBJECT_FIND_SYNCER = 4,
  NETOBJECT_SEND_SYNC = 5,
  NETOBJECT_DISTANCE_STREAMING = 6,
  NETOBJECT_ALWAYS_EXIST_FOR_SYNCER = 7,
  NETOBJECT_DEFAULT_EXISTANCE = 8,
  NETOBJECT_TRANSIENT = 9,
  NETOBJECT_ONLY_SYNC_IF_DETACHED = 10,
  NETOBJECT_NETWORKED = 11,
};
inline constexpr unsigned NETOBJECT_FLAG_COUNT = 12;

// The script names of the flags, indexed by bit; the first two are read-only.
inline constexpr const char* g_rgpszNetObjectFlagNames[NETOBJECT_FLAG_COUNT] = {
    "registered",       "deleting",  "onAllDimensions",    "forcedSyncer",
    "findSyncer",       "sendSync",  "distanceStreaming",  "alwaysExistForSyncer",
    "defaultExistance", "transient", "onlySyncIfDetached", "networked",
};
inline constexpr bool IsNetObjectFlagReadOnly(unsigned bit) { return bit <= NETOBJECT_DELETING; }

struct tNetObjectFlags {
  static constexpr uint16_t DEFAULTS = (1u << NETOBJECT_FIND_SYNCER) | (1u << NETOBJECT_SEND_SYNC) |
                                       (1u << NETOBJECT_DEFAULT_EXISTANCE) | (1u << NETOBJECT_NETWORKED);
  static constexpr uint16_t MASK = (1u << NETOBJECT_FLAG_COUNT) - 1;

  constexpr bool Has(eNetObjectFlag flag) const { return (m_usBits >> flag) & 1u; }
  constexpr void Set(eNetObjectFlag flag, bool value) {
    m_usBits = static_cast<uint16_t>(value ? (m_usBits | (1u << flag)) : (m_usBits & ~(1u << flag)));
  }

  uint16_t m_usBits = DEFAULTS;
};

// One byte per client slot in every element.
enum eMachineInfoBits : uint8_t {
  MACHINEINFO_CREATED = 1,  // the client was sent the element and has not released it
  MACHINEINFO_DIRTY = 2,    // new state to sync to that client
  MACHINEINFO_EXISTS = 4,   // scripts may hide the element from that client
};
using tMachineInfo = uint8_t;
inline constexpr tMachineInfo MACHINEINFO_RESET = MACHINEINFO_EXISTS;

// Channels of the replication messages.
inline constexpr uint8_t NET_CHANNEL_SYNC = 1;
inline constexpr uint8_t NET_CHANNEL_STREAMING = 2;
inline constexpr uint8_t NET_CHANNEL_ELEMENT = 6;
inline constexpr uint8_t NET_CHANNEL_CLIENT = 8;

// Number of game names the manager keeps (indexed by game id) and their size.
inline constexpr size_t MAX_GAME_NAMES = 32;
inline constexpr size_t MAX_GAME_NAME_LENGTH = 31;
