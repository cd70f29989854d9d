/*
 * Keeps the protocol's message set in one macro list and expands it twice, first into the NETMSG_
 * enumerators and then into a constexpr array of id and text pairs. A compile-time check walks
 * that array and stops the build when an id is zero, repeated, out of order or too large for a
 * table indexed by id. The name lookup searches the same array. A message is therefore added or
 * renumbered by editing its row in the list, and the enum, the array and the lookup in this header
 * follow.
 */
#pragma once
// The game protocol's messages. One list gives the message ids, their readable names (tools
// and log lines) and the table of every message (tests walk it).

#include <cstddef>
#include <cstdint>

namespace Corvel3D {

// X(name, id, text), in ascending id order.
#define RAVLIN_NET_MESSAGES(X)                                                                                         \
  X(CONNECT_REQUEST, 1, "connect request")                                                                             \
  X(CONNECT_ACCEPTED, 2, "connect accepted")                                                                           \
  X(CLIENT_READY, 3, "client ready")                                                                                   \
  X(ELEMENT_SYNC, 4, "element sync")                                                                                   \
  X(LOCAL_PLAYER, 5, "local player")                                                                                   \
  X(CHAT, 6, "chat")                                                                                                   \
  X(COMMAND, 7, "command")                                                                                             \
  X(RESOURCE_LIST, 8, "resource list")                                                                                 \
  X(RESOURCE_STOPPED, 9, "resource stopped")                                                                           \
  X(NETWORK_EVENT, 10, "network event")                                                                                \
  X(CREATE_ELEMENTS, 11, "create elements")                                                                            \
  X(DELETE_ELEMENTS, 12, "delete elements")                                                                            \
  X(ELEMENT_SYNCER, 13, "element syncer")                                                                              \
  X(JOIN_COMPLETE, 14, "join complete")                                                                                \
  X(ELEMENT_PARENT, 15, "element parent")                                                                              \
  X(DISCONNECT_REQUEST, 16, "disconnect request")                                                                      \
  X(GAME_MODE, 17, "game mode")                                                                                        \
  X(ELEMENT_NAME, 18, "element name")                                                                                  \
  X(CLIENT_LIST, 19, "client list")                                                                                    \
  X(CLIENT_ADDED, 20, "client added")                                                                                  \
  X(CLIENT_REMOVED, 21, "client removed")                                                                              \
  X(ELEMENT_DATA, 22, "element data")                                                                                  \
  X(ELEMENT_DATA_CLEARED, 23, "element data cleared")                                                                  \
  X(CLIENT_DATA, 24, "client data")                                                                                    \
  X(CLIENT_DATA_CLEARED, 25, "client data cleared")                                                                    \
  X(CLIENT_PLAYER, 26, "client player")                                                                                \
  X(KEY_EVENT, 27, "key event")                                                                                        \
  X(ELEMENT_DIMENSION, 28, "element dimension")                                                                        \
  X(SERVER_NAME, 29, "server name")                                                                                    \
  X(CONSOLE_VARIABLES, 30, "console variables")                                                                        \
  X(SYNCER_REQUEST, 31, "syncer request")                                                                              \
  X(STREAMING_SWITCH, 33, "streaming switch")                                                                          \
  X(CLIENT_FLAGS, 34, "client flags")                                                                                  \
  X(PED_ENTERING_VEHICLE, 101, "ped entering vehicle")                                                                 \
  X(CLOCK, 103, "clock")                                                                                               \
  X(WEATHER, 104, "weather")                                                                                           \
  X(ENTITY_MODEL, 105, "entity model")                                                                                 \
  X(PED_VEHICLE_ENTRY_EXIT, 106, "ped vehicle entry exit")                                                             \
  X(PED_WASTED, 107, "ped wasted")                                                                                     \
  X(CAMERA_FADE, 108, "camera fade")                                                                                   \
  X(TIMER, 109, "timer")                                                                                               \
  X(BRIDGE_STATE, 110, "bridge state")                                                                                 \
  X(CLIENT_CREATED_VEHICLE, 111, "client created vehicle")                                                             \
  X(CLIENT_CREATED_ANSWER, 112, "client created answer")                                                               \
  X(CLIENT_CREATED_PED, 116, "client created ped")                                                                     \
  X(VEHICLE_COLOURS, 117, "vehicle colours")                                                                           \
  X(VEHICLE_FIXED, 118, "vehicle fixed")                                                                               \
  X(VEHICLE_LOCK, 119, "vehicle lock")                                                                                 \
  X(VEHICLE_ENGINE, 120, "vehicle engine")                                                                             \
  X(VEHICLE_SWITCH, 121, "vehicle switch")                                                                             \
  X(PED_FALL, 123, "ped fall")                                                                                         \
  X(PED_JUMP, 124, "ped jump")                                                                                         \
  X(PED_CROUCH, 125, "ped crouch")                                                                                     \
  X(PED_UNCROUCH, 126, "ped uncrouch")                                                                                 \
  X(PED_ACTION, 128, "ped action")                                                                                     \
  X(PED_GIVE_WEAPON, 129, "ped give weapon")                                                                           \
  X(MINUTE_DURATION, 130, "minute duration")                                                                           \
  X(PICKUP_COLLECTED, 132, "pickup collected")                                                                         \
  X(NATIVE_RELAY, 133, "native relay")                                                                                 \
  X(MATCH_REFUSED, 134, "match refused")                                                                               \
  X(QUICK_MATCH, 135, "quick match")                                                                                   \
  X(HOST_SESSION, 136, "host session")                                                                                 \
  X(JOIN_SESSION, 137, "join session")                                                                                 \
  X(SESSION_EPISODE, 138, "session episode")                                                                           \
  X(MATCH_REQUEST, 139, "match request")                                                                               \
  X(SESSION_BLOB, 140, "session blob")                                                                                 \
  X(SESSION_BLOB_QUERY, 141, "session blob query")                                                                     \
  X(SESSION_BLOB_ANSWER, 142, "session blob answer")                                                                   \
  X(NATIVE_RELAY2, 143, "native relay2")                                                                               \
  X(PED_RELAY_144, 144, "ped relay 144")                                                                               \
  X(PED_RELAY_145, 145, "ped relay 145")                                                                               \
  X(PED_RELAY_146, 146, "ped relay 146")                                                                               \
  X(PED_RELAY_KIND, 147, "ped relay kind")                                                                             \
  X(PED_RELAY_148, 148, "ped relay 148")                                                                               \
  X(FILE_VERIFICATION, 149, "file verification")                                                                       \
  X(ENTITY_INTERIOR, 150, "entity interior")                                                                           \
  X(CAMERA_INTERIOR, 151, "camera interior")                                                                           \
  X(PLAYER_POSITION, 180, "player position")

// Pastes the first column behind NETMSG_ and drops the text, so the row for CHAT becomes
// "NETMSG_CHAT = 6,". The comma belongs to the macro because the list puts nothing between its
// rows. The macro is undefined right after its one use, which keeps the helper name out of the
// files that include this header.
#define RAVLIN_NET_MESSAGE_ID(name, id, text) NETMSG_##name = id,
// The fixed uint32_t base matches the 4-byte id in the message header, and it makes converting any
// received number to this type well defined, even one without an enumerator. The enum is unscoped,
// so its values convert to uint32_t without a cast, for instance when passed as the id of
// CMessageTable::Add or Packet. Its enumerators also land directly in the namespace, where the
// NETMSG_ prefix keeps them apart from other names.
enum eNetMessageId : uint32_t { RAVLIN_NET_MESSAGES(RAVLIN_NET_MESSAGE_ID) };
#undef RAVLIN_NET_MESSAGE_ID

// One row of the message table. It stays a plain aggregate so that the entry macro can
// brace-initialise it in a constant expression; the initialiser goes by position, id first and
// text second, so the member order must match it.
struct tNetMessage {
  uint32_t m_uiId;
  // Points at a string literal from the list: nobody owns or frees it, and it is non-null in every
  // row of g_NetMessages.
  const char* m_pszName;
};

// The second expansion drops the name column and keeps the other two, so the row for CHAT becomes
// "tNetMessage{6, "chat"},".
#define RAVLIN_NET_MESSAGE_ENTRY(name, id, text) tNetMessage{id, text},
// The array takes its length from the list, so there is no count to maintain. Being inline, it is
// one object shared by all the sources that include the header; being constexpr, it can be read by
// the check below. A row's position is not its id: row 0 holds id 1, and row 31 holds id 33
// because 32 is unassigned. Code that has an id must search for it, not index with it.
inline constexpr tNetMessage g_NetMessages[] = {RAVLIN_NET_MESSAGES(RAVLIN_NET_MESSAGE_ENTRY)};
#undef RAVLIN_NET_MESSAGE_ENTRY

// Every id is below this: a handler table indexed by id has this many slots.
inline constexpr size_t NET_MESSAGE_ID_LIMIT = 256;

namespace NetMessagesDetail {
// Compares each row with the one before it. Strictly rising ids are also unique ids, so a single
// pass proves both without comparing every pair.
constexpr bool AscendBelowLimit() {
  // Starting from 0 makes a first row with id 0 fail the comparison, which keeps 0 out of the
  // protocol.
  uint32_t previous = 0;
  for (const tNetMessage& message : g_NetMessages) {
    // Equality fails as well as descent: after 31, another 31 or a 30 is refused, while 33 passes,
    // since gaps are allowed. The second test keeps each id usable as an index into an array of
    // NET_MESSAGE_ID_LIMIT slots, so 255 is the highest id accepted and 256 fails.
    if (message.m_uiId <= previous || message.m_uiId >= NET_MESSAGE_ID_LIMIT)
      return false;
    previous = message.m_uiId;
  }
  return true;
}
}  // namespace NetMessagesDetail
// Evaluated by the compiler in every source that includes the header, so a bad row never reaches a
// running program. CMessageTable sizes its entries by the same limit, and its Find answers null
// for any id at or above it; without this check such a message could be listed yet never find a
// handler. Raising the limit enlarges that array too.
static_assert(NetMessagesDetail::AscendBelowLimit(), "message ids ascend and stay below NET_MESSAGE_ID_LIMIT");

// "chat" for NETMSG_CHAT; "unknown" for an id the protocol does not have.
constexpr const char* GetNetMessageName(uint32_t id) {
  // Walks the rows in order because the gaps in the ids rule out direct indexing. The cost grows
  // with the position: id 7 is found at the seventh row and gives "command", while id 180 is
  // compared against the whole table.
  for (const tNetMessage& message : g_NetMessages) {
    // The ids are unique by the check above, so the first match is the only one.
    if (message.m_uiId == id)
      return message.m_pszName;
  }
  // Ids such as 0, 32 or 256 match no row and end here, so callers always get a printable,
  // non-null text.
  return "unknown";
}

}  // namespace Corvel3D
