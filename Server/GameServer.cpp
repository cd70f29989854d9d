#include "Server/GameServer.h"

#include "Server/BaseServer.h"
#include "Server/Config.h"
#include "Server/GameClient.h"
#include "Server/GameEvents.h"
#include "Server/Handshake.h"

#include "Engine/CorvelCVars.h"
#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"
#include "Network/CENetSystem.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <vector>

using Corvel3D::CBinaryReader;
using Corvel3D::CBinaryWriter;
using Corvel3D::GetContext;
using Corvel3D::Packet;
using Corvel3D::tPeerInfo;

namespace {
constexpr std::uint8_t CHANNEL_DEFAULT = 0;
constexpr std::uint8_t CHANNEL_SERVER_INFO = 7;
constexpr std::uint8_t CHANNEL_CLIENTS = 8;
constexpr std::uint8_t CHANNEL_RESOURCES = 9;

constexpr std::uint8_t LISTING_CLIENT_JOINED = 1;
constexpr std::uint8_t LISTING_CLIENT_LEFT = 2;

bool GetAddressText(Corvel3D::CENetSystem& transport, void* peer, std::string& text) {
  char buffer[128] = {};
  if (!transport.GetIPAddressText(peer, buffer, sizeof(buffer)))
    return false;
  text = buffer;
  return true;
}
}  // namespace

CGameServer::CGameServer(tServerSettings& settings, Corvel3D::CVarSystem* pCVars, CCommandHandlers* pCommands)
    : m_Settings(settings), m_pCVars(pCVars), m_pCommands(pCommands),
      m_pManager(std::make_unique<ZIDARovodoManager>(settings.m_iGame, this)),
      m_pTransport(std::make_unique<Corvel3D::CENetSystem>(this, &m_Messages)) {
  m_pManager->SetTransport(m_pTransport.get());
  m_pManager->SetNetMachines(&m_Clients);
  for (int game = 0; game < static_cast<int>(MAX_GAME_NAMES); ++game)
    m_pManager->SetGameName(game, GetGameName(game));
  m_pManager->ApplySettings(settings.m_fStreamInDistance, settings.m_fStreamOutDistance, m_pManager->GetGameSettings());
  AddBaseMessages();
  AddGameMessages();
}

CGameServer::~CGameServer() {
  // No transport event may reach a half-destroyed server.
  ShutdownNetwork();
  for (auto& pClient : m_Clients.m_rgpMachines)
    pClient = nullptr;
  m_pConsoleClient = nullptr;
  m_pManager->DestroyAllObjects();
  m_pManager->SetTransport(static_cast<CNetTransport*>(nullptr));
}

bool CGameServer::InitAsServer(std::uint16_t port, const char* bindIP, bool multithreaded) {
  return m_pTransport->InitAsServer(port, bindIP, multithreaded);
}

void CGameServer::ShutdownNetwork() { m_pTransport->Shutdown(); }

void CGameServer::SetEvents(IGameEvents* pEvents) {
  m_pEvents = pEvents;
  m_pManager->SetEvents(pEvents);
}

void CGameServer::ApplySettings(const tGameSettings& gameSettings) {
  m_pManager->ApplySettings(m_Settings.m_fStreamInDistance, m_Settings.m_fStreamOutDistance, gameSettings);
}

CGameClient* CGameServer::GetClient(std::int32_t index) const {
  return static_cast<CGameClient*>(m_Clients.Get(index));
}

CGameClient* CGameServer::GetClientFromPeer(void* peer) const {
  return peer != nullptr ? static_cast<CGameClient*>(m_Clients.GetMachineFromPeer(peer)) : nullptr;
}

bool CGameServer::SendToPeer(void* peer, Packet* pPacket, std::uint8_t channel) {
  return m_pTransport->SendPacket(peer, pPacket, Corvel3D::PACKET_FLAG_RELIABLE, channel);
}

Corvel3D::Strong<CGameClient> CGameServer::NewMachine(CNetObjectMgr* pManager) {
  return Corvel3D::MakeStrong<CGameClient>(pManager);
}

void CGameServer::CreateConsoleClient() {
  m_pConsoleClient = NewMachine(m_pManager.get());
  m_pConsoleClient->m_iIndex = CONSOLE_MACHINE_INDEX;
  m_pConsoleClient->m_Name = "Console";
  m_pConsoleClient->m_bConsole = true;
  m_pConsoleClient->m_bAdministrator = true;
  m_pConsoleClient->m_bFileVerificationPassed = true;
  m_pConsoleClient->m_iGame = m_Settings.m_iGame;
  m_pConsoleClient->m_GameName = GetGameName(m_Settings.m_iGame);
}

// ---------------------------------------------------------------------------
// Connection events

namespace {
void LogQuit(const CGameClient& client, std::uint32_t reason) {
  char address[64] = "unknown address";
  client.GetIPText(address, sizeof(address));
  GetContext()->Log("QUIT: %s [%d] from %s left (%s)", client.GetName().c_str(), static_cast<int>(client.GetIndex()),
                    address, DescribeDisconnectReason(reason));
}
}  // namespace

bool CGameServer::OnPlayerConnect(void* peer) {
  std::string address;
  GetAddressText(*m_pTransport, peer, address);
  GetContext()->Log("CONNECT: %s is attempting to connect", address.c_str());
  Corvel3D::CArgumentArray args;
  args.AddString(address);
  return !FireGameEvent(m_pEvents, "OnPlayerConnect", args);
}

void CGameServer::OnPlayerDisconnect(void* peer, std::uint32_t reason) {
  // A request still waiting for its password verdict is never admitted now.
  for (auto& [ticket, pending] : m_PendingAdmissions) {
    if (pending.m_Peer.m_pPeer == peer)
      pending.m_bCancelled = true;
  }
  Corvel3D::Strong<CGameClient> pClient(GetClientFromPeer(peer));
  if (pClient == nullptr)
    return;
  if (reason == 0)
    reason = pClient->m_uiServerDisconnectReason;
  LogQuit(*pClient, reason);

  // "Name in use" fires no quit event, but the record still goes: left in the table it would
  // hold the peer slot, and the next connection ENet puts there would act as this client.
  if (reason != DISCONNECT_NAME_IN_USE) {
    Corvel3D::CArgumentArray args;
    args.AddObject(pClient.Get());
    args.AddNumber(static_cast<std::int64_t>(reason));
    FireGameEvent(m_pEvents, "OnPlayerQuit", args, pClient.Get());
  }

  // A handler may have disconnected the client already.
  const std::int32_t index = pClient->GetIndex();
  if (index < 0 || m_Clients.Get(index) != pClient.Get())
    return;

  m_pManager->OnMachineRemoved(pClient.Get());
  if (CNetObject* pPlayer = pClient->GetPlayer())
    m_pManager->DestroyObject(pPlayer, true, false);
  pClient->SetPlayer(nullptr);
  --m_iPlayerCount;
  SendListingFrame(LISTING_CLIENT_LEFT, pClient.Get());
  m_Clients.Remove(index);
  m_pTransport->SetPeerStanding(peer, Corvel3D::ePeerStanding::UNADMITTED);
  pClient->m_pPeer = nullptr;
  SendClientRemoved(index);
}

// ---------------------------------------------------------------------------
// Dispatch

CGameClient* CGameServer::ClientOf(const Corvel3D::tReceivedMessage& message) {
  // The only sender objects the server registers with its transport are client records
  // (Admit, HandleFileVerification).
  return static_cast<CGameClient*>(message.m_pSender);
}

void CGameServer::AddBaseMessages() {
  using Corvel3D::tReceivedMessage;
  using enum Corvel3D::eMessageGate;
  const auto add = [this](std::uint32_t id, Corvel3D::eMessageGate gate, Corvel3D::CMessageTable::Handler handler) {
    m_Messages.Add(id, gate, std::move(handler));
  };
  add(Corvel3D::NETMSG_CONNECT_REQUEST, UNADMITTED,
      [this](const tReceivedMessage& message) { HandleConnectionRequest(message.m_Peer, message.m_pBody); });
  add(Corvel3D::NETMSG_FILE_VERIFICATION, ADMITTED, [this](const tReceivedMessage& message) {
    HandleFileVerification(ClientOf(message), message.m_Peer, message.m_pBody);
  });
  add(Corvel3D::NETMSG_CLIENT_READY, VERIFIED,
      [this](const tReceivedMessage& message) { HandleClientReady(ClientOf(message)); });
  add(Corvel3D::NETMSG_ELEMENT_SYNC, VERIFIED,
      [this](const tReceivedMessage& message) { HandleElementSync(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_CHAT, VERIFIED,
      [this](const tReceivedMessage& message) { HandleChat(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_COMMAND, VERIFIED,
      [this](const tReceivedMessage& message) { HandleCommand(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_DELETE_ELEMENTS, VERIFIED,
      [this](const tReceivedMessage& message) { HandleElementsReleased(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_DISCONNECT_REQUEST, VERIFIED,
      [this](const tReceivedMessage& message) { HandleDisconnectRequest(message.m_Peer, message.m_pBody); });
  add(Corvel3D::NETMSG_KEY_EVENT, VERIFIED,
      [this](const tReceivedMessage& message) { HandleKeyEvent(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_SYNCER_REQUEST, VERIFIED,
      [this](const tReceivedMessage& message) { HandleSyncerRequest(ClientOf(message), message.m_pBody); });
  add(Corvel3D::NETMSG_STREAMING_SWITCH, VERIFIED,
      [this](const tReceivedMessage& message) { HandleStreamingSwitch(ClientOf(message), message.m_pBody); });
  // Vehicles and peds that the client's own game created (peer-to-peer sessions).
  CPeer2PeerSystem& sessions = m_pManager->GetPeer2PeerSystem();
  add(Corvel3D::NETMSG_CLIENT_CREATED_VEHICLE, VERIFIED, [&sessions](const tReceivedMessage& message) {
    sessions.ProcessCreatedEntity(ClientOf(message), ELEMENT_VEHICLE, message.m_pBody);
  });
  add(Corvel3D::NETMSG_CLIENT_CREATED_PED, VERIFIED, [&sessions](const tReceivedMessage& message) {
    sessions.ProcessCreatedEntity(ClientOf(message), ELEMENT_PED, message.m_pBody);
  });
}

// ---------------------------------------------------------------------------
// Admission

bool CGameServer::IsNameInUse(std::string_view name) const {
  for (const auto& pClient : m_Clients.m_rgpMachines) {
    if (pClient != nullptr && NamesEqual(pClient->GetName(), name))
      return true;
  }
  return false;
}

tAdmissionPolicy CGameServer::MakeAdmissionPolicy(const std::string& address) {
  tAdmissionPolicy policy;
  policy.m_pszAddress = address.c_str();
  const tClientVersion& minimum = m_Settings.m_MinClientVersion;
  const int minimumParts[4] = {minimum.m_iMajor, minimum.m_iMinor, minimum.m_iPatch, minimum.m_iBuild};
  for (int i = 0; i < 4; ++i)
    policy.m_MinVersion[i] = minimumParts[i] < 0 ? 0u : static_cast<std::uint32_t>(minimumParts[i]);
  policy.m_pPassword = &m_Settings.m_Password;
  policy.m_iGame = m_Settings.m_iGame;
  policy.m_bDuplicateNames = m_Settings.m_bDuplicateNames;
  policy.m_IsBanned = [this](const std::string& text) { return m_BanList.IsBanned(text); };
  policy.m_IsNameInUse = [this](const std::string& name) { return IsNameInUse(name); };
  policy.m_IsFull = [this] { return m_iPlayerCount >= m_Settings.m_iMaxPlayers || m_Clients.GetFreeSlot() < 0; };
  return policy;
}

void CGameServer::HandleConnectionRequest(const tPeerInfo& peer, Corvel3D::Stream* pStream) {
  std::string address;
  if (!GetAddressText(*m_pTransport, peer.m_pPeer, address)) {
    Refuse(peer.m_pPeer, DISCONNECT_BAD_ADDRESS);
    return;
  }
  DecideAdmission(peer, address, ReadConnectionRequest(pStream), std::nullopt);
}

void CGameServer::DecideAdmission(const tPeerInfo& peer, const std::string& address, const tConnectionRequest& request,
                                  std::optional<bool> passwordVerdict) {
  tAdmissionPolicy policy = MakeAdmissionPolicy(address);
  policy.m_PasswordVerdict = passwordVerdict;
  policy.m_bDeferPassword = true;
  const std::uint32_t reason = CheckConnectionRequest(request, policy);
  if (reason == ADMISSION_VERIFY_PASSWORD) {
    // Hashing on the main loop would stall every player: a worker verifies, and an address
    // that keeps guessing (or a full queue) is refused without any hashing.
    m_PasswordAttempts.SetLimit(m_Settings.m_uiPasswordAttempts);
    const std::uint64_t now = Corvel3D::OS::GetElapsedMilliseconds();
    if (!m_PasswordAttempts.Begin(address, now)) {
      Refuse(peer.m_pPeer, RefuseWrongPassword(address.c_str()));
      return;
    }
    const std::uint64_t ticket = m_ullNextTicket++;
    if (!m_PasswordVerifier.Submit(ticket, request.m_Password, m_Settings.m_Password)) {
      m_PasswordAttempts.Finish(address, true, now);  // not tried: no failure to count
      Refuse(peer.m_pPeer, RefuseWrongPassword(address.c_str()));
      return;
    }
    m_PendingAdmissions.emplace(ticket, tPendingAdmission{peer, address, request});
    // Until the verdict, a repeated request from the peer is dropped.
    m_pTransport->SetPeerStanding(peer.m_pPeer, Corvel3D::ePeerStanding::ADMISSION_PENDING);
    return;
  }
  if (reason != 0) {
    Refuse(peer.m_pPeer, reason);
    return;
  }
  Admit(peer, address, request.m_Name, request.m_ucGame);
}

void CGameServer::Refuse(void* peer, std::uint32_t reason) {
  ++m_Refusals[reason];
  m_pTransport->Disconnect(peer, reason);
}

void CGameServer::ProcessNetwork() {
  m_pTransport->Update();
  FinishPendingAdmissions();
}

void CGameServer::FinishPendingAdmissions() {
  if (m_PendingAdmissions.empty())
    return;
  for (const CPasswordVerifier::tVerdict& verdict : m_PasswordVerifier.TakeVerdicts()) {
    const auto it = m_PendingAdmissions.find(verdict.m_ullTicket);
    if (it == m_PendingAdmissions.end())
      continue;
    const tPendingAdmission pending = std::move(it->second);
    m_PendingAdmissions.erase(it);
    m_PasswordAttempts.Finish(pending.m_Address, verdict.m_bMatches, Corvel3D::OS::GetElapsedMilliseconds());
    // The peer may have left, or been admitted as someone else meanwhile.
    if (pending.m_bCancelled || GetClientFromPeer(pending.m_Peer.m_pPeer) != nullptr)
      continue;
    m_pTransport->SetPeerStanding(pending.m_Peer.m_pPeer, Corvel3D::ePeerStanding::UNADMITTED);
    // The whole order runs again: the ban list, names and free slots may have changed.
    DecideAdmission(pending.m_Peer, pending.m_Address, pending.m_Request, verdict.m_bMatches);
  }
}

void CGameServer::Admit(const tPeerInfo& peer, const std::string& address, const std::string& name, int game) {
  const std::int32_t slot = m_Clients.GetFreeSlot();
  Corvel3D::Strong<CGameClient> pClient = NewMachine(m_pManager.get());
  pClient->m_pPeer = peer.m_pPeer;
  pClient->m_iGame = game;
  pClient->m_GameName = m_pManager->GetGameName(game);
  pClient->m_ullPeerInfo = peer.m_ullData;
  m_pTransport->GetIPAddress(peer.m_pPeer, pClient->m_Address);
  pClient->m_Name = name;
  pClient->m_bStreaming = false;
  m_Clients.Set(slot, pClient.Get());
  m_pTransport->SetPeerStanding(peer.m_pPeer, Corvel3D::ePeerStanding::ADMITTED, pClient.Get());
  ++m_iPlayerCount;
  GetContext()->Log("JOIN: %s [%d] joined from %s", name.c_str(), static_cast<int>(slot), address.c_str());

  SendListingFrame(LISTING_CLIENT_JOINED, pClient.Get());

  Corvel3D::CArgumentArray args;
  args.AddObject(pClient.Get());
  FireGameEvent(m_pEvents, "OnPlayerJoin", args, pClient.Get());
  // A handler may have thrown the client out again.
  if (m_Clients.Get(slot) != pClient.Get())
    return;
  OnPlayerJoin(pClient.Get());

  SendConsoleVariables(pClient.Get());
  SendConnectionAccepted(pClient.Get());
  SendGameMode(pClient.Get());
  SendServerName(pClient.Get());
  SendClientAdded(pClient.Get());
  SendClientList(pClient.Get());
}

void CGameServer::OnPlayerJoin(CGameClient* pClient) {
  if (pClient == nullptr || pClient->IsConsole())
    return;
  Packet packet(Corvel3D::NETMSG_FILE_VERIFICATION);
  m_FileVerification.WriteRequest(&packet);
  pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_DEFAULT);
}

void CGameServer::OnPlayerJoined(CGameClient* pClient) { GetWorld().SyncAll(pClient); }

void CGameServer::SendConsoleVariables(CGameClient* pClient) {
  Packet packet(Corvel3D::NETMSG_CONSOLE_VARIABLES);
  CBinaryWriter writer(&packet);
  std::vector<const Corvel3D::CVar*> variables;
  if (m_pCVars != nullptr) {
    for (const Corvel3D::CVar& variable : *m_pCVars)
      variables.push_back(&variable);
  }
  writer.WriteUInt16(static_cast<std::uint16_t>(variables.size()));
  for (const Corvel3D::CVar* pVariable : variables) {
    Corvel3D::CUnlimitedStream block;
    CBinaryWriter blockWriter(&block);
    blockWriter.WriteString(pVariable->m_Name);
    blockWriter.WriteString(pVariable->m_Value);
    writer.WriteString(reinterpret_cast<const char*>(block.GetData()), block.GetSize());
  }
  pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_SERVER_INFO);
}

void CGameServer::SendConnectionAccepted(CGameClient* pClient) {
  Packet packet(Corvel3D::NETMSG_CONNECT_ACCEPTED);
  CBinaryWriter writer(&packet);
  writer.WriteInt32(pClient->GetIndex());
  writer.WriteUInt16(m_Settings.m_usHTTPPort);
  writer.WriteString(m_Settings.m_HTTPURL);
  writer.WriteUInt16(m_Settings.m_usSyncInterval);
  writer.WriteUInt8(0);
  writer.WriteUInt8(static_cast<std::uint8_t>(m_Settings.m_SyncMethod));
  pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_DEFAULT);
}

void CGameServer::SendGameMode(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_GAME_MODE);
  CBinaryWriter(&packet).WriteString(m_Settings.m_GameMode);
  if (pClient != nullptr)
    pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_SERVER_INFO);
  else
    m_pManager->SendPacketExcluding(&packet, nullptr, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_SERVER_INFO);
}

void CGameServer::SendServerName(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_SERVER_NAME);
  CBinaryWriter(&packet).WriteString(m_Settings.m_ServerName);
  if (pClient != nullptr)
    pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_SERVER_INFO);
  else
    m_pManager->SendPacketExcluding(&packet, nullptr, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_SERVER_INFO);
}

void CGameServer::SendClientAdded(CGameClient* pClient) {
  Packet packet(Corvel3D::NETMSG_CLIENT_ADDED);
  CBinaryWriter writer(&packet);
  writer.WriteUInt16(1);
  writer.WriteInt32(pClient->GetIndex());
  pClient->Write(&packet);
  m_pManager->SendPacketExcluding(&packet, pClient, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CLIENTS);
}

void CGameServer::SendClientList(CGameClient* pClient) {
  Packet packet(Corvel3D::NETMSG_CLIENT_LIST);
  CBinaryWriter writer(&packet);
  writer.WriteUInt16(static_cast<std::uint16_t>(m_Clients.GetCount()));
  writer.WriteUInt16(static_cast<std::uint16_t>(m_Settings.m_iMaxPlayers));
  for (const auto& pOther : m_Clients.m_rgpMachines) {
    if (pOther == nullptr)
      continue;
    writer.WriteInt32(pOther->GetIndex());
    pOther->Write(&packet);
  }
  pClient->SendPacket(&packet, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CLIENTS);
}

void CGameServer::SendClientRemoved(std::int32_t index) {
  Packet packet(Corvel3D::NETMSG_CLIENT_REMOVED);
  CBinaryWriter writer(&packet);
  writer.WriteUInt16(1);
  writer.WriteInt32(index);
  m_pManager->SendPacketExcluding(&packet, nullptr, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_CLIENTS);
}

void CGameServer::SendListingFrame(std::uint8_t kind, CGameClient* pClient) {
  if (!m_Hooks.m_SendListingFrame)
    return;
  Corvel3D::CUnlimitedStream frame;
  CBinaryWriter writer(&frame);
  writer.WriteUInt8(kind);
  writer.Write7BitEncodedInt(pClient->GetIndex());
  if (kind == LISTING_CLIENT_JOINED) {
    writer.WriteString(pClient->GetName());
    writer.WriteString(pClient->m_GameName);
  }
  m_Hooks.m_SendListingFrame({frame.GetData(), frame.GetSize()});
}

// ---------------------------------------------------------------------------
// Client packets

void CGameServer::HandleClientReady(CGameClient* pClient) {
  // Ready once: a repeated message must not run the join (and its scripts) again.
  if (pClient->m_bJoined)
    return;
  pClient->m_bJoined = true;
  pClient->m_bStreaming = true;

  auto pResources = std::make_unique<Packet>(Corvel3D::NETMSG_RESOURCE_LIST);
  if (!m_Hooks.m_WriteResourceList || !m_Hooks.m_WriteResourceList(pResources.get())) {
    // Without resource descriptions the client is told there are none.
    pResources = std::make_unique<Packet>(Corvel3D::NETMSG_RESOURCE_LIST);
    CBinaryWriter(pResources.get()).WriteUInt32(0);
  }
  pClient->SendPacket(pResources.get(), Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_RESOURCES);

  Corvel3D::Strong<CGameClient> keep(pClient);
  OnPlayerJoined(pClient);
  Corvel3D::CArgumentArray args;
  args.AddObject(pClient);
  FireGameEvent(m_pEvents, "OnPlayerJoined", args, pClient);
  if (pClient->GetIndex() < 0)
    return;
  pClient->SendPlayer();

  Packet complete(Corvel3D::NETMSG_JOIN_COMPLETE);
  pClient->SendPacket(&complete, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_DEFAULT);
}

void CGameServer::HandleElementSync(CGameClient* pClient, Corvel3D::Stream* pStream) {
  std::span<const std::uint8_t> body = Corvel3D::GetRemainingBytes(pStream);
  std::vector<std::uint8_t> copy;
  if (body.empty() && pStream != nullptr) {
    // A stream that is not the transport's buffer: read it out (bounded by its length).
    CBinaryReader reader(pStream);
    if (!reader.Read(pStream->GetRemaining(), copy))
      return;
    body = copy;
  }
  m_pManager->ProcessSyncPacket(pClient, body);
  if (m_Settings.m_SyncMethod == SYNC_METHOD_REPLAY && pClient->GetIndex() >= 0)
    m_pManager->SendSync(pClient, static_cast<Corvel3D::ePacketFlags>(m_Settings.m_uiSyncPacketFlags));
}

void CGameServer::HandleElementsReleased(CGameClient* pClient, Corvel3D::Stream* pStream) {
  CBinaryReader reader(pStream);
  std::uint16_t count;
  if (!reader.ReadUInt16(count) || !pClient->HasSlot())
    return;
  const std::size_t slot = static_cast<std::size_t>(pClient->GetIndex());
  for (std::uint16_t i = 0; i < count; ++i) {
    std::int32_t id;
    if (!reader.ReadInt32(id))
      return;
    CNetObject* pElement = m_pManager->FindElement(id);
    if (pElement == nullptr)
      continue;
    Corvel3D::Strong<CNetObject> keep(pElement);
    pElement->SetCreatedForSlot(slot, false);
    if (!pElement->HasFlag(NETOBJECT_TRANSIENT))
      continue;
    if (pElement->GetSyncer() == pClient || pElement->GetCreatedCount() == 0)
      m_pManager->DestroyObject(pElement, true, false);
  }
}

void CGameServer::HandleDisconnectRequest(const tPeerInfo& peer, Corvel3D::Stream* pStream) {
  std::uint32_t reason = DISCONNECT_QUIT;
  CBinaryReader(pStream).ReadUInt32(reason);
  OnPlayerDisconnect(peer.m_pPeer, reason);
  m_pTransport->Disconnect(peer.m_pPeer, reason);
}

void CGameServer::HandleKeyEvent(CGameClient* pClient, Corvel3D::Stream* pStream) {
  CBinaryReader reader(pStream);
  std::uint8_t flags;
  std::uint32_t key, bindKey;
  std::uint16_t modifiers;
  std::int32_t repeat;
  if (!reader.ReadUInt8(flags) || !reader.ReadUInt32(key) || !reader.ReadUInt32(bindKey) ||
      !reader.ReadUInt16(modifiers) || !reader.ReadInt32(repeat))
    return;
  if (m_Hooks.m_OnKeyEvent)
    m_Hooks.m_OnKeyEvent(pClient, flags, key, bindKey, modifiers, repeat);
}

void CGameServer::HandleSyncerRequest(CGameClient* pClient, Corvel3D::Stream* pStream) {
  std::int32_t id;
  if (!CBinaryReader(pStream).ReadInt32(id))
    return;
  CNetObject* pElement = m_pManager->FindElement(id);
  if (pElement != nullptr)
    pElement->OfferSyncer(pClient);
}

void CGameServer::HandleStreamingSwitch(CGameClient* pClient, Corvel3D::Stream* pStream) {
  std::uint8_t value;
  if (CBinaryReader(pStream).ReadUInt8(value))
    pClient->m_bStreaming = value != 0;
}

void CGameServer::HandleFileVerification(CGameClient* pClient, const tPeerInfo& peer, Corvel3D::Stream* pStream) {
  // Answered once: a repeated answer after the check passed changes nothing.
  if (pClient->m_bFileVerificationPassed)
    return;
  std::string address;
  if (!GetAddressText(*m_pTransport, peer.m_pPeer, address)) {
    Refuse(peer.m_pPeer, DISCONNECT_BAD_ADDRESS);
    return;
  }
  if (!m_FileVerification.CheckAnswer(pStream, address.c_str())) {
    Refuse(peer.m_pPeer, DISCONNECT_FILE_CHECK_FAILED);
    return;
  }
  pClient->m_bFileVerificationPassed = true;
  m_pTransport->SetPeerStanding(peer.m_pPeer, Corvel3D::ePeerStanding::VERIFIED, pClient);
}

bool CGameServer::AddFileToAnticheat(const char* gamePath, const char* sourcePath) {
  Corvel3D::Context* pContext = GetContext();
  return m_FileVerification.AddFile(gamePath, sourcePath, pContext != nullptr ? pContext->GetFileSystem() : nullptr);
}

// ---------------------------------------------------------------------------
// Per frame

void CGameServer::StreamElements() {
  for (const auto& pClient : m_Clients.m_rgpMachines) {
    if (pClient == nullptr || !pClient->IsJoined())
      continue;
    Corvel3D::Strong<CNetMachine> keep(pClient);
    m_pManager->CNetObjectMgr::CreateObjectsAsNeeded(keep.Get(), ELEMENT_VEHICLE);
    // A stream-in handler may have thrown the client out.
    if (!keep->IsJoined() || keep->GetIndex() < 0)
      continue;
    m_pManager->CNetObjectMgr::CreateObjectsAsNeeded(keep.Get(), ELEMENT_ELEMENT);
    m_pManager->DeleteFarAwayStuff(keep.Get());
  }
}

void CGameServer::SendElementSync() {
  if (m_Settings.m_SyncMethod != SYNC_METHOD_INTERVAL)
    return;
  for (const auto& pClient : m_Clients.m_rgpMachines) {
    if (pClient != nullptr && pClient->IsJoined())
      m_pManager->SendSync(pClient.Get(), static_cast<Corvel3D::ePacketFlags>(m_Settings.m_uiSyncPacketFlags));
  }
}

void CGameServer::AssignSyncers() { m_pManager->FindSyncers(); }

void CGameServer::ProcessWorld(double deltaSeconds, std::uint64_t frameMilliseconds) {
  GetWorld().Process(deltaSeconds, frameMilliseconds);
}

void CGameServer::SendToGameClients(Packet* pPacket, int game) {
  for (const auto& pClient : m_Clients.m_rgpMachines) {
    if (pClient != nullptr && pClient->m_iGame == game)
      pClient->SendPacket(pPacket, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_DEFAULT);
  }
}

void CGameServer::SendToClient(CNetMachine* pClient, Packet* pPacket) {
  if (pClient != nullptr)
    pClient->SendPacket(pPacket, Corvel3D::PACKET_FLAG_RELIABLE, CHANNEL_DEFAULT);
}
