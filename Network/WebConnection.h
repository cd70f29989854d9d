#pragma once
// A WebSocket endpoint that exchanges game-protocol packets in binary frames: the remote
// console listens with one, the server-listing announcer connects with one. Its event loop is
// polled by the main loop (UpdateNetwork never waits), so every callback runs on the main
// thread under the server lock.
//
// Frames received: byte 0x86, the packet magic, a 32-bit message id, the body. Frames sent:
// a Packet as it stands (magic, id, body).

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Network/WebLimits.h"

namespace Corvel3D {

class CHttpFileService;
class Packet;
class Stream;

// One WebSocket connection of a WebConnection. It lives until OnPlayerDisconnect has run
// for it; do not keep the pointer longer (keep GetId() and look it up with FindPeer).
class CWebPeer {
public:
  virtual ~CWebPeer() = default;

  uint64_t GetId() const { return m_ullId; }
  // The peer's IP address as text (for a client connection: the host it was opened to).
  const std::string& GetAddress() const { return m_Address; }
  // One word the owner may keep per connection; 0 for a new connection.
  uint32_t GetUserData() const { return m_uiUserData; }
  void SetUserData(uint32_t value) { m_uiUserData = value; }

  // Queues one binary frame. A peer whose unsent frames pass tWebLimits::MAX_QUEUED_SEND
  // is closed instead.
  virtual void Send(std::span<const uint8_t> bytes) = 0;
  virtual void Close() = 0;

protected:
  CWebPeer(uint64_t id, std::string address) : m_ullId(id), m_Address(std::move(address)) {}

private:
  uint64_t m_ullId;
  std::string m_Address;
  uint32_t m_uiUserData = 0;
};

// Where a listener gets its TLS certificate and its HTTP answers.
struct tWebServerOptions {
  // PEM files; when both are set the listener speaks TLS only (wss:// and https://).
  std::string m_CertificateFile;
  std::string m_KeyFile;
  // Plain HTTP requests on the WebSocket port are answered from here (404 without one).
  std::shared_ptr<const CHttpFileService> m_pFiles;
  tWebLimits m_Limits;
};

class WebConnection {
public:
  WebConnection();
  virtual ~WebConnection();
  WebConnection(const WebConnection&) = delete;
  WebConnection& operator=(const WebConnection&) = delete;

  // Listens on every interface (port 0: a free port). False, with the reason in error, when
  // the port cannot be bound or the TLS files do not load.
  bool StartServer(uint16_t port, const tWebServerOptions& options, std::string& error);
  bool StartServer(uint16_t port);

  // Opens a client connection to a "ws://" or "wss://" URL, offering protocol (may be empty)
  // and the extra header lines ("Name: value", separated by CR LF). False when the URL cannot
  // be used; a connection that fails later reaches OnPlayerDisconnect.
  // "user:password@" before the host is sent as Basic authorization. Host names are resolved
  // by the system resolver on a thread of its own, so a slow name server stalls no poll.
  bool Connect(const char* url, const char* protocol, const char* extraHeaders);
  // A client connection not open this long after Connect (name, TCP, TLS and the WebSocket
  // handshake together) fails and reaches OnPlayerDisconnect.
  void SetConnectTimeout(std::chrono::milliseconds timeout) { m_ConnectTimeout = timeout; }

  // Runs whatever network work is ready, without waiting. A StopServer from a callback takes
  // effect when the poll is over.
  void UpdateNetwork();
  // Closes every connection (each gets OnPlayerDisconnect) and the listener.
  void StopServer();

  void SendPacket(CWebPeer* pPeer, const Packet* pPacket);
  void SendPacket(const Packet* pPacket);  // to every connection

  // Iteration over the open connections: GetNext(nullptr) is the first.
  CWebPeer* GetNext(CWebPeer* pPeer) const;
  CWebPeer* FindPeer(uint64_t id) const;
  bool IsActive() const;
  bool IsProcessing() const { return m_bProcessing; }
  uint16_t GetPort() const;

protected:
  // A binary frame arrived (the handshake and the close are OnPlayerConnect and
  // OnPlayerDisconnect). The base decodes the frame format above and calls ProcessPacket;
  // frames too short or starting otherwise are dropped. Subclasses that speak another frame
  // format decode here themselves.
  virtual void EventHandler(CWebPeer* pPeer, std::span<const uint8_t> payload);
  virtual void ProcessPacket(CWebPeer* pPeer, uint32_t id, Stream* pBody);
  virtual void OnPlayerConnect(CWebPeer* pPeer);
  virtual void OnPlayerDisconnect(CWebPeer* pPeer);

private:
  struct tImpl;
  friend struct tImpl;
  void Stop();

  std::unique_ptr<tImpl> m_pImpl;
  bool m_bProcessing = false;
  bool m_bStopRequested = false;
  std::chrono::milliseconds m_ConnectTimeout{30000};
};

}  // namespace Corvel3D
