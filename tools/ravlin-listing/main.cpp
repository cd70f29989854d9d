// ravlin-listing: a server listing a community can run. Game servers with serverbrowser on
// and serverlistingurl set to "host:port" of this program announce themselves over a
// WebSocket (subprotocol "ws_serverlisting3"); launchers and web pages read the live list
// as JSON from GET /servers on the same port. A server is forgotten when its connection
// closes.
//
// Bounded against hostile peers: a few announcer connections per address and a total cap,
// a size cap on every message, one read at a time per connection, timeouts on HTTP
// requests and idle WebSockets.

#include "Listing.h"

// asio/awaitable.hpp uses std::exchange without including <utility> (g++ 12, C++20).
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
constexpr const char* PROTOCOL = "ws_serverlisting3";
constexpr std::size_t MAX_REQUEST_HEAD = 8 * 1024;
constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(15);
constexpr std::uint32_t LOG_TYPE_INFO = 3;
constexpr std::size_t MAX_HTTP_SESSIONS = 1024;  // connections not (yet) announcers
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

struct tOptions {
  std::string m_Bind = "0.0.0.0";
  std::uint16_t m_usPort = 22010;
  std::size_t m_uiPerAddress = 4;     // announcer connections from one address
  std::size_t m_uiMaxServers = 2000;  // announcer connections in all
  std::size_t m_uiMaxMessage = 64 * 1024;
  bool m_bQuiet = false;
};

void Usage() {
  std::puts("usage: ravlin-listing [options]\n"
            "  --bind ADDRESS       address to listen on (0.0.0.0)\n"
            "  --port PORT          port for announcers (WebSocket) and GET /servers (22010); 0 picks a free one\n"
            "  --per-address N      servers one address may announce at once (4)\n"
            "  --max-servers N      servers announced at once in all (2000)\n"
            "  --max-message BYTES  largest message an announcer may send (65536)\n"
            "  --quiet              no line per server listed and forgotten");
}

bool ParseNumber(const char* text, unsigned long minimum, unsigned long maximum, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value >= minimum && value <= maximum && text[0] != '-';
}

bool ParseOptions(int argc, char** argv, tOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--quiet") {
      options.m_bQuiet = true;
      continue;
    }
    if (option == "--help" || i + 1 >= argc)
      return false;
    const char* value = argv[++i];
    unsigned long number = 0;
    if (option == "--bind")
      options.m_Bind = value;
    else if (option == "--port" && ParseNumber(value, 0, 65535, number))
      options.m_usPort = static_cast<std::uint16_t>(number);
    else if (option == "--per-address" && ParseNumber(value, 1, 100000, number))
      options.m_uiPerAddress = number;
    else if (option == "--max-servers" && ParseNumber(value, 1, 1000000, number))
      options.m_uiMaxServers = number;
    else if (option == "--max-message" && ParseNumber(value, 64, 16 * 1024 * 1024, number))
      options.m_uiMaxMessage = number;
    else
      return false;
  }
  return true;
}

std::string AddressText(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

// The servers announced now, and the count of announcer connections per address.
class CRegistry {
public:
  explicit CRegistry(const tOptions& options) : m_Options(options) {}

  // A new announcer connection; 0 when its address or the listing is full.
  std::uint64_t Enter(const std::string& address) {
    std::size_t& count = m_PerAddress[address];
    if (count >= m_Options.m_uiPerAddress || m_Servers.size() >= m_Options.m_uiMaxServers) {
      if (count == 0)
        m_PerAddress.erase(address);
      return 0;
    }
    ++count;
    const std::uint64_t id = ++m_ullNextId;
    m_Servers[id].m_Address = address;
    return id;
  }

  void Leave(std::uint64_t id) {
    const auto it = m_Servers.find(id);
    if (it == m_Servers.end())
      return;
    if (it->second.m_bDescribed && !m_Options.m_bQuiet)
      std::printf("forgot %s:%u \"%s\"\n", it->second.m_Address.c_str(), it->second.m_uiPort,
                  Printable(it->second.m_Name).c_str());
    const auto count = m_PerAddress.find(it->second.m_Address);
    if (count != m_PerAddress.end() && --count->second == 0)
      m_PerAddress.erase(count);
    m_Servers.erase(it);
  }

  Listing::eApplied Apply(std::uint64_t id, std::span<const std::uint8_t> frame) {
    const auto it = m_Servers.find(id);
    if (it == m_Servers.end())
      return Listing::eApplied::IGNORED;
    const Listing::eApplied result = Listing::Apply(it->second, frame);
    if (result == Listing::eApplied::DESCRIBED && !m_Options.m_bQuiet)
      std::printf("listed %s:%u \"%s\"\n", it->second.m_Address.c_str(), it->second.m_uiPort,
                  Printable(it->second.m_Name).c_str());
    return result;
  }

  std::string ToJSON() const { return Listing::ToJSON(m_Servers); }

  // A connection still speaking HTTP; false when there are too many already.
  bool EnterSession() {
    if (m_uiSessions >= MAX_HTTP_SESSIONS)
      return false;
    ++m_uiSessions;
    return true;
  }
  void LeaveSession() { --m_uiSessions; }

private:
  // Server names as this program's own output shows them: control bytes become '?'.
  static std::string Printable(std::string text) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        c = '?';
    return text;
  }

  const tOptions& m_Options;
  std::map<std::uint64_t, Listing::tServer> m_Servers;
  std::unordered_map<std::string, std::size_t> m_PerAddress;
  std::uint64_t m_ullNextId = 0;
  std::size_t m_uiSessions = 0;
};

// One announcer: reads its messages one at a time until it goes.
class CAnnouncer : public std::enable_shared_from_this<CAnnouncer> {
public:
  CAnnouncer(CRegistry& registry, std::uint64_t id, beast::tcp_stream&& stream, std::size_t maxMessage)
      : m_Registry(registry), m_ullId(id), m_Socket(std::move(stream)) {
    m_Socket.read_message_max(maxMessage);
    m_Socket.binary(true);
  }

  ~CAnnouncer() { m_Registry.Leave(m_ullId); }

  void Accept(const http::request<http::string_body>& request) {
    beast::get_lowest_layer(m_Socket).expires_never();
    m_Socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    m_Socket.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::sec_websocket_protocol, PROTOCOL); }));
    m_Socket.async_accept(request, [self = shared_from_this()](beast::error_code error) {
      if (!error)
        self->Read();
    });
  }

private:
  void Read() {
    m_Socket.async_read(m_Buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error)
        return;  // closed, too large or broken: the server is forgotten with the connection
      const auto data = self->m_Buffer.cdata();
      if (self->m_Socket.got_binary()) {
        const auto result =
            self->m_Registry.Apply(self->m_ullId, {static_cast<const std::uint8_t*>(data.data()), data.size()});
        if (result == Listing::eApplied::DESCRIBED)
          self->Welcome();
      }
      self->m_Buffer.consume(self->m_Buffer.size());
      self->Read();
    });
  }

  // One line for the game server's log once it is listed; nothing else is ever sent,
  // so writes cannot pile up.
  void Welcome() {
    m_Welcome = Listing::MakeLogMessage(LOG_TYPE_INFO, "This server is now listed");
    m_Socket.async_write(net::buffer(m_Welcome), [self = shared_from_this()](beast::error_code, std::size_t) {});
  }

  CRegistry& m_Registry;
  std::uint64_t m_ullId;
  websocket::stream<beast::tcp_stream> m_Socket;
  beast::flat_buffer m_Buffer;
  std::string m_Welcome;
};

// One TCP connection until it is an announcer or its HTTP requests are answered.
class CSession : public std::enable_shared_from_this<CSession> {
public:
  // The registry has counted it in (EnterSession).
  CSession(CRegistry& registry, const tOptions& options, tcp::socket&& socket)
      : m_Registry(registry), m_Options(options), m_Stream(std::move(socket)) {}
  ~CSession() { m_Registry.LeaveSession(); }

  void Start() {
    beast::error_code error;
    const tcp::endpoint remote = m_Stream.socket().remote_endpoint(error);
    if (error)
      return;
    m_Address = AddressText(remote);
    ReadRequest();
  }

private:
  void ReadRequest() {
    m_pParser.emplace();
    m_pParser->header_limit(MAX_REQUEST_HEAD);
    m_pParser->body_limit(0);
    m_Stream.expires_after(REQUEST_TIMEOUT);
    http::async_read(m_Stream, m_Buffer, *m_pParser, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error)
        return;
      self->OnRequest(self->m_pParser->release());
    });
  }

  void OnRequest(http::request<http::string_body> request) {
    if (websocket::is_upgrade(request))
      return Upgrade(request);
    auto pResponse = std::make_shared<http::response<http::string_body>>();
    pResponse->version(request.version());
    pResponse->keep_alive(request.keep_alive());
    const beast::string_view target = request.target();
    const bool bServers = target == "/servers" || target.starts_with("/servers?");
    if (bServers && (request.method() == http::verb::get || request.method() == http::verb::head)) {
      pResponse->result(http::status::ok);
      pResponse->set(http::field::content_type, "application/json");
      pResponse->set(http::field::access_control_allow_origin, "*");
      pResponse->set(http::field::cache_control, "no-store");
      pResponse->body() = m_Registry.ToJSON();
    } else {
      pResponse->result(bServers ? http::status::method_not_allowed : http::status::not_found);
      pResponse->set(http::field::content_type, "text/plain");
      pResponse->body() = bServers ? "Only GET and HEAD\n" : "Not found: try /servers\n";
    }
    pResponse->prepare_payload();
    if (request.method() == http::verb::head)
      pResponse->body().clear();
    m_Stream.expires_after(REQUEST_TIMEOUT);
    http::async_write(m_Stream, *pResponse,
                      [self = shared_from_this(), pResponse](beast::error_code error, std::size_t) {
                        if (error || !pResponse->keep_alive()) {
                          beast::error_code ignored;
                          self->m_Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->ReadRequest();
                      });
  }

  void Upgrade(const http::request<http::string_body>& request) {
    const beast::string_view offered = request[http::field::sec_websocket_protocol];
    if (offered.find(PROTOCOL) == beast::string_view::npos)
      return Refuse(http::status::bad_request, "This listing speaks ws_serverlisting3 only\n");
    const std::uint64_t id = m_Registry.Enter(m_Address);
    if (id == 0)
      return Refuse(http::status::service_unavailable, "Too many servers from this address\n");
    std::make_shared<CAnnouncer>(m_Registry, id, std::move(m_Stream), m_Options.m_uiMaxMessage)->Accept(request);
  }

  void Refuse(http::status status, const char* text) {
    auto pResponse = std::make_shared<http::response<http::string_body>>(status, 11);
    pResponse->set(http::field::content_type, "text/plain");
    pResponse->keep_alive(false);
    pResponse->body() = text;
    pResponse->prepare_payload();
    http::async_write(m_Stream, *pResponse, [self = shared_from_this(), pResponse](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->m_Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  CRegistry& m_Registry;
  const tOptions& m_Options;
  beast::tcp_stream m_Stream;
  beast::flat_buffer m_Buffer;
  std::optional<http::request_parser<http::string_body>> m_pParser;
  std::string m_Address;
};

class CListener {
public:
  CListener(net::io_context& context, CRegistry& registry, const tOptions& options)
      : m_Acceptor(context), m_Retry(context), m_Registry(registry), m_Options(options) {}

  bool Open(const tcp::endpoint& endpoint, beast::error_code& error) {
    m_Acceptor.open(endpoint.protocol(), error);
    if (!error)
      m_Acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
      m_Acceptor.bind(endpoint, error);
    if (!error)
      m_Acceptor.listen(net::socket_base::max_listen_connections, error);
    return !error;
  }

  std::uint16_t GetPort() const { return m_Acceptor.local_endpoint().port(); }

  void Accept() {
    m_Acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) {
        // Out of descriptors, say: try again shortly instead of spinning.
        m_Retry.expires_after(ACCEPT_RETRY);
        m_Retry.async_wait([this](beast::error_code) { Accept(); });
        return;
      }
      if (m_Registry.EnterSession())
        std::make_shared<CSession>(m_Registry, m_Options, std::move(socket))->Start();
      Accept();
    });
  }

private:
  tcp::acceptor m_Acceptor;
  net::steady_timer m_Retry;
  CRegistry& m_Registry;
  const tOptions& m_Options;
};
}  // namespace

int main(int argc, char** argv) {
  tOptions options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  beast::error_code error;
  const net::ip::address address = net::ip::make_address(options.m_Bind, error);
  if (error) {
    std::fprintf(stderr, "ravlin-listing: not an address: %s\n", options.m_Bind.c_str());
    return 2;
  }
  // The registry outlives the event loop: connections still held by it leave it on the way out.
  CRegistry registry(options);
  net::io_context context(1);
  CListener listener(context, registry, options);
  if (!listener.Open(tcp::endpoint(address, options.m_usPort), error)) {
    std::fprintf(stderr, "ravlin-listing: cannot listen on %s port %u: %s\n", options.m_Bind.c_str(), options.m_usPort,
                 error.message().c_str());
    return 1;
  }
  listener.Accept();
  net::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&context](beast::error_code, int) { context.stop(); });
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "ravlin-listing is listening on port %u (announce with serverlistingurl host:%u, list with GET /servers)\n",
      listener.GetPort(), listener.GetPort());
  context.run();
  return 0;
}
