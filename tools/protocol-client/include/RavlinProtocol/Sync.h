#pragma once
// The synchronisation body of a player element, as its client sends it in an element
// sync batch (message 4) and as the server relays it and puts it at the end of the
// player's create block.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "RavlinProtocol/Values.h"

namespace RavlinProtocol {

// Game identifier whose ped sync carries opaque extra data instead of the weapon
// details and has no player fields.
inline constexpr uint8_t kGameIV = 5;
inline constexpr size_t kMaxPedData = 1024;
inline constexpr int32_t kElementPlayer = 94;

using Vec3 = std::array<float, 3>;

struct PlayerSync {
  int32_t pedValue = -1;
  Vec3 position{};
  Vec3 pedVector{};
  Vec3 velocity{};
  float currentHeading = 0.0f;
  float heading = 0.0f;
  float health = 100.0f;
  uint8_t enteringState = 0;
  int32_t vehicle = -1;
  uint8_t seat = 0;
  uint16_t weapon = 0;
  // Games other than IV.
  uint16_t ammunition = 0;
  uint16_t clipAmmunition = 0;
  uint8_t weaponState = 0;
  float armour = 0.0f;
  uint8_t pedByte = 0;
  // Ped data (other games) or the extra sync data (IV); at most kMaxPedData bytes are sent.
  std::vector<uint8_t> pedData;
  // Player fields (not in IV), carried through unchanged by the server.
  uint16_t playerWord = 0;
  std::array<uint8_t, 48> playerBytes{};
  uint32_t playerValue = 0;
  bool playerFlag = true;
  uint16_t playerTail = 4;
};

// The sync body of a player element for the server's game.
std::vector<uint8_t> BuildPlayerSync(const PlayerSync& sync, uint8_t game);
// Reads a player sync body; bytes after it are ignored (the caller knows the block length).
std::optional<PlayerSync> ReadPlayerSync(std::span<const uint8_t> body, uint8_t game);
// The sync state at the end of a player's create block: the class fields (int32 model,
// uint8 interior, uint8 origin, int32 ped type) come first.
std::optional<PlayerSync> ReadPlayerCreateSync(const ElementCreate& create, uint8_t game);

}  // namespace RavlinProtocol
