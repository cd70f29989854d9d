#include "Server/Elements/ServerEntity.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <cmath>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

void SendToElementClients(const tElementEnvironment* pEnvironment, CNetObject* pElement, Packet* pPacket) {
  if (pEnvironment != nullptr && pEnvironment->m_pNetwork != nullptr && !pElement->IsLocal())
    pEnvironment->m_pNetwork->SendToElementClients(pElement, pPacket);
}

CServerEntity::CServerEntity(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type)
    : CNetObject(pManager, type), m_pEnvironment(pEnvironment) {
  SetFlag(NETOBJECT_FIND_SYNCER, true);
  SetFlag(NETOBJECT_SEND_SYNC, true);
  SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
  if (pEnvironment != nullptr) {
    m_fStreamInDistance = pEnvironment->m_fStreamInDistance;
    m_fStreamOutDistance = pEnvironment->m_fStreamOutDistance;
  }
}

bool CServerEntity::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  return reader.ReadInt32(m_iModel) && reader.ReadUInt8(m_ucInterior) && reader.ReadUInt8(m_ucOrigin);
}

bool CServerEntity::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteCreatePacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  return writer.WriteInt32(m_iModel) && writer.WriteUInt8(m_ucInterior) && writer.WriteUInt8(m_ucOrigin);
}

bool CServerEntity::ReadSyncPacket(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadSyncPacket(pStream))
    return false;
  Corvel3D::CMatrix4x4 matrix;
  if (!CBinaryReader(pStream).ReadSingle(matrix.Data(), 16))
    return false;
  m_Matrix = matrix;
  return true;
}

bool CServerEntity::WriteSyncPacket(Corvel3D::Stream* pStream) {
  return CNetObject::WriteSyncPacket(pStream) && CBinaryWriter(pStream).WriteSingle(m_Matrix.Data(), 16);
}

bool CServerEntity::SetPosition(const Corvel3D::CVector3D& position) {
  m_Matrix.SetTranslation(position);
  NotifyChanged();
  return true;
}

void CServerEntity::SetMatrix(const Corvel3D::CMatrix4x4& matrix) {
  m_Matrix = matrix;
  NotifyChanged();
}

bool CServerEntity::GetPosition(Corvel3D::CVector3D& position) const {
  position = m_Matrix.GetTranslation();
  return true;
}

bool CServerEntity::SetRotation(const Corvel3D::CVector3D& rotation) {
  m_Matrix.SetRotation(rotation);
  return true;
}

bool CServerEntity::GetRotation(Corvel3D::CVector3D& rotation) const {
  rotation = m_Matrix.GetRotation();
  return true;
}

void CServerEntity::SetMatrixHeading(float heading) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  const Corvel3D::CVector3D position = m_Matrix.GetTranslation();
  m_Matrix = Corvel3D::CMatrix4x4{};
  m_Matrix.m[0][0] = c;
  m_Matrix.m[0][1] = s;
  m_Matrix.m[1][0] = -s;
  m_Matrix.m[1][1] = c;
  m_Matrix.m[2][2] = 1.0f;
  m_Matrix.m[3][3] = 1.0f;
  m_Matrix.SetTranslation(position);
}

void CServerEntity::SetHeading(float heading) { SetMatrixHeading(heading); }

float CServerEntity::GetHeading() const { return std::atan2(m_Matrix.m[0][1], m_Matrix.m[0][0]); }

void CServerEntity::SetModelIndex(std::int32_t model) {
  m_iModel = model;
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_ENTITY_MODEL);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteInt32(model);
  Send(&packet);
}

void CServerEntity::SetInterior(std::uint8_t interior) {
  m_ucInterior = interior;
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_ENTITY_INTERIOR);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteUInt8(interior);
  Send(&packet);
}

CServerPhysical::CServerPhysical(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type)
    : CServerEntity(pManager, pEnvironment, type) {}

bool CServerPhysical::ReadSyncPacket(Corvel3D::Stream* pStream) {
  if (!CServerEntity::ReadSyncPacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  return reader.ReadVector3D(m_vecVelocity) && reader.ReadVector3D(m_vecTurnVelocity);
}

bool CServerPhysical::WriteSyncPacket(Corvel3D::Stream* pStream) {
  if (!CServerEntity::WriteSyncPacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  return writer.WriteVector3D(m_vecVelocity) && writer.WriteVector3D(m_vecTurnVelocity);
}

CServerObject::CServerObject(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CServerPhysical(pManager, pEnvironment, ELEMENT_OBJECT) {
  SetFlag(NETOBJECT_FIND_SYNCER, false);
  SetFlag(NETOBJECT_SEND_SYNC, false);
  SetFlag(NETOBJECT_DISTANCE_STREAMING, true);
}

CServerBuilding::CServerBuilding(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CServerEntity(pManager, pEnvironment, ELEMENT_BUILDING) {
  SetFlag(NETOBJECT_FIND_SYNCER, false);
  SetFlag(NETOBJECT_SEND_SYNC, false);
}
