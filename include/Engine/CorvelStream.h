#pragma once
// Byte streams and the one binary encoding used by packets, files and script
// values: little-endian numbers, strings as a 7-bit encoded byte count followed
// by the bytes (no terminator). Plus UTF-8 text reading/writing with byte-order
// marks. No stream operation throws; short reads are reported by counts/false.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Engine/CorvelMath.h"
#include "Engine/CorvelReference.h"

namespace Corvel3D {

namespace Interfaces {
class IStream;  // module interface of a stream
}

// Seek origins (the same values as SEEK_SET, SEEK_CUR, SEEK_END).
enum eStreamSeek : int {
  STREAM_SEEK_START = 0,
  STREAM_SEEK_CURRENT = 1,
  STREAM_SEEK_END = 2,
};

// Abstract reference-counted byte stream.
class Stream : public CBaseObject {
public:
  // Bytes copied into buffer (0 at the end or on failure).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Bytes accepted.
  virtual size_t Write(const void* data, size_t count) = 0;
  // origin: eStreamSeek; any other value fails.
  virtual bool Seek(long offset, int origin) = 0;
  virtual long Tell() = 0;
  // Default: remember Tell(), seek to the end, take Tell(), seek back. 0 when
  // the stream cannot report a position.
  virtual size_t GetLength();
  virtual bool SetModifiedTime(long time);

  bool Rewind() { return Seek(0, STREAM_SEEK_START); }
  // Bytes between the position and the end (0 when unknown or past the end).
  size_t GetRemaining();

  // The module-interface wrapper of this stream, with one added reference,
  // created and cached on first request. Defined by the module interface code.
  Interfaces::IStream* GetStreamInterface();
};

// A view on a byte buffer that the stream does not own. It never grows.
class CMemoryStream : public Stream {
public:
  enum : int { ACCESS_READ = 1, ACCESS_WRITE = 2 };

  CMemoryStream(void* data, size_t length, bool readable, bool writable);
  // Read-only view.
  CMemoryStream(const void* data, size_t length);

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* data, size_t count) override;
  bool Seek(long offset, int origin) override;
  long Tell() override;
  size_t GetLength() override;

  // Keeps an object alive for as long as the stream (the buffer's owner).
  void SetOwner(CBaseObject* pOwner) { m_pOwner = pOwner; }
  const uint8_t* GetData() const { return m_pData; }

private:
  Strong<CBaseObject> m_pOwner;
  uint8_t* m_pData;
  size_t m_Length;
  size_t m_Position = 0;
  int m_Flags;
};

// A growable in-memory stream that owns its storage; the first 256 bytes need
// no heap allocation. The body of every outgoing message.
class CUnlimitedStream : public Stream {
public:
  static constexpr size_t INLINE_CAPACITY = 256;

  CUnlimitedStream() noexcept = default;
  ~CUnlimitedStream() override;

  size_t Read(void* buffer, size_t count) override;
  // Grows by doubling the capacity until the data fits.
  size_t Write(const void* data, size_t count) override;
  // Seeking past the end extends the stream (the gap reads as zeros). Fails for
  // a position before the start or when the memory cannot be had.
  bool Seek(long offset, int origin) override;
  long Tell() override;
  size_t GetLength() override;

  // Writes the value's bytes as they lie in memory.
  template <class T>
  requires(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>) size_t Write(const T& value) {
    return Write(static_cast<const void*>(&value), sizeof(T));
  }

  // Makes sure at least `capacity` bytes fit without another allocation.
  bool Reserve(size_t capacity);
  uint8_t* GetData() { return m_pData; }
  const uint8_t* GetData() const { return m_pData; }
  size_t GetSize() const { return m_Length; }
  size_t GetCapacity() const { return m_Capacity; }
  // Empties the stream and gives the heap buffer back (inline storage again).
  void Clear();
  // Empties the stream but keeps its capacity.
  void Reset();
  // Hands the content to the caller as a malloc'ed buffer (release with free();
  // null when empty or out of memory) and empties the stream.
  [[nodiscard]] uint8_t* ClaimData(size_t& length);
  // Copies at most count bytes of the content, starting at offset, to target.
  // Returns the number of bytes the target accepted.
  size_t WriteTo(Stream* target, size_t offset, size_t count) const;

private:
  bool Grow(size_t required);

  uint8_t m_Inline[INLINE_CAPACITY];
  uint8_t* m_pData = m_Inline;
  size_t m_Capacity = INLINE_CAPACITY;
  size_t m_Position = 0;
  size_t m_Length = 0;
};

// A standard-library file handle, owned and closed on destruction.
class CStandardStream : public Stream {
public:
  explicit CStandardStream(FILE* pFile) noexcept : m_pFile(pFile) {}
  ~CStandardStream() override;

  // Opens path with an fopen mode; null when the file cannot be opened.
  static Strong<CStandardStream> Open(const char* path, const char* mode);

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* data, size_t count) override;
  bool Seek(long offset, int origin) override;
  long Tell() override;

  FILE* GetFile() const { return m_pFile; }
  bool Flush();

private:
  FILE* m_pFile;
};

// A window [offset, offset + length) on a parent stream (archive members, chunks).
class CStreamRangeStream : public Stream {
public:
  CStreamRangeStream(Stream* parent, size_t offset, size_t length);

  size_t Read(void* buffer, size_t count) override;
  // Refuses writes that would pass the end of the window.
  size_t Write(const void* data, size_t count) override;
  bool Seek(long offset, int origin) override;
  long Tell() override;
  size_t GetLength() override;

  Stream* GetParent() const { return m_pParent.Get(); }
  size_t GetOffset() const { return m_Offset; }

private:
  Strong<Stream> m_pParent;
  size_t m_Offset;
  size_t m_Length;
  size_t m_Position = 0;
};

// Writes numbers and strings in the binary encoding. Holds a strong reference
// to its stream. Every operation returns true when the stream took all bytes.
class CBinaryWriter {
public:
  explicit CBinaryWriter(Stream* pStream) : m_pStream(pStream) {}

  Stream* GetStream() const { return m_pStream.Get(); }

  bool Write(const void* data, size_t count);
  bool WriteUInt8(uint8_t value);
  bool WriteInt8(int8_t value);
  bool WriteBoolean(bool value);
  bool WriteUInt16(uint16_t value);
  bool WriteInt16(int16_t value);
  bool WriteUInt32(uint32_t value);
  bool WriteInt32(int32_t value);
  bool WriteUInt64(uint64_t value);
  bool WriteInt64(int64_t value);
  bool WriteSingle(float value);
  bool WriteDouble(double value);
  bool WriteVector2D(const CVector2D& value);
  bool WriteVector3D(const CVector3D& value);
  bool Write7BitEncodedInt(int value);
  // A null pointer or a length of 0 writes the empty string (one byte 0).
  // Strings longer than INT32_MAX bytes cannot be read back and are refused.
  bool WriteString(const char* text, size_t length);
  bool WriteString(const char* text);
  bool WriteString(std::string_view text) { return WriteString(text.data(), text.size()); }

  // Arrays: count elements back to back, no count prefix.
  bool WriteUInt8(const uint8_t* values, size_t count);
  bool WriteUInt16(const uint16_t* values, size_t count);
  bool WriteUInt32(const uint32_t* values, size_t count);
  bool WriteInt32(const int32_t* values, size_t count);
  bool WriteSingle(const float* values, size_t count);
  bool WriteVector3D(const CVector3D* values, size_t count);

  // Bytes taken by the 7-bit form of value (1 to 5).
  static size_t Get7BitEncodedIntSize(int value);
  // Encoded size of a string of `length` bytes (prefix plus bytes).
  static size_t GetStringSize(size_t length);

private:
  Strong<Stream> m_pStream;
};

// Reads the binary encoding. Every operation returns true when all requested
// bytes were read; length-prefixed reads never allocate more than the stream
// can supply.
class CBinaryReader {
public:
  explicit CBinaryReader(Stream* pStream) : m_pStream(pStream) {}

  Stream* GetStream() const { return m_pStream.Get(); }

  bool Read(void* buffer, size_t count);
  // Exactly count bytes into out (resized); fails without a large allocation
  // when the stream holds fewer.
  bool Read(size_t count, std::vector<uint8_t>& out);
  bool ReadUInt8(uint8_t& value);
  bool ReadInt8(int8_t& value);
  bool ReadBoolean(bool& value);
  bool ReadUInt16(uint16_t& value);
  bool ReadInt16(int16_t& value);
  bool ReadUInt32(uint32_t& value);
  bool ReadInt32(int32_t& value);
  bool ReadUInt64(uint64_t& value);
  bool ReadInt64(int64_t& value);
  bool ReadSingle(float& value);
  bool ReadDouble(double& value);
  bool ReadVector2D(CVector2D& value);
  bool ReadVector3D(CVector3D& value);
  // Fails at the end of the stream or when a sixth byte would be needed.
  bool Read7BitEncodedInt(int* pValue);
  bool Read7BitEncodedInt(int& value) { return Read7BitEncodedInt(&value); }
  // A NUL-terminated copy of the string and its length, or null on failure
  // (malformed prefix, negative length, fewer bytes left than announced).
  std::unique_ptr<char[]> ReadString(size_t* pLength);
  bool ReadString(std::string& out);

  bool ReadUInt8(uint8_t* values, size_t count);
  bool ReadUInt16(uint16_t* values, size_t count);
  bool ReadUInt32(uint32_t* values, size_t count);
  bool ReadInt32(int32_t* values, size_t count);
  bool ReadSingle(float* values, size_t count);
  bool ReadVector3D(CVector3D* values, size_t count);

private:
  Strong<Stream> m_pStream;
};

enum eEncoding : int {
  ENCODING_UNKNOWN = -1,
  ENCODING_UTF8 = 1,
  ENCODING_UTF16 = 2,
  ENCODING_UTF32 = 3,
};

// Reads text: detects the byte-order mark, loads the whole text once (as UTF-8
// bytes) and from then on reads only from that copy. UTF-16 little-endian text
// keeps the low 8 bits of each code unit; UTF-16 big-endian and UTF-32 text is
// recognised but not loaded.
class CTextReader {
public:
  explicit CTextReader(Stream* pStream) : m_pStream(pStream) {}
  CTextReader(const CTextReader&) = delete;
  CTextReader& operator=(const CTextReader&) = delete;

  eEncoding GetEncoding() const { return m_Encoding; }
  bool IsBigEndian() const { return m_bBigEndian; }

  // Looks for a byte-order mark at the source's position and skips it.
  bool DetermineEncoding();
  // Loads everything from the source's position to its end.
  bool Load();
  // Determines, loads on first use; null when nothing could be loaded.
  const char* LoadText(size_t& length);
  size_t Read(char* buffer, size_t count);
  // Next UTF-8 code point. False at the end, on a truncated sequence or on a
  // missing continuation byte (which is consumed). A byte that cannot start a
  // sequence is consumed and reported as U+FFFD.
  bool ReadCharacter(char32_t& character);
  // One line without CR/LF into buffer (zero-terminated). False when nothing is
  // left or the line does not fit in size - 1 bytes.
  bool ReadLine(char* buffer, size_t size, size_t* pLength);

  size_t Tell() const { return m_Position; }
  bool Seek(long offset, int origin);
  size_t GetLength();

private:
  bool EnsureLoaded();

  eEncoding m_Encoding = ENCODING_UNKNOWN;
  bool m_bBigEndian = false;
  Strong<Stream> m_pStream;
  size_t m_TextLength = 0;
  size_t m_Position = 0;
  std::unique_ptr<char[]> m_pText;
  bool m_bLoadAttempted = false;
};

// Writes text, starting with the byte-order mark of its encoding when the
// target is at position 0. Only UTF-8 text is written; UTF-16/32 writers write
// their mark and then refuse the text.
class CTextWriter {
public:
  explicit CTextWriter(Stream* pStream) : CTextWriter(pStream, ENCODING_UTF8, false) {}
  CTextWriter(Stream* pStream, eEncoding encoding, bool bigEndian)
      : m_Encoding(encoding), m_bBigEndian(bigEndian), m_pStream(pStream) {}

  bool Write(const char* text, size_t length);
  bool Write(std::string_view text) { return Write(text.data(), text.size()); }
  // Formats into 4096 bytes (longer output is cut to 4095) and writes it.
  bool Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool PrintV(const char* format, va_list args);

  Stream* GetStream() const { return m_pStream.Get(); }

private:
  eEncoding m_Encoding;
  bool m_bBigEndian;
  Strong<Stream> m_pStream;
};

}  // namespace Corvel3D
