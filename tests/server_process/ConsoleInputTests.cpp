#include "Server/Console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {
std::vector<std::string> SplitAll(const std::string& input, bool bEnd) {
  CConsoleLineSplitter splitter;
  splitter.Append(input);
  std::vector<std::string> lines;
  while (std::optional<std::string> line = splitter.Next(bEnd))
    lines.push_back(*line);
  return lines;
}
}  // namespace

TEST(ConsoleLines, LinesKeepTheirLineFeed) {
  EXPECT_EQ(SplitAll("quit\nsay hi\n", false), (std::vector<std::string>{"quit\n", "say hi\n"}));
  EXPECT_EQ(SplitAll("\n", false), std::vector<std::string>{"\n"});
  EXPECT_TRUE(SplitAll("partial", false).empty());
  EXPECT_EQ(SplitAll("partial", true), std::vector<std::string>{"partial"});
}

TEST(ConsoleLines, LongLinesArriveInPiecesOf255) {
  const std::string line(300, 'x');
  EXPECT_EQ(SplitAll(line + "\n", false),
            (std::vector<std::string>{std::string(255, 'x'), std::string(45, 'x') + "\n"}));
  // Exactly 255 characters fill the buffer, so the line feed comes as a line of its own.
  EXPECT_EQ(SplitAll(std::string(255, 'y') + "\n", false), (std::vector<std::string>{std::string(255, 'y'), "\n"}));
  EXPECT_EQ(SplitAll(std::string(254, 'z') + "\n", false), std::vector<std::string>{std::string(254, 'z') + "\n"});
}

TEST(ConsoleLines, ReaderReturnsLinesFromADescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CConsoleReader reader(fds[0]);
  EXPECT_FALSE(reader.ReadLine(10).has_value());  // nothing typed: returns after the timeout
  EXPECT_FALSE(reader.IsAtEnd());

  const std::string input = "first\nsecond\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);

  std::vector<std::string> lines;
  for (int i = 0; i < 100 && !reader.IsAtEnd(); ++i) {
    if (std::optional<std::string> line = reader.ReadLine(10))
      lines.push_back(*line);
  }
  close(fds[0]);
  EXPECT_TRUE(reader.IsAtEnd());
  EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "second\n", "last"}));
}

TEST(CommandFileLines, CarriageReturnsDroppedAndWideCharactersReplaced) {
  CCommandFileLineBuilder builder;
  std::vector<std::string> lines;
  for (char32_t c : std::u32string(U"/say h\u00e9\u4e2d\r\n\n/quit")) {
    if (std::optional<std::string> line = builder.Put(c))
      lines.push_back(*line);
  }
  // The last line has no line feed and stays unfinished.
  EXPECT_EQ(lines, (std::vector<std::string>{"/say h\xe9?", ""}));
}

TEST(CommandFileLines, LongLinesDoNotGrowPastTheBuffer) {
  CCommandFileLineBuilder builder;
  for (int i = 0; i < 10000; ++i)
    EXPECT_FALSE(builder.Put(U'a').has_value());
  const std::optional<std::string> line = builder.Put(U'\n');
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->size(), CCommandFileLineBuilder::MAX_LINE);
}
