// Loading element trees: the binary container first, XML text otherwise.

#include "Engine/CorvelArguments.h"
#include "Engine/CorvelHBF.h"

#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Corvel3D {
namespace {

constexpr uint8_t STORAGE_COMPRESSED = 0x5A;
constexpr uint8_t STORAGE_PLAIN = 0xFF;

// zlib cannot expand data by more than about 1032:1, so a declared size far
// beyond that is a lie and is not allocated.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
constexpr uint64_t INFLATE_SLACK = 4096;

// Nesting accepted from XML text; the parser and the conversion recurse per level.
constexpr unsigned MAX_XML_DEPTH = 256;

// Inflates a whole zlib stream into a buffer of the declared size. Bytes that
// were not produced (truncated or corrupt input) stay zero.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& input, uint32_t declaredSize) {
  const uint64_t limit = uint64_t(input.size()) * MAX_INFLATE_RATIO + INFLATE_SLACK;
  std::vector<uint8_t> output(static_cast<size_t>(std::min<uint64_t>(declaredSize, limit)), 0);

  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK)
    return output;
  size_t inOffset = 0, outOffset = 0;
  constexpr size_t PIECE = std::numeric_limits<uInt>::max();
  for (;;) {
    if (zs.avail_in == 0 && inOffset < input.size()) {
      zs.next_in = const_cast<Bytef*>(input.data() + inOffset);
      zs.avail_in = static_cast<uInt>(std::min(PIECE, input.size() - inOffset));
      inOffset += zs.avail_in;
    }
    if (zs.avail_out == 0 && outOffset < output.size()) {
      zs.next_out = output.data() + outOffset;
      zs.avail_out = static_cast<uInt>(std::min(PIECE, output.size() - outOffset));
      outOffset += zs.avail_out;
    }
    const int result = inflate(&zs, Z_NO_FLUSH);
    if (result != Z_OK)  // Z_STREAM_END, an error, or no room/input left (Z_BUF_ERROR)
      break;
  }
  inflateEnd(&zs);
  return output;
}

// The body of a container: the root chunk's type id (not needed: the root is
// always a CRootChunk), then the root record and everything below it.
bool ReadRoot(CRootChunk& root, Stream* pBody) {
  uint32_t rootType = 0;
  return CBinaryReader(pBody).ReadUInt32(rootType) && root.Read(pBody);
}

// Reads the container at the stream's position into a root chunk; null when
// the stream does not hold a readable container.
std::unique_ptr<CRootChunk> ReadContainer(Stream* pStream) {
  CBinaryReader reader(pStream);
  uint8_t header[4];
  if (!reader.Read(header, sizeof header) || std::memcmp(header, "HBF", 3) != 0)
    return nullptr;
  const uint8_t storage = header[3];
  if (storage != STORAGE_COMPRESSED && storage != STORAGE_PLAIN)
    return nullptr;
  uint32_t version = 0;
  if (!reader.ReadUInt32(version) || version < 6 || version > 8)
    return nullptr;
  uint32_t ignored = 0;
  if (version == 8 && !reader.ReadUInt32(ignored))
    return nullptr;

  auto pRoot = std::make_unique<CRootChunk>();
  pRoot->SetVersion(version);
  if (storage == STORAGE_PLAIN)
    return ReadRoot(*pRoot, pStream) ? std::move(pRoot) : nullptr;

  uint32_t uncompressedSize = 0, compressedSize = 0;
  if (!reader.ReadUInt32(uncompressedSize) || !reader.ReadUInt32(compressedSize) || !reader.ReadUInt32(pRoot->m_uiWord))
    return nullptr;
  pRoot->m_bCompressed = true;
  std::vector<uint8_t> compressed;
  if (!reader.Read(std::min<size_t>(compressedSize, pStream->GetRemaining()), compressed))
    return nullptr;
  std::vector<uint8_t> inflated = Inflate(compressed, uncompressedSize);
  compressed = {};

  Strong<Stream> pMemory = MakeStrong<CMemoryStream>(inflated.data(), inflated.size());
  return ReadRoot(*pRoot, pMemory) ? std::move(pRoot) : nullptr;
}

// The deepest element nesting of an XML text, stopping early once `limit` is
// passed. Comments, CDATA sections, declarations and quoted attribute values
// are skipped so that their contents are not mistaken for tags.
unsigned MeasureXMLDepth(std::string_view text, unsigned limit) {
  unsigned depth = 0, deepest = 0;
  size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    const size_t at = text.find(end, i);
    i = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size() && deepest <= limit) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      skipPast("-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
    } else if (text.compare(i, 2, "<?") == 0) {
      skipPast("?>");
    } else if (text.compare(i, 2, "<!") == 0) {
      skipPast(">");
    } else if (text.compare(i, 2, "</") == 0) {
      skipPast(">");
      if (depth > 0)
        --depth;
    } else {
      // An opening tag: find its end outside quoted values.
      char quote = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote)
            quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      const bool selfClosing = j < text.size() && text[j - 1] == '/';
      if (!selfClosing)
        deepest = std::max(deepest, ++depth);
      i = j + 1;
    }
  }
  return deepest;
}

void FillFromXML(CElementChunk& chunk, const TiXmlElement& element) {
  chunk.SetName(element.ValueStr());
  if (const TiXmlNode* pFirst = element.FirstChild()) {
    if (const TiXmlText* pText = pFirst->ToText())
      chunk.SetText(pText->ValueStr().data(), pText->ValueStr().size());
  }
  for (const TiXmlAttribute* pAttribute = element.FirstAttribute(); pAttribute; pAttribute = pAttribute->Next())
    chunk.SetAttribute(pAttribute->Name(), pAttribute->ValueStr().data(), pAttribute->ValueStr().size());
  for (const TiXmlElement* pChild = element.FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
    auto pChunk = std::make_unique<CElementChunk>();
    FillFromXML(*pChunk, *pChild);
    chunk.AddChild(std::move(pChunk));
  }
}

}  // namespace

std::unique_ptr<CElementChunk> CElementChunk::LoadXML(const char* text, size_t length) {
  if (!text)
    return nullptr;
  // The parser reads up to the first zero byte.
  const std::string_view view(text, strnlen(text, length));
  if (MeasureXMLDepth(view, MAX_XML_DEPTH) > MAX_XML_DEPTH)
    return nullptr;
  const std::string terminated(view);
  TiXmlDocument document;
  document.Parse(terminated.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  const TiXmlElement* pElement = document.FirstChildElement();
  if (!pElement)
    return nullptr;
  auto pChunk = std::make_unique<CElementChunk>();
  FillFromXML(*pChunk, *pElement);
  return pChunk;
}

std::unique_ptr<CElementChunk> CElementChunk::Load(Stream* pStream) {
  if (!pStream)
    return nullptr;
  if (std::unique_ptr<CRootChunk> pRoot = ReadContainer(pStream)) {
    CChunk* pFirst = pRoot->GetChild(0);
    if (!pFirst || pFirst->GetType() != CHUNK_ELEMENT || !dynamic_cast<CElementChunk*>(pFirst))
      return nullptr;
    return std::unique_ptr<CElementChunk>(static_cast<CElementChunk*>(pFirst->Orphan().release()));
  }

  if (!pStream->Seek(0, STREAM_SEEK_START))
    return nullptr;
  CTextReader reader(pStream);
  size_t length = 0;
  const char* text = reader.LoadText(length);
  return text ? LoadXML(text, length) : nullptr;
}

}  // namespace Corvel3D
