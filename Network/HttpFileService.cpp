/*
 * Answers a parsed HTTP request with a reply that holds either a body in memory or an open file
 * with an offset and length. A request is tried against the dynamic pages, then the signature
 * path, then the built-in pages and the document root, where a file on disk takes precedence over
 * the built-in page it overrides. The file stays open from the checks until the reply takes it
 * over, so what was checked is what gets sent. Pages are looked up without a lock, so they must be
 * added before requests are answered concurrently.
 */
#include "Network/HttpFileService.h"

#include "Network/HttpFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Corvel3D {

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept {
  // Without this test, moving a handle onto itself would close its descriptor and lose it.
  if (this != &other) {
    Reset();
    m_iFd = other.m_iFd;
    other.m_iFd = -1;
  }
  return *this;
}

void CFileHandle::Reset() {
  // Descriptor 0 is valid, so -1 marks an empty handle. Resetting to it keeps a second call from
  // closing a number the system has since reused.
  if (m_iFd >= 0)
    ::close(m_iFd);
  m_iFd = -1;
}

namespace {

bool IsSignatureRequest(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  // The query is cut off and case ignored, so "/SIG?x=1" matches while "/signature" does not.
  return path.size() == 4 && strncasecmp(path.data(), "/sig", 4) == 0;
}

// The relative form of a built-in page's URL path, without the trailing "/".
std::string PageKey(std::string_view relative) {
  while (!relative.empty() && relative.back() == '/')
    relative.remove_suffix(1);
  return std::string(relative);
}

}  // namespace

CHttpFileService::CHttpFileService(std::string documentRoot) : m_DocumentRoot(std::move(documentRoot)) {}

void CHttpFileService::AddBuiltInPage(std::string_view urlPath, std::string_view overrideFile,
                                      std::string_view contentType, std::string_view bytes) {
  std::string relative;
  // A path that does not decode adds no page, and the caller is not told.
  if (Http::DecodeTargetPath(urlPath, relative) != Http::ePathResult::Ok)
    return;
  // Lookups use the same key form, so "stats" and "stats/" find one page. Adding a path again
  // replaces its page.
  m_BuiltInPages[PageKey(relative)] = tBuiltInPage{std::string(overrideFile), std::string(contentType), bytes};
}

std::string_view CHttpFileService::GetReason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

tHttpReply CHttpFileService::MakeError(unsigned status, bool bClose) {
  tHttpReply reply;
  reply.m_uiStatus = status;
  reply.m_ContentType = "text/plain";
  reply.m_Body = std::to_string(status) + " " + std::string(GetReason(status)) + "\n";
  reply.m_bClose = bClose;
  return reply;
}

// Returns 0 with the file open, or the errno value, which AnswerFile maps to a status. The value
// is read before root's destructor closes its descriptor and could change errno.
int CHttpFileService::OpenBeneath(const std::string& relative, CFileHandle& file) const {
  CFileHandle root(::open(m_DocumentRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root)
    return errno;
  open_how how{};
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling one.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The kernel enforces the root while it resolves the path, symlinks and ".." included, which
  // leaves no gap between a check and the open.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* path = relative.empty() ? "." : relative.c_str();
  const long fd = ::syscall(SYS_openat2, root.Get(), path, &how, sizeof(how));
  if (fd < 0)
    return errno;
  file = CFileHandle(static_cast<int>(fd));
  return 0;
}

void CHttpFileService::AddDynamicPage(std::string_view urlPath, DynamicPage page) {
  m_DynamicPages[std::string(urlPath)] = std::move(page);
}

tHttpReply CHttpFileService::Answer(const tHttpRequestInfo& request) const {
  tHttpReply reply = AnswerRequest(request);
  // The class is the first digit, so 206 counts under 2; a dynamic page's status of 600 or more is
  // left out.
  if (reply.m_uiStatus / 100 < 6)
    ++m_Counters.m_rgullByClass[reply.m_uiStatus / 100];
  // Counted when the reply is prepared, not when it has been sent, and a partial reply adds only
  // the length of its range.
  if (reply.HasFileBody() && !reply.m_bHead) {
    ++m_Counters.m_ullDownloads;
    m_Counters.m_ullDownloadBytes += reply.m_ullLength;
  }
  return reply;
}

tHttpReply CHttpFileService::AnswerRequest(const tHttpRequestInfo& request) const {
  const bool bHead = request.m_Method == "HEAD";
  if (request.m_Method != "GET" && !bHead) {
    tHttpReply reply = MakeError(405, false);
    reply.m_Allow = "GET, HEAD";
    return reply;
  }
  const std::string_view path = request.m_Target.substr(0, request.m_Target.find('?'));
  // Matched against the raw path, before any decoding, so the spelling must be exact apart from
  // the query.
  if (const auto page = m_DynamicPages.find(path); page != m_DynamicPages.end()) {
    tHttpReply reply = page->second(request);
    reply.m_bHead = bHead;
    return reply;
  }
  tHttpReply reply;
  if (IsSignatureRequest(request.m_Target)) {
    reply.m_ContentType = "text/html";
    reply.m_Body = "DARE";
    reply.m_bClose = true;
  } else {
    std::string relative;
    switch (Http::DecodeTargetPath(request.m_Target, relative)) {
      case Http::ePathResult::BadRequest: reply = MakeError(400, true); break;
      case Http::ePathResult::Forbidden: reply = MakeError(403, false); break;
      case Http::ePathResult::Ok: reply = AnswerFile(request, relative); break;
    }
  }
  // Set last, because the branches above may replace the whole reply.
  reply.m_bHead = bHead;
  return reply;
}

tHttpReply CHttpFileService::AnswerFile(const tHttpRequestInfo& request, const std::string& relative) const {
  std::string path = relative;
  const tBuiltInPage* pPage = nullptr;
  if (const auto it = m_BuiltInPages.find(PageKey(relative)); it != m_BuiltInPages.end()) {
    pPage = &it->second;
    path = pPage->m_OverrideFile;
  }

  CFileHandle file;
  const int error = OpenBeneath(path, file);
  if (error != 0) {
    // Only an absent override falls back to the built-in bytes; one that exists but cannot be
    // opened gives 403.
    if (pPage != nullptr && (error == ENOENT || error == ENOTDIR)) {
      tHttpReply reply;
      reply.m_ContentType = pPage->m_ContentType;
      reply.m_CacheControl = "no-cache";
      reply.m_Body.assign(pPage->m_Bytes);
      return reply;
    }
    // Symlinks that lead out of the root (EXDEV), loops and unreadable files are forbidden.
    const bool bMissing = error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
    return MakeError(bMissing ? 404 : 403, false);
  }

  struct stat info {};
  // Asks the open descriptor rather than the path, so replacing the file on disk meanwhile cannot
  // mix two files' data.
  if (::fstat(file.Get(), &info) != 0)
    return MakeError(404, false);
  // Directories are never listed, and devices, pipes and sockets never read.
  if (!S_ISREG(info.st_mode))
    return MakeError(403, false);

  tHttpReply reply;
  // An override keeps the page's registered type, whatever its own extension says.
  reply.m_ContentType = pPage != nullptr ? pPage->m_ContentType : std::string(Http::GetMimeType(path));
  reply.m_LastModified = Http::FormatHttpDate(info.st_mtime);
  reply.m_bAcceptRanges = true;
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  std::time_t since = 0;
  // A date that does not parse is ignored and the file is sent. This comes before the range, so an
  // unchanged file gives 304 even when a range was asked for.
  if (!request.m_IfModifiedSince.empty() && Http::ParseHttpDate(request.m_IfModifiedSince, since) &&
      info.st_mtime <= since) {
    reply.m_uiStatus = 304;
    return reply;
  }

  Http::tByteRange range{0, size};
  switch (Http::ParseRange(request.m_Range, size, range)) {
    case Http::eRangeResult::Whole: range = {0, size}; break;
    case Http::eRangeResult::Partial:
      reply.m_uiStatus = 206;
      // The last position is inclusive: 100 bytes from offset 200 of a 1000-byte file give "bytes
      // 200-299/1000".
      reply.m_ContentRange = "bytes " + std::to_string(range.m_First) + "-" +
                             std::to_string(range.m_First + range.m_Length - 1) + "/" + std::to_string(size);
      break;
    case Http::eRangeResult::Unsatisfiable: {
      // A fresh reply, so the file's type and modification date are not sent with the error.
      tHttpReply refused = MakeError(416, false);
      refused.m_ContentRange = "bytes */" + std::to_string(size);
      return refused;
    }
  }
  // Ownership of the descriptor passes to the reply here; on the earlier returns the local handle
  // closes it.
  reply.m_File = std::move(file);
  reply.m_ullOffset = range.m_First;
  reply.m_ullLength = range.m_Length;
  return reply;
}

}  // namespace Corvel3D
