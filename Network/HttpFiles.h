#pragma once
// Request parts of the static file service that need no network library: the target path
// mapped into the document root, MIME types, byte ranges and HTTP dates.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace Corvel3D::Http {

enum class ePathResult {
  Ok,
  BadRequest,  // not an origin-form path, or broken percent-encoding
  Forbidden,   // would leave the document root or names something never served
};

// Turns a request target ("/a/b%20c.txt?x=1") into a path relative to the document root
// ("a/b c.txt"; empty for "/"). The query and fragment are dropped. Refused: targets that do
// not start with "/", "." and ".." segments, backslashes, NUL and other control bytes, an
// encoded "/", and hidden names (segments starting with "."). A trailing "/" is kept so the
// caller can tell a directory request.
ePathResult DecodeTargetPath(std::string_view target, std::string& relative);

// The Content-Type for a file name, by its extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view GetMimeType(std::string_view path);

struct tByteRange {
  uint64_t m_First = 0;
  uint64_t m_Length = 0;
};

enum class eRangeResult {
  Whole,          // no usable Range header: send the whole file
  Partial,        // one satisfiable range
  Unsatisfiable,  // a valid single range that lies outside the file
};

// A single "bytes=" range against a file of the given size. Several ranges, other units and
// malformed headers are ignored (the whole file is sent), as HTTP allows.
eRangeResult ParseRange(std::string_view header, uint64_t size, tByteRange& range);

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate(std::time_t time);
// Reads an IMF-fixdate; false for anything else.
bool ParseHttpDate(std::string_view text, std::time_t& time);

}  // namespace Corvel3D::Http
