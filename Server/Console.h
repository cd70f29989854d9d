#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CCommandHandlers;
class CNetMachine;

// Frees a queued console line once it was executed (or dropped with the queue).
void FinaliseInputEvent(void* pItem);

// Runs one console line on behalf of the console client with full privileges. Empty lines
// and lines longer than 255 characters are skipped (false).
bool ExecuteConsoleInputLine(CCommandHandlers& handlers, CNetMachine* pConsoleClient, std::string_view line);

// Splits a byte stream into console lines the way a 256-byte line buffer does: a line ends
// after its line feed, and a longer line arrives in pieces of 255 characters. Whatever is
// left when the input ends is a last line of its own.
class CConsoleLineSplitter {
public:
  static constexpr std::size_t MAX_PIECE = 255;

  void Append(std::string_view bytes) { m_Pending.append(bytes); }
  // The next complete line (or piece), if any. With bEndOfInput a partial rest counts as a line.
  std::optional<std::string> Next(bool bEndOfInput = false);
  bool HasPending() const { return !m_Pending.empty(); }

private:
  std::string m_Pending;
};

// Reads console lines from a file descriptor without ever blocking for longer than the given
// slice, so the input thread can notice a quit request while nobody types.
class CConsoleReader {
public:
  explicit CConsoleReader(int fd) : m_iFd(fd) {}

  // Waits up to timeoutMs for a line. Empty when none arrived in time or the input ended.
  std::optional<std::string> ReadLine(int timeoutMs);
  bool IsAtEnd() const { return m_bEnd && !m_Splitter.HasPending(); }

private:
  int m_iFd;
  bool m_bEnd = false;
  CConsoleLineSplitter m_Splitter;
};

// Collects the characters of a command file into lines: carriage returns are dropped and a
// line feed completes a line. Lines longer than the buffer are kept as their first 256
// characters, which the command dispatcher then refuses as too long.
class CCommandFileLineBuilder {
public:
  static constexpr std::size_t MAX_LINE = 256;

  // Feeds one character (a code point); returns a completed line at a line feed.
  std::optional<std::string> Put(char32_t character);

private:
  std::string m_Line;
};
