#include "RavlinProtocol/Sync.h"

#include <algorithm>

namespace RavlinProtocol {

namespace {

constexpr size_t kPlayerCreateFields = 4 + 1 + 1 + 4;

void WriteVec3(BodyWriter& writer, const Vec3& v) { writer.F32(v[0]).F32(v[1]).F32(v[2]); }

bool ReadVec3(BodyReader& reader, Vec3& v) { return reader.F32(v[0]) && reader.F32(v[1]) && reader.F32(v[2]); }

// uint16 length and that many bytes.
bool ReadShortBlock(BodyReader& reader, std::vector<uint8_t>& bytes) {
  uint16_t length = 0;
  if (!reader.U16(length) || length > reader.Remaining())
    return false;
  bytes.resize(length);
  return length == 0 || reader.Raw(bytes.data(), length);
}

}  // namespace

std::vector<uint8_t> BuildPlayerSync(const PlayerSync& sync, uint8_t game) {
  BodyWriter w;
  w.I32(sync.pedValue);
  WriteVec3(w, sync.position);
  WriteVec3(w, sync.pedVector);
  WriteVec3(w, sync.velocity);
  w.F32(sync.currentHeading).F32(sync.heading).F32(sync.health);
  w.U8(sync.enteringState).I32(sync.vehicle).U8(sync.seat).U16(sync.weapon);
  const size_t dataLength = std::min(sync.pedData.size(), kMaxPedData);
  if (game == kGameIV) {
    w.U16(static_cast<uint16_t>(dataLength)).Raw(sync.pedData.data(), dataLength);
    return w.Take();
  }
  w.U16(sync.ammunition).U16(sync.clipAmmunition).U8(sync.weaponState).F32(sync.armour).U8(sync.pedByte);
  w.Bool(dataLength != 0);
  if (dataLength != 0)
    w.U16(static_cast<uint16_t>(dataLength)).Raw(sync.pedData.data(), dataLength);
  w.U16(sync.playerWord).Raw(sync.playerBytes.data(), sync.playerBytes.size()).U32(sync.playerValue);
  w.Bool(sync.playerFlag).U16(sync.playerTail);
  return w.Take();
}

std::optional<PlayerSync> ReadPlayerSync(std::span<const uint8_t> body, uint8_t game) {
  BodyReader r(body);
  PlayerSync sync;
  if (!r.I32(sync.pedValue) || !ReadVec3(r, sync.position) || !ReadVec3(r, sync.pedVector) ||
      !ReadVec3(r, sync.velocity) || !r.F32(sync.currentHeading) || !r.F32(sync.heading) || !r.F32(sync.health) ||
      !r.U8(sync.enteringState) || !r.I32(sync.vehicle) || !r.U8(sync.seat) || !r.U16(sync.weapon))
    return std::nullopt;
  if (game == kGameIV) {
    if (!ReadShortBlock(r, sync.pedData))
      return std::nullopt;
    return sync;
  }
  uint8_t hasData = 0;
  if (!r.U16(sync.ammunition) || !r.U16(sync.clipAmmunition) || !r.U8(sync.weaponState) || !r.F32(sync.armour) ||
      !r.U8(sync.pedByte) || !r.U8(hasData))
    return std::nullopt;
  if (hasData != 0 && !ReadShortBlock(r, sync.pedData))
    return std::nullopt;
  uint8_t flag = 0;
  if (!r.U16(sync.playerWord) || !r.Raw(sync.playerBytes.data(), sync.playerBytes.size()) || !r.U32(sync.playerValue) ||
      !r.U8(flag) || !r.U16(sync.playerTail))
    return std::nullopt;
  sync.playerFlag = flag != 0;
  return sync;
}

std::optional<PlayerSync> ReadPlayerCreateSync(const ElementCreate& create, uint8_t game) {
  if (create.type != kElementPlayer || create.rest.size() < kPlayerCreateFields)
    return std::nullopt;
  return ReadPlayerSync(std::span<const uint8_t>(create.rest).subspan(kPlayerCreateFields), game);
}

}  // namespace RavlinProtocol
