// The binary encoding: fixed-width numbers, 7-bit lengths and strings, and
// hostile input (malformed prefixes, lying lengths, truncated data).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

std::vector<uint8_t> Bytes(CUnlimitedStream& stream) { return {stream.GetData(), stream.GetData() + stream.GetSize()}; }

// A read-only memory stream over a byte list.
struct Input {
  explicit Input(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)), m_Stream(m_Bytes.data(), m_Bytes.size()) {}
  std::vector<uint8_t> m_Bytes;
  CMemoryStream m_Stream;
  CBinaryReader Reader() { return CBinaryReader(&m_Stream); }
};

// A stream that claims to be huge but delivers a few bytes at a time, to
// catch allocations sized by a length prefix instead of by the data.
class TricklingStream : public Stream {
public:
  explicit TricklingStream(std::vector<uint8_t> bytes) : m_Bytes(std::move(bytes)) {}
  size_t Read(void* buffer, size_t count) override {
    const size_t n = std::min({count, size_t{3}, m_Bytes.size() - std::min(m_Position, m_Bytes.size())});
    std::memcpy(buffer, m_Bytes.data() + m_Position, n);
    m_Position += n;
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }
  bool Seek(long, int) override { return false; }
  long Tell() override { return -1; }  // position unknown (a pipe)
  std::vector<uint8_t> m_Bytes;
  size_t m_Position = 0;
};

}  // namespace

TEST(BinaryEncoding, NumbersAreLittleEndianWithoutPadding) {
  CUnlimitedStream stream;
  CBinaryWriter writer(&stream);
  EXPECT_TRUE(writer.WriteUInt8(0x01));
  EXPECT_TRUE(writer.WriteInt8(-2));
  EXPECT_TRUE(writer.WriteBoolean(true));
  EXPECT_TRUE(writer.WriteUInt16(0x0302));
  EXPECT_TRUE(writer.WriteInt16(-1));
  EXPECT_TRUE(writer.WriteUInt32(0x07060504));
  EXPECT_TRUE(writer.WriteInt32(INT32_MIN));
  EXPECT_TRUE(writer.WriteInt64(0x0F0E0D0C0B0A0908));
  EXPECT_TRUE(writer.WriteUInt64(UINT64_MAX));
  EXPECT_TRUE(writer.WriteSingle(1.0f));
  EXPECT_TRUE(writer.WriteDouble(-2.0));
  EXPECT_TRUE(writer.WriteVector3D(CVector3D(1.0f, 2.0f, 3.0f)));
  const std::vector<uint8_t> expectedHead = {0x01, 0xFE, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x04, 0x05, 0x06, 0x07, 0x00,
                                             0x00, 0x00, 0x80, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  std::vector<uint8_t> bytes = Bytes(stream);
  ASSERT_EQ(bytes.size(), 23u + 8 + 4 + 8 + 12);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 23), expectedHead);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 31, bytes.begin() + 35), (std::vector<uint8_t>{0, 0, 0x80, 0x3F}));

  stream.Rewind();
  CBinaryReader reader(&stream);
  uint8_t u8;
  int8_t i8;
  bool b;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  int64_t i64;
  uint64_t u64;
  float f;
  double d;
  CVector3D v;
  ASSERT_TRUE(reader.ReadUInt8(u8) && reader.ReadInt8(i8) && reader.ReadBoolean(b) && reader.ReadUInt16(u16) &&
              reader.ReadInt16(i16) && reader.ReadUInt32(u32) && reader.ReadInt32(i32) && reader.ReadInt64(i64) &&
              reader.ReadUInt64(u64) && reader.ReadSingle(f) && reader.ReadDouble(d) && reader.ReadVector3D(v));
  EXPECT_EQ(u8, 1);
  EXPECT_EQ(i8, -2);
  EXPECT_TRUE(b);
  EXPECT_EQ(u16, 0x0302);
  EXPECT_EQ(i16, -1);
  EXPECT_EQ(u32, 0x07060504u);
  EXPECT_EQ(i32, INT32_MIN);
  EXPECT_EQ(i64, 0x0F0E0D0C0B0A0908);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(d, -2.0);
  EXPECT_EQ(v, CVector3D(1.0f, 2.0f, 3.0f));
  EXPECT_FALSE(reader.ReadUInt8(u8));  // end of data
}

TEST(BinaryEncoding, AnyNonZeroByteReadsAsTrue) {
  Input input({0x00, 0x02, 0xFF});
  CBinaryReader reader = input.Reader();
  bool value = true;
  EXPECT_TRUE(reader.ReadBoolean(value));
  EXPECT_FALSE(value);
  EXPECT_TRUE(reader.ReadBoolean(value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(reader.ReadBoolean(value));
  EXPECT_TRUE(value);
}

TEST(BinaryEncoding, SevenBitIntegersTakeOneToFiveBytes) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0x7FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CUnlimitedStream stream;
    EXPECT_TRUE(CBinaryWriter(&stream).Write7BitEncodedInt(static_cast<int>(c.value)));
    EXPECT_EQ(Bytes(stream), c.bytes);
    EXPECT_EQ(CBinaryWriter::Get7BitEncodedIntSize(static_cast<int>(c.value)), c.bytes.size());
    stream.Rewind();
    int value = 0;
    EXPECT_TRUE(CBinaryReader(&stream).Read7BitEncodedInt(&value));
    EXPECT_EQ(static_cast<uint32_t>(value), c.value);
  }
}

TEST(BinaryEncoding, MalformedSevenBitPrefixesFail) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},                                   // nothing at all
      {0x80},                               // ends inside the prefix
      {0xFF, 0xFF, 0xFF, 0xFF},             // four continuation bytes, then the end
      {0x80, 0x80, 0x80, 0x80, 0x80},       // a sixth byte would be needed
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}  // the sixth byte is never accepted
  };
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    Input input(bytes);
    int value = 42;
    EXPECT_FALSE(input.Reader().Read7BitEncodedInt(&value));
    std::string text;
    Input again(bytes);
    EXPECT_FALSE(again.Reader().ReadString(text));
  }
}

TEST(BinaryEncoding, StringsRoundTripWithAnyBytes) {
  const std::string texts[] = {
      "", "x", std::string(127, 'a'), std::string(128, 'b'), std::string("a\0b\0", 4), std::string(20000, 'z')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    CUnlimitedStream stream;
    CBinaryWriter writer(&stream);
    EXPECT_TRUE(writer.WriteString(text.data(), text.size()));
    EXPECT_EQ(stream.GetSize(), CBinaryWriter::GetStringSize(text.size()));
    stream.Rewind();
    size_t length = 99;
    std::unique_ptr<char[]> pText = CBinaryReader(&stream).ReadString(&length);
    ASSERT_NE(pText, nullptr);
    EXPECT_EQ(std::string(pText.get(), length), text);
    EXPECT_EQ(pText[length], '\0');
  }
  CUnlimitedStream stream;
  CBinaryWriter writer(&stream);
  EXPECT_TRUE(writer.WriteString(std::string(128, 'q')));
  EXPECT_EQ(stream.GetData()[0], 0x80);
  EXPECT_EQ(stream.GetData()[1], 0x01);
}

TEST(BinaryEncoding, EmptyAndNullStringsAreOneZeroByte) {
  CUnlimitedStream stream;
  CBinaryWriter writer(&stream);
  EXPECT_TRUE(writer.WriteString(nullptr, 5));
  EXPECT_TRUE(writer.WriteString("abc", 0));
  EXPECT_TRUE(writer.WriteString(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(writer.WriteString(""));
  EXPECT_EQ(Bytes(stream), std::vector<uint8_t>(4, 0));
  stream.Rewind();
  CBinaryReader reader(&stream);
  std::string text = "junk";
  EXPECT_TRUE(reader.ReadString(text));
  EXPECT_EQ(text, "");
}

TEST(BinaryEncoding, HostileStringLengthsFailWithoutLargeAllocations) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {0x05, 'a', 'b'},                     // fewer bytes than announced
      {0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'a'},  // 2 GiB announced
      {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},       // negative length
      {0x80, 0x80, 0x80, 0x80, 0x08},       // negative length (bit 31 only)
  };
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    Input input(bytes);
    size_t length = 7;
    EXPECT_EQ(input.Reader().ReadString(&length), nullptr);
    EXPECT_EQ(length, 0u);
    // The same on a stream that cannot report its length or position.
    TricklingStream trickle(bytes);
    std::string text;
    EXPECT_FALSE(CBinaryReader(&trickle).ReadString(text));
    std::vector<uint8_t> raw;
    Input again(bytes);
    CBinaryReader reader = again.Reader();
    int count;
    if (reader.Read7BitEncodedInt(&count) && count >= 0) {
      EXPECT_FALSE(reader.Read(static_cast<size_t>(count), raw));
    }
  }
}

TEST(BinaryEncoding, TricklingStreamsStillDeliverWholeStrings) {
  std::vector<uint8_t> bytes = {0x0B};
  for (char c : std::string("hello world"))
    bytes.push_back(static_cast<uint8_t>(c));
  TricklingStream trickle(bytes);
  std::string text;
  EXPECT_TRUE(CBinaryReader(&trickle).ReadString(text));
  EXPECT_EQ(text, "hello world");
}

TEST(BinaryEncoding, ArraysHaveNoCountPrefix) {
  CUnlimitedStream stream;
  CBinaryWriter writer(&stream);
  const uint16_t shorts[] = {1, 2, 3};
  const float floats[] = {0.5f, -0.5f};
  const CVector3D vectors[] = {{1, 2, 3}, {4, 5, 6}};
  const int32_t ints[] = {-1, 7};
  EXPECT_TRUE(writer.WriteUInt16(shorts, 3));
  EXPECT_TRUE(writer.WriteSingle(floats, 2));
  EXPECT_TRUE(writer.WriteVector3D(vectors, 2));
  EXPECT_TRUE(writer.WriteInt32(ints, 2));
  EXPECT_EQ(stream.GetSize(), 6u + 8 + 24 + 8);

  stream.Rewind();
  CBinaryReader reader(&stream);
  uint16_t shortsIn[3];
  float floatsIn[2];
  CVector3D vectorsIn[2];
  int32_t intsIn[2];
  EXPECT_TRUE(reader.ReadUInt16(shortsIn, 3));
  EXPECT_TRUE(reader.ReadSingle(floatsIn, 2));
  EXPECT_TRUE(reader.ReadVector3D(vectorsIn, 2));
  EXPECT_TRUE(reader.ReadInt32(intsIn, 2));
  EXPECT_EQ(shortsIn[2], 3);
  EXPECT_EQ(floatsIn[1], -0.5f);
  EXPECT_EQ(vectorsIn[1], CVector3D(4, 5, 6));
  EXPECT_EQ(intsIn[0], -1);
  EXPECT_FALSE(reader.ReadInt32(intsIn, 1));
}

TEST(BinaryEncoding, TruncatedFixedWidthReadsFail) {
  Input input({0x01, 0x02, 0x03});
  CBinaryReader reader = input.Reader();
  uint32_t value;
  EXPECT_FALSE(reader.ReadUInt32(value));
  Input input2({0x01});
  CBinaryReader reader2 = input2.Reader();
  uint16_t half;
  EXPECT_FALSE(reader2.ReadUInt16(half));
}

TEST(BinaryEncoding, WritesIntoAFullStreamReportFailure) {
  uint8_t buffer[3];
  CMemoryStream stream(buffer, sizeof buffer, false, true);
  CBinaryWriter writer(&stream);
  EXPECT_TRUE(writer.WriteUInt16(1));
  EXPECT_FALSE(writer.WriteUInt16(2));
  EXPECT_TRUE(writer.WriteUInt8(9));
  EXPECT_FALSE(writer.WriteUInt8(9));
  stream.Rewind();
  EXPECT_FALSE(writer.WriteString("long"));  // the prefix fits, the bytes do not
}

TEST(BinaryEncoding, WriterAndReaderHoldTheirStream) {
  auto stream = MakeStrong<CUnlimitedStream>();
  {
    CBinaryWriter writer(stream.Get());
    CBinaryReader reader(stream.Get());
    EXPECT_EQ(stream->GetRefCount(), 3);
  }
  EXPECT_EQ(stream->GetRefCount(), 1);
}
