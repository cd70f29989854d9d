/*
 * Stateless parsing and formatting: a request target becomes a relative path, a file name a
 * content type, a Range header an offset and length, and HTTP dates go to and from time_t. Nothing
 * here touches the file system, so an accepted path may still not exist or may be a symlink. The
 * parsers report through their return value, and what they leave in the output argument counts
 * only on success.
 */
#include "Network/HttpFiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <strings.h>

namespace Corvel3D::Http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The unsigned parameter lets UTF-8 bytes from 0x80 up pass; as signed chars they would be
// negative and fall below 0x20.
bool IsForbiddenByte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

// Checks one decoded path segment.
bool IsServableSegment(std::string_view segment) { return segment.empty() || segment.front() != '.'; }

// Sizes are compared first because the views need not end in NUL and strncasecmp is bounded by the
// length of a alone.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

ePathResult DecodeTargetPath(std::string_view target, std::string& relative) {
  relative.clear();
  const size_t end = target.find_first_of("?#");
  const std::string_view path = target.substr(0, end);
  if (path.empty() || path.front() != '/')
    return ePathResult::BadRequest;

  // Decode segment by segment, so an encoded "/" cannot make a new segment.
  size_t start = 1;
  // The <= gives a trailing "/" one last pass with an empty segment: "/a/" yields "a/", and "/"
  // yields an empty path.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos)
      slash = path.size();
    std::string segment;
    for (size_t i = start; i < slash; ++i) {
      char c = path[i];
      if (c == '%') {
        // In "/a%2/b" the second digit would be the slash, so the target is refused.
        if (i + 2 >= slash)
          return ePathResult::BadRequest;  // both digits belong to this segment
        const int high = HexValue(path[i + 1]);
        const int low = HexValue(path[i + 2]);
        if (high < 0 || low < 0)
          return ePathResult::BadRequest;
        // Decoding happens once and before the checks: "%2e" is 2 * 16 + 14 = 46, a ".", and is
        // judged as one, while "%252e" stays the literal text "%2e".
        c = static_cast<char>(high * 16 + low);
        if (c == '/')
          return ePathResult::Forbidden;
        i += 2;
      }
      if (IsForbiddenByte(static_cast<unsigned char>(c)))
        return ePathResult::Forbidden;
      segment += c;
    }
    if (!IsServableSegment(segment))
      return ePathResult::Forbidden;
    if (segment.empty() && slash != path.size())
      return ePathResult::Forbidden;  // "//": an empty segment in the middle
    relative += segment;
    if (slash != path.size())
      relative += '/';
    start = slash + 1;
  }
  return ePathResult::Ok;
}

std::string_view GetMimeType(std::string_view path) {
  struct tType {
    std::string_view m_Extension;
    std::string_view m_Type;
  };
  static constexpr std::array<tType, 32> s_Types{{
      {"html", "text/html"},      {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},   {"json", "application/json"},
      {"txt", "text/plain"},      {"xml", "text/xml"},          {"csv", "text/csv"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"bmp", "image/bmp"},         {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},   {"webp", "image/webp"},       {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},      {"ogg", "audio/ogg"},         {"mp4", "video/mp4"},
      {"webm", "video/webm"},     {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"zip", "application/zip"}, {"gz", "application/gzip"},   {"tar", "application/x-tar"},
      {"woff", "font/woff"},      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"otf", "font/otf"},        {"lua", "text/plain"},
  }};
  // Only the last component is searched, so the dot in "v1.2/readme" is not taken for an
  // extension; "a.tar.gz" counts as "gz".
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    for (const tType& type : s_Types)
      if (EqualsNoCase(type.m_Extension, extension))
        return type.m_Type;
  }
  return "application/octet-stream";
}

namespace {

bool ParseNumber(std::string_view text, uint64_t& value) {
  // Nineteen digits always fit in 64 bits, so longer text is refused before it could overflow. The
  // end check below rejects trailing characters such as "12x".
  if (text.empty() || text.size() > 19)
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

eRangeResult ParseRange(std::string_view header, uint64_t size, tByteRange& range) {
  header = Trim(header);
  constexpr std::string_view prefix = "bytes=";
  if (header.size() < prefix.size() || !EqualsNoCase(header.substr(0, prefix.size()), prefix))
    return eRangeResult::Whole;
  const std::string_view spec = Trim(header.substr(prefix.size()));
  if (spec.find(',') != std::string_view::npos)
    return eRangeResult::Whole;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos)
    return eRangeResult::Whole;
  const std::string_view firstText = Trim(spec.substr(0, dash));
  const std::string_view lastText = Trim(spec.substr(dash + 1));

  uint64_t first = 0;
  uint64_t last = 0;
  if (firstText.empty()) {
    // A suffix: the final n bytes.
    uint64_t suffix = 0;
    if (!ParseNumber(lastText, suffix))
      return eRangeResult::Whole;
    // "bytes=-0" asks for no bytes, and an empty file has none to give.
    if (suffix == 0 || size == 0)
      return eRangeResult::Unsatisfiable;
    // With size 1000, "bytes=-200" gives length 200 from offset 800; a suffix longer than the file
    // is cut to the whole file, still as Partial.
    range.m_Length = std::min(suffix, size);
    range.m_First = size - range.m_Length;
    return eRangeResult::Partial;
  }
  if (!ParseNumber(firstText, first))
    return eRangeResult::Whole;
  // "500-" runs to the end of the file. Size 0 is handled apart because size - 1 would wrap
  // around.
  if (lastText.empty())
    last = size == 0 ? 0 : size - 1;
  else if (!ParseNumber(lastText, last) || last < first)
    return eRangeResult::Whole;
  // This also turns away size 0, which keeps the size - 1 below from wrapping.
  if (first >= size)
    return eRangeResult::Unsatisfiable;
  // With size 1000, "900-2000" is cut to 900-999, which is 100 bytes.
  last = std::min(last, size - 1);
  range.m_First = first;
  range.m_Length = last - first + 1;
  return eRangeResult::Partial;
}

std::string FormatHttpDate(std::time_t time) {
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[40];
  // Day and month names follow the process's time locale, so HTTP dates need the "C" locale here
  // and in strptime.
  const size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, length);
}

bool ParseHttpDate(std::string_view text, std::time_t& time) {
  // strptime needs a terminated string, which a view does not promise.
  const std::string copy(Trim(text));
  std::tm parts{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0')
    return false;
  time = timegm(&parts);
  // timegm reports failure as -1, so the second just before the epoch is refused too.
  return time != static_cast<std::time_t>(-1);
}

}  // namespace Corvel3D::Http
