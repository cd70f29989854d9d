#include "Network/CENetSystem.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Engine/CorvelContext.h"
#include "Network/CENetSystemStats.h"
#include "Network/NetEvents.h"
#include "Network/CNetSocket.h"
#include "Network/Packet.h"

namespace Corvel3D {

namespace {

// The system whose host this thread is servicing right now; read by the intercept.
// Per thread, so that several systems in one process (tests, bots) never see each
// other's datagrams.
thread_local CENetSystem* t_pCurrentSystem = nullptr;

// A receive error (for instance an oversized datagram) ends one service call; the
// pump goes on with the next datagram, up to this many errors in one pass.
constexpr int MAX_SERVICE_ERRORS_PER_PASS = 64;

// The network thread's pace: a service round, then up to this long answering queries as
// they arrive.
constexpr uint32_t NETWORK_THREAD_ROUND_MS = 5;
// Queries answered between two checks of the time and the stop signal.
constexpr int MAX_FAST_QUERIES_PER_WAKE = 256;

// How often the server looks for peers that do not take their messages.
constexpr auto BACKLOG_CHECK_INTERVAL = std::chrono::milliseconds(250);

// In client mode, how long Disconnect waits for the server to confirm.
constexpr int CLIENT_DISCONNECT_WAITS = 6;
constexpr uint32_t CLIENT_DISCONNECT_WAIT_MS = 500;

// Checks the magic and reads the message id; the stream is left at the body. False for a
// frame shorter than the header or with another magic.
bool ReadFrameHeader(CMemoryStream& frame, uint32_t& id) {
  uint32_t header[2];
  if (frame.Read(header, sizeof(header)) != sizeof(header) || header[0] != NET_MESSAGE_MAGIC)
    return false;
  id = header[1];
  return true;
}

void DestroyIfUnsent(ENetPacket* pPacket) {
  if (pPacket != nullptr && pPacket->referenceCount == 0)
    enet_packet_destroy(pPacket);
}

// Host name first (first IPv4 address), then a dotted IPv4 literal.
// ENet drops unreliable packets towards a peer whose round-trip time rises, and the time
// rises on any busy server: relayed sync then vanishes for the players who need it most
// (measured on loopback: with 127 clients at 30 Hz only part of the relayed sync arrived
// with ENet's default throttle). Without deceleration the throttle stays open; the
// setting also reaches the client, so its own sync is not thinned out either. Reliable
// traffic is unaffected: ENet's window and resends still pace it.
void KeepUnreliableUnthrottled(ENetPeer* pPeer) {
  enet_peer_throttle_configure(pPeer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

// ENet sends an unreliable packet longer than one datagram as reliable fragments. Then a
// frame's sync for a client (one message of every entry due to it, easily several
// datagrams in a crowd) waits in the reliable window behind acknowledgements: the
// outgoing queue grows while the server is busy, ENet rescans it for every datagram it
// builds, and the sync arrives late or not at all. Unreliable stays unreliable at any
// length (ENet 1.3's unreliable fragments; a lost fragment loses that one message).
enet_uint32 EnetPacketFlags(ePacketFlags flags) {
  enet_uint32 enetFlags = static_cast<enet_uint32>(flags) & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED);
  if ((enetFlags & ENET_PACKET_FLAG_RELIABLE) == 0)
    enetFlags |= ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
  return enetFlags;
}

bool ResolveIPv4(const char* host, enet_uint32& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) == 0) {
    for (addrinfo* it = result; it != nullptr; it = it->ai_next) {
      if (it->ai_family == AF_INET) {
        out = reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(result);
        return true;
      }
    }
    freeaddrinfo(result);
  }
  in_addr literal{};
  if (inet_pton(AF_INET, host, &literal) == 1) {
    out = literal.s_addr;
    return true;
  }
  return false;
}

}  // namespace

CENetSystem::CENetSystem(CNetEvents* pSink, CMessageTable* pMessages) : m_pSink(pSink), m_pMessages(pMessages) {
  InitialiseENetOnce();
}

CENetSystem::~CENetSystem() { Shutdown(); }

void CENetSystem::Shutdown() {
  StopNetworkThread();
  if (m_pHost != nullptr) {
    CAutoLock lock(m_HostLock);
    ProcessPendingPackets();
    enet_host_flush(m_pHost);
  }
  if (m_bClient && m_pServerPeer != nullptr)
    Disconnect(nullptr, 6);
  ClearThreadEvents();
  ClearPendingPackets();
  DestroyHost();
}

void CENetSystem::DestroyHost() {
  CAutoLock lock(m_HostLock);
  if (m_pHost != nullptr) {
    enet_host_destroy(m_pHost);
    m_pHost = nullptr;
  }
  m_pServerPeer = nullptr;
  m_PeerHighWater = 0;
  ResetConnections(0);
}

void CENetSystem::ResetConnections(size_t slots) {
  m_LiveConnections.assign(slots, 0);
  m_SeenConnections = std::vector<std::atomic<uint32_t>>(slots);
  m_PeerRecords = std::vector<tPeerRecord>(slots);
}

void CENetSystem::SetPeerStanding(void* peer, ePeerStanding standing, CBaseObject* pSender) {
  const size_t slot = SlotOf(peer);
  if (slot != SIZE_MAX)
    m_PeerRecords[slot] = {standing, pSender};
}

ePeerStanding CENetSystem::GetPeerStanding(void* peer) const {
  const size_t slot = SlotOf(peer);
  return slot == SIZE_MAX ? ePeerStanding::UNADMITTED : m_PeerRecords[slot].m_Standing;
}

ePeerStanding CENetSystem::GetSender(size_t slot, Strong<CBaseObject>& pSender) const {
  if (slot == SIZE_MAX)
    return ePeerStanding::UNADMITTED;
  pSender = m_PeerRecords[slot].m_pSender;
  return m_PeerRecords[slot].m_Standing;
}

size_t CENetSystem::SlotOf(const void* peer) const {
  if (m_pHost == nullptr || peer == nullptr)
    return SIZE_MAX;
  const auto first = reinterpret_cast<uintptr_t>(m_pHost->peers);
  const auto address = reinterpret_cast<uintptr_t>(peer);
  if (address < first)
    return SIZE_MAX;
  const size_t slot = (address - first) / sizeof(ENetPeer);
  return slot < m_pHost->peerCount && slot < m_LiveConnections.size() ? slot : SIZE_MAX;
}

uint32_t CENetSystem::GetConnectionId(void* peer) const {
  const size_t slot = SlotOf(peer);
  return slot == SIZE_MAX ? 0 : m_SeenConnections[slot].load(std::memory_order_relaxed);
}

bool CENetSystem::IsStale(const ENetPeer* pPeer, uint32_t connection) const {
  // The caller holds the host lock.
  const size_t slot = SlotOf(pPeer);
  if (slot == SIZE_MAX)
    return false;
  const uint32_t live = m_LiveConnections[slot];
  if (live == connection)
    return false;
  // A free slot is left to ENet, which ignores peers that are not connected; but the
  // next connection may already be setting up in it before its connect event.
  return live != 0 || pPeer->state != ENET_PEER_STATE_DISCONNECTED;
}

uint32_t CENetSystem::IdentifyEvent(const ENetEvent& event) {
  const size_t slot = SlotOf(event.peer);
  if (slot == SIZE_MAX)
    return 0;
  uint32_t& live = m_LiveConnections[slot];
  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
      if (++m_uiLastConnection == 0)
        ++m_uiLastConnection;
      live = m_uiLastConnection;
      return live;
    case ENET_EVENT_TYPE_DISCONNECT: {
      // ENet has reset the peer: the slot is free for the next connection.
      const uint32_t ended = live;
      live = 0;
      return ended;
    }
    default: return live;
  }
}

bool CENetSystem::InitAsServer(uint16_t port, const char* bindIP, bool multithreaded) {
  if (m_pHost != nullptr)
    return false;

  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = port;
  if (bindIP != nullptr && bindIP[0] != '\0' && !ResolveIPv4(bindIP, address.host))
    return false;

  CAutoLock lock(m_HostLock);
  m_pHost = enet_host_create(&address, NET_MAX_PEERS, NET_MAX_CHANNELS, 0, 0);
  if (m_pHost == nullptr)
    return false;
  m_pHost->intercept = &CENetSystem::Intercept;
  if (!InstallCompression(m_pHost, m_Compression)) {
    DestroyHost();
    return false;
  }
  ResetConnections(m_pHost->peerCount);
  m_bClient = false;
  SetState(STATE_LISTENING);
  if (multithreaded)
    InitNetworkThread();
  return true;
}

bool CENetSystem::InitAsClient() {
  CAutoLock lock(m_HostLock);
  if (m_pHost != nullptr)
    return true;
  m_pHost = enet_host_create(nullptr, 1, NET_MAX_CHANNELS, 0, 0);
  if (m_pHost == nullptr)
    return false;
  m_pHost->intercept = &CENetSystem::Intercept;
  if (!InstallCompression(m_pHost, m_Compression)) {
    DestroyHost();
    return false;
  }
  ResetConnections(m_pHost->peerCount);
  m_bClient = true;
  return true;
}

bool CENetSystem::Connect(const char* host, uint16_t port) {
  if (host == nullptr || !InitAsClient())
    return false;
  ENetAddress address{};
  address.port = port;
  if (!ResolveIPv4(host, address.host))
    return false;

  StopNetworkThread();
  {
    CAutoLock lock(m_HostLock);
    if (m_pServerPeer != nullptr) {
      enet_peer_reset(m_pServerPeer);
      m_pServerPeer = nullptr;
    }
    ResetConnections(m_pHost->peerCount);
    m_pServerPeer = enet_host_connect(m_pHost, &address, NET_MAX_CHANNELS, 0);
    if (m_pServerPeer == nullptr)
      return false;
    SetState(STATE_CONNECTING);
  }
  InitNetworkThread();
  return true;
}

void CENetSystem::Disconnect(void* peer, uint32_t reason) {
  if (m_pHost == nullptr)
    return;

  if (peer != nullptr) {
    CAutoLock lock(m_HostLock);
    // Messages sent to this peer before the disconnect must still go out: hand the
    // queue to ENet and let it finish the peer's outgoing traffic first.
    ProcessPendingPackets();
    auto* pPeer = static_cast<ENetPeer*>(peer);
    if (!IsStale(pPeer, GetConnectionId(peer)))
      enet_peer_disconnect_later(pPeer, reason);
    return;
  }

  if (!m_bClient || m_pServerPeer == nullptr)
    return;

  StopNetworkThread();
  CAutoLock lock(m_HostLock);
  t_pCurrentSystem = this;
  ProcessPendingPackets();
  SetState(STATE_DISCONNECTING);
  enet_peer_disconnect_later(m_pServerPeer, reason);

  ENetEvent event;
  bool confirmed = false;
  for (int wait = 0; wait < CLIENT_DISCONNECT_WAITS && !confirmed; ++wait) {
    int result = 0;
    while (!confirmed && (result = enet_host_service(m_pHost, &event, CLIENT_DISCONNECT_WAIT_MS)) > 0) {
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        enet_packet_destroy(event.packet);
      } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == m_pServerPeer) {
        confirmed = true;
      } else {
        ProcessEvent(event);
      }
    }
    if (result < 0)
      break;
  }
  if (m_pServerPeer != nullptr)
    enet_peer_reset(m_pServerPeer);
  m_pServerPeer = nullptr;
  ResetConnections(m_pHost->peerCount);
  SetState(STATE_DISCONNECTED);
  ClearThreadEvents();
  ClearPendingPackets();
}

bool CENetSystem::NextServicedEvent(ENetEvent& event, uint32_t& connection, int& errors) {
  for (;;) {
    // Without a host (a handler may have destroyed it) this reports 0: idle.
    const int result = ServiceOnce(event, 0, connection);
    if (result > 0)
      return true;
    if (result == 0 || ++errors > MAX_SERVICE_ERRORS_PER_PASS)
      return false;
  }
}

void CENetSystem::Update() {
  LogDropNotes();
  if (m_EventsSignal.Test()) {
    std::vector<tQueuedEvent> events;
    {
      CAutoLock lock(m_EventsLock);
      m_EventsSignal.Reset();
      events.swap(m_Events);
    }
    for (tQueuedEvent& queued : events)
      ProcessEvent(queued.m_Event, queued.m_uiConnection);
  }

  if (m_pThread != nullptr || m_pHost == nullptr)
    return;

  t_pCurrentSystem = this;
  CAutoLock lock(m_HostLock);
  ProcessPendingPackets();
  DropPeersThatFallBehind();
  ENetEvent event;
  uint32_t connection = 0;
  int errors = 0;
  while (NextServicedEvent(event, connection, errors))
    ProcessEvent(event, connection);
}

void CENetSystem::LogDropNotes() {
  std::vector<std::string> notes;
  {
    CAutoLock lock(m_EventsLock);
    notes.swap(m_DropNotes);
  }
  if (Context* pContext = GetContext())
    for (const std::string& note : notes)
      pContext->LogWarn("%s", note.c_str());
}

// ENet queues every reliable message until the peer acknowledges it, without a bound: a
// peer that acknowledges too slowly (a link that cannot carry what the game sends, or a
// client that holds back its acknowledgements on purpose) makes the server's memory grow
// for as long as it stays connected. Past the bound it is disconnected, which empties its
// queues at once; the disconnect event follows when ENet has finished with the peer.
void CENetSystem::DropPeersThatFallBehind() {
  if (m_pHost == nullptr || m_bClient || m_PeerBacklogLimit == 0)
    return;
  const auto now = std::chrono::steady_clock::now();
  if (now < m_NextBacklogCheck)
    return;
  m_NextBacklogCheck = now + BACKLOG_CHECK_INTERVAL;
  for (size_t i = 0; i < m_PeerHighWater; ++i) {
    ENetPeer& peer = m_pHost->peers[i];
    if (peer.state != ENET_PEER_STATE_CONNECTED)
      continue;
    const size_t backlog = UnacknowledgedBytes(peer);
    if (backlog <= m_PeerBacklogLimit)
      continue;
    char address[64] = "?";
    enet_address_get_host_ip(&peer.address, address, sizeof(address));
    char note[192];
    std::snprintf(note, sizeof(note), "Disconnecting %s:%u: %zu KiB of messages unacknowledged (the bound is %zu KiB)",
                  address, static_cast<unsigned>(peer.address.port), backlog >> 10, m_PeerBacklogLimit >> 10);
    {
      CAutoLock lock(m_EventsLock);
      m_DropNotes.emplace_back(note);
    }
    enet_peer_disconnect(&peer, 0);
    m_ullPeersDroppedForBacklog.fetch_add(1, std::memory_order_relaxed);
  }
}

int CENetSystem::ServiceOnce(ENetEvent& event, uint32_t timeout, uint32_t& connection) {
  if (m_pHost == nullptr)
    return 0;
  int result = enet_host_service(m_pHost, &event, timeout);
  if (result <= 0)
    return result;
  if (event.type == ENET_EVENT_TYPE_CONNECT) {
    event.peer->data = nullptr;
    if (!m_bClient)
      KeepUnreliableUnthrottled(event.peer);
    size_t slot = static_cast<size_t>(event.peer - m_pHost->peers) + 1;
    if (slot > m_PeerHighWater)
      m_PeerHighWater = slot;
  }
  connection = IdentifyEvent(event);
  return result;
}

void CENetSystem::ProcessEvent(ENetEvent& event) {
  uint32_t connection = 0;
  {
    CAutoLock lock(m_HostLock);
    connection = IdentifyEvent(event);
  }
  ProcessEvent(event, connection);
}

void CENetSystem::ProcessEvent(ENetEvent& event, uint32_t connection) {
  const size_t slot = SlotOf(event.peer);
  if (slot != SIZE_MAX && event.type != ENET_EVENT_TYPE_CONNECT &&
      m_SeenConnections[slot].load(std::memory_order_relaxed) != connection) {
    // From a connection the main thread no longer (or never) held on this peer.
    if (event.type == ENET_EVENT_TYPE_RECEIVE) {
      enet_packet_destroy(event.packet);
      event.packet = nullptr;
    }
    return;
  }

  switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
      if (slot != SIZE_MAX) {
        m_SeenConnections[slot].store(connection, std::memory_order_relaxed);
        m_PeerRecords[slot] = {};
      }
      // With a network thread the peer is its to touch; it cleared the data already.
      if (m_pThread == nullptr)
        event.peer->data = nullptr;
      if (m_bClient && event.peer == m_pServerPeer)
        SetState(STATE_CONNECTED);
      if (m_pSink != nullptr) {
        if (m_bClient)
          m_pSink->OnFinishConnecting();
        if (!m_pSink->OnPlayerConnect(event.peer) && !m_bClient)
          Disconnect(event.peer, 0);
      }
      break;

    case ENET_EVENT_TYPE_DISCONNECT:
      if (m_bClient && event.peer == m_pServerPeer) {
        StopNetworkThread();
        m_pServerPeer = nullptr;
        SetState(STATE_DISCONNECTED);
      }
      if (m_pSink != nullptr)
        m_pSink->OnPlayerDisconnect(event.peer, event.data);
      if (slot != SIZE_MAX && SlotOf(event.peer) == slot) {
        m_SeenConnections[slot].store(0, std::memory_order_relaxed);
        m_PeerRecords[slot] = {};
      }
      break;

    case ENET_EVENT_TYPE_RECEIVE: {
      // Parsed in place: the body stream reads ENet's buffer. The filter runs here, not in
      // a function of its own: a message walks from this frame straight to its handler.
      uint32_t id = 0;
      CMemoryStream body(event.packet->data, event.packet->dataLength);
      if (ReadFrameHeader(body, id)) {
        const tPeerInfo peer{event.peer, 0, connection};
        if (m_pMessages != nullptr) {
          // Held for the call: a handler may remove the sender's client.
          Strong<CBaseObject> pSender;
          if (const CMessageTable::tEntry* pEntry = m_pMessages->Admit(id, GetSender(slot, pSender)))
            pEntry->m_Handler({pSender.Get(), peer, &body});
        } else if (m_pSink != nullptr) {
          m_pSink->ProcessPacket(peer, id, &body);
        }
      }
      enet_packet_destroy(event.packet);
      event.packet = nullptr;
      break;
    }

    default: break;
  }
}

void CENetSystem::DeliverMessage(void* peer, const void* data, size_t length) {
  if (data == nullptr)
    return;
  // The frame takes the path of a received one: an ENet packet over the caller's bytes
  // (not copied, not freed with it) in a receive event of the peer's current connection.
  ENetPacket* pPacket = enet_packet_create(const_cast<void*>(data), length, ENET_PACKET_FLAG_NO_ALLOCATE);
  if (pPacket == nullptr)
    return;
  ENetEvent event{};
  event.type = ENET_EVENT_TYPE_RECEIVE;
  event.peer = static_cast<ENetPeer*>(peer);
  event.packet = pPacket;
  ProcessEvent(event, GetConnectionId(peer));
}

bool CENetSystem::SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  if (pPacket == nullptr)
    return false;
  return SendData(peer, pPacket->GetData(), pPacket->GetSize(), flags, channel);
}

bool CENetSystem::SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel) {
  return SendPacket(nullptr, pPacket, flags | PACKET_FLAG_EVERYONE, channel);
}

bool CENetSystem::SendData(void* peer, const void* data, size_t length, ePacketFlags flags, uint8_t channel) {
  // An empty ENet packet makes the range coder read past its buffer; every message
  // has at least its header, so an empty one is a caller's mistake and goes nowhere.
  if (m_pHost == nullptr || length == 0)
    return false;
  ENetPacket* pPacket = enet_packet_create(data, length, EnetPacketFlags(flags));
  if (pPacket == nullptr)
    return true;  // out of memory: the message is lost like an unreachable peer's

  const uint32_t connection = GetConnectionId(peer);
  if (m_pThread == nullptr) {
    CAutoLock lock(m_HostLock);
    SendNow(static_cast<ENetPeer*>(peer), pPacket, flags, channel, connection);
    return true;
  }

  CAutoLock lock(m_PendingLock);
  m_Pending.push_back({flags, channel, static_cast<ENetPeer*>(peer), pPacket, connection});
  m_PendingSignal.Signal();
  return true;
}

void CENetSystem::SendNow(ENetPeer* pPeer, ENetPacket* pPacket, int flags, uint8_t channel, uint32_t connection) {
  if (m_pHost == nullptr) {
    DestroyIfUnsent(pPacket);
    return;
  }
  if (flags & PACKET_FLAG_EVERYONE) {
    for (size_t i = 0; i < m_PeerHighWater; ++i) {
      ENetPeer* pTarget = &m_pHost->peers[i];
      if (pTarget->state != ENET_PEER_STATE_CONNECTED)
        continue;
      // A server's broadcast is for the connections its main thread knows: not for
      // one it has not been told about yet, nor a slot's new owner.
      if (!m_bClient && i < m_LiveConnections.size() &&
          m_SeenConnections[i].load(std::memory_order_relaxed) != m_LiveConnections[i])
        continue;
      enet_peer_send(pTarget, channel, pPacket);
    }
  } else if (pPeer != nullptr && !IsStale(pPeer, connection)) {
    enet_peer_send(pPeer, channel, pPacket);
  }
  DestroyIfUnsent(pPacket);
}

void CENetSystem::ProcessPendingPackets() {
  if (m_pHost == nullptr || !m_PendingSignal.Test())
    return;
  std::vector<tPendingPacket> pending;
  {
    CAutoLock lock(m_PendingLock);
    m_PendingSignal.Reset();
    pending.swap(m_Pending);
  }
  for (const tPendingPacket& entry : pending)
    SendNow(entry.m_pPeer, entry.m_pPacket, entry.m_iFlags, entry.m_ucChannel, entry.m_uiConnection);
}

bool CENetSystem::GetIPAddress(void* peer, CIPAddress& address) {
  if (peer == nullptr)
    return false;
  CAutoLock lock(m_HostLock);
  if (IsStale(static_cast<ENetPeer*>(peer), GetConnectionId(peer)))
    return false;
  const ENetAddress& source = static_cast<ENetPeer*>(peer)->address;
  address.SetIPv4(ntohl(source.host), source.port);
  return true;
}

bool CENetSystem::GetIPAddressText(void* peer, char* buffer, size_t size) {
  CIPAddress address;
  return GetIPAddress(peer, address) && address.ToString(buffer, size, false);
}

uint32_t CENetSystem::GetLastPing(void* peer) {
  if (peer == nullptr)
    return 0xFFFFFFFFu;
  CAutoLock lock(m_HostLock);
  if (IsStale(static_cast<ENetPeer*>(peer), GetConnectionId(peer)))
    return 0xFFFFFFFFu;
  return static_cast<ENetPeer*>(peer)->roundTripTime;
}

uint16_t CENetSystem::GetPort() {
  CAutoLock lock(m_HostLock);
  if (m_pHost == nullptr)
    return 0;
  ENetAddress address{};
  if (enet_socket_get_address(m_pHost->socket, &address) != 0)
    return 0;
  return address.port;
}

bool CENetSystem::InitNetworkThread() {
  if (m_pThread != nullptr)
    return true;
  m_StopSignal.Reset();
  auto* pThread = new CThreadCB("NetworkThread", &CENetSystem::ThreadProc, this);
  if (!pThread->Start()) {
    delete pThread;
    return false;
  }
  m_pThread = pThread;
  return true;
}

void CENetSystem::StopNetworkThread() {
  if (m_pThread == nullptr)
    return;
  m_StopSignal.Signal();
  if (m_pThread->IsStarted())
    m_pThread->Join();
  delete m_pThread;
  m_pThread = nullptr;
  m_StopSignal.Reset();
}

int CENetSystem::ThreadProc(Thread*, void* pUser) { return static_cast<CENetSystem*>(pUser)->ThreadMain(); }

int CENetSystem::ThreadMain() {
  while (!m_StopSignal.Test()) {
    t_pCurrentSystem = this;
    {
      CAutoLock hostLock(m_HostLock);
      if (m_pHost != nullptr) {
        ProcessPendingPackets();
        DropPeersThatFallBehind();
        // The events are handled on the main thread, by Update.
        ENetEvent event;
        uint32_t connection = 0;
        int errors = 0;
        while (NextServicedEvent(event, connection, errors)) {
          if (event.type != ENET_EVENT_TYPE_CONNECT && event.type != ENET_EVENT_TYPE_DISCONNECT &&
              event.type != ENET_EVENT_TYPE_RECEIVE)
            continue;
          CAutoLock eventsLock(m_EventsLock);
          m_Events.push_back({event, connection});
          m_EventsSignal.Signal();
        }
      }
    }
    AnswerQueriesUntil(NETWORK_THREAD_ROUND_MS);
  }
  return 0;
}

void CENetSystem::AnswerQueriesUntil(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_StopSignal.Test())
      return;
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    if (m_pHost == nullptr ||
        enet_socket_wait(m_pHost->socket, &condition, static_cast<enet_uint32>(left.count())) != 0 ||
        (condition & ENET_SOCKET_WAIT_RECEIVE) == 0)
      continue;  // timed out (or interrupted): the loop ends once the time is up
    if (!AnswerWaitingQueries()) {
      // Game traffic first: keep the round's pace, ENet reads it all next round.
      const auto rest = deadline - std::chrono::steady_clock::now();
      if (rest.count() > 0)
        std::this_thread::sleep_for(rest);
      return;
    }
  }
}

bool CENetSystem::AnswerWaitingQueries() {
  // Ample for a request (the handler ignores what follows its fields); a longer
  // datagram is cut, which the handler treats like any other.
  uint8_t datagram[1500];
  for (int answered = 0; answered < MAX_FAST_QUERIES_PER_WAKE; ++answered) {
    CAutoLock lock(m_HostLock);
    if (m_pHost == nullptr || m_pSink == nullptr)
      return false;
    const int fd = static_cast<int>(m_pHost->socket);
    uint8_t marker[2];
    const ssize_t peeked = recv(fd, marker, sizeof(marker), MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0)
      return true;  // nothing (left) to read
    if (peeked < 2 || marker[0] != 0xFF || marker[1] != 0xFF)
      return false;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t length =
        recvfrom(fd, datagram, sizeof(datagram), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length < 2)
      return true;
    CDatagramSocket socket(fd, &sender, senderLength, datagram, static_cast<size_t>(length));
    m_pSink->ReceiveDatagram(&socket);
  }
  return true;
}

void CENetSystem::ClearThreadEvents() {
  CAutoLock lock(m_EventsLock);
  for (tQueuedEvent& queued : m_Events) {
    if (queued.m_Event.type == ENET_EVENT_TYPE_RECEIVE && queued.m_Event.packet != nullptr)
      enet_packet_destroy(queued.m_Event.packet);
  }
  m_Events.clear();
  m_EventsSignal.Reset();
}

void CENetSystem::ClearPendingPackets() {
  CAutoLock lock(m_PendingLock);
  for (tPendingPacket& entry : m_Pending)
    DestroyIfUnsent(entry.m_pPacket);
  m_Pending.clear();
  m_PendingSignal.Reset();
}

int ENET_CALLBACK CENetSystem::Intercept(ENetHost* pHost, ENetEvent*) {
  CENetSystem* pSystem = t_pCurrentSystem;
  if (pSystem == nullptr || pSystem->m_pHost != pHost || pSystem->m_pSink == nullptr)
    return 0;
  if (pHost->receivedDataLength < 2 || pHost->receivedData[0] != 0xFF || pHost->receivedData[1] != 0xFF)
    return 0;
  CENetSocket socket(pHost);
  return pSystem->m_pSink->ReceiveDatagram(&socket) ? 1 : 0;
}

}  // namespace Corvel3D
