// PNG levels of textures, decoded with libpng's simplified reading interface
// (it handles libpng's error longjmps internally).

#include "Engine/CorvelTexture.h"

#include <png.h>

namespace Corvel3D {

bool DecodePNG(std::span<const uint8_t> data, Texture::tLevel& level) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    return false;
  if (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height > TEXTURE_MAX_PIXELS) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  level.m_Width = image.width;
  level.m_Height = image.height;
  level.m_Pixels = std::move(pixels);
  return true;
}

}  // namespace Corvel3D
