#include "Network/Packet.h"

#include <bit>

namespace Corvel3D {

Packet::Packet(uint32_t id) {
  // The header always fits the inline buffer; numbers are little-endian on the wire
  // and in memory on every supported platform.
  static_assert(std::endian::native == std::endian::little);
  const uint32_t header[2] = {NET_MESSAGE_MAGIC, id};
  CUnlimitedStream::Write(header, sizeof(header));
}

}  // namespace Corvel3D
