#pragma once
// The light transformable elements: blips, markers and pickups.

#include "Multiplayer/CNetMachine.h"
#include "Multiplayer/CNetObject.h"
#include "Server/Elements/ElementEnvironment.h"

#include "Engine/CorvelMath.h"

class CServerBlip : public CNetObject {
public:
  static constexpr std::uint8_t FLAG_ICON = 4;

  CServerBlip(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  // A blip with a parent keeps following it and ignores the received position.
  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;
  bool SetPosition(const Corvel3D::CVector3D& position) override;
  // The parent's position when attached to a transformable element.
  bool GetPosition(Corvel3D::CVector3D& position) const override;

  Corvel3D::CVector3D m_vecPosition;
  std::uint8_t m_ucFlags = 1;
  std::uint8_t m_ucSize = 3;
  std::int32_t m_iIconOrColour = 0x00FF00FF;
};

class CServerMarker : public CNetObject {
public:
  CServerMarker(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool SetPosition(const Corvel3D::CVector3D& position) override;
  bool GetPosition(Corvel3D::CVector3D& position) const override;

  Corvel3D::CVector3D m_vecPosition;
  float m_fRadius = 1.0f;
};

class CServerPickup : public CNetObject {
public:
  CServerPickup(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool SetPosition(const Corvel3D::CVector3D& position) override;
  bool GetPosition(Corvel3D::CVector3D& position) const override;

  Corvel3D::CVector3D m_vecPosition;
  std::int32_t m_iModel = 0;
  std::uint8_t m_ucPickupType = 2;
  std::uint32_t m_uiValue = 0;
};

// A new, unregistered game element of that type code, or null for another code.
CNetObject* CreateGameElement(std::int32_t type, CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);
