#pragma once
// Peds and players.

#include "Server/Elements/ServerEntity.h"

class CServerVehicle;

enum eVehicleEnteringState : std::int32_t {
  VEHICLE_ENTERING_NONE = 0,
  VEHICLE_ENTERING_1 = 1,
  VEHICLE_ENTERING_2 = 2,
  VEHICLE_ENTERING_IN_VEHICLE = 3,
  VEHICLE_ENTERING_EXITING = 4,
};

inline constexpr std::size_t MAX_VEHICLE_SEATS = 9;

class CServerPed : public CServerPhysical {
public:
  CServerPed(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type = ELEMENT_PED);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;
  // A ped in (or entering) an existing vehicle exists for a client exactly when the vehicle does.
  bool CanExistForMachine(const CNetMachine* pClient) const override;
  bool ExistenceFollowsOthers() const override { return m_iVehicleId != INVALID_NETWORK_ID; }
  void SetHeading(float heading) override;
  float GetHeading() const override { return m_fHeading; }

  // Message 101; with a vehicle the ped's syncer is given the vehicle first.
  void SetVehicleEnteringState(CServerVehicle* pVehicle, std::uint8_t seat, eVehicleEnteringState state);
  // Message 129; makeActive also stores the weapon and ammunition.
  void GiveWeapon(std::uint32_t weapon, std::uint32_t ammunition, bool makeActive);
  // Fires "OnPedSpawn".
  void OnSpawned();

  // The vehicle the ped is in or entering, when its id names one.
  CServerVehicle* GetVehicle() const;
  bool IsEnteringVehicle() const {
    return m_iEnteringState == VEHICLE_ENTERING_1 || m_iEnteringState == VEHICLE_ENTERING_2;
  }
  bool IsExitingVehicle() const { return m_iEnteringState == VEHICLE_ENTERING_EXITING; }

  std::int32_t m_iPedType = 0;
  float m_fCurrentHeading = 0.0f;
  float m_fHeading = 0.0f;
  float m_fHealth = 100.0f;
  float m_fArmour = 0.0f;
  std::uint8_t m_ucPedByte = 0;
  std::int32_t m_iEnteringState = VEHICLE_ENTERING_NONE;
  // Changed through SetVehicleEnteringState or a sync body once registered (the element
  // manager must learn of it: it decides whether the ped exists for a client).
  std::int32_t m_iVehicleId = INVALID_NETWORK_ID;
  std::uint8_t m_ucSeat = 0;
  std::uint16_t m_usWeapon = 0;
  std::uint16_t m_usAmmunition = 0;
  std::uint16_t m_usClipAmmunition = 0;
  std::uint8_t m_ucWeaponState = 0;
  tOpaqueSyncData m_PedData;
  bool m_bDead = false;

protected:
  // The ped part of the sync body (players append their own fields).
  bool ReadPedSync(Corvel3D::Stream* pStream);
  bool WritePedSync(Corvel3D::Stream* pStream);
};

class CServerPlayer : public CServerPed {
public:
  CServerPlayer(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);

  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;
  // Also tells the element's clients (message 180).
  bool SetPosition(const Corvel3D::CVector3D& position) override;

  std::uint16_t m_usPlayerWord = 0;
  std::array<std::uint8_t, 48> m_PlayerBytes{};
  std::uint32_t m_uiPlayerValue = 0;
  std::uint8_t m_ucPlayerFlag = 1;
  std::uint16_t m_usPlayerWord2 = 4;
};
