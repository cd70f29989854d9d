#include "RavlinProtocol/Client.h"

#include <enet/enet.h>

#include <cstdlib>
#include <mutex>

namespace RavlinProtocol {

namespace {
using Clock = std::chrono::steady_clock;

uint32_t MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}
}  // namespace

void InitialiseENet() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() == 0)
      std::atexit(enet_deinitialize);
  });
}

Client::Client() { InitialiseENet(); }

Client::~Client() { Reset(); }

void Client::Reset() {
  if (m_pHost != nullptr) {
    if (m_pPeer != nullptr && m_bConnected)
      enet_peer_disconnect_now(m_pPeer, 0);
    enet_host_destroy(m_pHost);
  }
  m_pHost = nullptr;
  m_pPeer = nullptr;
  m_bConnected = false;
}

bool Client::StartConnect(const std::string& host, uint16_t port, uint32_t connectData) {
  Reset();
  m_bDisconnected = false;
  m_DisconnectReason = 0;
  m_Inbox.clear();

  ENetAddress address{};
  address.port = port;
  if (enet_address_set_host(&address, host.c_str()) != 0)
    return false;
  m_pHost = enet_host_create(nullptr, 1, 255, 0, 0);
  if (m_pHost == nullptr)
    return false;
  enet_host_compress_with_range_coder(m_pHost);
  m_pPeer = enet_host_connect(m_pHost, &address, 255, connectData);
  if (m_pPeer == nullptr) {
    Reset();
    return false;
  }
  enet_host_flush(m_pHost);
  return true;
}

bool Client::Connect(const std::string& host, uint16_t port, Milliseconds timeout) {
  if (!StartConnect(host, port))
    return false;
  auto deadline = Clock::now() + timeout;
  while (!m_bConnected && !m_bDisconnected && Clock::now() < deadline)
    Service(std::min<uint32_t>(MillisecondsLeft(deadline), 10));
  return m_bConnected;
}

void Client::Service(uint32_t timeoutMs) {
  if (m_pHost == nullptr)
    return;
  ENetEvent event;
  int result = enet_host_service(m_pHost, &event, timeoutMs);
  while (result > 0) {
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:
        m_bConnected = true;
        // The acknowledgement of the server's confirmation must leave before anything
        // that might reset the peer.
        enet_host_flush(m_pHost);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        m_bConnected = false;
        m_bDisconnected = true;
        m_DisconnectReason = event.data;
        break;
      case ENET_EVENT_TYPE_RECEIVE: {
        uint32_t id = 0;
        std::span<const uint8_t> body;
        if (Unframe({event.packet->data, event.packet->dataLength}, id, body)) {
          Message message;
          message.id = id;
          message.body.assign(body.begin(), body.end());
          message.channel = event.channelID;
          message.flags = event.packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED);
          m_Inbox.push_back(std::move(message));
        } else {
          ++m_UnframedCount;
        }
        enet_packet_destroy(event.packet);
        break;
      }
      default: break;
    }
    result = enet_host_check_events(m_pHost, &event);
  }
}

bool Client::SendRaw(std::span<const uint8_t> bytes, uint8_t channel, uint32_t flags) {
  // ENet's range coder reads past an empty packet's buffer: never send one.
  if (m_pHost == nullptr || m_pPeer == nullptr || !m_bConnected || bytes.empty())
    return false;
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
  if (packet == nullptr)
    return false;
  if (enet_peer_send(m_pPeer, channel, packet) != 0) {
    enet_packet_destroy(packet);
    return false;
  }
  return true;
}

bool Client::Send(uint32_t id, std::span<const uint8_t> body, uint8_t channel, uint32_t flags) {
  return SendRaw(Frame(id, body), channel, flags);
}

bool Client::SendDatagram(std::span<const uint8_t> bytes) {
  if (m_pHost == nullptr || m_pPeer == nullptr)
    return false;
  ENetBuffer buffer;
  buffer.data = const_cast<uint8_t*>(bytes.data());
  buffer.dataLength = bytes.size();
  return enet_socket_send(m_pHost->socket, &m_pPeer->address, &buffer, 1) == static_cast<int>(bytes.size());
}

void Client::Flush() {
  if (m_pHost != nullptr)
    enet_host_flush(m_pHost);
}

std::optional<Message> Client::Pop() {
  if (m_Inbox.empty())
    return std::nullopt;
  Message message = std::move(m_Inbox.front());
  m_Inbox.pop_front();
  return message;
}

std::optional<Message> Client::WaitFor(uint32_t id, Milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    for (auto it = m_Inbox.begin(); it != m_Inbox.end(); ++it) {
      if (it->id == id) {
        Message message = std::move(*it);
        m_Inbox.erase(it);
        return message;
      }
    }
    if (m_bDisconnected || m_pHost == nullptr || Clock::now() >= deadline)
      return std::nullopt;
    Service(std::min<uint32_t>(MillisecondsLeft(deadline), 10));
  }
}

bool Client::WaitForDisconnect(Milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!m_bDisconnected && m_pHost != nullptr && Clock::now() < deadline)
    Service(std::min<uint32_t>(MillisecondsLeft(deadline), 10));
  return m_bDisconnected;
}

void Client::StartDisconnect(uint32_t reason) {
  if (m_pPeer == nullptr || !m_bConnected)
    return;
  enet_peer_disconnect_later(m_pPeer, reason);
  enet_host_flush(m_pHost);
}

void Client::Disconnect(uint32_t reason, Milliseconds timeout) {
  if (m_pPeer == nullptr || !m_bConnected)
    return;
  StartDisconnect(reason);
  WaitForDisconnect(timeout);
  if (!m_bDisconnected)
    enet_peer_reset(m_pPeer);
  m_bConnected = false;
  m_bDisconnected = true;
}

void Client::DisconnectNow(uint32_t reason) {
  if (m_pPeer == nullptr || !m_bConnected)
    return;
  enet_peer_disconnect_now(m_pPeer, reason);
  m_bConnected = false;
  m_bDisconnected = true;
}

uint32_t Client::GetRoundTripTime() const { return m_pPeer ? m_pPeer->roundTripTime : 0; }

uint16_t Client::GetLocalPort() const {
  ENetAddress address{};
  if (m_pHost == nullptr || enet_socket_get_address(m_pHost->socket, &address) != 0)
    return 0;
  return address.port;
}

}  // namespace RavlinProtocol
