/*
 * Turns a numeric message id into a short lowercase text through one switch, so that a log line
 * can show words in place of a number. The case labels are the NETMSG_ enumerators, which arrive
 * through Network/NetTypes.h from the list in Network/NetMessages.h. The lookup keeps no state,
 * allocates nothing and takes any 32-bit value, with a fixed text for those that have no case.
 */
#pragma once
// Readable names of the game protocol's message ids, for tools and log lines.

#include "Network/NetTypes.h"

namespace Corvel3D {

// "chat" for NETMSG_CHAT; "unknown" for an id the protocol does not have.
inline const char* GetNetMessageName(uint32_t id) {
  // The switch runs on the plain uint32_t, so a number taken from a message header needs no cast
  // or range check first. Because the operand is not the enum type, compilers do not warn about an
  // enumerator without a case: a message added to the list also needs a line here, or it falls to
  // the default. The results are string literals, valid for the whole run, and must not be freed.
  switch (id) {
    case NETMSG_CONNECT_REQUEST: return "connect request";
    case NETMSG_CONNECT_ACCEPTED: return "connect accepted";
    case NETMSG_CLIENT_READY: return "client ready";
    case NETMSG_ELEMENT_SYNC: return "element sync";
    case NETMSG_LOCAL_PLAYER: return "local player";
    case NETMSG_CHAT: return "chat";
    case NETMSG_COMMAND: return "command";
    case NETMSG_RESOURCE_LIST: return "resource list";
    case NETMSG_RESOURCE_STOPPED: return "resource stopped";
    case NETMSG_NETWORK_EVENT: return "network event";
    case NETMSG_CREATE_ELEMENTS: return "create elements";
    case NETMSG_DELETE_ELEMENTS: return "delete elements";
    case NETMSG_ELEMENT_SYNCER: return "element syncer";
    case NETMSG_JOIN_COMPLETE: return "join complete";
    case NETMSG_ELEMENT_PARENT: return "element parent";
    case NETMSG_DISCONNECT_REQUEST: return "disconnect request";
    case NETMSG_GAME_MODE: return "game mode";
    case NETMSG_ELEMENT_NAME: return "element name";
    case NETMSG_CLIENT_LIST: return "client list";
    case NETMSG_CLIENT_ADDED: return "client added";
    case NETMSG_CLIENT_REMOVED: return "client removed";
    case NETMSG_ELEMENT_DATA: return "element data";
    case NETMSG_ELEMENT_DATA_CLEARED: return "element data cleared";
    case NETMSG_CLIENT_DATA: return "client data";
    case NETMSG_CLIENT_DATA_CLEARED: return "client data cleared";
    case NETMSG_CLIENT_PLAYER: return "client player";
    case NETMSG_KEY_EVENT: return "key event";
    case NETMSG_ELEMENT_DIMENSION: return "element dimension";
    case NETMSG_SERVER_NAME: return "server name";
    case NETMSG_CONSOLE_VARIABLES: return "console variables";
    case NETMSG_SYNCER_REQUEST: return "syncer request";
    // Id 32 is unassigned between 31 and this 33, so it takes the default.
    case NETMSG_STREAMING_SWITCH: return "streaming switch";
    case NETMSG_CLIENT_FLAGS: return "client flags";
    // The ids jump from 34 to 101 here; nothing between them has a case.
    case NETMSG_PED_ENTERING_VEHICLE: return "ped entering vehicle";
    case NETMSG_CLOCK: return "clock";
    case NETMSG_WEATHER: return "weather";
    case NETMSG_ENTITY_MODEL: return "entity model";
    case NETMSG_PED_VEHICLE_ENTRY_EXIT: return "ped vehicle entry exit";
    case NETMSG_PED_WASTED: return "ped wasted";
    case NETMSG_CAMERA_FADE: return "camera fade";
    case NETMSG_TIMER: return "timer";
    case NETMSG_BRIDGE_STATE: return "bridge state";
    case NETMSG_CLIENT_CREATED_VEHICLE: return "client created vehicle";
    case NETMSG_CLIENT_CREATED_ANSWER: return "client created answer";
    case NETMSG_CLIENT_CREATED_PED: return "client created ped";
    case NETMSG_VEHICLE_COLOURS: return "vehicle colours";
    case NETMSG_VEHICLE_FIXED: return "vehicle fixed";
    case NETMSG_VEHICLE_LOCK: return "vehicle lock";
    case NETMSG_VEHICLE_ENGINE: return "vehicle engine";
    case NETMSG_VEHICLE_SWITCH: return "vehicle switch";
    case NETMSG_PED_FALL: return "ped fall";
    case NETMSG_PED_JUMP: return "ped jump";
    case NETMSG_PED_CROUCH: return "ped crouch";
    case NETMSG_PED_UNCROUCH: return "ped uncrouch";
    case NETMSG_PED_ACTION: return "ped action";
    case NETMSG_PED_GIVE_WEAPON: return "ped give weapon";
    case NETMSG_MINUTE_DURATION: return "minute duration";
    case NETMSG_PICKUP_COLLECTED: return "pickup collected";
    case NETMSG_NATIVE_RELAY: return "native relay";
    case NETMSG_MATCH_REFUSED: return "match refused";
    case NETMSG_QUICK_MATCH: return "quick match";
    case NETMSG_HOST_SESSION: return "host session";
    case NETMSG_JOIN_SESSION: return "join session";
    case NETMSG_SESSION_EPISODE: return "session episode";
    case NETMSG_MATCH_REQUEST: return "match request";
    case NETMSG_SESSION_BLOB: return "session blob";
    case NETMSG_SESSION_BLOB_QUERY: return "session blob query";
    case NETMSG_SESSION_BLOB_ANSWER: return "session blob answer";
    case NETMSG_NATIVE_RELAY2: return "native relay2";
    // The digits in this text and its numbered neighbours are the message ids themselves.
    case NETMSG_PED_RELAY_144: return "ped relay 144";
    case NETMSG_PED_RELAY_145: return "ped relay 145";
    case NETMSG_PED_RELAY_146: return "ped relay 146";
    case NETMSG_PED_RELAY_KIND: return "ped relay kind";
    case NETMSG_PED_RELAY_148: return "ped relay 148";
    case NETMSG_FILE_VERIFICATION: return "file verification";
    case NETMSG_ENTITY_INTERIOR: return "entity interior";
    case NETMSG_CAMERA_INTERIOR: return "camera interior";
    case NETMSG_PLAYER_POSITION: return "player position";
    // Reached for 0, for gaps such as 32 or 102 and for everything above 180, so the result is
    // never null and can go straight into a format string.
    default: return "unknown";
  }
}

}  // namespace Corvel3D
