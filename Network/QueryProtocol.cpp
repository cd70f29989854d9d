#include "Network/QueryProtocol.h"

#include <cstring>

namespace Corvel3D {

namespace {
// Bounds-checked sequential reads over the datagram.
class CByteCursor {
public:
  explicit CByteCursor(std::span<const uint8_t> bytes) : m_Bytes(bytes) {}
  bool Read(uint8_t& value) {
    if (m_Position >= m_Bytes.size())
      return false;
    value = m_Bytes[m_Position++];
    return true;
  }
  bool Read(void* target, size_t count) {
    if (m_Bytes.size() - m_Position < count)
      return false;
    std::memcpy(target, m_Bytes.data() + m_Position, count);
    m_Position += count;
    return true;
  }

private:
  std::span<const uint8_t> m_Bytes;
  size_t m_Position = 0;
};
}  // namespace

eQueryParse ParseQueryRequest(std::span<const uint8_t> datagram, tQueryRequest& request) {
  if (!IsQueryDatagram(datagram))
    return eQueryParse::NotQuery;

  CByteCursor cursor(datagram.subspan(2));
  uint8_t magic[4];
  uint8_t version = 0;
  if (!cursor.Read(magic, sizeof(magic)) || std::memcmp(magic, QUERY_MAGIC, sizeof(magic)) != 0)
    return eQueryParse::Malformed;
  if (!cursor.Read(version) || version != QUERY_VERSION)
    return eQueryParse::Malformed;

  request = tQueryRequest{};
  if (!cursor.Read(request.m_ucKind))
    return eQueryParse::Malformed;
  if (request.m_ucKind != QUERY_KIND_QUERY)
    return eQueryParse::Valid;

  if (!cursor.Read(request.m_ucSections))
    return eQueryParse::Malformed;
  uint8_t ignored = 0;
  if ((request.m_ucSections & QUERY_SECTION_INFO) && !cursor.Read(request.m_ucInfoFields))
    return eQueryParse::Malformed;
  if ((request.m_ucSections & QUERY_SECTION_EXTRA) && !cursor.Read(ignored))
    return eQueryParse::Malformed;
  if (request.m_ucSections & QUERY_SECTION_PLAYERS) {
    if (!cursor.Read(request.m_ucPlayerFields))
      return eQueryParse::Malformed;
    if ((request.m_ucPlayerFields & QUERY_PLAYER_EXTRA) && !cursor.Read(ignored))
      return eQueryParse::Malformed;
  }
  return eQueryParse::Valid;
}

}  // namespace Corvel3D
