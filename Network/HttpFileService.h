#pragma once
// The static file service behind the HTTP listeners: maps a request onto a file under the
// document root (or a page compiled into the server) and decides the status and headers.
// It holds no connection state and does not change after start-up, so the HTTP thread and
// the main thread may share one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Corvel3D {

// A file descriptor that closes itself.
class CFileHandle {
public:
  CFileHandle() = default;
  explicit CFileHandle(int fd) : m_iFd(fd) {}
  ~CFileHandle() { Reset(); }
  CFileHandle(CFileHandle&& other) noexcept : m_iFd(other.m_iFd) { other.m_iFd = -1; }
  CFileHandle& operator=(CFileHandle&& other) noexcept;
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  int Get() const { return m_iFd; }
  explicit operator bool() const { return m_iFd >= 0; }
  void Reset();

private:
  int m_iFd = -1;
};

// The request parts the service looks at.
struct tHttpRequestInfo {
  std::string_view m_Method;           // "GET", "HEAD", ...
  std::string_view m_Target;           // the request target as sent
  std::string_view m_Range;            // the Range header, empty when absent
  std::string_view m_IfModifiedSince;  // the If-Modified-Since header, empty when absent
  std::string_view m_RemoteAddress;    // the client's address, empty when unknown
};

// What to answer. The body is either the text in m_Body or m_ullLength bytes of m_File
// starting at m_ullOffset.
struct tHttpReply {
  unsigned m_uiStatus = 200;
  std::string m_ContentType;
  std::string m_LastModified;
  std::string m_ContentRange;
  std::string m_Allow;
  std::string m_CacheControl;
  bool m_bAcceptRanges = false;
  bool m_bClose = false;  // "Connection: close" whatever the client asked
  bool m_bHead = false;   // headers only; Content-Length still tells the body's size
  std::string m_Body;
  CFileHandle m_File;
  uint64_t m_ullOffset = 0;
  uint64_t m_ullLength = 0;

  bool HasFileBody() const { return static_cast<bool>(m_File); }
  uint64_t GetContentLength() const { return HasFileBody() ? m_ullLength : m_Body.size(); }
};

class CHttpFileService {
public:
  // The document root need not exist yet: it is opened for every request.
  explicit CHttpFileService(std::string documentRoot);

  // A page compiled into the server, answered at urlPath ("/console/"; the same path without
  // its trailing "/" works too) unless the document root holds overrideFile (relative).
  void AddBuiltInPage(std::string_view urlPath, std::string_view overrideFile, std::string_view contentType,
                      std::string_view bytes);

  // A page made for each request ("/metrics"), answered before any file. The handler runs on
  // the HTTP thread and must be safe to call from there. Added before the listeners start.
  using DynamicPage = std::function<tHttpReply(const tHttpRequestInfo&)>;
  void AddDynamicPage(std::string_view urlPath, DynamicPage page);

  tHttpReply Answer(const tHttpRequestInfo& request) const;

  // What the service answered so far: file downloads (bodies served from files) and their
  // bytes, and every reply by status class.
  struct tCounters {
    std::atomic<uint64_t> m_ullDownloads{0};
    std::atomic<uint64_t> m_ullDownloadBytes{0};
    std::atomic<uint64_t> m_rgullByClass[6]{};  // index status / 100 (1..5)
  };
  const tCounters& GetCounters() const { return m_Counters; }

  // A reply with the status and a short text body.
  static tHttpReply MakeError(unsigned status, bool bClose);
  static std::string_view GetReason(unsigned status);

  const std::string& GetDocumentRoot() const { return m_DocumentRoot; }

private:
  struct tBuiltInPage {
    std::string m_OverrideFile;
    std::string m_ContentType;
    std::string_view m_Bytes;
  };

  // Opens relative (already checked) beneath the document root; symlinks may not lead out.
  // errno-style result: 0, or the reason it could not be opened.
  int OpenBeneath(const std::string& relative, CFileHandle& file) const;
  tHttpReply AnswerRequest(const tHttpRequestInfo& request) const;
  tHttpReply AnswerFile(const tHttpRequestInfo& request, const std::string& relative) const;

  std::string m_DocumentRoot;
  std::map<std::string, tBuiltInPage, std::less<>> m_BuiltInPages;  // keyed by relative path
  std::map<std::string, DynamicPage, std::less<>> m_DynamicPages;   // keyed by URL path
  mutable tCounters m_Counters;
};

}  // namespace Corvel3D
