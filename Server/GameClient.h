#pragma once
// The game server's client record: a net machine with the game's own state.

#include "Multiplayer/CNetMachine.h"

#include <array>
#include <cstdint>
#include <vector>

class CGameClient : public CNetMachine {
public:
  static constexpr std::size_t SESSION_BLOB_CAPACITY = 256;

  explicit CGameClient(CNetObjectMgr* pManager) : CNetMachine(pManager) {}

  // Session operations of the native multiplayer mode (packets 135, 136, 137).
  void QuickMatch(std::int32_t gameMode, std::int32_t episode);
  void HostSession(std::int32_t gameMode, std::int32_t episode);
  void JoinSession(CGameClient* pHost);

  bool m_bFileVerificationPassed = false;
  // Why the server disconnected this client (kicked, banned): the transport's own
  // disconnection event carries no reason for disconnections the server started.
  std::uint32_t m_uiServerDisconnectReason = 0;
  std::uint8_t m_ucCameraInterior = 0;
  std::int32_t m_iSessionGameMode = -1;
  std::int32_t m_iSessionEpisode = 0;
  bool m_bHasSessionBlob = false;
  std::uint8_t m_ucSessionBlobLength = 0;
  std::array<std::uint8_t, SESSION_BLOB_CAPACITY> m_SessionBlob{};

  // The client-created elements of this client that may still be registered (capped by
  // the maxlocalentities setting).
  std::vector<Corvel3D::Weak<CNetObject>> m_LocalEntities;
  // How many of them are still registered; forgets the others.
  std::size_t CountLocalEntities();
};
