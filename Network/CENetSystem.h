#pragma once
// The UDP transport: owns the ENet host, optionally services it on a network thread,
// queues outgoing messages and turns ENet events into calls on its event sink (the
// transport's owner). Given a message table, it filters and dispatches every received
// message itself: the id is looked up where the frame header is read, the sender's
// standing (kept here per peer, set by the owner) is weighed against the entry's gate,
// and the entry's handler runs.

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Engine/CorvelReference.h"
#include "Engine/CorvelThreads.h"
#include "Network/CENetSystemStats.h"
#include "Network/CIPAddress.h"
#include "Network/Compression.h"
#include "Network/MessageTable.h"
#include "Network/NetTypes.h"

namespace Corvel3D {

class Packet;
class CNetEvents;

// A send waiting for the network thread.
struct tPendingPacket {
  int m_iFlags;
  uint8_t m_ucChannel;
  ENetPeer* m_pPeer;
  ENetPacket* m_pPacket;
  // The connection the sender meant; the send is dropped once the slot holds another.
  uint32_t m_uiConnection;
};

// An ENet event copied for the main thread, with the connection it belongs to.
struct tQueuedEvent {
  ENetEvent m_Event;
  uint32_t m_uiConnection;
};

class CENetSystem {
public:
  enum eState : int {
    STATE_IDLE = 0,
    STATE_CONNECTING = 1,
    STATE_CONNECTED = 2,  // client mode, once the server confirmed
    STATE_DISCONNECTING = 3,
    STATE_DISCONNECTED = 4,
    STATE_LISTENING = 6,
  };

  // Without a message table every received message goes to the sink's ProcessPacket; with
  // one (it must outlive the transport) the table's filter and handlers take them all.
  explicit CENetSystem(CNetEvents* pSink, CMessageTable* pMessages = nullptr);
  virtual ~CENetSystem();
  CENetSystem(const CENetSystem&) = delete;
  CENetSystem& operator=(const CENetSystem&) = delete;

  // Client mode: connect to a server (the network thread services the host).
  virtual bool Connect(const char* host, uint16_t port);
  // Graceful disconnect of one peer with a reason; messages already sent to it are
  // delivered first. With no peer in client mode: leave the server.
  virtual void Disconnect(void* peer, uint32_t reason);
  // Main thread, once per frame: dispatches events to the sink.
  virtual void Update();
  // ENet has no packet priorities: a message goes out in the order it was sent, on its
  // channel, with its flags.
  virtual bool SendPacket(void* peer, Packet* pPacket, ePacketFlags flags, uint8_t channel);
  virtual bool SendEveryonePacket(Packet* pPacket, ePacketFlags flags, uint8_t channel);
  virtual bool GetIPAddress(void* peer, CIPAddress& address);
  // The peer's address as text, without the port.
  bool GetIPAddressText(void* peer, char* buffer, size_t size);
  // Last round-trip time in ms; 0xFFFFFFFF without a peer.
  virtual uint32_t GetLastPing(void* peer);

  // Binds to bindIP (host name or dotted IPv4; empty = every interface) and port
  // (0 = any free port, see GetPort).
  bool InitAsServer(uint16_t port, const char* bindIP, bool multithreaded);
  bool InitAsClient();
  // A server's bound on what one peer may leave unacknowledged (queued for sending, or sent
  // and not acknowledged), in bytes; 0 disables. A peer beyond it is disconnected. The
  // default is twice the largest message an ENet peer accepts (32 MiB), so that only a
  // peer that has fallen far behind reaches it.
  static constexpr size_t DEFAULT_PEER_BACKLOG_LIMIT = size_t{64} << 20;
  void SetPeerBacklogLimit(size_t bytes) { m_PeerBacklogLimit = bytes; }
  // Peers disconnected for exceeding the bound since the host was created.
  uint64_t GetPeersDroppedForBacklog() const { return m_ullPeersDroppedForBacklog.load(std::memory_order_relaxed); }
  // How outgoing datagrams are compressed; set before the host is created.
  void SetCompression(eCompression compression) { m_Compression = compression; }
  // Everything the destructor does, callable earlier (idempotent): stops the network
  // thread, sends what is pending, leaves the server in client mode, drops the queues
  // and destroys the host. An owner whose handlers use its own members calls this
  // before those members go, so that no handler runs during its destruction.
  void Shutdown();
  bool InitNetworkThread();
  void StopNetworkThread();
  void ProcessEvent(ENetEvent& event);
  // Handles an event of a known connection. Messages and disconnects of a connection
  // the main thread does not hold on that peer (it ended, or the slot was reused) are
  // discarded.
  void ProcessEvent(ENetEvent& event, uint32_t connection);
  // Hands queued sends to ENet. The caller holds the host lock.
  void ProcessPendingPackets();
  // A received frame from peer: checks the magic, splits off the message id and hands the
  // body to the message table's filter, or to the sink without a table. Frames shorter
  // than the header or with another magic are dropped silently.
  void DeliverMessage(void* peer, const void* data, size_t length);

  // Main thread: what the message filter knows of a connected peer, set by the owner as it
  // starts an admission, admits, verifies and removes the peer's client. pSender is what
  // handlers receive as the message's sender (held until the standing is set again or the
  // connection ends). A new connection starts UNADMITTED without a sender; a peer this
  // transport does not hold is ignored.
  void SetPeerStanding(void* peer, ePeerStanding standing, CBaseObject* pSender = nullptr);
  ePeerStanding GetPeerStanding(void* peer) const;
  void ClearThreadEvents();
  void ClearPendingPackets();

  // Sends raw bytes (a framed message) with the rules of SendPacket; empty data is
  // refused (false).
  bool SendData(void* peer, const void* data, size_t length, ePacketFlags flags, uint8_t channel);

  int GetState() const { return m_iState.load(std::memory_order_acquire); }
  bool IsClient() const { return m_bClient; }
  bool IsMultithreaded() const { return m_pThread != nullptr; }
  // The bound local port (after InitAsServer/Connect), 0 without a host.
  uint16_t GetPort();
  void* GetServerPeer() const { return m_pServerPeer; }
  CNetEvents* GetSink() const { return m_pSink; }
  ENetHost* GetHost() const { return m_pHost; }
  CLockable& GetHostLock() { return m_HostLock; }
  // Main thread: the connection it currently knows on this peer (set when its connect
  // event is handled, cleared after its disconnect event), 0 for none.
  uint32_t GetConnectionId(void* peer) const;
  // The command counts of every connected peer's queues (takes the host lock).
  tENetQueueStats GetQueueStats();

private:
  static int ThreadProc(Thread* pThread, void* pUser);
  int ThreadMain();
  // Network thread, between service rounds: waits up to timeoutMs for datagrams and
  // answers query datagrams at the head of the socket's queue at once. Returns when the
  // time is up, or early when game traffic waits (ENet takes it in the next round).
  void AnswerQueriesUntil(uint32_t timeoutMs);
  // Reads and answers the query datagrams at the head of the queue; false when the
  // next datagram is not one (it is left for ENet).
  bool AnswerWaitingQueries();
  static int ENET_CALLBACK Intercept(ENetHost* pHost, ENetEvent* pEvent);

  // All caller-holds-the-host-lock.
  void SendNow(ENetPeer* pPeer, ENetPacket* pPacket, int flags, uint8_t channel, uint32_t connection);
  int ServiceOnce(ENetEvent& event, uint32_t timeout, uint32_t& connection);
  // Tracks the live connection of the event's peer slot and returns the event's.
  uint32_t IdentifyEvent(const ENetEvent& event);
  // True when the main thread's connection on the peer has ended while the slot
  // already serves another one: whatever it asks for that peer must not reach it.
  bool IsStale(const ENetPeer* pPeer, uint32_t connection) const;
  size_t SlotOf(const void* peer) const;
  void ResetConnections(size_t slots);
  // The standing of the peer in slot (UNADMITTED for SIZE_MAX), and its sender held for
  // the handler call.
  ePeerStanding GetSender(size_t slot, Strong<CBaseObject>& pSender) const;
  // Services the host without waiting: true with the next event and its connection,
  // false once the host has nothing more or this pass (errors counts its receive errors)
  // met too many errors. The caller handles each event in its own loop, so that a
  // received message goes from the pump straight to ProcessEvent.
  bool NextServicedEvent(ENetEvent& event, uint32_t& connection, int& errors);
  // Server mode, caller holds the host lock: disconnects the peers whose unacknowledged
  // messages exceed the bound (checked a few times a second).
  void DropPeersThatFallBehind();
  // Main thread: logs what DropPeersThatFallBehind did (it may run on the network thread).
  void LogDropNotes();
  void SetState(int state) { m_iState.store(state, std::memory_order_release); }
  void DestroyHost();

  std::atomic<int> m_iState{STATE_IDLE};
  CNetEvents* m_pSink;
  CMessageTable* m_pMessages;
  ENetHost* m_pHost = nullptr;
  ENetPeer* m_pServerPeer = nullptr;
  bool m_bClient = false;
  eCompression m_Compression = eCompression::RANGE_CODER;
  size_t m_PeerBacklogLimit = DEFAULT_PEER_BACKLOG_LIMIT;
  std::chrono::steady_clock::time_point m_NextBacklogCheck{};
  std::atomic<uint64_t> m_ullPeersDroppedForBacklog{0};
  Thread* m_pThread = nullptr;
  Signalable m_StopSignal;
  Signalable m_EventsSignal;
  Signalable m_PendingSignal;
  CLockable m_EventsLock;
  std::vector<tQueuedEvent> m_Events;
  std::vector<std::string> m_DropNotes;  // guarded by m_EventsLock
  CLockable m_PendingLock;
  std::vector<tPendingPacket> m_Pending;
  CLockable m_HostLock;
  // One past the highest peer slot that ever connected: broadcasts stop there.
  size_t m_PeerHighWater = 0;
  // Connection identities per peer slot. Live: the connection ENet holds in the slot
  // (host lock). Seen: the one the main thread has been told about (written by the
  // main thread only; read by the network thread for broadcasts).
  std::vector<uint32_t> m_LiveConnections;
  std::vector<std::atomic<uint32_t>> m_SeenConnections;
  // The message filter's view of each peer slot's connection (main thread only).
  struct tPeerRecord {
    ePeerStanding m_Standing = ePeerStanding::UNADMITTED;
    Strong<CBaseObject> m_pSender;
  };
  std::vector<tPeerRecord> m_PeerRecords;
  uint32_t m_uiLastConnection = 0;
};

}  // namespace Corvel3D
