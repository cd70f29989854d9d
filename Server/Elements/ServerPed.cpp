#include "Server/Elements/ServerPed.h"

#include "Server/Elements/ServerVehicle.h"
#include "Server/GameEvents.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

namespace {
// uint16 length, then the bytes when 1 <= length <= capacity. The length is kept as
// received; data outside the range is not read.
bool ReadExtraData(CBinaryReader& reader, tOpaqueSyncData& data) {
  std::uint16_t length = 0;
  if (!reader.ReadUInt16(length))
    return false;
  data.m_Length = length;
  if (data.HasData())
    return reader.ReadUInt8(data.m_Data.data(), length);
  return true;
}

bool WriteExtraData(CBinaryWriter& writer, const tOpaqueSyncData& data) {
  if (!data.HasData())
    return writer.WriteUInt16(0);
  return writer.WriteUInt16(static_cast<std::uint16_t>(data.m_Length)) &&
         writer.WriteUInt8(data.m_Data.data(), data.m_Length);
}
}  // namespace

CServerPed::CServerPed(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type)
    : CServerPhysical(pManager, pEnvironment, type) {}

bool CServerPed::ReadCreatePacket(Corvel3D::Stream* pStream) {
  return CServerEntity::ReadCreatePacket(pStream) && CBinaryReader(pStream).ReadInt32(m_iPedType);
}

bool CServerPed::WriteCreatePacket(Corvel3D::Stream* pStream) {
  return CServerEntity::WriteCreatePacket(pStream) && CBinaryWriter(pStream).WriteInt32(m_iPedType);
}

bool CServerPed::ReadPedSync(Corvel3D::Stream* pStream) {
  if (!CNetObject::ReadSyncPacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  std::int32_t pedValue;
  Corvel3D::CVector3D position, pedVector, velocity;
  float currentHeading, heading, health;
  std::uint8_t enteringState, seat;
  std::int32_t vehicleId;
  std::uint16_t weapon;
  if (!reader.ReadInt32(pedValue) || !reader.ReadVector3D(position) || !reader.ReadVector3D(pedVector) ||
      !reader.ReadVector3D(velocity) || !reader.ReadSingle(currentHeading) || !reader.ReadSingle(heading) ||
      !reader.ReadSingle(health) || !reader.ReadUInt8(enteringState) || !reader.ReadInt32(vehicleId) ||
      !reader.ReadUInt8(seat) || !reader.ReadUInt16(weapon))
    return false;

  m_iPedValue = pedValue;
  m_vecPedVector = pedVector;
  m_vecVelocity = velocity;
  m_fCurrentHeading = currentHeading;
  m_fHeading = heading;
  m_fHealth = health;
  m_iEnteringState = enteringState;
  m_iVehicleId = vehicleId;
  m_ucSeat = seat;
  m_usWeapon = weapon;
  // The transform is rebuilt from the heading; the received rotation is not trusted.
  m_Matrix.SetTranslation(position);
  SetMatrixHeading(m_fCurrentHeading);

  if (m_iVehicleId != INVALID_NETWORK_ID && m_ucSeat < MAX_VEHICLE_SEATS) {
    if (CServerVehicle* pVehicle = GetVehicle())
      pVehicle->SetOccupant(m_ucSeat, this);
  }

  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return ReadExtraData(reader, m_ExtraSyncData);

  std::uint8_t flag;
  if (!reader.ReadUInt16(m_usAmmunition) || !reader.ReadUInt16(m_usClipAmmunition) ||
      !reader.ReadUInt8(m_ucWeaponState) || !reader.ReadSingle(m_fArmour) || !reader.ReadUInt8(m_ucPedByte) ||
      !reader.ReadUInt8(flag))
    return false;
  if (flag == 0)
    return true;
  std::uint16_t length;
  if (!reader.ReadUInt16(length) || length > tOpaqueSyncData::CAPACITY)
    return false;
  std::array<std::uint8_t, tOpaqueSyncData::CAPACITY> bytes;
  if (!reader.ReadUInt8(bytes.data(), length))
    return false;
  m_PedData.m_Length = length;
  std::copy_n(bytes.begin(), length, m_PedData.m_Data.begin());
  return true;
}

bool CServerPed::WritePedSync(Corvel3D::Stream* pStream) {
  if (!CNetObject::WriteSyncPacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  bool ok = writer.WriteInt32(m_iPedValue) && writer.WriteVector3D(m_Matrix.GetTranslation()) &&
            writer.WriteVector3D(m_vecPedVector) && writer.WriteVector3D(m_vecVelocity) &&
            writer.WriteSingle(m_fCurrentHeading) && writer.WriteSingle(m_fHeading) && writer.WriteSingle(m_fHealth) &&
            writer.WriteUInt8(static_cast<std::uint8_t>(m_iEnteringState)) && writer.WriteInt32(m_iVehicleId) &&
            writer.WriteUInt8(m_ucSeat) && writer.WriteUInt16(m_usWeapon);
  if (!ok)
    return false;
  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return WriteExtraData(writer, m_ExtraSyncData);

  ok = writer.WriteUInt16(m_usAmmunition) && writer.WriteUInt16(m_usClipAmmunition) &&
       writer.WriteUInt8(m_ucWeaponState) && writer.WriteSingle(m_fArmour) && writer.WriteUInt8(m_ucPedByte) &&
       writer.WriteUInt8(m_PedData.HasData() ? 1 : 0);
  if (ok && m_PedData.HasData())
    ok = writer.WriteUInt16(static_cast<std::uint16_t>(m_PedData.m_Length)) &&
         writer.WriteUInt8(m_PedData.m_Data.data(), m_PedData.m_Length);
  return ok;
}

bool CServerPed::ReadSyncPacket(Corvel3D::Stream* pStream) { return ReadPedSync(pStream); }

bool CServerPed::WriteSyncPacket(Corvel3D::Stream* pStream) { return WritePedSync(pStream); }

CServerVehicle* CServerPed::GetVehicle() const {
  if (m_iVehicleId == INVALID_NETWORK_ID || m_pEnvironment == nullptr || m_pEnvironment->m_pNetwork == nullptr)
    return nullptr;
  CNetObject* pElement = m_pEnvironment->m_pNetwork->FindElement(m_iVehicleId);
  return pElement != nullptr && pElement->IsType(ELEMENT_VEHICLE) ? static_cast<CServerVehicle*>(pElement) : nullptr;
}

bool CServerPed::CanExistForMachine(const CNetMachine* pClient) const {
  if (m_iVehicleId != INVALID_NETWORK_ID && m_pEnvironment != nullptr && m_pEnvironment->m_pNetwork != nullptr) {
    if (CNetObject* pVehicle = m_pEnvironment->m_pNetwork->FindElement(m_iVehicleId))
      return pVehicle->IsCreatedFor(pClient);
  }
  return CNetObject::CanExistForMachine(pClient);
}

void CServerPed::SetHeading(float heading) {
  SetMatrixHeading(heading);
  m_fCurrentHeading = heading;
  m_fHeading = heading;
}

void CServerPed::SetVehicleEnteringState(CServerVehicle* pVehicle, std::uint8_t seat, eVehicleEnteringState state) {
  m_iEnteringState = state;
  // Whether the ped exists for a client follows the vehicle (CanExistForMachine).
  NotifyChanged();
  if (pVehicle != nullptr) {
    m_iVehicleId = pVehicle->GetId();
    m_ucSeat = seat;
    if (CNetMachine* pSyncer = GetSyncer();
        pSyncer != nullptr && m_pEnvironment != nullptr && m_pEnvironment->m_pNetwork != nullptr)
      m_pEnvironment->m_pNetwork->CreateObjectsAsNeeded(pSyncer, ELEMENT_VEHICLE);
  } else
    m_iVehicleId = INVALID_NETWORK_ID;

  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_PED_ENTERING_VEHICLE);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteInt32(pVehicle != nullptr ? pVehicle->GetId() : INVALID_NETWORK_ID);
  writer.WriteUInt8(seat);
  writer.WriteUInt8(static_cast<std::uint8_t>(state));
  Send(&packet);
}

void CServerPed::GiveWeapon(std::uint32_t weapon, std::uint32_t ammunition, bool makeActive) {
  if (makeActive) {
    m_usWeapon = static_cast<std::uint16_t>(weapon);
    m_usAmmunition = static_cast<std::uint16_t>(ammunition);
  }
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_PED_GIVE_WEAPON);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteUInt32(weapon);
  writer.WriteUInt32(ammunition);
  writer.WriteUInt8(makeActive ? 1 : 0);
  Send(&packet);
}

void CServerPed::OnSpawned() {
  Corvel3D::CArgumentArray args;
  args.AddObject(this);
  FireGameEvent(m_pEnvironment != nullptr ? m_pEnvironment->m_pEvents : nullptr, "OnPedSpawn", args, this);
}

CServerPlayer::CServerPlayer(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CServerPed(pManager, pEnvironment, ELEMENT_PLAYER) {
  SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
}

bool CServerPlayer::ReadSyncPacket(Corvel3D::Stream* pStream) {
  if (!ReadPedSync(pStream))
    return false;

  // The driver simulates the vehicle.
  if (m_iVehicleId != INVALID_NETWORK_ID && m_iEnteringState == VEHICLE_ENTERING_IN_VEHICLE && m_ucSeat == 0 &&
      m_pEnvironment != nullptr && m_pEnvironment->m_pNetwork != nullptr) {
    CNetObject* pVehicle = m_pEnvironment->m_pNetwork->FindElement(m_iVehicleId);
    if (pVehicle != nullptr)
      pVehicle->OfferSyncer(GetSyncer());
  }

  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return true;
  CBinaryReader reader(pStream);
  std::uint8_t flag;
  if (!reader.ReadUInt16(m_usPlayerWord) || !reader.ReadUInt8(m_PlayerBytes.data(), m_PlayerBytes.size()) ||
      !reader.ReadUInt32(m_uiPlayerValue) || !reader.ReadUInt8(flag) || !reader.ReadUInt16(m_usPlayerWord2))
    return false;
  m_ucPlayerFlag = flag != 0 ? 1 : 0;
  return true;
}

bool CServerPlayer::WriteSyncPacket(Corvel3D::Stream* pStream) {
  if (!WritePedSync(pStream))
    return false;
  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return true;
  CBinaryWriter writer(pStream);
  return writer.WriteUInt16(m_usPlayerWord) && writer.WriteUInt8(m_PlayerBytes.data(), m_PlayerBytes.size()) &&
         writer.WriteUInt32(m_uiPlayerValue) && writer.WriteUInt8(m_ucPlayerFlag) &&
         writer.WriteUInt16(m_usPlayerWord2);
}

bool CServerPlayer::SetPosition(const Corvel3D::CVector3D& position) {
  m_Matrix.SetTranslation(position);
  NotifyChanged();
  if (!IsLocal()) {
    Packet packet(Corvel3D::NETMSG_PLAYER_POSITION);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(GetId());
    writer.WriteVector3D(position);
    Send(&packet);
  }
  return true;
}
