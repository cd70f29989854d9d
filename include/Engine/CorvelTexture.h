#pragma once
// A decoded texture: one image per level, 32-bit RGBA pixels.

#include "Engine/CorvelReference.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Corvel3D {

class Texture : public Identifiable {
public:
  struct tLevel {
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    std::vector<uint8_t> m_Pixels;  // width * height * 4 bytes, or empty
  };

  explicit Texture(size_t levelCount) : m_Levels(levelCount) {}

  size_t GetLevelCount() const { return m_Levels.size(); }
  tLevel& GetLevel(size_t index) { return m_Levels[index]; }
  const tLevel& GetLevel(size_t index) const { return m_Levels[index]; }

private:
  std::vector<tLevel> m_Levels;
};

// Largest image accepted from a file, in pixels (64 MiB of RGBA).
inline constexpr uint64_t TEXTURE_MAX_PIXELS = uint64_t(1) << 24;

// Decodes a PNG image held in memory into RGBA pixels. False (level untouched)
// when the data is not a readable PNG or the image is larger than TEXTURE_MAX_PIXELS.
bool DecodePNG(std::span<const uint8_t> data, Texture::tLevel& level);

}  // namespace Corvel3D
