#pragma once
// The game server: its transport (owned; the server is the transport's event sink), the
// client table and the console client, admission and the player lifecycle (which set each
// peer's standing on the transport, for its message filter), the message table, chat,
// file verification, and the per-frame element and world passes. The server process owns
// one and drives it from its main loop.

#include "Server/Clients.h"
#include "Server/FileVerification.h"
#include "Server/GameManager.h"
#include "Server/Handshake.h"
#include "Server/PasswordCheck.h"
#include "Server/World.h"

#include "Multiplayer/CNetMachine.h"
#include "Network/MessageTable.h"
#include "Network/NetEvents.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Corvel3D {
class CENetSystem;
class CVarSystem;
class Packet;
}  // namespace Corvel3D

class CCommandHandlers;
class CGameClient;
class IGameEvents;
struct tServerSettings;

// Services of other subsystems the game server calls into; empty ones are skipped.
struct tGameServerHooks {
  // Body of packet 8: uint32 count and each running resource's client description.
  std::function<bool(Corvel3D::Stream*)> m_WriteResourceList;
  // A key event from a client: flags, first key, bind key, modifiers, repeat count.
  std::function<void(CNetMachine*, std::uint8_t, std::uint32_t, std::uint32_t, std::uint16_t, std::int32_t)>
      m_OnKeyEvent;
  // A binary frame for the server listing (join and leave notices) when it is connected.
  std::function<void(std::span<const std::uint8_t>)> m_SendListingFrame;
};

class CGameServer : public Corvel3D::CNetEvents, public IWorldNetwork {
public:
  static constexpr std::size_t MAX_TEXT_LENGTH = 4096;  // chat text and command parts
  static constexpr std::size_t MAX_COMMAND_PARAMETERS = 255;
  static constexpr std::uint32_t DEFAULT_MESSAGE_COLOUR = 0xFF00FF00;
  static constexpr std::uint32_t PLAYER_CHAT_COLOUR = 1;

  // The settings, console variables and commands stay owned by the server process.
  CGameServer(tServerSettings& settings, Corvel3D::CVarSystem* pCVars, CCommandHandlers* pCommands);
  ~CGameServer() override;

  // ---- Transport ----
  // Binds the game port (see CENetSystem::InitAsServer).
  bool InitAsServer(std::uint16_t port, const char* bindIP, bool multithreaded);
  Corvel3D::CENetSystem* GetNetSystem() const { return m_pTransport.get(); }
  // Stops the transport for good: no event reaches the server afterwards. Called first
  // thing by every destructor of the server's classes.
  void ShutdownNetwork();
  bool OnPlayerConnect(void* peer) override;
  void OnPlayerDisconnect(void* peer, std::uint32_t reason) override;
  // Every message a client may send is handled through this table: the transport filters
  // each one by its sender's standing and runs the handler (the base messages and the
  // game's own are filed by the constructor; the server process adds its services'). The
  // table counts what the filter drops (for the metrics).
  Corvel3D::CMessageTable& GetMessages() { return m_Messages; }

  // ---- Lifecycle ----
  virtual Corvel3D::Strong<CGameClient> NewMachine(CNetObjectMgr* pManager);
  // Sends the file verification request.
  virtual void OnPlayerJoin(CGameClient* pClient);
  // Sends the world state.
  virtual void OnPlayerJoined(CGameClient* pClient);
  // The console client (index 255, "Console"); kept out of the table.
  void CreateConsoleClient();
  CGameClient* GetConsoleClient() const { return m_pConsoleClient.Get(); }

  bool IsNameInUse(std::string_view name) const;
  // To one client, or to every client when null.
  void SendGameMode(CNetMachine* pClient);
  void SendServerName(CNetMachine* pClient);

  // ---- Chat ----
  void UserChat(CNetMachine* pClient, const char* text, std::size_t length);
  // To one client (nothing for the console) or, with null, to every client.
  void SendChat(CNetMachine* pClient, const char* text, std::size_t length, std::uint32_t colour);
  void SendChatExcept(CNetMachine* pExcluded, const char* text, std::size_t length, std::uint32_t colour);
  // Registers "say" with the command table.
  void RegisterCommands();

  // ---- File verification ----
  bool AddFileToAnticheat(const char* gamePath, const char* sourcePath);
  CFileVerification& GetFileVerification() { return m_FileVerification; }

  // ---- Per frame (under the server lock) ----
  // Pumps the transport, then finishes the admissions whose password verdict came back.
  void ProcessNetwork();
  void FinishPendingAdmissions();
  // Requests waiting for their password verdict (cancelled ones included).
  std::size_t GetPendingAdmissionCount() const { return m_PendingAdmissions.size(); }
  // Vehicles first so that they exist before their occupants; then everything else,
  // then what has gone out of range.
  void StreamElements();
  // Element synchronisation to every joined client (the "interval" method).
  void SendElementSync();
  void AssignSyncers();
  // The world clock, timer and their packets.
  void ProcessWorld(double deltaSeconds, std::uint64_t frameMilliseconds);

  // ---- IWorldNetwork ----
  void SendToGameClients(Corvel3D::Packet* pPacket, int game) override;
  void SendToClient(CNetMachine* pClient, Corvel3D::Packet* pPacket) override;

  // ---- Access ----
  CNetMachines& GetClients() { return m_Clients; }
  CGameClient* GetClient(std::int32_t index) const;
  CGameClient* GetClientFromPeer(void* peer) const;
  int GetPlayerCount() const { return m_iPlayerCount; }
  CBanList& GetBanList() { return m_BanList; }
  // Refused connections by reason code since start (for the metrics).
  const std::map<std::uint32_t, std::uint64_t>& GetRefusals() const { return m_Refusals; }
  ZIDARovodoManager& GetManager() { return *m_pManager; }
  CWorld& GetWorld() { return m_pManager->GetWorld(); }
  tServerSettings& GetSettings() { return m_Settings; }
  tGameServerHooks& GetHooks() { return m_Hooks; }
  void SetEvents(IGameEvents* pEvents);
  IGameEvents* GetEvents() const { return m_pEvents; }
  // Applies the settings the manager and world take (after the configuration was read).
  void ApplySettings(const tGameSettings& gameSettings);

  // Sends a packet to one peer, reliable.
  bool SendToPeer(void* peer, Corvel3D::Packet* pPacket, std::uint8_t channel);

private:
  // Counts the refusal and disconnects the peer with the reason.
  void Refuse(void* peer, std::uint32_t reason);
  // The client record a handled message comes from (null before admission).
  static CGameClient* ClientOf(const Corvel3D::tReceivedMessage& message);
  void HandleConnectionRequest(const Corvel3D::tPeerInfo& peer, Corvel3D::Stream* pStream);
  // The admission policy of the current settings and clients.
  tAdmissionPolicy MakeAdmissionPolicy(const std::string& address);
  // Runs the checks (with the password's verdict once there is one) and admits or refuses.
  void DecideAdmission(const Corvel3D::tPeerInfo& peer, const std::string& address, const tConnectionRequest& request,
                       std::optional<bool> passwordVerdict);
  void Admit(const Corvel3D::tPeerInfo& peer, const std::string& address, const std::string& name, int game);
  void HandleClientReady(CGameClient* pClient);
  void HandleElementSync(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleChat(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleCommand(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleElementsReleased(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleDisconnectRequest(const Corvel3D::tPeerInfo& peer, Corvel3D::Stream* pStream);
  void HandleKeyEvent(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleSyncerRequest(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleStreamingSwitch(CGameClient* pClient, Corvel3D::Stream* pStream);
  void HandleFileVerification(CGameClient* pClient, const Corvel3D::tPeerInfo& peer, Corvel3D::Stream* pStream);
  // Files the handlers of the connection and lifecycle messages, chat, commands, sync and
  // the client-created entities.
  void AddBaseMessages();
  // Files the handlers of the game's own packets (GamePackets.cpp).
  void AddGameMessages();

  void SendConsoleVariables(CGameClient* pClient);
  void SendConnectionAccepted(CGameClient* pClient);
  void SendClientAdded(CGameClient* pClient);
  void SendClientList(CGameClient* pClient);
  void SendClientRemoved(std::int32_t index);
  void SendListingFrame(std::uint8_t kind, CGameClient* pClient);

  tServerSettings& m_Settings;
  Corvel3D::CVarSystem* m_pCVars;
  CCommandHandlers* m_pCommands;
  IGameEvents* m_pEvents = nullptr;
  tGameServerHooks m_Hooks;

  // Declared before the clients: client records reach the manager while they go.
  std::unique_ptr<ZIDARovodoManager> m_pManager;
  CNetMachines m_Clients;
  Corvel3D::Strong<CGameClient> m_pConsoleClient;
  CBanList m_BanList;
  std::map<std::uint32_t, std::uint64_t> m_Refusals;
  CFileVerification m_FileVerification;
  int m_iPlayerCount = 0;

  // Requests waiting for their password verdict, by ticket. A peer that disconnects
  // meanwhile leaves its request cancelled until the verdict arrives.
  struct tPendingAdmission {
    Corvel3D::tPeerInfo m_Peer;
    std::string m_Address;
    tConnectionRequest m_Request;
    bool m_bCancelled = false;
  };
  std::unordered_map<std::uint64_t, tPendingAdmission> m_PendingAdmissions;
  std::uint64_t m_ullNextTicket = 1;
  CPasswordAttempts m_PasswordAttempts;
  CPasswordVerifier m_PasswordVerifier;

  // Before the transport, which filters through it.
  Corvel3D::CMessageTable m_Messages;
  // Last: it goes first, so that no transport event reaches a half-destroyed server.
  std::unique_ptr<Corvel3D::CENetSystem> m_pTransport;
};
