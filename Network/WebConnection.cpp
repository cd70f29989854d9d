#include "Network/WebConnection.h"

#include "Engine/CorvelStream.h"
#include "Network/HttpSession.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <boost/beast/websocket.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <mutex>
#include <netdb.h>
#include <openssl/ssl.h>
#include <system_error>
#include <thread>

namespace Corvel3D {

using namespace Web;
namespace websocket = beast::websocket;

namespace {

// First byte of a client message; EventHandler drops a message that starts with anything else.
constexpr uint8_t CLIENT_FRAME_MARKER = 0x86;
// Counts event-loop handlers, not messages: accepts, finished writes and timers use up the same
// allowance.
constexpr size_t MAX_HANDLERS_PER_UPDATE = 4096;

// What the WebConnection needs of its connections beyond the public interface.
class CPeerBase : public CWebPeer {
public:
  using CWebPeer::CWebPeer;
  // Closed by the owner, which reports the disconnection itself.
  virtual void Detach() = 0;
};

// What the connections report to their WebConnection.
class IPeerEvents {
public:
  // Called once the handshake is done; the receiver shares ownership from here on.
  virtual void OnOpen(const std::shared_ptr<CPeerBase>& pPeer) = 0;
  // The payload points into the connection's read buffer and is valid only during the call.
  virtual void OnMessage(CWebPeer* pPeer, std::span<const uint8_t> payload) = 0;
  // Called at most once per connection, and also for a client connection that never got as far as
  // OnOpen.
  virtual void OnClosed(CWebPeer* pPeer) = 0;

protected:
  // Protected and not virtual: nobody can delete an implementation through this interface.
  ~IPeerEvents() = default;
};

// The parts of a ws:// or wss:// URL.
struct tWebURL {
  bool m_bSecure = false;
  // Without the square brackets of an IPv6 literal, so that it can be parsed as an address.
  std::string m_Host;
  // Decimal text, since getaddrinfo and the handshake's host string both take it that way;
  // ParseWebURL fills in the scheme's default.
  std::string m_Port;
  std::string m_Target = "/";
  std::string m_UserInfo;  // "user:password" before an '@', sent as Basic authorization
};

// Packs three bytes into 24 bits and writes them as four 6-bit digits; a short last group is
// filled with zero bits and padded with '='. Empty input gives an empty string.
std::string EncodeBase64(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j)
      group = (group << 8) | (j < count ? static_cast<uint8_t>(bytes[i + j]) : 0u);
    // A group of `count` bytes yields count + 1 digits. For "Ma" the group is 0x4D6100, its first
    // three digits are 19, 22 and 4, and the result is "TWE=".
    for (size_t j = 0; j < 4; ++j)
      out += j <= count ? ALPHABET[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return out;
}

// Name resolution for client connections runs on a thread of its own: getaddrinfo takes as
// long as the system's resolver likes, and neither a poll nor a stop may wait for it. The
// answer is posted to the event loop only while that still exists.
class CResolveGate {
public:
  explicit CResolveGate(net::io_context& context) : m_pContext(&context) {}
  // Waits for a Post in progress, so once this returns no other thread is using the event loop
  // through the gate and it may be destroyed.
  void Close() {
    std::lock_guard lock(m_Mutex);
    m_pContext = nullptr;
  }
  // The lock is held across the post, not just the check, or the event loop could vanish between
  // the two. After Close the handler is dropped without being called.
  template <class Handler>
  void Post(Handler&& handler) {
    std::lock_guard lock(m_Mutex);
    if (m_pContext != nullptr)
      net::post(*m_pContext, std::forward<Handler>(handler));
  }

private:
  std::mutex m_Mutex;
  net::io_context* m_pContext;
};

using EndpointList = std::vector<tcp::endpoint>;

// Calls done(endpoints) on the event loop; an empty list when the name does not resolve.
template <class Done>
void ResolveHost(const std::shared_ptr<CResolveGate>& pGate, const std::string& host, const std::string& port,
                 Done done) {
  beast::error_code error;
  const net::ip::address address = net::ip::make_address(host, error);
  if (!error) {
    // A literal address needs no lookup and so no thread. The answer is still posted, so `done`
    // never runs inside the caller's own call. A port outside 1 to 65535 leaves the list empty,
    // which counts as a failure.
    const auto number = static_cast<unsigned long>(std::strtoul(port.c_str(), nullptr, 10));
    EndpointList endpoints;
    if (number > 0 && number <= 65535)
      endpoints.emplace_back(address, static_cast<uint16_t>(number));
    pGate->Post([done = std::move(done), endpoints = std::move(endpoints)]() mutable { done(std::move(endpoints)); });
    return;
  }
  // `done` is copied here, not moved: the catch below still needs it when the thread cannot be
  // started. The gate is held by shared pointer because the detached thread may outlive the
  // WebConnection.
  auto resolve = [pGate, host, port, done]() mutable {
    addrinfo hints{};
    // Both IPv4 and IPv6 results are wanted; fixing the socket type keeps an address from being
    // listed once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    EndpointList endpoints;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &pList) == 0) {
      for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        tcp::endpoint endpoint;
        // The raw socket address is copied into the endpoint's own storage, so an entry larger
        // than that storage is skipped.
        if (p->ai_addrlen <= endpoint.capacity()) {
          std::memcpy(endpoint.data(), p->ai_addr, p->ai_addrlen);
          endpoint.resize(p->ai_addrlen);
          endpoints.push_back(endpoint);
        }
      }
      freeaddrinfo(pList);
    }
    pGate->Post([done = std::move(done), endpoints = std::move(endpoints)]() mutable { done(std::move(endpoints)); });
  };
  try {
    std::thread(std::move(resolve)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the attempt fails like a name that does not resolve.
    pGate->Post([done = std::move(done)]() mutable { done(EndpointList()); });
  }
}

// Splits a URL of the form scheme, optional user info, host, optional port and optional path. The
// scheme must be lower case. On false, `parts` may already be partly filled and should not be
// used.
bool ParseWebURL(std::string_view url, tWebURL& parts) {
  if (url.starts_with("ws://"))
    url.remove_prefix(5);
  else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    parts.m_bSecure = true;
  } else
    return false;
  const size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos)
    parts.m_Target = std::string(url.substr(slash));
  // The last '@' separates the user info, so a password may contain one: "user:p@ss@host:81" gives
  // "user:p@ss" and "host:81". This has to come before the port search, which would otherwise find
  // the colon in the user info.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.m_UserInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  const size_t colon = authority.rfind(':');
  // A colon with a ']' after it belongs to an IPv6 literal: "[::1]" has no port, while
  // "[::1]:8080" splits at the last colon into "[::1]" and "8080".
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    parts.m_Port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  } else
    parts.m_Port = parts.m_bSecure ? "443" : "80";
  if (authority.starts_with('[') && authority.ends_with(']'))
    authority = authority.substr(1, authority.size() - 2);
  parts.m_Host = std::string(authority);
  const bool bNumericPort =
      !parts.m_Port.empty() && parts.m_Port.size() <= 5 &&
      std::all_of(parts.m_Port.begin(), parts.m_Port.end(), [](char c) { return c >= '0' && c <= '9'; });
  // stoul runs only on one to five digits, so it cannot throw. The subtraction is unsigned and
  // tests both ends at once: port 0 wraps to a huge number and fails, 65535 becomes 65534 and
  // passes, 65536 becomes 65535 and fails.
  return !parts.m_Host.empty() && bNumericPort && std::stoul(parts.m_Port) - 1 < 65535;
}

// One WebSocket connection over a plain or TLS stream, as server or client. Reads frames
// one after another and writes queued frames one at a time (Beast allows one of each).
template <class NextLayer>
class CSocketPeer final : public CPeerBase, public std::enable_shared_from_this<CSocketPeer<NextLayer>> {
public:
  template <class... Args>
  CSocketPeer(IPeerEvents* pEvents, uint64_t id, std::string address, CConnectionLimiter::CTicket&& ticket,
              Args&&... args)
      : CPeerBase(id, std::move(address)), m_pEvents(pEvents), m_Ticket(std::move(ticket)),
        m_Socket(std::forward<Args>(args)...) {
    // A longer incoming message makes the read fail, which ends the connection.
    m_Socket.read_message_max(tWebLimits::MAX_FRAME);
    m_Socket.binary(true);
  }

  // Server side: answers the upgrade request.
  void Accept(Request&& request) {
    // Beast's suggested server settings limit the handshake time and ping an idle client, so one
    // that vanished silently is noticed.
    m_Socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // Browsers drop a connection whose offered protocol is not echoed: take the first offered.
    std::string protocol(request[http::field::sec_websocket_protocol]);
    // "chat, superchat" becomes "chat"; without a comma find returns npos and the whole text
    // stays.
    protocol = protocol.substr(0, protocol.find(','));
    m_Socket.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
      if (!protocol.empty())
        response.set(http::field::sec_websocket_protocol, protocol);
    }));
    m_Socket.async_accept(request,
                          [self = this->shared_from_this()](beast::error_code error) { self->OnHandshake(error); });
  }

  // Client side: resolve, connect, TLS when the stream has it, then the WebSocket handshake,
  // all within the timeout.
  void Connect(tWebURL url, std::string protocol, std::string extraHeaders, const std::shared_ptr<CResolveGate>& pGate,
               std::chrono::milliseconds timeout) {
    // Set before anything can fail, because Closed reports an unopened connection only when it is
    // a client's.
    m_bClient = true;
    m_URL = std::move(url);
    m_Protocol = std::move(protocol);
    m_ExtraHeaders = std::move(extraHeaders);
    // The timer holds the connection until it is open or given up.
    m_pConnectTimer = std::make_unique<net::steady_timer>(m_Socket.get_executor(), timeout);
    // Cancelling a timer cannot recall a handler that is already queued, and that one arrives
    // without an error. The m_bOpen test keeps it from ending a connection that has just opened.
    m_pConnectTimer->async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (!error && !self->m_bOpen)
        self->Closed();
    });
    // Weak, because the lookup may take longer than the connection lives. A shared pointer could
    // make the resolver thread the last owner and destroy the socket there, perhaps after its
    // event loop.
    std::weak_ptr<CSocketPeer> pWeak = this->shared_from_this();
    ResolveHost(pGate, m_URL.m_Host, m_URL.m_Port, [pWeak](EndpointList endpoints) {
      const std::shared_ptr<CSocketPeer> self = pWeak.lock();
      if (self == nullptr || self->m_bClosed)
        return;
      if (endpoints.empty())
        return self->Closed();
      // Tries the endpoints in order until one accepts. The handler holds the connection, and
      // checks m_bClosed because the timeout may have struck in the meantime.
      beast::get_lowest_layer(self->m_Socket)
          .async_connect(endpoints, [self](beast::error_code connectError, const tcp::endpoint&) {
            if (connectError || self->m_bClosed)
              return self->Closed();
            self->StartTls();
          });
    });
  }

  // Queues a copy of the bytes, so the caller's buffer is free on return. Before the handshake is
  // done frames only collect; OnHandshake starts writing them.
  void Send(std::span<const uint8_t> bytes) override {
    if (m_bClosed)
      return;
    // m_uiQueued includes the frame now being written, as it goes down only when a write
    // completes.
    if (m_uiQueued + bytes.size() > tWebLimits::MAX_QUEUED_SEND)
      return Close();  // the client does not read: give up on it
    // Adding at the end of a deque leaves its other elements in place, so the front frame that a
    // running write reads from stays valid.
    m_Queue.emplace_back(bytes.begin(), bytes.end());
    m_uiQueued += bytes.size();
    if (!m_bWriting && m_bOpen)
      WriteNext();
  }

  // Cuts the TCP connection without a WebSocket close frame. It neither sets m_bClosed nor reports
  // anything: the pending operation fails because of it, and its handler calls Closed from the
  // event loop later.
  void Close() override {
    if (m_bClosed)
      return;
    beast::error_code ignored;
    beast::get_lowest_layer(m_Socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(m_Socket).close();
  }

  // Clearing m_pEvents first silences the connection: handlers that still run find no one to
  // report to.
  void Detach() override {
    m_pEvents = nullptr;
    Close();
  }

private:
  void StartTls() {
    if constexpr (std::is_same_v<NextLayer, TlsStream>) {
      // Names the host in the TLS greeting (SNI), so that a server with several certificates can
      // choose the right one; it must be set before the handshake.
      SSL_set_tlsext_host_name(m_Socket.next_layer().native_handle(), m_URL.m_Host.c_str());
      // Checks that the certificate was issued for this host. A valid chain alone would also let
      // through a certificate for some other name.
      m_Socket.next_layer().set_verify_callback(net::ssl::host_name_verification(m_URL.m_Host));
      m_Socket.next_layer().async_handshake(net::ssl::stream_base::client,
                                            [self = this->shared_from_this()](beast::error_code error) {
                                              if (error)
                                                return self->Closed();
                                              self->ClientHandshake();
                                            });
    } else {
      ClientHandshake();
    }
  }

  void ClientHandshake() {
    if (m_bClosed)
      return;
    m_Socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    std::string authorization = m_URL.m_UserInfo.empty() ? std::string() : "Basic " + EncodeBase64(m_URL.m_UserInfo);
    // Runs when the upgrade request is built, hence the captured copies. Extra headers are applied
    // last, and set replaces a field, so one named like the protocol or authorization field wins.
    m_Socket.set_option(websocket::stream_base::decorator(
        [protocol = m_Protocol, headers = m_ExtraHeaders, authorization](websocket::request_type& request) {
          if (!protocol.empty())
            request.set(http::field::sec_websocket_protocol, protocol);
          if (!authorization.empty())
            request.set(http::field::authorization, authorization);
          std::string_view rest = headers;
          while (!rest.empty()) {
            const size_t end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
            const size_t colon = line.find(':');
            // A line without a colon or without a name is skipped. "X-Mode:  fast\r\njunk\r\n"
            // sets X-Mode to "fast" and ignores "junk".
            if (colon == std::string_view::npos || colon == 0)
              continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
              value.remove_prefix(1);
            request.set(beast::string_view(line.data(), colon), beast::string_view(value.data(), value.size()));
          }
        }));
    const std::string host = m_URL.m_Host + ":" + m_URL.m_Port;
    m_Socket.async_handshake(host, m_URL.m_Target,
                             [self = this->shared_from_this()](beast::error_code error) { self->OnHandshake(error); });
  }

  void OnHandshake(beast::error_code error) {
    if (error || m_pEvents == nullptr || m_bClosed)
      return Closed();
    // Set before OnOpen, so that a packet sent from within that callback is written at once
    // instead of waiting in the queue.
    m_bOpen = true;
    if (m_pConnectTimer)
      m_pConnectTimer->cancel();
    m_pEvents->OnOpen(this->shared_from_this());
    // Starts on frames queued before the handshake finished, unless a send inside OnOpen has
    // already started a write.
    if (!m_Queue.empty() && !m_bWriting)
      WriteNext();
    Read();
  }

  // Keeps one read pending for as long as the connection lives. It delivers messages and is also
  // how a lost or cut connection is noticed.
  void Read() {
    m_Socket.async_read(m_Buffer, [self = this->shared_from_this()](beast::error_code error, size_t) {
      if (error)
        return self->Closed();
      // Text messages are read and thrown away; after Detach binary ones are too.
      if (self->m_Socket.got_binary() && self->m_pEvents != nullptr) {
        const auto data = self->m_Buffer.cdata();
        self->m_pEvents->OnMessage(self.get(), {static_cast<const uint8_t*>(data.data()), data.size()});
      }
      // The next read appends to the buffer, so without this the following message would begin
      // with the old one.
      self->m_Buffer.consume(self->m_Buffer.size());
      if (!self->m_bClosed)
        self->Read();
    });
  }

  // Needs a non-empty queue and no write in progress. The front frame stays queued until its write
  // completes, because the operation reads from that memory.
  void WriteNext() {
    m_bWriting = true;
    m_Socket.async_write(net::buffer(m_Queue.front()),
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                           self->m_bWriting = false;
                           if (error)
                             return self->Closed();
                           self->m_uiQueued -= self->m_Queue.front().size();
                           self->m_Queue.pop_front();
                           if (!self->m_Queue.empty() && !self->m_bClosed)
                             self->WriteNext();
                         });
  }

  // The single end point of timeouts, failed handshakes, reads and writes. m_bClosed lets the
  // first caller through and turns later ones into no-ops, and m_pEvents is emptied before the
  // callback so that OnClosed cannot be called twice.
  void Closed() {
    if (m_bClosed)
      return;
    m_bClosed = true;
    if (m_pConnectTimer)
      m_pConnectTimer->cancel();
    Close();
    // A failed client connection is reported; a server-side handshake that failed never
    // was a connection.
    IPeerEvents* pEvents = std::exchange(m_pEvents, nullptr);
    if (pEvents != nullptr && (m_bOpen || m_bClient))
      pEvents->OnClosed(this);
  }

  // Null after Detach or Closed, so it is checked before use.
  IPeerEvents* m_pEvents;
  // Held for as long as the connection object exists; a client connection carries a default one
  // that never went through the limiter.
  CConnectionLimiter::CTicket m_Ticket;
  websocket::stream<NextLayer> m_Socket;
  beast::flat_buffer m_Buffer;
  std::deque<std::vector<uint8_t>> m_Queue;
  size_t m_uiQueued = 0;
  bool m_bWriting = false;
  // Stays true after closing: Closed uses it to tell a lost connection from a failed handshake.
  bool m_bOpen = false;
  bool m_bClosed = false;
  bool m_bClient = false;
  // Client side.
  std::unique_ptr<net::steady_timer> m_pConnectTimer;
  tWebURL m_URL;
  std::string m_Protocol;
  std::string m_ExtraHeaders;
};

using PlainPeer = CSocketPeer<beast::tcp_stream>;
using SecurePeer = CSocketPeer<TlsStream>;

}  // namespace

struct WebConnection::tImpl final : IPeerEvents {
  explicit tImpl(WebConnection* pOwner) : m_pOwner(pOwner) {}
  // Shuts the gate before the members go, so a lookup still running on its thread cannot post to a
  // dead event loop.
  ~tImpl() { m_pResolveGate->Close(); }

  void OnOpen(const std::shared_ptr<CPeerBase>& pPeer) override {
    // Listed before the callback, so that FindPeer and GetNext already find the newcomer from
    // inside OnPlayerConnect.
    m_Peers.push_back(pPeer);
    m_pOwner->OnPlayerConnect(pPeer.get());
  }
  void OnMessage(CWebPeer* pPeer, std::span<const uint8_t> payload) override { m_pOwner->EventHandler(pPeer, payload); }
  void OnClosed(CWebPeer* pPeer) override {
    const auto it = std::find_if(m_Peers.begin(), m_Peers.end(), [pPeer](const auto& p) { return p.get() == pPeer; });
    if (it == m_Peers.end()) {
      // Never opened: a client connection that failed.
      m_pOwner->OnPlayerDisconnect(pPeer);
      return;
    }
    // The list may hold the last lasting reference; this one keeps the pointer valid through the
    // callback. Erasing first means a broadcast from OnPlayerDisconnect no longer includes this
    // peer.
    const std::shared_ptr<CPeerBase> pKeep = *it;
    m_Peers.erase(it);
    m_pOwner->OnPlayerDisconnect(pPeer);
  }

  void AcceptPlain(tcp::socket&& socket) {
    CConnectionLimiter::CTicket ticket = m_pLimiter->Enter(GetRemoteAddress(socket));
    std::make_shared<CHttpSession<beast::tcp_stream>>(
        beast::tcp_stream(std::move(socket)), m_Options.m_pFiles, m_Options.m_Limits, std::move(ticket),
        [this](beast::tcp_stream&& stream, Request&& request, CConnectionLimiter::CTicket&& admitted) {
          // Copied out before the ticket is moved into the peer in the same call.
          const std::string address = admitted.GetAddress();
          std::make_shared<PlainPeer>(this, ++m_ullNextId, address, std::move(admitted), std::move(stream))
              ->Accept(std::move(request));
        })
        ->Start();
  }

  void AcceptSecure(tcp::socket&& socket) {
    CConnectionLimiter::CTicket ticket = m_pLimiter->Enter(GetRemoteAddress(socket));
    auto pStream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), *m_pTls);
    // Limits the TLS handshake, so a client that connects and stays silent does not hold its place
    // forever.
    beast::get_lowest_layer(*pStream).expires_after(m_Options.m_Limits.m_RequestTimeout);
    // The ticket travels with the handshake handler: it is held while the handshake runs and is
    // destroyed with the handler if that fails.
    auto pTicket = std::make_shared<CConnectionLimiter::CTicket>(std::move(ticket));
    pStream->async_handshake(net::ssl::stream_base::server, [this, pStream, pTicket](beast::error_code error) {
      if (error)
        return;  // not TLS, or too slow: the connection just closes
      std::make_shared<CHttpSession<TlsStream>>(
          std::move(*pStream), m_Options.m_pFiles, m_Options.m_Limits, std::move(*pTicket),
          [this](TlsStream&& stream, Request&& request, CConnectionLimiter::CTicket&& admitted) {
            const std::string address = admitted.GetAddress();
            std::make_shared<SecurePeer>(this, ++m_ullNextId, address, std::move(admitted), std::move(stream))
                ->Accept(std::move(request));
          })
          ->Start();
    });
  }

  WebConnection* m_pOwner;
  net::io_context m_Context{1};
  // Keeps the event loop from counting as finished when it has nothing to do; otherwise poll_one
  // would stop it and later calls would run nothing.
  net::executor_work_guard<net::io_context::executor_type> m_Work{m_Context.get_executor()};
  std::shared_ptr<CResolveGate> m_pResolveGate = std::make_shared<CResolveGate>(m_Context);
  tWebServerOptions m_Options;
  std::unique_ptr<net::ssl::context> m_pTls;
  std::shared_ptr<CConnectionLimiter> m_pLimiter;
  std::shared_ptr<CListener> m_pListener;
  // Only connections whose handshake succeeded, in the order they opened.
  std::vector<std::shared_ptr<CPeerBase>> m_Peers;
  // Incremented before use, so ids start at 1. Attempts that fail use one up too, and a new tImpl
  // starts over.
  uint64_t m_ullNextId = 0;
};

WebConnection::WebConnection() = default;

WebConnection::~WebConnection() { Stop(); }

bool WebConnection::StartServer(uint16_t port) {
  std::string error;
  return StartServer(port, {}, error);
}

bool WebConnection::StartServer(uint16_t port, const tWebServerOptions& options, std::string& error) {
  // A restart drops every current connection, those made with Connect included. The new state is
  // built aside and stored in m_pImpl only at the end, so a failure leaves the object inactive.
  Stop();
  auto pImpl = std::make_unique<tImpl>(this);
  pImpl->m_Options = options;
  pImpl->m_pLimiter = std::make_shared<CConnectionLimiter>(options.m_Limits);
  // One path alone also selects TLS, so half a configuration ends in an error and not in an
  // unencrypted server.
  if (!options.m_CertificateFile.empty() || !options.m_KeyFile.empty()) {
    beast::error_code tlsError;
    pImpl->m_pTls = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    pImpl->m_pTls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                               net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                               net::ssl::context::no_tlsv1_1);
    pImpl->m_pTls->use_certificate_chain_file(options.m_CertificateFile, tlsError);
    if (!tlsError)
      pImpl->m_pTls->use_private_key_file(options.m_KeyFile, net::ssl::context::pem, tlsError);
    if (tlsError) {
      error = "cannot load the TLS certificate or key: " + tlsError.message();
      return false;
    }
  }
  // Moving the unique_ptr later does not move the object, so this pointer stays good for the
  // listener that the object owns.
  tImpl* pRaw = pImpl.get();
  pImpl->m_pListener = std::make_shared<CListener>(pImpl->m_Context, [pRaw](tcp::socket&& socket) {
    if (pRaw->m_pTls)
      pRaw->AcceptSecure(std::move(socket));
    else
      pRaw->AcceptPlain(std::move(socket));
  });
  beast::error_code bindError;
  if (!pImpl->m_pListener->Open(tcp::endpoint(net::ip::address_v4::any(), port), bindError)) {
    error = bindError.message();
    return false;
  }
  pImpl->m_pListener->Start();
  m_pImpl = std::move(pImpl);
  return true;
}

// True means only that the attempt has begun. The outcome comes from a later UpdateNetwork, as
// OnPlayerConnect or OnPlayerDisconnect; false means a null or malformed URL and brings no
// callback.
bool WebConnection::Connect(const char* url, const char* protocol, const char* extraHeaders) {
  tWebURL parts;
  if (url == nullptr || !ParseWebURL(url, parts))
    return false;
  // Connecting works without a server: the state then simply has no listener. With a server
  // running, both share one event loop and one peer list.
  if (m_pImpl == nullptr) {
    m_pImpl = std::make_unique<tImpl>(this);
    m_pImpl->m_pLimiter = std::make_shared<CConnectionLimiter>(m_pImpl->m_Options.m_Limits);
  }
  tImpl& impl = *m_pImpl;
  const std::string protocolText = protocol != nullptr ? protocol : "";
  const std::string headers = extraHeaders != nullptr ? extraHeaders : "";
  if (parts.m_bSecure) {
    if (!impl.m_pTls) {
      impl.m_pTls = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
      impl.m_pTls->set_default_verify_paths();
      // Makes the handshake fail unless the server's certificate chain leads to one of the
      // system's authorities; the host name is checked separately in StartTls.
      impl.m_pTls->set_verify_mode(net::ssl::verify_peer);
    }
    // Nothing is stored here: the timer and the pending operations keep the connection alive until
    // OnOpen lists it. The host is copied before Connect's argument moves `parts` away.
    std::make_shared<SecurePeer>(&impl, ++impl.m_ullNextId, parts.m_Host, CConnectionLimiter::CTicket(), impl.m_Context,
                                 *impl.m_pTls)
        ->Connect(std::move(parts), protocolText, headers, impl.m_pResolveGate, m_ConnectTimeout);
  } else {
    std::make_shared<PlainPeer>(&impl, ++impl.m_ullNextId, parts.m_Host, CConnectionLimiter::CTicket(), impl.m_Context)
        ->Connect(std::move(parts), protocolText, headers, impl.m_pResolveGate, m_ConnectTimeout);
  }
  return true;
}

void WebConnection::UpdateNetwork() {
  if (m_pImpl == nullptr)
    return;
  // Bounded, so a client that streams without pause cannot hold up the frame.
  m_bProcessing = true;
  for (size_t i = 0; i < MAX_HANDLERS_PER_UPDATE && m_pImpl->m_Context.poll_one() != 0; ++i) {
  }
  m_bProcessing = false;
  // A stop asked for in a callback is carried out here, when no handler is on the stack; handlers
  // that were ready before may still have run after the request.
  if (m_bStopRequested)
    Stop();
}

// Inside a callback the event loop is still executing the caller's handler, so destroying it has
// to wait for UpdateNetwork.
void WebConnection::StopServer() {
  if (m_bProcessing)
    m_bStopRequested = true;
  else
    Stop();
}

void WebConnection::Stop() {
  m_bStopRequested = false;
  if (m_pImpl == nullptr)
    return;
  if (m_pImpl->m_pListener)
    m_pImpl->m_pListener->Stop();
  // With the list emptied first, the callbacks below see no peers through GetNext, FindPeer or a
  // broadcast.
  std::vector<std::shared_ptr<CPeerBase>> peers = std::move(m_pImpl->m_Peers);
  // Makes a StopServer call from OnPlayerDisconnect set only the flag, which is cleared at the
  // end, instead of entering Stop a second time.
  m_bProcessing = true;
  for (const std::shared_ptr<CPeerBase>& pPeer : peers) {
    pPeer->Detach();
    OnPlayerDisconnect(pPeer.get());
  }
  m_bProcessing = false;
  // Releases these references while the event loop that the sockets belong to still exists.
  peers.clear();
  // Destroying the event loop destroys every connection still held by a pending operation.
  m_pImpl.reset();
  m_bStopRequested = false;
}

void WebConnection::SendPacket(CWebPeer* pPeer, const Packet* pPacket) {
  if (m_pImpl != nullptr && pPeer != nullptr && pPacket != nullptr)
    pPeer->Send(pPacket->GetBytes());
}

void WebConnection::SendPacket(const Packet* pPacket) {
  if (m_pImpl == nullptr || pPacket == nullptr)
    return;
  // A send may close a peer that does not read; iterate over a copy.
  const std::vector<std::shared_ptr<CPeerBase>> peers = m_pImpl->m_Peers;
  for (const auto& pPeer : peers)
    pPeer->Send(pPacket->GetBytes());
}

// Null starts the walk and null ends it: with peers a and b the results are a, b, null. A peer no
// longer listed also gives null, so fetch the next one before doing anything that may remove the
// current one.
CWebPeer* WebConnection::GetNext(CWebPeer* pPeer) const {
  if (m_pImpl == nullptr)
    return nullptr;
  const auto& peers = m_pImpl->m_Peers;
  if (pPeer == nullptr)
    return peers.empty() ? nullptr : peers.front().get();
  const auto it = std::find_if(peers.begin(), peers.end(), [pPeer](const auto& p) { return p.get() == pPeer; });
  return it == peers.end() || std::next(it) == peers.end() ? nullptr : std::next(it)->get();
}

CWebPeer* WebConnection::FindPeer(uint64_t id) const {
  if (m_pImpl == nullptr)
    return nullptr;
  for (const auto& pPeer : m_pImpl->m_Peers)
    if (pPeer->GetId() == id)
      return pPeer.get();
  return nullptr;
}

// Also true after Connect alone, even when that attempt has failed, since the state stays until a
// stop.
bool WebConnection::IsActive() const { return m_pImpl != nullptr; }

uint16_t WebConnection::GetPort() const {
  return m_pImpl != nullptr && m_pImpl->m_pListener ? m_pImpl->m_pListener->GetPort() : 0;
}

// Expects the marker at byte 0, the magic at 1 to 4 and the message id at 5 to 8, both in the
// machine's byte order; a payload of exactly 9 bytes has an empty body. Anything else is dropped
// without closing the connection.
void WebConnection::EventHandler(CWebPeer* pPeer, std::span<const uint8_t> payload) {
  constexpr size_t HEADER = 1 + 4 + 4;
  if (payload.size() < HEADER || payload[0] != CLIENT_FRAME_MARKER)
    return;
  uint32_t magic = 0;
  uint32_t id = 0;
  // Copied bytewise because offsets 1 and 5 are not aligned for a 32-bit read.
  std::memcpy(&magic, payload.data() + 1, 4);
  std::memcpy(&id, payload.data() + 5, 4);
  if (magic != NET_MESSAGE_MAGIC)
    return;
  Strong<Stream> pBody = MakeStrong<CMemoryStream>(payload.data() + HEADER, payload.size() - HEADER);
  ProcessPacket(pPeer, id, pBody.Get());
}

void WebConnection::ProcessPacket(CWebPeer*, uint32_t, Stream*) {}
void WebConnection::OnPlayerConnect(CWebPeer*) {}
void WebConnection::OnPlayerDisconnect(CWebPeer*) {}

}  // namespace Corvel3D
