#pragma once
// Internal to the web listeners (CHttpServer.cpp, WebConnection.cpp): the accept loop, the
// per-address connection count and the HTTP session that answers requests from the file
// service over a plain or TLS stream. Brings in Boost.Beast; include it nowhere else.

#include "Network/HttpFileService.h"
#include "Network/WebLimits.h"

// asio/awaitable.hpp uses std::exchange without including <utility> (g++ 12, C++20).
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <csignal>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/sendfile.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Corvel3D::Web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;

// Counts connections per source address on one io_context (no locking needed). A ticket
// stands for one connection and gives its place back when it goes.
class CConnectionLimiter : public std::enable_shared_from_this<CConnectionLimiter> {
public:
  class CTicket {
  public:
    CTicket() = default;
    CTicket(std::shared_ptr<CConnectionLimiter> pOwner, std::string address, bool bAdmitted)
        : m_pOwner(std::move(pOwner)), m_Address(std::move(address)), m_bAdmitted(bAdmitted) {}
    CTicket(CTicket&&) noexcept = default;
    CTicket& operator=(CTicket&& other) noexcept {
      Release();
      m_pOwner = std::move(other.m_pOwner);
      m_Address = std::move(other.m_Address);
      m_bAdmitted = other.m_bAdmitted;
      return *this;
    }
    ~CTicket() { Release(); }

    bool IsAdmitted() const { return m_bAdmitted; }
    const std::string& GetAddress() const { return m_Address; }

  private:
    void Release() {
      if (m_pOwner)
        m_pOwner->Leave(m_Address);
      m_pOwner.reset();
    }
    std::shared_ptr<CConnectionLimiter> m_pOwner;
    std::string m_Address;
    bool m_bAdmitted = false;
  };

  explicit CConnectionLimiter(const tWebLimits& limits) : m_Limits(limits) {}

  // Every connection gets a ticket; one over a limit is not admitted (it is answered 503).
  CTicket Enter(const std::string& address) {
    size_t& count = m_Counts[address];
    const bool bAdmitted = count < m_Limits.m_uiMaxPerAddress && m_uiTotal < m_Limits.m_uiMaxConnections;
    ++count;
    ++m_uiTotal;
    return CTicket(shared_from_this(), address, bAdmitted);
  }

private:
  void Leave(const std::string& address) {
    const auto it = m_Counts.find(address);
    if (it != m_Counts.end() && --it->second == 0)
      m_Counts.erase(it);
    --m_uiTotal;
  }

  tWebLimits m_Limits;
  std::unordered_map<std::string, size_t> m_Counts;
  size_t m_uiTotal = 0;
};

// sendfile has no MSG_NOSIGNAL: a write to a client that went away must fail with EPIPE
// rather than end the process, so the process ignores SIGPIPE once a listener opens.
inline void IgnoreBrokenPipes() {
  static const bool s_bIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)s_bIgnored;
}

// Accepts connections for as long as it lives; a failed accept (out of descriptors) waits a
// moment instead of spinning.
class CListener : public std::enable_shared_from_this<CListener> {
public:
  using AcceptHandler = std::function<void(tcp::socket&&)>;

  CListener(net::io_context& context, AcceptHandler onAccept)
      : m_Acceptor(context), m_Retry(context), m_OnAccept(std::move(onAccept)) {}

  bool Open(const tcp::endpoint& endpoint, beast::error_code& error) {
    IgnoreBrokenPipes();
    m_Acceptor.open(endpoint.protocol(), error);
    if (!error)
      m_Acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error)
      m_Acceptor.bind(endpoint, error);
    if (!error)
      m_Acceptor.listen(net::socket_base::max_listen_connections, error);
    return !error;
  }

  void Start() { Accept(); }
  void Stop() {
    beast::error_code ignored;
    m_Acceptor.close(ignored);
    m_Retry.cancel();
  }
  uint16_t GetPort() const {
    beast::error_code ignored;
    return m_Acceptor.local_endpoint(ignored).port();
  }

private:
  void Accept() {
    m_Acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
      if (error == net::error::operation_aborted || !self->m_Acceptor.is_open())
        return;
      if (error) {
        self->m_Retry.expires_after(std::chrono::milliseconds(50));
        self->m_Retry.async_wait([self](beast::error_code waitError) {
          if (!waitError)
            self->Accept();
        });
        return;
      }
      // Heads and small bodies go out in one write each; nothing is gained by waiting.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      self->m_OnAccept(std::move(socket));
      self->Accept();
    });
  }

  tcp::acceptor m_Acceptor;
  net::steady_timer m_Retry;
  AcceptHandler m_OnAccept;
};

inline std::string GetRemoteAddress(const tcp::socket& socket) {
  beast::error_code error;
  const tcp::endpoint endpoint = socket.remote_endpoint(error);
  return error ? std::string() : endpoint.address().to_string();
}

// One HTTP connection: reads request heads (8 KiB at most), answers each from the file
// service, keeps the connection alive when the client asks, and hands a WebSocket upgrade
// request to the upgrade handler when there is one. Files go out with sendfile on plain
// streams and in pieces over TLS, never read whole into memory.
template <class Stream>
class CHttpSession : public std::enable_shared_from_this<CHttpSession<Stream>> {
public:
  using UpgradeHandler = std::function<void(Stream&&, Request&&, CConnectionLimiter::CTicket&&)>;

  CHttpSession(Stream&& stream, std::shared_ptr<const CHttpFileService> pFiles, const tWebLimits& limits,
               CConnectionLimiter::CTicket&& ticket, UpgradeHandler onUpgrade)
      : m_Stream(std::move(stream)), m_pFiles(std::move(pFiles)), m_Limits(limits), m_Ticket(std::move(ticket)),
        m_OnUpgrade(std::move(onUpgrade)), m_Timer(m_Stream.get_executor()) {}

  void Start() { ReadRequest(m_Limits.m_RequestTimeout); }

private:
  static constexpr bool IS_PLAIN = std::is_same_v<Stream, beast::tcp_stream>;
  static constexpr size_t CHUNK = 256 * 1024;      // one piece of a file over TLS
  static constexpr size_t SMALL_FILE = 64 * 1024;  // files up to this size are read whole

  void ReadRequest(std::chrono::milliseconds timeout) {
    m_Parser.emplace();
    m_Parser->header_limit(tWebLimits::MAX_REQUEST_HEAD);
    m_Parser->body_limit(tWebLimits::MAX_REQUEST_BODY);
    beast::get_lowest_layer(m_Stream).expires_after(timeout);
    http::async_read(m_Stream, m_Buffer, *m_Parser,
                     [self = this->shared_from_this()](beast::error_code error, size_t) { self->OnRead(error); });
  }

  static bool IsParseError(const beast::error_code& error) {
    return &error.category() == &http::make_error_code(http::error::bad_method).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
  }

  void OnRead(beast::error_code error) {
    if (error == http::error::header_limit)
      return Reply(CHttpFileService::MakeError(431, true), 11);
    if (error == http::error::body_limit)
      return Reply(CHttpFileService::MakeError(413, true), 11);
    if (error && IsParseError(error))
      return Reply(CHttpFileService::MakeError(400, true), 11);
    if (error)
      return Close();  // the client went, or the request did not arrive in time

    Request request = m_Parser->release();
    if (!m_Ticket.IsAdmitted())
      return Reply(CHttpFileService::MakeError(503, true), request.version());
    if (m_OnUpgrade && beast::websocket::is_upgrade(request)) {
      beast::get_lowest_layer(m_Stream).expires_never();
      m_OnUpgrade(std::move(m_Stream), std::move(request), std::move(m_Ticket));
      return;
    }
    tHttpRequestInfo info;
    info.m_Method = std::string_view(request.method_string().data(), request.method_string().size());
    info.m_Target = std::string_view(request.target().data(), request.target().size());
    const auto range = request[http::field::range];
    info.m_Range = std::string_view(range.data(), range.size());
    const auto since = request[http::field::if_modified_since];
    info.m_IfModifiedSince = std::string_view(since.data(), since.size());
    const std::string remote = GetRemoteAddress(beast::get_lowest_layer(m_Stream).socket());
    info.m_RemoteAddress = remote;
    tHttpReply reply = m_pFiles ? m_pFiles->Answer(info) : CHttpFileService::MakeError(404, false);
    m_bKeepAlive = request.keep_alive() && !reply.m_bClose;
    Reply(std::move(reply), request.version());
  }

  // The response head, written here rather than by Beast so that a small body can leave in
  // the same write.
  static std::string FormatHead(const tHttpReply& reply, unsigned version, bool bKeepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.m_uiStatus) + " ";
    head.append(CHttpFileService::GetReason(reply.m_uiStatus));
    head += "\r\n";
    const auto field = [&head](std::string_view name, std::string_view value) {
      if (value.empty())
        return;
      head.append(name);
      head += ": ";
      head.append(value);
      head += "\r\n";
    };
    field("Content-Type", reply.m_ContentType);
    field("Last-Modified", reply.m_LastModified);
    field("Content-Range", reply.m_ContentRange);
    field("Allow", reply.m_Allow);
    field("Cache-Control", reply.m_CacheControl);
    if (reply.m_bAcceptRanges)
      field("Accept-Ranges", "bytes");
    if (reply.m_uiStatus != 304)
      field("Content-Length", std::to_string(reply.GetContentLength()));
    if (!bKeepAlive)
      field("Connection", "close");
    else if (version < 11)
      field("Connection", "keep-alive");
    head += "\r\n";
    return head;
  }

  void Reply(tHttpReply&& reply, unsigned version) {
    if (reply.m_bClose)
      m_bKeepAlive = false;
    m_Reply = std::move(reply);
    m_Head = FormatHead(m_Reply, version, m_bKeepAlive);
    beast::get_lowest_layer(m_Stream).expires_after(m_Limits.m_SendTimeout);

    const bool bNoBody = m_Reply.m_bHead || m_Reply.m_uiStatus == 304 || m_Reply.GetContentLength() == 0;
    if (bNoBody)
      return WriteThenFinish({net::buffer(m_Head), net::const_buffer()});
    if (!m_Reply.HasFileBody())
      return WriteThenFinish({net::buffer(m_Head), net::buffer(m_Reply.m_Body)});
    if (m_Reply.m_ullLength <= SMALL_FILE) {
      // Small files go out with the head in one write.
      m_Chunk.resize(static_cast<size_t>(m_Reply.m_ullLength));
      if (!ReadFully(m_Chunk.data(), m_Chunk.size(), m_Reply.m_ullOffset))
        return Close();
      return WriteThenFinish({net::buffer(m_Head), net::buffer(m_Chunk)});
    }
    net::async_write(m_Stream, net::buffer(m_Head), [self = this->shared_from_this()](beast::error_code error, size_t) {
      if (error)
        return self->Close();
      if constexpr (IS_PLAIN)
        self->SendFilePiece();
      else
        self->WriteFilePiece();
    });
  }

  bool ReadFully(char* buffer, size_t count, uint64_t offset) {
    while (count > 0) {
      const ssize_t got = ::pread(m_Reply.m_File.Get(), buffer, count, static_cast<off_t>(offset));
      if (got <= 0)
        return false;  // the file shrank under us, or cannot be read
      buffer += got;
      count -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

  void WriteThenFinish(std::array<net::const_buffer, 2> buffers) {
    m_Buffers = buffers;
    net::async_write(m_Stream, m_Buffers, [self = this->shared_from_this()](beast::error_code error, size_t) {
      if (error)
        return self->Close();
      self->Finish();
    });
  }

  // Plain streams: the kernel copies the file to the socket; between pieces the session
  // waits for the socket to take more, so a slow client holds up nobody else.
  void SendFilePiece() {
    tcp::socket& socket = beast::get_lowest_layer(m_Stream).socket();
    beast::get_lowest_layer(m_Stream).expires_never();
    beast::error_code error;
    socket.non_blocking(true, error);
    if (error)
      return Close();
    off_t offset = static_cast<off_t>(m_Reply.m_ullOffset);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(m_Reply.m_ullLength, 4 * 1024 * 1024));
    const ssize_t sent = ::sendfile(socket.native_handle(), m_Reply.m_File.Get(), &offset, count);
    if (sent > 0) {
      m_Reply.m_ullOffset += static_cast<uint64_t>(sent);
      m_Reply.m_ullLength -= static_cast<uint64_t>(sent);
      if (m_Reply.m_ullLength == 0)
        return Finish();
    } else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) {
      return Close();  // the file shrank under us, or the socket failed
    }
    m_Timer.expires_after(m_Limits.m_SendTimeout);
    m_Timer.async_wait([weak = this->weak_from_this()](beast::error_code timerError) {
      if (timerError)
        return;
      if (auto self = weak.lock())
        self->Close();
    });
    socket.async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](beast::error_code waitError) {
      self->m_Timer.cancel();
      if (waitError)
        return self->Close();
      self->SendFilePiece();
    });
  }

  // TLS streams: the file goes through the encryption in pieces.
  void WriteFilePiece() {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(m_Reply.m_ullLength, CHUNK));
    m_Chunk.resize(count);
    const ssize_t got = ::pread(m_Reply.m_File.Get(), m_Chunk.data(), count, static_cast<off_t>(m_Reply.m_ullOffset));
    if (got <= 0)
      return Close();
    m_Chunk.resize(static_cast<size_t>(got));
    beast::get_lowest_layer(m_Stream).expires_after(m_Limits.m_SendTimeout);
    net::async_write(m_Stream, net::buffer(m_Chunk),
                     [self = this->shared_from_this()](beast::error_code error, size_t written) {
                       if (error)
                         return self->Close();
                       self->m_Reply.m_ullOffset += written;
                       self->m_Reply.m_ullLength -= written;
                       if (self->m_Reply.m_ullLength == 0)
                         return self->Finish();
                       self->WriteFilePiece();
                     });
  }

  void Finish() {
    m_Reply = tHttpReply();
    if (m_bKeepAlive)
      return ReadRequest(m_Limits.m_IdleTimeout);
    Close();
  }

  void Close() {
    beast::error_code ignored;
    m_Timer.cancel();
    if constexpr (IS_PLAIN) {
      m_Stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      m_Stream.close();
    } else {
      beast::get_lowest_layer(m_Stream).close();
    }
  }

  Stream m_Stream;
  std::shared_ptr<const CHttpFileService> m_pFiles;
  tWebLimits m_Limits;
  CConnectionLimiter::CTicket m_Ticket;
  UpgradeHandler m_OnUpgrade;
  net::steady_timer m_Timer;
  beast::flat_buffer m_Buffer{tWebLimits::MAX_REQUEST_HEAD + tWebLimits::MAX_REQUEST_BODY};
  std::optional<http::request_parser<http::string_body>> m_Parser;
  tHttpReply m_Reply;
  std::string m_Head;
  std::array<net::const_buffer, 2> m_Buffers;
  std::vector<char> m_Chunk;
  bool m_bKeepAlive = false;
};

}  // namespace Corvel3D::Web
