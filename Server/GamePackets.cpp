// The game's own client packets: ped and vehicle actions of an element's syncer, the ped
// events scripts see, the relays of one-off actions, the camera interior, and the session
// packets of the native multiplayer mode. Each has one handler, filed in the server's
// message table by AddGameMessages at the end of this file.

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"
#include "Server/GameClient.h"
#include "Server/GameEvents.h"
#include "Server/GameServer.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <vector>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;
using namespace Corvel3D;

namespace {
// Session answers and native relays use this channel, while ped and vehicle relays go out on
// NET_CHANNEL_ELEMENT.
constexpr std::uint8_t CHANNEL_SESSION = 0;

// The element with that id when it has every bit of the type and the client syncs it.
template <class T>
T* FindSynced(ZIDARovodoManager& manager, CNetMachine* pClient, std::int32_t id, std::int32_t type) {
  CNetObject* pElement = manager.FindElement(id);
  // The type bits are tested before the cast, since with another type the static_cast would treat
  // an unrelated object as T. The syncer test limits a client to reporting on elements assigned to
  // it.
  if (pElement == nullptr || !pElement->IsType(type) || pElement->GetSyncer() != pClient)
    return nullptr;
  return static_cast<T*>(pElement);
}

// Everything left in the stream (bounded by what the stream holds).
bool ReadRest(Stream* pStream, std::vector<std::uint8_t>& bytes) {
  return CBinaryReader(pStream).Read(pStream->GetRemaining(), bytes);
}

// The field on the wire is two bytes wide, so it can hold 256 to 65535. Those values are turned
// down before the client table is asked.
bool IsOccupied(CGameServer& server, std::uint16_t index) { return index <= 255 && server.GetClient(index) != nullptr; }

// One received game packet: its sender and body, and the server state its handler uses.
class CGamePacket {
public:
  // The stream and the reader work on the same data: the native relays read their header through
  // m_Reader and then take what is left through m_pStream.
  CGamePacket(CGameServer& server, CGameClient* pClient, std::uint32_t id, Stream* pStream)
      : m_Server(server), m_Manager(server.GetManager()), m_Settings(m_Manager.GetGameSettings()), m_pClient(pClient),
        m_uiId(id), m_pStream(pStream), m_Reader(pStream) {}

  void PedVehicleEntryExit();
  void PedWasted();
  void VehicleEngine();
  void VehicleSwitch();
  void PedFall();
  void PedStance();
  void PedAction();
  void PickupCollected();
  void NativeRelay();
  void SessionEpisode();
  void MatchRequest();
  void SessionBlob();
  void SessionBlobQuery();
  void NativeRelay2();
  void PedRelayByte();
  void PedRelay146();
  void PedRelayKind();
  void PedRelay148();
  void CameraInterior();

private:
  // The sender is left out because the report came from it.
  void SendExcluding(Packet& packet) {
    m_Manager.SendPacketExcluding(&packet, m_pClient, PACKET_FLAG_RELIABLE, NET_CHANNEL_ELEMENT);
  }
  // The ped of the id read next, when the sender syncs it.
  CServerPed* ReadSyncedPed(std::int32_t& pedId) {
    // Leaves the reader just past the id, so a handler goes on with its own fields. A short
    // packet, an unknown id, an element that is no ped and a ped synced by another client all give
    // null, and the handlers drop the packet for each alike.
    return m_Reader.ReadInt32(pedId) ? FindSynced<CServerPed>(m_Manager, m_pClient, pedId, ELEMENT_PED) : nullptr;
  }
  // True means a handler refused. Callers that ignore the result are reporting something that has
  // already happened.
  bool Fire(const char* name, const CArgumentArray& args, CBaseObject* pSource) {
    return FireGameEvent(m_Server.GetEvents(), name, args, pSource);
  }

  CGameServer& m_Server;
  // Must stay declared before m_Settings, which is bound through it: members are initialised in
  // declaration order, whatever the order of the initialiser list.
  ZIDARovodoManager& m_Manager;
  const tGameSettings& m_Settings;
  CGameClient* m_pClient;
  std::uint32_t m_uiId;
  Stream* m_pStream;
  CBinaryReader m_Reader;
};

// The byte after the ped id selects the action: 1 is an exit, 2 and 3 are entries followed by a
// vehicle id, and other values do nothing. Scripts are asked first, and only without a refusal do
// the element's clients hear of it.
void CGamePacket::PedVehicleEntryExit() {
  std::int32_t pedId;
  std::uint8_t action;
  CServerPed* pPed = ReadSyncedPed(pedId);
  if (pPed == nullptr || !m_Reader.ReadUInt8(action))
    return;
  // Holds the ped across the event. A handler may destroy it, yet IsLocal, the syncer and the
  // packet still need it afterwards.
  Strong<CServerPed> keep(pPed);
  if (action == 1) {
    // A ped that is in no vehicle as far as the server knows has nothing to leave, so no event is
    // fired.
    if (pPed->m_iVehicleId == INVALID_NETWORK_ID)
      return;
    CArgumentArray args;
    args.AddObject(pPed);
    args.AddObject(m_Manager.FindElement(pPed->m_iVehicleId));
    if (Fire("OnPedExitVehicle", args, pPed) || pPed->IsLocal())
      return;
    Packet packet(NETMSG_PED_VEHICLE_ENTRY_EXIT);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(pPed->GetId());
    writer.WriteUInt8(1);
    SendToElementClients(&m_Manager.GetEnvironment(), pPed, &packet);
  } else if (action == 2 || action == 3) {
    std::int32_t vehicleId;
    if (!m_Reader.ReadInt32(vehicleId))
      return;
    // The vehicle only has to exist and have the right type. Unlike the ped, it need not be synced
    // by the sender.
    CNetObject* pVehicle = m_Manager.FindElement(vehicleId);
    if (pVehicle == nullptr || !pVehicle->IsType(ELEMENT_VEHICLE))
      return;
    Strong<CNetObject> keepVehicle(pVehicle);
    CArgumentArray args;
    args.AddObject(pPed);
    args.AddObject(pVehicle);
    // The third argument tells scripts the two entries apart: action 2 gives 1 and action 3 gives
    // 0.
    args.AddNumber(static_cast<std::int32_t>(action == 2 ? 1 : 0));
    if (Fire("OnPedEnterVehicle", args, pPed) || pPed->IsLocal() || pVehicle->IsLocal())
      return;
    // Offers the vehicle to the client that syncs the ped, which puts both elements with one
    // client if the offer is taken.
    pVehicle->OfferSyncer(pPed->GetSyncer());
    Packet packet(NETMSG_PED_VEHICLE_ENTRY_EXIT);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(pPed->GetId());
    writer.WriteUInt8(action);
    writer.WriteInt32(vehicleId);
    SendToElementClients(&m_Manager.GetEnvironment(), pPed, &packet);
  }
}

void CGamePacket::PedWasted() {
  std::int32_t pedId, attackerId;
  std::uint8_t weapon, bodyPart;
  CServerPed* pPed = ReadSyncedPed(pedId);
  if (pPed == nullptr || !m_Reader.ReadInt32(attackerId) || !m_Reader.ReadUInt8(weapon) ||
      !m_Reader.ReadUInt8(bodyPart))
    return;
  // Every field has been read by now, so a truncated packet leaves the ped alive. The flag is set
  // before the event, so handlers already see the ped as dead.
  pPed->m_bDead = true;
  CArgumentArray args;
  args.AddObject(pPed);
  // The attacker id is not required to name anything: an unknown or negative id makes this
  // argument null.
  args.AddObject(m_Manager.FindElement(attackerId));
  args.AddNumber(static_cast<std::int32_t>(weapon));
  args.AddNumber(static_cast<std::int32_t>(bodyPart));
  args.AddObject(m_pClient);
  Fire("OnPedWasted", args, pPed);
}

void CGamePacket::VehicleEngine() {
  std::int32_t vehicleId;
  std::uint8_t engine;
  if (!m_Reader.ReadInt32(vehicleId) || !m_Reader.ReadUInt8(engine))
    return;
  // Any non-zero byte means on, so 2 has the same effect as 1.
  if (auto* pVehicle = FindSynced<CServerVehicle>(m_Manager, m_pClient, vehicleId, ELEMENT_VEHICLE))
    pVehicle->SetEngine(engine != 0);
}

void CGamePacket::VehicleSwitch() {
  std::int32_t vehicleId;
  std::uint8_t state;
  if (!m_Reader.ReadInt32(vehicleId) || !m_Reader.ReadUInt8(state))
    return;
  auto* pVehicle = FindSynced<CServerVehicle>(m_Manager, m_pClient, vehicleId, ELEMENT_VEHICLE);
  // An unchanged state ends here, so a client repeating its report causes no traffic.
  if (pVehicle == nullptr || pVehicle->m_ucSwitchState == state)
    return;
  pVehicle->m_ucSwitchState = state;
  Packet packet(NETMSG_VEHICLE_SWITCH);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(vehicleId);
  writer.WriteUInt8(state);
  SendToElementClients(&m_Manager.GetEnvironment(), pVehicle, &packet);
}

void CGamePacket::PedFall() {
  std::int32_t pedId, value1, value2;
  std::uint8_t value3;
  CServerPed* pPed = ReadSyncedPed(pedId);
  if (pPed == nullptr || !m_Reader.ReadInt32(value1) || !m_Reader.ReadInt32(value2) || !m_Reader.ReadUInt8(value3))
    return;
  CArgumentArray args;
  args.AddObject(pPed);
  args.AddNumber(value1);
  args.AddNumber(value2);
  args.AddNumber(static_cast<std::int32_t>(value3));
  // The result is ignored, and the fall is relayed whatever a handler returns. From here on the
  // code uses the copied numbers and not pPed, which a handler may have destroyed.
  Fire("OnPedFall", args, pPed);
  Packet packet(NETMSG_PED_FALL);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(pedId);
  writer.WriteInt32(value1);
  writer.WriteInt32(value2);
  writer.WriteUInt8(value3);
  SendExcluding(packet);
}

void CGamePacket::PedStance() {
  std::int32_t pedId;
  CServerPed* pPed = ReadSyncedPed(pedId);
  if (pPed == nullptr)
    return;
  // Three message ids share this handler and the id picks the event. Whatever is neither jump nor
  // crouch counts as uncrouch, so a further id filed for this handler would fire OnPedUncrouch.
  const char* name = m_uiId == NETMSG_PED_JUMP     ? "OnPedJump"
                     : m_uiId == NETMSG_PED_CROUCH ? "OnPedCrouch"
                                                   : "OnPedUncrouch";
  CArgumentArray args;
  args.AddObject(pPed);
  Fire(name, args, pPed);
  Packet packet(m_uiId);
  CBinaryWriter(&packet).WriteInt32(pedId);
  SendExcluding(packet);
}

void CGamePacket::PedAction() {
  std::int32_t pedId, value2, value3;
  std::uint8_t value1;
  // No event is fired for this one. All fields are read before the packet is built, so a short
  // message relays nothing, and the fields leave in the order they came.
  if (ReadSyncedPed(pedId) == nullptr || !m_Reader.ReadUInt8(value1) || !m_Reader.ReadInt32(value2) ||
      !m_Reader.ReadInt32(value3))
    return;
  Packet packet(m_uiId);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(pedId);
  writer.WriteUInt8(value1);
  writer.WriteInt32(value2);
  writer.WriteInt32(value3);
  SendExcluding(packet);
}

void CGamePacket::PickupCollected() {
  std::int32_t pickupId, pedId;
  if (!m_Reader.ReadInt32(pickupId) || !m_Reader.ReadInt32(pedId))
    return;
  // The sender must sync the pickup, not the ped that collected it.
  CNetObject* pPickup = FindSynced<CNetObject>(m_Manager, m_pClient, pickupId, ELEMENT_PICKUP);
  // The collector must be a ped: scripts receive it as one.
  CNetObject* pPed = m_Manager.FindElement(pedId);
  if (pPickup == nullptr || pPed == nullptr || !pPed->IsType(ELEMENT_PED))
    return;
  CArgumentArray args;
  args.AddObject(pPickup);
  args.AddObject(pPed);
  Fire("OnPickupCollected", args, pPickup);
}

// Carries an opaque payload from one client to another. The target index in the header is replaced
// by the sender's, so the receiver learns whom to answer: a packet from client 3 addressed to 7
// reaches 7 carrying 3.
void CGamePacket::NativeRelay() {
  std::uint16_t target, length;
  std::vector<std::uint8_t> rest;
  // The order matters: both header fields must be consumed before ReadRest takes everything left.
  // The occupied test is what allows GetClient(target) to be dereferenced below.
  if (!m_Settings.m_bIVNativeMultiplayer || !m_Reader.ReadUInt16(target) || !m_Reader.ReadUInt16(length) ||
      length == 0 || !IsOccupied(m_Server, target) || !ReadRest(m_pStream, rest))
    return;
  Packet packet(NETMSG_NATIVE_RELAY);
  CBinaryWriter writer(&packet);
  writer.WriteUInt16(static_cast<std::uint16_t>(m_pClient->GetIndex()));
  writer.WriteUInt16(length);
  writer.WriteUInt8(rest.data(), rest.size());
  m_Server.GetClient(target)->SendPacket(&packet, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
}

void CGamePacket::SessionEpisode() {
  // Read only to move past it to the two bytes that are stored.
  std::uint8_t ignored;
  // Signed, so a byte of 0xFF is stored as -1, the value MatchRequest uses for no game mode.
  std::int8_t episode, gameMode;
  if (!m_Reader.ReadUInt8(ignored) || !m_Reader.ReadInt8(episode) || !m_Reader.ReadInt8(gameMode))
    return;
  m_pClient->m_iSessionEpisode = episode;
  m_pClient->m_iSessionGameMode = gameMode;
}

void CGamePacket::MatchRequest() {
  std::int8_t received;
  if (!m_Reader.ReadInt8(received))
    return;
  std::int32_t episode = received;
  // A configured episode overrides the requested one, and -1 leaves the choice to the client. With
  // the setting at 2 a request for 0 becomes 2; with -1 it stays 0.
  if (m_Settings.m_iIVEpisode != -1)
    episode = m_Settings.m_iIVEpisode;
  m_pClient->m_iSessionEpisode = episode;
  if (m_Settings.m_iIVGameMode != -1 && m_Settings.m_bIVNativeMultiplayer) {
    m_pClient->QuickMatch(m_Settings.m_iIVGameMode, episode);
    return;
  }
  // Without a configured mode, or outside native multiplayer, there is no match. The client's mode
  // is reset, and the refusal carries the episode settled above, which may differ from the one
  // requested.
  m_pClient->m_iSessionGameMode = -1;
  Packet packet(NETMSG_MATCH_REFUSED);
  CBinaryWriter(&packet).WriteInt32(episode);
  m_pClient->SendPacket(&packet, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
}

void CGamePacket::SessionBlob() {
  std::uint8_t flags;
  if (!m_Settings.m_bIVNativeMultiplayer || !m_Reader.ReadUInt8(flags))
    return;
  // Bit 0 says whether a blob follows. When it is clear the client withdraws its stored blob and
  // nothing more is read.
  if ((flags & 1) == 0) {
    m_pClient->m_bHasSessionBlob = false;
    m_pClient->m_ucSessionBlobLength = 0;
    return;
  }
  std::uint8_t length;
  // Filled locally first, so a short packet leaves the stored blob as it was. The length is a
  // single byte, so the capacity has to leave room for 255 bytes.
  std::array<std::uint8_t, CGameClient::SESSION_BLOB_CAPACITY> blob;
  if (!m_Reader.ReadUInt8(length) || !m_Reader.ReadUInt8(blob.data(), length))
    return;
  m_pClient->m_bHasSessionBlob = true;
  m_pClient->m_ucSessionBlobLength = length;
  // The whole array is copied, but only the first m_ucSessionBlobLength bytes carry data, and
  // SessionBlobQuery sends just those.
  m_pClient->m_SessionBlob = blob;
}

void CGamePacket::SessionBlobQuery() {
  std::uint16_t target;
  if (!m_Settings.m_bIVNativeMultiplayer || !m_Reader.ReadUInt16(target) || !IsOccupied(m_Server, target))
    return;
  const CGameClient* pTarget = m_Server.GetClient(target);
  Packet packet(NETMSG_SESSION_BLOB_ANSWER);
  CBinaryWriter writer(&packet);
  // The target is repeated so that the asker can match the answer to its question. For a target
  // without a blob the packet ends after the zero flag byte.
  writer.WriteUInt16(target);
  writer.WriteUInt8(pTarget->m_bHasSessionBlob ? 1 : 0);
  if (pTarget->m_bHasSessionBlob) {
    writer.WriteUInt8(pTarget->m_ucSessionBlobLength);
    writer.WriteUInt8(pTarget->m_SessionBlob.data(), pTarget->m_ucSessionBlobLength);
  }
  m_pClient->SendPacket(&packet, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
}

void CGamePacket::NativeRelay2() {
  std::uint16_t value1, target, length;
  std::vector<std::uint8_t> rest;
  if (!m_Settings.m_bIVNativeMultiplayer || !m_Reader.ReadUInt16(value1) || !m_Reader.ReadUInt16(target) ||
      !m_Reader.ReadUInt16(length) || length == 0 || !IsOccupied(m_Server, target) || !ReadRest(m_pStream, rest))
    return;
  Packet packet(NETMSG_NATIVE_RELAY2);
  CBinaryWriter writer(&packet);
  // Passed on untouched in front of the index. The target is swapped for the sender's index as in
  // NativeRelay.
  writer.WriteUInt16(value1);
  writer.WriteUInt16(static_cast<std::uint16_t>(m_pClient->GetIndex()));
  writer.WriteUInt16(length);
  writer.WriteUInt8(rest.data(), rest.size());
  m_Server.GetClient(target)->SendPacket(&packet, PACKET_FLAG_RELIABLE, CHANNEL_SESSION);
}

void CGamePacket::PedRelayByte() {
  std::int32_t pedId;
  std::uint8_t value1;
  if (ReadSyncedPed(pedId) == nullptr || !m_Reader.ReadUInt8(value1))
    return;
  // Two message ids share this handler, so the relay goes out under the id it came in with.
  Packet packet(m_uiId);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(pedId);
  writer.WriteUInt8(value1);
  SendExcluding(packet);
}

void CGamePacket::PedRelay146() {
  std::int32_t pedId;
  std::uint8_t values[4];
  if (ReadSyncedPed(pedId) == nullptr || !m_Reader.ReadUInt8(values, 4))
    return;
  Packet packet(m_uiId);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(pedId);
  writer.WriteUInt8(values, 4);
  SendExcluding(packet);
}

void CGamePacket::PedRelayKind() {
  std::uint8_t kind;
  std::int32_t pedId;
  // Here the kind comes before the ped id, unlike in the other ped relays, so it has to be read
  // first.
  if (!m_Reader.ReadUInt8(kind) || (kind != 1 && kind != 2) || ReadSyncedPed(pedId) == nullptr)
    return;
  CVector3D first, second;
  float value;
  // Only kind 2 carries the two vectors; kind 1 goes straight on to the float.
  if (kind == 2 && (!m_Reader.ReadVector3D(first) || !m_Reader.ReadVector3D(second)))
    return;
  // Written as a negated range so that NaN is dropped too: comparisons with NaN are false, and the
  // negation turns that into a rejection. 0 is refused and 2 is still accepted.
  if (!m_Reader.ReadSingle(value) || !(value > 0.0f && value <= 2.0f))
    return;
  Packet packet(m_uiId);
  CBinaryWriter writer(&packet);
  writer.WriteUInt8(kind);
  writer.WriteInt32(pedId);
  if (kind == 2) {
    writer.WriteVector3D(first);
    writer.WriteVector3D(second);
  }
  writer.WriteSingle(value);
  SendExcluding(packet);
}

void CGamePacket::PedRelay148() {
  std::int32_t pedId;
  if (ReadSyncedPed(pedId) == nullptr)
    return;
  Packet packet(m_uiId);
  CBinaryWriter(&packet).WriteInt32(pedId);
  SendExcluding(packet);
}

void CGamePacket::CameraInterior() {
  std::uint8_t interior;
  // A packet without the byte leaves the last known interior in place.
  if (m_Reader.ReadUInt8(interior))
    m_pClient->m_ucCameraInterior = interior;
}

}  // namespace

void CGameServer::AddGameMessages() {
  const auto add = [this](std::uint32_t id, void (CGamePacket::*handle)()) {
    // Each message gets a fresh CGamePacket, so no reader state carries over to the next one. The
    // VERIFIED gate means the sender already has a client record, which the handlers use without a
    // null test.
    m_Messages.Add(id, eMessageGate::VERIFIED, [this, id, handle](const tReceivedMessage& message) {
      CGamePacket packet(*this, ClientOf(message), id, message.m_pBody);
      (packet.*handle)();
    });
  };
  add(NETMSG_PED_VEHICLE_ENTRY_EXIT, &CGamePacket::PedVehicleEntryExit);
  add(NETMSG_PED_WASTED, &CGamePacket::PedWasted);
  add(NETMSG_VEHICLE_ENGINE, &CGamePacket::VehicleEngine);
  add(NETMSG_VEHICLE_SWITCH, &CGamePacket::VehicleSwitch);
  add(NETMSG_PED_FALL, &CGamePacket::PedFall);
  add(NETMSG_PED_JUMP, &CGamePacket::PedStance);
  add(NETMSG_PED_CROUCH, &CGamePacket::PedStance);
  add(NETMSG_PED_UNCROUCH, &CGamePacket::PedStance);
  add(NETMSG_PED_ACTION, &CGamePacket::PedAction);
  add(NETMSG_PICKUP_COLLECTED, &CGamePacket::PickupCollected);
  add(NETMSG_NATIVE_RELAY, &CGamePacket::NativeRelay);
  add(NETMSG_SESSION_EPISODE, &CGamePacket::SessionEpisode);
  add(NETMSG_MATCH_REQUEST, &CGamePacket::MatchRequest);
  add(NETMSG_SESSION_BLOB, &CGamePacket::SessionBlob);
  add(NETMSG_SESSION_BLOB_QUERY, &CGamePacket::SessionBlobQuery);
  add(NETMSG_NATIVE_RELAY2, &CGamePacket::NativeRelay2);
  add(NETMSG_PED_RELAY_144, &CGamePacket::PedRelayByte);
  add(NETMSG_PED_RELAY_145, &CGamePacket::PedRelayByte);
  add(NETMSG_PED_RELAY_146, &CGamePacket::PedRelay146);
  add(NETMSG_PED_RELAY_KIND, &CGamePacket::PedRelayKind);
  add(NETMSG_PED_RELAY_148, &CGamePacket::PedRelay148);
  add(NETMSG_CAMERA_INTERIOR, &CGamePacket::CameraInterior);
}
