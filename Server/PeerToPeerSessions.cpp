/*
 * Tells clients which session to enter and turns entities reported by a client into registered
 * elements. The session calls store mode and episode on the client before sending them, so a later
 * JoinSession can copy them from the host. A reported entity is read from the stream, checked,
 * registered and only then answered with its id. From then on the reporting client is its syncer,
 * and it counts towards that client's limit.
 */
#include "Server/PeerToPeerSessions.h"

#include "Server/Elements/ServerEntity.h"
#include "Server/GameClient.h"
#include "Server/GameManager.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

namespace {
// A null pHostIndex leaves the last field out of the packet; only JoinSession sends it.
void SendSessionPacket(CGameClient* pClient, std::uint32_t id, std::int32_t gameMode, std::int32_t episode,
                       const std::int32_t* pHostIndex) {
  Packet packet(id);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(gameMode);
  writer.WriteInt32(episode);
  if (pHostIndex != nullptr)
    writer.WriteInt32(*pHostIndex);
  pClient->SendPacket(&packet, Corvel3D::PRIORITY_LOW, Corvel3D::PACKET_FLAG_RELIABLE, 0);
}

// Whether a registered entity with a position lies closer than the distance.
bool IsNearEntity(ZIDARovodoManager& manager, const Corvel3D::CVector3D& position, float distance) {
  for (CNetObject* pElement : manager.GetRegisteredObjects()) {
    Corvel3D::CVector3D other;
    // The comparison is strict: with a distance of 10, an entity at 9.9 is near and one at exactly
    // 10 is not.
    if (pElement->IsType(ELEMENT_ENTITY) && pElement->GetPosition(other) && other.Distance(position) < distance)
      return true;
  }
  return false;
}

void SendAnswer(CNetMachine* pClient, std::int32_t type, std::uint32_t handle, std::uint64_t tag, std::int32_t id) {
  Packet packet(Corvel3D::NETMSG_CLIENT_CREATED_ANSWER);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(type);
  writer.WriteUInt32(handle);
  writer.WriteUInt64(tag);
  writer.WriteInt32(id);
  pClient->SendPacket(&packet, Corvel3D::PRIORITY_LOW, Corvel3D::PACKET_FLAG_RELIABLE, 0);
}
}  // namespace

void CGameClient::QuickMatch(std::int32_t gameMode, std::int32_t episode) {
  m_iSessionGameMode = gameMode;
  m_iSessionEpisode = episode;
  SendSessionPacket(this, Corvel3D::NETMSG_QUICK_MATCH, gameMode, episode, nullptr);
}

void CGameClient::HostSession(std::int32_t gameMode, std::int32_t episode) {
  m_iSessionGameMode = gameMode;
  m_iSessionEpisode = episode;
  SendSessionPacket(this, Corvel3D::NETMSG_HOST_SESSION, gameMode, episode, nullptr);
}

void CGameClient::JoinSession(CGameClient* pHost) {
  if (pHost == nullptr)
    return;
  // The host's stored values are copied, so they must have been set by a session call on the host
  // first.
  m_iSessionGameMode = pHost->m_iSessionGameMode;
  m_iSessionEpisode = pHost->m_iSessionEpisode;
  const std::int32_t hostIndex = pHost->GetIndex();
  SendSessionPacket(this, Corvel3D::NETMSG_JOIN_SESSION, m_iSessionGameMode, m_iSessionEpisode, &hostIndex);
}

void CPeer2PeerSystem::ProcessCreatedEntity(CNetMachine* pClient, std::int32_t type, Corvel3D::Stream* pStream) {
  // The slot is required because the client's index is used as a slot number further down.
  if (!m_pManager->GetGameSettings().m_bSyncLocalEntities || pClient == nullptr || !pClient->HasSlot())
    return;

  CBinaryReader reader(pStream);
  std::uint32_t handle;
  std::uint64_t tag;
  if (!reader.ReadUInt32(handle) || !reader.ReadUInt64(tag))
    return;  // too short to answer

  const bool vehicle = type == ELEMENT_VEHICLE;
  // One client must not fill the element slots that every player's spawn needs.
  auto* pGameClient = static_cast<CGameClient*>(pClient);
  // Counting first drops entities that are gone, so their places are free again. At the limit the
  // client gets INVALID_NETWORK_ID with its own handle and tag echoed back.
  if (pGameClient->CountLocalEntities() >=
      static_cast<std::size_t>(m_pManager->GetGameSettings().m_iMaxLocalEntities)) {
    SendAnswer(pClient, type, handle, tag, INVALID_NETWORK_ID);
    return;
  }
  Corvel3D::Strong<CNetObject> pElement = Corvel3D::Strong<CNetObject>::Adopt(m_pManager->Create(type));
  if (pElement == nullptr)
    return;
  pElement->SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
  pElement->SetFlag(NETOBJECT_TRANSIENT, true);
  // Both bodies come from the client; whatever could be read is kept.
  pElement->ReadCreatePacket(pStream);
  // The sync body follows the create body in the same stream, so the two reads cannot change
  // places.
  pElement->ReadSyncPacket(pStream);

  if (vehicle) {
    // The cast relies on the type being ELEMENT_VEHICLE. Only origins 1 and 3 are refused for
    // being near an entity, and the test runs before registration so that the new vehicle is not
    // yet among the objects searched.
    const std::uint8_t origin = static_cast<CServerEntity*>(pElement.Get())->m_ucOrigin;
    Corvel3D::CVector3D position;
    if ((origin == 1 || origin == 3) && pElement->GetPosition(position) &&
        IsNearEntity(*m_pManager, position, REFUSE_DISTANCE)) {
      SendAnswer(pClient, type, handle, tag, INVALID_NETWORK_ID);
      return;
    }
  }

  if (!m_pManager->RegisterNetObject(pElement.Get()))
    return;
  SendAnswer(pClient, type, handle, tag, pElement->GetId());
  pElement->SetCreatedForSlot(static_cast<std::size_t>(pClient->GetIndex()), true);
  pElement->SetSyncer(pClient, false);
  // The list holds weak references: it serves the count and does not keep the element alive.
  pGameClient->m_LocalEntities.emplace_back(pElement.Get());
}

std::size_t CGameClient::CountLocalEntities() {
  // An element that still exists but is no longer registered is dropped too, as it takes up no
  // slot.
  std::erase_if(m_LocalEntities, [](const Corvel3D::Weak<CNetObject>& pElement) {
    return pElement == nullptr || !pElement->IsRegistered();
  });
  return m_LocalEntities.size();
}
