// Text reading (byte-order marks, UTF-8 characters, lines) and writing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

Strong<CUnlimitedStream> StreamOf(const std::string& bytes) {
  auto stream = MakeStrong<CUnlimitedStream>();
  stream->Write(bytes.data(), bytes.size());
  stream->Rewind();
  return stream;
}

std::string LoadedText(const std::string& bytes) {
  auto stream = StreamOf(bytes);
  CTextReader reader(stream.Get());
  size_t length = 0;
  const char* text = reader.LoadText(length);
  return text ? std::string(text, length) : "<none>";
}

std::vector<std::string> Lines(const std::string& bytes, size_t bufferSize = 1024) {
  auto stream = StreamOf(bytes);
  CTextReader reader(stream.Get());
  std::vector<std::string> lines;
  std::vector<char> buffer(bufferSize);
  size_t length;
  while (reader.ReadLine(buffer.data(), buffer.size(), &length)) {
    EXPECT_EQ(buffer[length], '\0');
    lines.emplace_back(buffer.data(), length);
  }
  return lines;
}

}  // namespace

TEST(TextReader, ByteOrderMarks) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFhello", "hello"},
      {"plain", "plain"},
      {"", ""},
      {"\xEF\xBB", "\xEF\xBB"},  // shorter than a mark
      {std::string("\xFF\xFE"
                   "A\0B\0",
                   6),
       "AB"},  // UTF-16 little-endian
      {std::string("\xFF\xFE"
                   "A\0\xE9\0\x01\x01",
                   8),
       "A\xE9\x01"},  // only the low byte survives
      {std::string("\xFF\xFE"
                   "A\0B",
                   5),
       "A"},                                                   // odd count rounds down
      {std::string("\xFF\xFE\0\0", 4), std::string(1, '\0')},  // UTF-16 LE with one NUL unit
      {std::string("\xFE\xFF\0A", 4), "<none>"},               // UTF-16 big-endian is not loaded
      {std::string("\0\0\xFE\xFF\0\0\0A", 8), "<none>"},       // UTF-32 is not loaded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(LoadedText(c.bytes), c.text);
  }
}

TEST(TextReader, DetectionStartsAtTheSourcePosition) {
  auto stream = StreamOf("xx\xEF\xBB\xBFtext");
  stream->Seek(2, STREAM_SEEK_START);
  CTextReader reader(stream.Get());
  EXPECT_TRUE(reader.DetermineEncoding());
  EXPECT_EQ(reader.GetEncoding(), ENCODING_UTF8);
  EXPECT_EQ(stream->Tell(), 5);
  size_t length;
  EXPECT_EQ(std::string(reader.LoadText(length)), "text");

  // No mark: the source goes back to where it was.
  auto plain = StreamOf("ab");
  CTextReader plainReader(plain.Get());
  plainReader.DetermineEncoding();
  EXPECT_EQ(plain->Tell(), 0);
}

TEST(TextReader, LinesSplitOnLineFeedsAndDropTheCarriageReturn) {
  EXPECT_EQ(Lines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Lines("one\ntwo\n"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(Lines("\n\nx"), (std::vector<std::string>{"", "", "x"}));
  EXPECT_EQ(Lines("last\r"), (std::vector<std::string>{"last\r"}));  // no line feed: kept whole
  EXPECT_EQ(Lines(""), std::vector<std::string>{});
  EXPECT_EQ(Lines("\xEF\xBB\xBF"
                  "bom\n"),
            std::vector<std::string>{"bom"});
}

TEST(TextReader, LinesThatDoNotFitFail) {
  auto stream = StreamOf(std::string(2000, 'x') + "\nshort");
  CTextReader reader(stream.Get());
  char buffer[1024];
  size_t length = 5;
  EXPECT_FALSE(reader.ReadLine(buffer, sizeof buffer, &length));
  EXPECT_EQ(length, 0u);

  // A line of exactly size - 1 bytes fits, with or without a CR.
  EXPECT_EQ(Lines(std::string(1023, 'y') + "\nz"), (std::vector<std::string>{std::string(1023, 'y'), "z"}));
  EXPECT_EQ(Lines(std::string(1022, 'y') + "\r\nz"), (std::vector<std::string>{std::string(1022, 'y'), "z"}));
  EXPECT_EQ(Lines(std::string(1023, 'y') + "\r\nz"), (std::vector<std::string>{std::string(1023, 'y'), "z"}));
  EXPECT_EQ(Lines("abcdef", 4), std::vector<std::string>{});
  EXPECT_EQ(Lines("abc\n", 4), std::vector<std::string>{"abc"});
  char tiny[1];
  EXPECT_FALSE(reader.ReadLine(tiny, 0, &length));
}

TEST(TextReader, Utf8Characters) {
  auto stream = StreamOf("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xF8Z");
  CTextReader reader(stream.Get());
  std::vector<char32_t> characters;
  char32_t c;
  while (reader.ReadCharacter(c))
    characters.push_back(c);
  EXPECT_EQ(characters, (std::vector<char32_t>{U'A', 0xE9, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD, U'Z'}));

  auto truncated = StreamOf("\xE2\x82");
  CTextReader truncatedReader(truncated.Get());
  EXPECT_FALSE(truncatedReader.ReadCharacter(c));

  auto broken = StreamOf("\xC3"
                         "A"
                         "B");
  CTextReader brokenReader(broken.Get());
  EXPECT_FALSE(brokenReader.ReadCharacter(c));  // 'A' is not a continuation byte and is consumed
  EXPECT_TRUE(brokenReader.ReadCharacter(c));
  EXPECT_EQ(c, U'B');
}

TEST(TextReader, ReadsOnlyTheLoadedCopy) {
  auto stream = StreamOf("abcdef");
  CTextReader reader(stream.Get());
  char buffer[4];
  EXPECT_EQ(reader.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(reader.GetLength(), 6u);
  EXPECT_EQ(reader.Tell(), 4u);
  stream->Write("zzz", 3);  // the source changes after loading
  EXPECT_TRUE(reader.Seek(-3, STREAM_SEEK_END));
  EXPECT_EQ(reader.Read(buffer, 4), 3u);
  EXPECT_EQ(std::string(buffer, 3), "def");
  EXPECT_FALSE(reader.Seek(1, STREAM_SEEK_END));
  EXPECT_FALSE(reader.Seek(-1, STREAM_SEEK_START));
  EXPECT_TRUE(reader.Seek(0, STREAM_SEEK_START));
}

TEST(TextWriter, WritesTheMarkOnceAtTheStart) {
  CUnlimitedStream stream;
  CTextWriter writer(&stream);
  EXPECT_TRUE(writer.Write("x", 1));
  EXPECT_TRUE(writer.Write("y", 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize()), "\xEF\xBB\xBFxy");

  EXPECT_TRUE(writer.Print("%d-%s", 7, "z"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize()), "\xEF\xBB\xBFxy7-z");
}

TEST(TextWriter, PrintCutsAt4095Bytes) {
  CUnlimitedStream stream;
  CTextWriter writer(&stream);
  const std::string big(5000, 'a');
  EXPECT_TRUE(writer.Print("%s", big.c_str()));
  EXPECT_EQ(stream.GetSize(), 3u + 4095);
}

TEST(TextWriter, OtherEncodingsWriteTheirMarkAndRefuseText) {
  struct Case {
    eEncoding encoding;
    bool bigEndian;
    std::string mark;
  };
  const Case cases[] = {
      {ENCODING_UTF16, false, "\xFF\xFE"},
      {ENCODING_UTF16, true, "\xFE\xFF"},
      {ENCODING_UTF32, false, std::string("\xFF\xFE\0\0", 4)},
      {ENCODING_UTF32, true, std::string("\0\0\xFE\xFF", 4)},
  };
  for (const Case& c : cases) {
    CUnlimitedStream stream;
    CTextWriter writer(&stream, c.encoding, c.bigEndian);
    EXPECT_FALSE(writer.Write("x", 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetSize()), c.mark);
  }
}

TEST(TextWriter, RoundTripThroughTheReader) {
  auto stream = MakeStrong<CUnlimitedStream>();
  {
    CTextWriter writer(stream.Get());
    writer.Print("first\r\n");
    writer.Print("second\n");
  }
  stream->Rewind();
  CTextReader reader(stream.Get());
  char line[64];
  size_t length;
  ASSERT_TRUE(reader.ReadLine(line, sizeof line, &length));
  EXPECT_STREQ(line, "first");
  ASSERT_TRUE(reader.ReadLine(line, sizeof line, &length));
  EXPECT_STREQ(line, "second");
  EXPECT_FALSE(reader.ReadLine(line, sizeof line, &length));
}
