#pragma once
// Vehicles and trains.

#include "Server/Elements/ServerPed.h"

class CServerVehicle : public CServerPhysical {
public:
  static constexpr std::size_t PART_STATE_COUNT = 23;
  static constexpr std::size_t PART_STATE_FLAGS = 22;

  CServerVehicle(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment, std::int32_t type = ELEMENT_VEHICLE);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;
  // Takes its occupants out first: players and resource peds stay, others are destroyed.
  void Remove() override;
  // An empty vehicle sends no sync.
  bool CanSendSync() const override;
  bool CanSendSync(const CNetMachine* pClient) const override;
  // Also picks the model's colours.
  void SetModelIndex(std::int32_t model) override;

  void RandomiseColours();
  // Message 117 with the colours of the mode in force.
  void ApplyColourChanges();
  // Health back to 1000 (message 118).
  void Fix();
  // Stores a different status (message 119).
  void SetDoorsLocked(std::uint32_t status);
  bool IsLocked() const { return m_iLockedStatus > 1; }
  // Stores a different state (message 120).
  void SetEngine(bool engine);

  // Script colour changes: each sends message 117 only when something changes.
  void SetColour(std::size_t index, std::uint8_t colour);
  void SetColours(std::uint8_t c1, std::uint8_t c2, std::uint8_t c3 = 0, std::uint8_t c4 = 0);
  // Opaque black: the third and fourth RGB colours when a script gives only two.
  static constexpr std::uint32_t DEFAULT_RGB_COLOUR = 0xFF000000;
  void SetRGBColours(std::uint32_t c1, std::uint32_t c2, std::uint32_t c3 = DEFAULT_RGB_COLOUR,
                     std::uint32_t c4 = DEFAULT_RGB_COLOUR);

  // The ped in the seat, when it still says it sits there.
  CServerPed* GetOccupant(std::size_t seat) const;
  void SetOccupant(std::size_t seat, CServerPed* pPed);
  bool HasOccupant() const;

  float m_fHealth = 1000.0f;
  float m_rgfVehicleValues[3] = {};
  std::uint8_t m_ucVehicleFlag = 0;
  bool m_bStrongGrip = false;
  bool m_bEngine = false;
  std::uint8_t m_rgucColours[4] = {};
  bool m_bRGBMode = false;
  std::uint32_t m_rguiRGBColours[4] = {};
  std::int32_t m_iLockedStatus = 1;
  bool m_bVehicleByte = false;
  std::uint32_t m_uiVehicleWord = 0;
  std::uint8_t m_rgucPartStates[PART_STATE_COUNT] = {};
  std::uint32_t m_rguiPartExtras[2] = {};
  Corvel3D::Weak<CServerPed> m_rgpOccupants[MAX_VEHICLE_SEATS];
  std::uint8_t m_ucSwitchState = 0;

protected:
  // The vehicle part of the sync body (after the physical part).
  bool ReadVehicleSync(Corvel3D::Stream* pStream);
  bool WriteVehicleSync(Corvel3D::Stream* pStream);
  bool ReadPartStates(Corvel3D::CBinaryReader& reader);
  bool WritePartStates(Corvel3D::CBinaryWriter& writer) const;
};

class CServerTrain : public CServerVehicle {
public:
  CServerTrain(CNetObjectMgr* pManager, const tElementEnvironment* pEnvironment);

  bool ReadCreatePacket(Corvel3D::Stream* pStream) override;
  bool WriteCreatePacket(Corvel3D::Stream* pStream) override;
  bool ReadSyncPacket(Corvel3D::Stream* pStream) override;
  bool WriteSyncPacket(Corvel3D::Stream* pStream) override;

  std::uint8_t GetTrainFlags() const;

  std::uint8_t m_ucTrack = 0;
  bool m_bTrainFlag = false;
  bool m_bDerailed = false;
  bool m_bHeadlights = true;
  bool m_bTaillights = true;
  float m_fTrackPosition = 0.0f;
  float m_fSpeed = 0.0f;
};
