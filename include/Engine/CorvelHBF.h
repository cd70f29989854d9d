#pragma once
// Trees of chunks: typed, named nodes with a data block and ordered children.
// They come from the binary container ("HBF", versions 6 to 8, plain or
// zlib-compressed) or from XML text; both give trees of element chunks.

#include "Engine/CorvelReference.h"
#include "Engine/CorvelStream.h"
#include "Engine/CorvelTexture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvel3D {

class CArgumentMap;
class CArgumentString;

enum eChunkType : uint32_t {
  CHUNK_DATA = 1,
  CHUNK_IMAGEDATA = 5,
  CHUNK_HISTORY = 21,
  CHUNK_TEXTURE = 72,
  CHUNK_ELEMENT = 93,
};

// Version given to chunks made in memory.
inline constexpr uint32_t CHUNK_DEFAULT_VERSION = 8;

class CChunk : public CBase {
public:
  explicit CChunk(uint32_t type);
  ~CChunk() override;
  CChunk(const CChunk&) = delete;
  CChunk& operator=(const CChunk&) = delete;

  // Reads this chunk's data block; the stream covers exactly the block.
  virtual bool ReadData(Stream* pStream);
  virtual bool WriteData(Stream* pStream);
  // Called once after the chunk and all its descendants were read.
  virtual void Process();

  // Reads one chunk record (its type id was read by the parent) and all descendants.
  bool Read(Stream* pStream);

  // The first child at index `start` or later of that type whose name equals
  // `name` ignoring ASCII case; null when there is none.
  CChunk* FindChunk(uint32_t type, size_t start, const char* name) const;

  // Appends a child; the chunk takes ownership and sets its parent, index and version.
  CChunk* AddChild(std::unique_ptr<CChunk> pChild);
  // Detaches the chunk from its parent and hands it back; null when it had none.
  std::unique_ptr<CChunk> Orphan();

  size_t GetIndex() const { return m_Index; }
  uint32_t GetVersion() const { return m_Version; }
  void SetVersion(uint32_t version) { m_Version = version; }
  uint32_t GetType() const { return m_Type; }
  CChunk* GetParent() const { return m_pParent; }
  const std::string& GetName() const { return m_Name; }
  void SetName(std::string name) { m_Name = std::move(name); }
  size_t GetChildCount() const { return m_Children.size(); }
  CChunk* GetChild(size_t index) const { return index < m_Children.size() ? m_Children[index].get() : nullptr; }
  const std::vector<std::unique_ptr<CChunk>>& GetChildren() const { return m_Children; }

protected:
  size_t m_Index = 0;
  uint32_t m_Version = CHUNK_DEFAULT_VERSION;
  uint32_t m_Type;
  CChunk* m_pParent = nullptr;
  std::string m_Name;
  std::vector<std::unique_ptr<CChunk>> m_Children;

private:
  bool ReadRecord(Stream* pStream, unsigned depth);
};

// Raw bytes.
class CDataChunk : public CChunk {
public:
  explicit CDataChunk(uint32_t type = CHUNK_DATA) : CChunk(type) {}
  bool ReadData(Stream* pStream) override;
  bool WriteData(Stream* pStream) override;

  size_t GetDataSize() const { return m_Data.size(); }
  const uint8_t* GetData() const { return m_Data.empty() ? nullptr : m_Data.data(); }
  void SetData(const void* data, size_t size);

protected:
  std::vector<uint8_t> m_Data;
};

// Text bytes followed by a terminating zero.
class CHistoryChunk : public CChunk {
public:
  CHistoryChunk() : CChunk(CHUNK_HISTORY) {}
  bool ReadData(Stream* pStream) override;
  bool WriteData(Stream* pStream) override;

  const char* GetText() const { return m_Data.empty() ? nullptr : reinterpret_cast<const char*>(m_Data.data()); }
  size_t GetTextLength() const { return m_Data.empty() ? 0 : m_Data.size() - 1; }

private:
  std::vector<uint8_t> m_Data;  // text plus terminator
};

// One level of a texture; the level number is the chunk's index in the texture.
class CImageDataChunk : public CDataChunk {
public:
  CImageDataChunk() : CDataChunk(CHUNK_IMAGEDATA) {}
  bool WriteData(Stream* pStream) override;
};

class CTextureChunk : public CChunk {
public:
  enum eFormat : uint32_t { FORMAT_PNG = 0, FORMAT_RGBA = 1 };

  CTextureChunk() : CChunk(CHUNK_TEXTURE) {}
  bool ReadData(Stream* pStream) override;
  bool WriteData(Stream* pStream) override;
  // Decodes every child level into the texture.
  void Process() override;

  uint32_t m_Format = 0;
  uint32_t m_Field2 = 0;
  uint32_t m_Width = 0;
  uint32_t m_Height = 0;
  uint32_t m_Field5 = 0;
  Strong<Texture> m_pTexture;
};

// An element: a name, an optional text and string-keyed attributes.
class CElementChunk : public CChunk {
public:
  CElementChunk();
  ~CElementChunk() override;

  bool ReadData(Stream* pStream) override;
  bool WriteData(Stream* pStream) override;

  // Loads a container or, failing that, XML text. Null when neither gives an element.
  static std::unique_ptr<CElementChunk> Load(Stream* pStream);
  // Parses XML text held in memory.
  static std::unique_ptr<CElementChunk> LoadXML(const char* text, size_t length);

  // The text of a string attribute, or null (absent or not a string).
  const char* Attribute(const char* name, size_t* pLength = nullptr) const;
  // The element text, or null when the element has none.
  const char* GetText(size_t* pLength = nullptr) const;
  // The element text as a script value, or null when the element has none.
  CArgumentString* GetTextValue() const { return m_pText.Get(); }
  void SetText(const char* text, size_t length);
  void ClearText();

  // Attribute values by exact (case-sensitive) name.
  CArgumentMap& GetAttributes() { return *m_pAttributes; }
  const CArgumentMap& GetAttributes() const { return *m_pAttributes; }
  // Stores a string attribute, replacing any value under that name.
  void SetAttribute(const char* name, const char* value, size_t length);

  // Child element chunks only (convenience over FindChunk with type 93).
  CElementChunk* FindElement(const char* name, size_t start = 0) const;

private:
  Strong<CArgumentString> m_pText;  // null when the element has no text
  Strong<CArgumentMap> m_pAttributes;
};

// The unnamed top chunk of a container file, used while loading.
class CRootChunk : public CChunk {
public:
  CRootChunk() : CChunk(0) {}
  uint32_t m_uiWord = 0xFFFFFFFFu;
  bool m_bCompressed = false;
};

// Registry of chunk classes by type id.
class CChunkTypes {
public:
  using Factory = std::unique_ptr<CChunk> (*)();

  static CChunkTypes& Get();

  void RegisterCustomChunk(uint32_t id, Factory factory);
  // A new chunk of the registered class, or a plain data chunk with that id.
  std::unique_ptr<CChunk> _Create(uint32_t id) const;

private:
  CChunkTypes();
  static constexpr uint32_t DIRECT_SLOTS = 100;
  Factory m_Direct[DIRECT_SLOTS] = {};
  bool m_Registered[DIRECT_SLOTS] = {};
  size_t m_RegisteredCount = 0;
  std::unordered_map<uint32_t, Factory> m_Custom;
};

}  // namespace Corvel3D
