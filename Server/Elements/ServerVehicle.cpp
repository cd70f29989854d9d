#include "Server/Elements/ServerVehicle.h"

#include "Server/VehicleColours.h"

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <algorithm>
#include <iterator>
#include <vector>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

CServerVehicle::CServerVehicle(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type)
    : CServerPhysical(pManager, pEnvironment, type) {}

bool CServerVehicle::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CServerEntity::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  std::uint32_t flags;
  std::uint8_t locked;
  if (!reader.ReadUInt32(flags) || !reader.ReadUInt8(locked))
    return false;
  m_bStrongGrip = (flags & 1) != 0;
  m_bRGBMode = (flags & 2) != 0;
  m_bEngine = (flags & 4) != 0;
  m_iLockedStatus = locked;
  return m_bRGBMode ? reader.ReadUInt32(m_rguiRGBColours, 4) : reader.ReadUInt8(m_rgucColours, 4);
}

bool CServerVehicle::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CServerEntity::WriteCreatePacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  const std::uint32_t flags = (m_bStrongGrip ? 1u : 0u) | (m_bRGBMode ? 2u : 0u) | (m_bEngine ? 4u : 0u);
  if (!writer.WriteUInt32(flags) || !writer.WriteUInt8(static_cast<std::uint8_t>(m_iLockedStatus)))
    return false;
  return m_bRGBMode ? writer.WriteUInt32(m_rguiRGBColours, 4) : writer.WriteUInt8(m_rgucColours, 4);
}

bool CServerVehicle::ReadPartStates(CBinaryReader& reader) {
  std::uint8_t first;
  if (!reader.ReadUInt8(first))
    return false;
  std::uint8_t states[PART_STATE_COUNT] = {};
  states[0] = first & 3;
  if (states[0] == 1) {
    std::uint8_t rest[3];
    std::uint8_t extra;
    if (!reader.ReadUInt8(rest, 3) || !reader.ReadUInt8(extra))
      return false;
    const std::uint32_t packed =
        first | (std::uint32_t(rest[0]) << 8) | (std::uint32_t(rest[1]) << 16) | (std::uint32_t(rest[2]) << 24);
    for (int i = 1; i <= 6; ++i)
      states[i] = (packed >> (2 * i)) & 3;
    for (int i = 7; i <= 10; ++i)
      states[i] = (packed >> (14 + (i - 7))) & 1;
    for (int i = 11; i <= 17; ++i)
      states[i] = (packed >> (18 + 2 * (i - 11))) & 3;
    for (int i = 18; i <= 21; ++i)
      states[i] = (extra >> (2 * (i - 18))) & 3;
  } else if (states[0] == 2) {
    states[18] = (first >> 2) & 3;
    states[19] = (first >> 4) & 3;
  }
  std::uint8_t flags;
  if (!reader.ReadUInt8(flags))
    return false;
  states[PART_STATE_FLAGS] = flags;
  if ((flags & 1) != 0 && !reader.ReadUInt32(m_rguiPartExtras, 2))
    return false;
  std::copy(std::begin(states), std::end(states), m_rgucPartStates);
  return true;
}

bool CServerVehicle::WritePartStates(CBinaryWriter& writer) const {
  const std::uint8_t* states = m_rgucPartStates;
  bool ok;
  if (states[0] == 1) {
    std::uint32_t packed = 1;
    for (int i = 1; i <= 6; ++i)
      packed |= std::uint32_t(states[i] & 3) << (2 * i);
    for (int i = 7; i <= 10; ++i)
      packed |= std::uint32_t(states[i] & 1) << (14 + (i - 7));
    for (int i = 11; i <= 17; ++i)
      packed |= std::uint32_t(states[i] & 3) << (18 + 2 * (i - 11));
    std::uint8_t extra = 0;
    for (int i = 18; i <= 21; ++i)
      extra |= static_cast<std::uint8_t>((states[i] & 3) << (2 * (i - 18)));
    ok = writer.WriteUInt32(packed) && writer.WriteUInt8(extra);
  } else if (states[0] == 2)
    ok = writer.WriteUInt8(static_cast<std::uint8_t>(2 | ((states[18] & 3) << 2) | ((states[19] & 3) << 4)));
  else
    ok = writer.WriteUInt8(states[0]);
  ok = ok && writer.WriteUInt8(states[PART_STATE_FLAGS]);
  if (ok && (states[PART_STATE_FLAGS] & 1) != 0)
    ok = writer.WriteUInt32(m_rguiPartExtras, 2);
  return ok;
}

bool CServerVehicle::ReadVehicleSync(Corvel3D::Stream* pStream) {
  if (!CServerPhysical::ReadSyncPacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  std::uint32_t flag;
  float values[4];
  if (!reader.ReadUInt32(flag) || !reader.ReadSingle(values, 4))
    return false;
  m_ucVehicleFlag = flag & 1;
  m_fHealth = values[0];
  std::copy(values + 1, values + 4, m_rgfVehicleValues);
  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return true;
  std::uint8_t byte;
  if (!reader.ReadUInt8(byte) || !reader.ReadUInt32(m_uiVehicleWord))
    return false;
  m_bVehicleByte = byte != 0;
  return ReadPartStates(reader);
}

bool CServerVehicle::WriteVehicleSync(Corvel3D::Stream* pStream) {
  if (!CServerPhysical::WriteSyncPacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  if (!writer.WriteUInt32(m_ucVehicleFlag) || !writer.WriteSingle(m_fHealth) ||
      !writer.WriteSingle(m_rgfVehicleValues, 3))
    return false;
  if (m_pEnvironment != nullptr && m_pEnvironment->IsGTAIV())
    return true;
  return writer.WriteUInt8(m_bVehicleByte ? 1 : 0) && writer.WriteUInt32(m_uiVehicleWord) && WritePartStates(writer);
}

bool CServerVehicle::ReadSyncPacket(Corvel3D::Stream* pStream) { return ReadVehicleSync(pStream); }

bool CServerVehicle::WriteSyncPacket(Corvel3D::Stream* pStream) { return WriteVehicleSync(pStream); }

CServerPed* CServerVehicle::GetOccupant(std::size_t seat) const {
  if (seat >= MAX_VEHICLE_SEATS)
    return nullptr;
  CServerPed* pPed = m_rgpOccupants[seat].Get();
  if (pPed == nullptr || IsLocal() || pPed->m_iVehicleId != GetId() || pPed->m_ucSeat != seat)
    return nullptr;
  return pPed;
}

void CServerVehicle::SetOccupant(std::size_t seat, CServerPed* pPed) {
  if (seat < MAX_VEHICLE_SEATS)
    m_rgpOccupants[seat] = pPed;
}

bool CServerVehicle::HasOccupant() const {
  for (std::size_t seat = 0; seat < MAX_VEHICLE_SEATS; ++seat) {
    if (GetOccupant(seat) != nullptr)
      return true;
  }
  return false;
}

bool CServerVehicle::CanSendSync() const { return HasOccupant() && CNetObject::CanSendSync(); }

bool CServerVehicle::CanSendSync(const CNetMachine* pClient) const {
  return HasOccupant() && CNetObject::CanSendSync(pClient);
}

void CServerVehicle::Remove() {
  if (!IsLocal() && m_pEnvironment != nullptr && m_pEnvironment->m_pNetwork != nullptr) {
    IElementNetwork* pNetwork = m_pEnvironment->m_pNetwork;
    std::vector<Corvel3D::Strong<CServerPed>> reset;
    std::vector<Corvel3D::Strong<CServerPed>> destroy;
    pNetwork->ForEachElement([&](CNetObject* pElement) {
      if (!pElement->IsType(ELEMENT_PED))
        return;
      auto* pPed = static_cast<CServerPed*>(pElement);
      if (pPed->m_iEnteringState != VEHICLE_ENTERING_IN_VEHICLE || pPed->m_iVehicleId != GetId())
        return;
      if (pPed->IsType(ELEMENT_PLAYER) || pPed->GetResource() != nullptr)
        reset.emplace_back(pPed);
      else
        destroy.emplace_back(pPed);
    });
    for (auto& pPed : reset)
      pPed->SetVehicleEnteringState(nullptr, 0, VEHICLE_ENTERING_NONE);
    for (auto& pPed : destroy)
      pNetwork->DestroyElement(pPed.Get());
  }
  CNetObject::Remove();
}

void CServerVehicle::SetModelIndex(std::int32_t model) {
  CServerEntity::SetModelIndex(model);
  RandomiseColours();
}

void CServerVehicle::RandomiseColours() {
  if (m_pEnvironment == nullptr || m_pEnvironment->m_pVehicleColours == nullptr)
    return;
  tVehicleColourSet set;
  if (!m_pEnvironment->m_pVehicleColours->PickRandom(m_iModel, set))
    return;
  m_bRGBMode = set.m_bRGB;
  for (int i = 0; i < 4; ++i) {
    if (set.m_bRGB)
      m_rguiRGBColours[i] = static_cast<std::uint32_t>(set.m_Colours[i]);
    else
      m_rgucColours[i] = static_cast<std::uint8_t>(set.m_Colours[i]);
  }
}

void CServerVehicle::ApplyColourChanges() {
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_VEHICLE_COLOURS);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteUInt8(m_bRGBMode ? 1 : 0);
  if (m_bRGBMode)
    writer.WriteUInt32(m_rguiRGBColours, 4);
  else
    writer.WriteUInt8(m_rgucColours, 4);
  Send(&packet);
}

void CServerVehicle::SetColour(std::size_t index, std::uint8_t colour) {
  if (index >= 4 || m_rgucColours[index] == colour)
    return;
  m_rgucColours[index] = colour;
  ApplyColourChanges();
}

void CServerVehicle::SetColours(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3, std::uint8_t c4) {
  const std::uint8_t colours[4] = {c1, c2, c3, c4};
  if (!m_bRGBMode && std::equal(colours, colours + 4, m_rgucColours))
    return;
  m_bRGBMode = false;
  std::copy(colours, colours + 4, m_rgucColours);
  ApplyColourChanges();
}

void CServerVehicle::SetRGBColours(std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4) {
  const std::uint32_t colours[4] = {c1, c2, c3, c4};
  if (m_bRGBMode && std::equal(colours, colours + 4, m_rguiRGBColours))
    return;
  m_bRGBMode = true;
  std::copy(colours, colours + 4, m_rguiRGBColours);
  ApplyColourChanges();
}

void CServerVehicle::Fix() {
  m_fHealth = 1000.0f;
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_VEHICLE_FIXED);
  CBinaryWriter(&packet).WriteInt32(GetId());
  Send(&packet);
}

void CServerVehicle::SetDoorsLocked(std::uint32_t status) {
  if (static_cast<std::uint32_t>(m_iLockedStatus) == status)
    return;
  m_iLockedStatus = static_cast<std::int32_t>(status);
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_VEHICLE_LOCK);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteUInt8(static_cast<std::uint8_t>(status));
  Send(&packet);
}

void CServerVehicle::SetEngine(bool engine) {
  if (m_bEngine == engine)
    return;
  m_bEngine = engine;
  if (IsLocal())
    return;
  Packet packet(Corvel3D::NETMSG_VEHICLE_ENGINE);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(GetId());
  writer.WriteUInt8(engine ? 1 : 0);
  Send(&packet);
}

CServerTrain::CServerTrain(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment)
    : CServerVehicle(pManager, pEnvironment, ELEMENT_TRAIN) {
  SetFlag(NETOBJECT_DISTANCE_STREAMING, false);
  SetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
}

std::uint8_t CServerTrain::GetTrainFlags() const {
  return static_cast<std::uint8_t>((m_bTrainFlag ? 1 : 0) | (m_bDerailed ? 2 : 0) | (m_bHeadlights ? 4 : 0) |
                                   (m_bTaillights ? 8 : 0));
}

bool CServerTrain::ReadCreatePacket(Corvel3D::Stream* pStream) {
  if (!CServerVehicle::ReadCreatePacket(pStream))
    return false;
  CBinaryReader reader(pStream);
  std::uint8_t flags;
  if (!reader.ReadUInt8(flags) || !reader.ReadUInt8(m_ucTrack))
    return false;
  m_bTrainFlag = (flags & 1) != 0;
  m_bDerailed = (flags & 2) != 0;
  m_bHeadlights = (flags & 4) != 0;
  m_bTaillights = (flags & 8) != 0;
  return true;
}

bool CServerTrain::WriteCreatePacket(Corvel3D::Stream* pStream) {
  if (!CServerVehicle::WriteCreatePacket(pStream))
    return false;
  CBinaryWriter writer(pStream);
  return writer.WriteUInt8(GetTrainFlags()) && writer.WriteUInt8(m_ucTrack);
}

bool CServerTrain::ReadSyncPacket(Corvel3D::Stream* pStream) {
  CBinaryReader reader(pStream);
  std::uint8_t flags;
  if (!reader.ReadUInt8(flags))
    return false;
  m_bDerailed = (flags & 2) != 0;
  if (m_bDerailed)
    return ReadVehicleSync(pStream);
  return CNetObject::ReadSyncPacket(pStream) && reader.ReadSingle(m_fTrackPosition) && reader.ReadSingle(m_fSpeed);
}

bool CServerTrain::WriteSyncPacket(Corvel3D::Stream* pStream) {
  CBinaryWriter writer(pStream);
  if (!writer.WriteUInt8(GetTrainFlags()))
    return false;
  if (m_bDerailed)
    return WriteVehicleSync(pStream);
  return CNetObject::WriteSyncPacket(pStream) && writer.WriteSingle(m_fTrackPosition) && writer.WriteSingle(m_fSpeed);
}
