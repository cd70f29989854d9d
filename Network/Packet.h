#pragma once
// An outgoing message: a growable stream that starts with the message header
// (magic and id); the body follows, written with CBinaryWriter.

#include <cstdint>
#include <span>

#include "Engine/CorvelStream.h"
#include "Network/NetTypes.h"

namespace Corvel3D {

class Packet : public CUnlimitedStream {
public:
  // An empty stream without a header (raw replies such as query answers).
  Packet() noexcept = default;
  explicit Packet(uint32_t id);

  std::span<const uint8_t> GetBytes() const { return {GetData(), GetSize()}; }
};

}  // namespace Corvel3D
