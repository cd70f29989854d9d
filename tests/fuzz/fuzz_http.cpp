// HTTP request heads, parsed the way the file server parses them (same size limit) and answered
// by the real file service over a document root in a temporary folder. Beyond "no crash", the
// target checks the rule that matters: whatever the request, the answer never carries a file
// from outside the document root (a secret file beside it, reachable through a symlink too).

#include "Network/HttpFileService.h"
#include "Network/WebLimits.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace http = boost::beast::http;

class CDocumentRoot {
public:
  CDocumentRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravlin-fuzz-http-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    m_Top = pattern;
    const std::filesystem::path root = m_Top / "htdocs";
    std::filesystem::create_directories(root / "resources" / "a");
    std::ofstream(root / "index.txt") << "public\n";
    std::ofstream(root / "resources" / "a" / "file.bin") << std::string(300, 'x');
    std::ofstream(m_Top / "secret.txt") << "secret\n";
    std::filesystem::create_symlink(m_Top / "secret.txt", root / "link.txt");
    std::filesystem::create_directory_symlink(m_Top, root / "up");
    struct stat info {};
    if (stat((m_Top / "secret.txt").c_str(), &info) != 0)
      std::abort();
    m_SecretInode = info.st_ino;
    m_pService = std::make_unique<Corvel3D::CHttpFileService>(root.string());
    m_pService->AddBuiltInPage("/console/", "console/index.html", "text/html", "<html></html>");
  }
  ~CDocumentRoot() {
    std::error_code error;
    std::filesystem::remove_all(m_Top, error);
  }

  void Check(const Corvel3D::tHttpReply& reply) const {
    if (!reply.HasFileBody())
      return;
    struct stat info {};
    if (fstat(reply.m_File.Get(), &info) == 0 && info.st_ino == m_SecretInode) {
      std::fprintf(stderr, "fuzz_http: a file outside the document root was served\n");
      std::abort();
    }
  }

  const Corvel3D::CHttpFileService& Service() const { return *m_pService; }

private:
  std::filesystem::path m_Top;
  ino_t m_SecretInode = 0;
  std::unique_ptr<Corvel3D::CHttpFileService> m_pService;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CDocumentRoot root;
  http::request_parser<http::string_body> parser;
  parser.header_limit(Corvel3D::tWebLimits::MAX_REQUEST_HEAD);
  parser.body_limit(Corvel3D::tWebLimits::MAX_REQUEST_BODY);
  parser.eager(true);
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (error || !parser.is_header_done())
    return 0;
  const auto& request = parser.get();
  Corvel3D::tHttpRequestInfo info;
  info.m_Method = std::string_view(request.method_string().data(), request.method_string().size());
  info.m_Target = std::string_view(request.target().data(), request.target().size());
  if (auto range = request.find(http::field::range); range != request.end())
    info.m_Range = std::string_view(range->value().data(), range->value().size());
  if (auto since = request.find(http::field::if_modified_since); since != request.end())
    info.m_IfModifiedSince = std::string_view(since->value().data(), since->value().size());
  root.Check(root.Service().Answer(info));
  return 0;
}
