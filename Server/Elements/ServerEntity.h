#pragma once
// Elements with a transform: the entity base and the physical entity with velocities.

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"
#include "Server/Elements/ElementEnvironment.h"

#include "Engine/CorvelMath.h"

#include <array>
#include <cstdint>

// Opaque bytes carried through sync unchanged, with the length the syncer gave.
struct tOpaqueSyncData {
  static constexpr std::size_t CAPACITY = 1024;
  std::size_t m_Length = 0;
  std::array<std::uint8_t, CAPACITY> m_Data{};

  bool HasData() const { return m_Length >= 1 && m_Length <= CAPACITY; }
};

class CServerEntity : public CNetObject {
public:
  CServerEntity(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type = ELEMENT_ENTITY);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;
  bool SetPosition(const Corvel3D::CVector3D& position) override;
  bool GetPosition(Corvel3D::CVector3D& position) const override;
  // The whole transform; it may move the entity.
  void SetMatrix(const Corvel3D::CMatrix4x4& matrix);
  bool SetRotation(const Corvel3D::CVector3D& rotation) override;
  bool GetRotation(Corvel3D::CVector3D& rotation) const override;
  virtual void SetHeading(float heading);
  virtual float GetHeading() const;
  // Stores the model and tells the element's clients (message 105).
  virtual void SetModelIndex(std::int32_t model);

  // Stores the interior and tells the element's clients (message 150).
  void SetInterior(std::uint8_t interior);

  std::int32_t GetModelIndex() const { return m_iModel; }
  const tElementEnvironment* GetEnvironment() const { return m_pEnvironment; }

  // Written through SetPosition or SetMatrix once registered: the element manager
  // learns of a move only from them.
  Corvel3D::CMatrix4x4 m_Matrix = Corvel3D::CMatrix4x4::Identity();
  std::int32_t m_iModel = -1;
  std::uint8_t m_ucInterior = 0;
  std::int32_t m_iPedValue = -1;
  Corvel3D::CVector3D m_vecPedVector;
  std::uint8_t m_ucOrigin = 0;
  tOpaqueSyncData m_ExtraSyncData;

protected:
  // The rotation rows of a heading about the z axis; the position row is kept.
  void SetMatrixHeading(float heading);
  void Send(Corvel3D::Packet* pPacket) { SendToElementClients(m_pEnvironment, this, pPacket); }

  const tElementEnvironment* m_pEnvironment;
};

class CServerPhysical : public CServerEntity {
public:
  CServerPhysical(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment,
                  std::int32_t type = ELEMENT_PHYSICAL);

  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;

  Corvel3D::CVector3D m_vecVelocity;
  Corvel3D::CVector3D m_vecTurnVelocity;
};

// Objects: physical entities that nobody syncs; buildings: static entities.
class CServerObject : public CServerPhysical {
public:
  CServerObject(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);
};

class CServerBuilding : public CServerEntity {
public:
  CServerBuilding(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);
};
