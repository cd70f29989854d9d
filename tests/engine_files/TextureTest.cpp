#include "ContainerBuilder.h"

#include "Engine/CorvelHBF.h"

#include <gtest/gtest.h>
#include <png.h>

using namespace Corvel3D;
namespace TC = TestContainer;

namespace {

std::vector<uint8_t> EncodePNG(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr))
    return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    return {};
  out.resize(size);
  return out;
}

TC::Node PngTexture(const std::vector<std::vector<uint8_t>>& levels) {
  TC::Node texture;
  texture.type = CHUNK_TEXTURE;
  texture.name = "icon";
  TC::U16(texture.data, 0);  // PNG levels
  TC::U16(texture.data, 0);
  TC::U32(texture.data, 0);
  TC::U32(texture.data, 0);
  TC::U32(texture.data, 0);
  for (const auto& data : levels) {
    TC::Node image;
    image.type = CHUNK_IMAGEDATA;
    image.data = data;
    texture.children.push_back(image);
  }
  return texture;
}

}  // namespace

TEST(Texture, PngLevelsAreDecodedToRGBA) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 3 * 2; ++i)
    rgba.insert(rgba.end(), {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i), 7,
                             static_cast<uint8_t>(i == 0 ? 0 : 255)});
  const std::vector<uint8_t> png = EncodePNG(3, 2, rgba);
  ASSERT_FALSE(png.empty());
  std::vector<uint8_t> corrupt = png;
  for (size_t i = 40; i < corrupt.size(); ++i)
    corrupt[i] ^= 0x33;
  std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  const std::vector<uint8_t> notPng = {1, 2, 3, 4, 5};

  auto file = TC::File({TC::Element("root", "", {}, {PngTexture({png, corrupt, truncated, notPng, {}})})}, 8, true);
  auto pRoot = CElementChunk::Load(MakeStrong<CMemoryStream>(file.data(), file.size()));
  ASSERT_NE(pRoot, nullptr);
  auto* pTexture = dynamic_cast<CTextureChunk*>(pRoot->GetChild(0));
  ASSERT_NE(pTexture, nullptr);
  ASSERT_EQ(pTexture->m_pTexture->GetLevelCount(), 5u);

  const auto& level = pTexture->m_pTexture->GetLevel(0);
  EXPECT_EQ(level.m_Width, 3u);
  EXPECT_EQ(level.m_Height, 2u);
  EXPECT_EQ(level.m_Pixels, rgba);
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_TRUE(pTexture->m_pTexture->GetLevel(i).m_Pixels.empty()) << i;
    EXPECT_EQ(pTexture->m_pTexture->GetLevel(i).m_Width, 0u) << i;
  }

  // A PNG level is written back as the stored bytes.
  CUnlimitedStream out;
  ASSERT_TRUE(pTexture->GetChild(0)->WriteData(&out));
  EXPECT_EQ(std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize()), png);
}

TEST(Texture, OversizedPngIsNotDecoded) {
  // A 1 x 2^25 image would need 128 MiB of pixels: above the limit.
  const uint32_t height = 1u << 25;
  std::vector<uint8_t> tiny = EncodePNG(1, 1, {1, 2, 3, 4});
  ASSERT_GE(tiny.size(), 24u);
  // Patch the header chunk's height (and its CRC) to claim the huge size.
  tiny[20] = static_cast<uint8_t>(height >> 24);
  tiny[21] = static_cast<uint8_t>(height >> 16);
  tiny[22] = static_cast<uint8_t>(height >> 8);
  tiny[23] = static_cast<uint8_t>(height);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, tiny.data() + 12, 17));
  for (int i = 0; i < 4; ++i)
    tiny[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));

  Texture::tLevel level;
  EXPECT_FALSE(DecodePNG(tiny, level));
  EXPECT_TRUE(level.m_Pixels.empty());
}
