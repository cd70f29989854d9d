#pragma once
// One game-protocol client on its own ENet host (own UDP port), as a player's game
// would be: range-coder compression, 255 channels, framed messages.
// Not thread-safe: one thread drives a client.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "RavlinProtocol/Wire.h"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;

namespace RavlinProtocol {

using Milliseconds = std::chrono::milliseconds;

// ENet delivery flags as seen on the wire.
enum Delivery : uint32_t {
  kUnreliable = 0,
  kReliable = 1,
  kUnsequenced = 2,
};

struct Message {
  uint32_t id = 0;
  std::vector<uint8_t> body;
  uint8_t channel = 0;
  uint32_t flags = 0;  // kReliable / kUnsequenced as received
};

class Client {
public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts connecting (non-blocking). False when the host cannot be created or
  // the address not resolved.
  bool StartConnect(const std::string& host, uint16_t port, uint32_t connectData = 0);
  // Starts connecting and services until connected or refused or the timeout.
  bool Connect(const std::string& host, uint16_t port, Milliseconds timeout = Milliseconds(3000));

  // Services the host once, waiting at most timeoutMs for the first event, and
  // collects every event that is ready.
  void Service(uint32_t timeoutMs = 0);

  bool IsConnected() const { return m_bConnected; }
  bool IsDisconnected() const { return m_bDisconnected; }
  // The reason the server gave with its disconnect (valid once IsDisconnected()).
  uint32_t GetDisconnectReason() const { return m_DisconnectReason; }

  // Frames and sends one message. False when not connected or ENet refused it.
  bool Send(uint32_t id, std::span<const uint8_t> body = {}, uint8_t channel = 0, uint32_t flags = kReliable);
  bool Send(uint32_t id, const BodyWriter& body, uint8_t channel = 0, uint32_t flags = kReliable) {
    return Send(id, body.Bytes(), channel, flags);
  }
  // Sends bytes as one ENet packet without framing them (never empty ones).
  bool SendRaw(std::span<const uint8_t> bytes, uint8_t channel = 0, uint32_t flags = kReliable);
  // Sends bytes as one plain UDP datagram from this client's socket to the server.
  bool SendDatagram(std::span<const uint8_t> bytes);
  void Flush();

  // Services until a message with this id arrives (removed from the inbox), or the
  // timeout, or the connection ends.
  std::optional<Message> WaitFor(uint32_t id, Milliseconds timeout = Milliseconds(3000));
  // Services until the server disconnects this client or the timeout.
  bool WaitForDisconnect(Milliseconds timeout = Milliseconds(3000));
  // Starts a graceful leave (non-blocking): what was sent before arrives first, then
  // the disconnect with the reason; IsDisconnected() once the server confirmed.
  void StartDisconnect(uint32_t reason = 0);
  // StartDisconnect, then services until confirmed or the timeout (then resets).
  void Disconnect(uint32_t reason = 0, Milliseconds timeout = Milliseconds(1000));
  // Immediate leave (one unreliable notice, no confirmation).
  void DisconnectNow(uint32_t reason = 0);

  std::deque<Message>& Inbox() { return m_Inbox; }
  std::optional<Message> Pop();
  // Received ENet packets that were not framed messages.
  size_t GetUnframedCount() const { return m_UnframedCount; }
  uint32_t GetRoundTripTime() const;
  uint16_t GetLocalPort() const;
  ENetHost* GetHost() const { return m_pHost; }
  ENetPeer* GetPeer() const { return m_pPeer; }

private:
  void Reset();

  ENetHost* m_pHost = nullptr;
  ENetPeer* m_pPeer = nullptr;
  bool m_bConnected = false;
  bool m_bDisconnected = false;
  uint32_t m_DisconnectReason = 0;
  size_t m_UnframedCount = 0;
  std::deque<Message> m_Inbox;
};

// Initialises ENet once per process (idempotent, thread-safe).
void InitialiseENet();

}  // namespace RavlinProtocol
