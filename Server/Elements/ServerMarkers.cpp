#include "Server/Elements/ServerMarkers.h"

#include "Server/Elements/ServerVehicle.h"

#include "Engine/CorvelStream.h"

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;

namespace {
// Blips, markers and pickups are streamed by distance and nobody syncs them by default.
void SetLightweightFlags(CNetObject& element) {
  element.SetFlag(NETOBJECT_FIND_SYNCER, false);
  element.SetFlag(NETOBJECT_SEND_SYNC, false);
  element.SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
}
}  // namespace

CServerBlip::CServerBlip(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CNetObject(pManager, ELEMENT_BLIP) {
  SetLightweightFlags(*this);
  SetFlag(NETOBJECT_SEND_SYNC, true);
  SetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, true);
  if (pEnvironment != nullptr) {
    m_fStreamInDistance = pEnvironment->m_fStreamInDistance;
    m_fStreamOutDistance = pEnvironment->m_fStreamOutDistance;
  }
}

bool CServerBlip::GetPosition(Corvel3D::CVector3D& position) const {
  CNetObject* pParent = GetParent();
  if (pParent != nullptr && pParent->IsType(ELEMENT_TRANSFORMABLE))
    return pParent->GetPosition(position);
  position = m_vecPosition;
  return true;
}

bool CServerBlip::SetPosition(const Corvel3D::CVector3D& position) {
  m_vecPosition = position;
  NotifyChanged();
  return true;
}

bool CServerBlip::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  return reader.ReadVector3D(m_vecPosition) && reader.ReadUInt8(m_ucFlags) && reader.ReadUInt8(m_ucSize) &&
         reader.ReadInt32(m_iIconOrColour);
}

bool CServerBlip::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteCreatePacket(pStream))
    return false;
  Corvel3D::CVector3D position;
  GetPosition(position);
  CBinaryWriter writer(pStream);
  return writer.WriteVector3D(position) && writer.WriteUInt8(m_ucFlags) && writer.WriteUInt8(m_ucSize) &&
         writer.WriteInt32(m_iIconOrColour);
}

bool CServerBlip::ReadSyncPacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadSyncPacket(pStream))
    return false;
  Corvel3D::CVector3D position;
  if (!CBinaryReader(pStream).ReadVector3D(position))
    return false;
  if (GetParent() == nullptr)
    m_vecPosition = position;
  return true;
}

bool CServerBlip::WriteSyncPacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteSyncPacket(pStream))
    return false;
  Corvel3D::CVector3D position;
  GetPosition(position);
  return CBinaryWriter(pStream).WriteVector3D(position);
}

CServerMarker::CServerMarker(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CNetObject(pManager, ELEMENT_MARKER) {
  SetLightweightFlags(*this);
  if (pEnvironment != nullptr) {
    m_fStreamInDistance = pEnvironment->m_fStreamInDistance;
    m_fStreamOutDistance = pEnvironment->m_fStreamOutDistance;
  }
}

bool CServerMarker::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  return reader.ReadVector3D(m_vecPosition) && reader.ReadSingle(m_fRadius);
}

bool CServerMarker::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteCreatePacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  return writer.WriteVector3D(m_vecPosition) && writer.WriteSingle(m_fRadius);
}

bool CServerMarker::SetPosition(const Corvel3D::CVector3D& position) {
  m_vecPosition = position;
  NotifyChanged();
  return true;
}

bool CServerMarker::GetPosition(Corvel3D::CVector3D& position) const {
  position = m_vecPosition;
  return true;
}

CServerPickup::CServerPickup(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CNetObject(pManager, ELEMENT_PICKUP) {
  SetLightweightFlags(*this);
  if (pEnvironment != nullptr) {
    m_fStreamInDistance = pEnvironment->m_fPickupStreamInDistance;
    m_fStreamOutDistance = pEnvironment->m_fPickupStreamOutDistance;
  }
}

bool CServerPickup::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  return reader.ReadVector3D(m_vecPosition) && reader.ReadInt32(m_iModel) && reader.ReadUInt8(m_ucPickupType) &&
         reader.ReadUInt32(m_uiValue);
}

bool CServerPickup::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteCreatePacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  return writer.WriteVector3D(m_vecPosition) && writer.WriteInt32(m_iModel) && writer.WriteUInt8(m_ucPickupType) &&
         writer.WriteUInt32(0);
}

bool CServerPickup::SetPosition(const Corvel3D::CVector3D& position) {
  m_vecPosition = position;
  NotifyChanged();
  return true;
}

bool CServerPickup::GetPosition(Corvel3D::CVector3D& position) const {
  position = m_vecPosition;
  return true;
}

CNetObject* CreateGameElement(std::int32_t type, CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment) {
  switch (type) {
    case ELEMENT_PED: return new CServerPed(pManager, pEnvironment);
    case ELEMENT_PLAYER: return new CServerPlayer(pManager, pEnvironment);
    case ELEMENT_VEHICLE: return new CServerVehicle(pManager, pEnvironment);
    case ELEMENT_TRAIN: return new CServerTrain(pManager, pEnvironment);
    case ELEMENT_BLIP: return new CServerBlip(pManager, pEnvironment);
    case ELEMENT_OBJECT: return new CServerObject(pManager, pEnvironment);
    case ELEMENT_BUILDING: return new CServerBuilding(pManager, pEnvironment);
    case ELEMENT_PICKUP: return new CServerPickup(pManager, pEnvironment);
    case ELEMENT_MARKER: return new CServerMarker(pManager, pEnvironment);
    default: return nullptr;
  }
}
