// Chunks that carry raw bytes: data, history text, textures and their levels.

#include "Engine/CorvelContext.h"
#include "Engine/CorvelHBF.h"

#include <algorithm>

namespace Corvel3D {
namespace {

// Reads the whole window (the chunk's data block) into out; returns the byte count.
size_t ReadBlock(Stream* pStream, std::vector<uint8_t>& out) {
  const size_t length = pStream->GetLength();
  out.resize(length);
  size_t filled = 0;
  while (filled < length) {
    const size_t got = pStream->Read(out.data() + filled, length - filled);
    if (got == 0)
      break;
    filled += got;
  }
  out.resize(filled);
  return filled;
}

bool WriteAll(Stream* pStream, const void* data, size_t size) {
  return size == 0 || pStream->Write(data, size) == size;
}

}  // namespace

void CDataChunk::SetData(const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  m_Data.assign(p, p + size);
}

bool CDataChunk::ReadData(Stream* pStream) {
  m_Data.clear();
  if (pStream->GetLength() == 0)
    return true;
  return ReadBlock(pStream, m_Data) > 0;
}

bool CDataChunk::WriteData(Stream* pStream) { return WriteAll(pStream, m_Data.data(), m_Data.size()); }

bool CHistoryChunk::ReadData(Stream* pStream) {
  m_Data.clear();
  if (ReadBlock(pStream, m_Data) == 0)
    return false;
  m_Data.push_back(0);
  return true;
}

bool CHistoryChunk::WriteData(Stream* pStream) { return WriteAll(pStream, m_Data.data(), GetTextLength()); }

bool CImageDataChunk::WriteData(Stream* pStream) {
  auto* pTexture = dynamic_cast<CTextureChunk*>(m_pParent);
  if (pTexture && pTexture->m_Format == CTextureChunk::FORMAT_RGBA && pTexture->m_pTexture &&
      m_Index < pTexture->m_pTexture->GetLevelCount()) {
    const Texture::tLevel& level = pTexture->m_pTexture->GetLevel(m_Index);
    return WriteAll(pStream, level.m_Pixels.data(), level.m_Pixels.size());
  }
  return CDataChunk::WriteData(pStream);
}

bool CTextureChunk::ReadData(Stream* pStream) {
  m_Format = m_Field2 = m_Width = m_Height = m_Field5 = 0;
  if (pStream->GetLength() == 0)
    return true;
  CBinaryReader reader(pStream);
  uint16_t format = 0, field2 = 0;
  reader.ReadUInt16(format) && reader.ReadUInt16(field2) && reader.ReadUInt32(m_Width) && reader.ReadUInt32(m_Height) &&
      reader.ReadUInt32(m_Field5);
  m_Format = format;
  m_Field2 = field2;
  return true;
}

bool CTextureChunk::WriteData(Stream* pStream) {
  CBinaryWriter writer(pStream);
  return writer.WriteUInt16(static_cast<uint16_t>(m_Format)) && writer.WriteUInt16(static_cast<uint16_t>(m_Field2)) &&
         writer.WriteUInt32(m_Width) && writer.WriteUInt32(m_Height) && writer.WriteUInt32(m_Field5);
}

void CTextureChunk::Process() {
  m_pTexture = MakeStrong<Texture>(m_Children.size());
  for (size_t levelNumber = 0; levelNumber < m_Children.size(); ++levelNumber) {
    Texture::tLevel& level = m_pTexture->GetLevel(levelNumber);
    auto* pData = dynamic_cast<const CDataChunk*>(m_Children[levelNumber].get());
    const uint8_t* data = pData ? pData->GetData() : nullptr;
    const size_t size = pData ? pData->GetDataSize() : 0;

    switch (m_Format) {
      case FORMAT_PNG:
        if (size >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
          DecodePNG(std::span<const uint8_t>(data, size), level);
        break;
      case FORMAT_RGBA: {
        level.m_Width = levelNumber < 32 ? m_Width >> levelNumber : 0;
        level.m_Height = levelNumber < 32 ? m_Height >> levelNumber : 0;
        const uint64_t pixels = uint64_t(level.m_Width) * level.m_Height;
        // Sizes come from the file: an absurd one leaves the level empty.
        if (pixels == 0 || pixels > TEXTURE_MAX_PIXELS)
          break;
        level.m_Pixels.assign(static_cast<size_t>(pixels) * 4, 0);
        std::copy_n(data, std::min(size, level.m_Pixels.size()), level.m_Pixels.begin());
        break;
      }
      default:
        if (Context* pContext = GetContext())
          pContext->LogError("Unknown texture format %d in texture %s!", static_cast<int>(m_Format), m_Name.c_str());
        break;
    }
  }
}

}  // namespace Corvel3D
