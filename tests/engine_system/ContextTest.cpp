#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/CorvelContext.h"
#include "Engine/CorvelFileSystem.h"
#include "Engine/CorvelStream.h"

using namespace Corvel3D;

namespace {

const std::string kDashes(60, '-');

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Splits on CR LF; a trailing piece without CR LF is kept as is.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

class TempDirectory {
public:
  TempDirectory() {
    char pattern[] = "/tmp/engine_system_XXXXXX";
    m_Path = mkdtemp(pattern);
  }
  ~TempDirectory() { std::filesystem::remove_all(m_Path); }
  const std::filesystem::path& Path() const { return m_Path; }

private:
  std::filesystem::path m_Path;
};

// Captures what is written to standard output while alive.
class CaptureStdout {
public:
  CaptureStdout() {
    fflush(stdout);
    m_File = tmpfile();
    m_Saved = dup(fileno(stdout));
    dup2(fileno(m_File), fileno(stdout));
  }
  std::string Finish() {
    fflush(stdout);
    dup2(m_Saved, fileno(stdout));
    close(m_Saved);
    std::string text;
    rewind(m_File);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), m_File)) > 0;)
      text.append(buffer, n);
    fclose(m_File);
    return text;
  }

private:
  FILE* m_File;
  int m_Saved;
};

struct ContextFixture : ::testing::Test {
  TempDirectory directory;
  Context* pPrevious = GetContext();
  ~ContextFixture() override { SetContext(pPrevious); }

  std::unique_ptr<CFileSystem> MakeFileSystem() {
    auto pFileSystem = std::make_unique<CFileSystem>();
    pFileSystem->Mount(std::make_unique<CMountedPath>(directory.Path().string() + "/"));
    return pFileSystem;
  }
};

}  // namespace

TEST(LogTypes, PrefixesAndColours) {
  const struct {
    eLogType type;
    const char* prefix;
    const char* colour;
  } cases[] = {
      {LOGTYPE_NONE, "", "\033[32;1m"},
      {LOGTYPE_VERBOSE, "[VERBOSE] ", "\033[32;1m"},
      {LOGTYPE_DEBUG, "[DEBUG]   ", "\033[32;1m"},
      {LOGTYPE_INFO, "[INFO]    ", "\033[32;1m"},
      {LOGTYPE_WARN, "[WARN]    ", "\033[33;1m"},
      {LOGTYPE_ERROR, "[ERROR]   ", "\033[31;1m"},
      {LOGTYPE_CRITICAL, "[CRITICAL]", "\033[37;41m"},
      {eLogType(7), "", "\033[32;1m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_STREQ(GetLogTypePrefix(c.type), c.prefix);
    EXPECT_STREQ(GetLogTypeColour(c.type), c.colour);
    if (c.type >= LOGTYPE_VERBOSE && c.type <= LOGTYPE_CRITICAL) {
      EXPECT_EQ(strlen(c.prefix), 10u);
    }
  }
}

// Outside text keeps every byte but the control characters, which become one '?' each.
TEST(LogText, ControlCharactersAreEscapedOtherBytesKept) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string escaped;
    bool control;
  } cases[] = {
      {"plain text", "plain text", false},
      {"line\r\nbreak\n", "line??break?", true},
      {"\x1b[2Jclear", "?[2Jclear", true},
      {"nul\0inside"s, "nul?inside", true},
      {"del\x7f", "del?", true},
      {"tab\tstays", "tab\tstays", true},
      {"c1 csi \xc2\x9b"
       "31m",
       "c1 csi ?31m", true},
      {"c1 nel \xc2\x85", "c1 nel ?", true},
      {"latin-1 Jos\xe9 \x9b", "latin-1 Jos\xe9 \x9b", false},
      {"utf-8 \xc2\xa0\xc3\xbc\xe2\x82\xac", "utf-8 \xc2\xa0\xc3\xbc\xe2\x82\xac", false},
      {"cut \xc2", "cut \xc2", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapeLogText(c.text), c.escaped);
    EXPECT_EQ(ContainsControlCharacters(c.text), c.control);
  }
}

TEST_F(ContextFixture, ConsoleLinesAreColouredAndReset) {
  Context context;
  CaptureStdout capture;
  context.Log("info %d", 1);
  context.LogWarn("warn");
  context.LogError("error\n");
  context.LogMessage(LOGTYPE_CRITICAL, "critical");
  context.LogMessage(LOGTYPE_WARN, "%s", "as warning");
  context.LogMessage(LOGTYPE_DEBUG, "two\n\n");
  std::string out = capture.Finish();
  EXPECT_EQ(out, "\033[32;1minfo 1\033[0;0m\n"
                 "\033[33;1mwarn\033[0;0m\n"
                 "\033[31;1merror\033[0;0m\n"
                 "\033[37;41mcritical\033[0;0m\n"
                 "\033[33;1mas warning\033[0;0m\n"
                 "\033[32;1mtwo\n\033[0;0m\n");
}

TEST_F(ContextFixture, LogFileFormat) {
  {
    Context context("[%Y]");
    context.SetFileSystem(MakeFileSystem());
    SetContext(&context);
    CaptureStdout capture;
    context.Log("before the file");  // nothing reaches a file yet
    ASSERT_TRUE(context.GetFileLog().Open("logs"));
    context.Log("hello %s", "world");
    context.LogWarn("careful\n");
    context.LogError("broken");
    context.LogMessage(LOGTYPE_VERBOSE, "v");
    context.LogMessage(LOGTYPE_DEBUG, "d");
    context.LogMessage(LOGTYPE_CRITICAL, "c");
    context.LogMessage(LOGTYPE_NONE, "plain");
    context.LogMessage(LOGTYPE_INFO, "two\n\n");
    capture.Finish();
  }
  std::string content = ReadFile(directory.Path() / "logs" / "ServerLog.log");
  ASSERT_GE(content.size(), 3u);
  EXPECT_EQ(content.substr(0, 3), "\xEF\xBB\xBF");  // one UTF-8 mark at the start
  EXPECT_EQ(content.find("\xEF\xBB\xBF", 3), std::string::npos);

  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char stampText[32];
  strftime(stampText, sizeof(stampText), "<[%Y]> ", &local);
  const std::string stamp = stampText;

  utsname system;
  uname(&system);
  std::vector<std::string> expected = {
      kDashes,
      "--------------------- Logging Started ----------------------",
      kDashes,
      "Corvel 1.2.0",
      "Platform: Linux",
      std::string(system.sysname) + " " + system.machine,
      kDashes,
      "[INFO]    hello world",
      "[WARN]    careful",
      "[ERROR]   broken",
      "[VERBOSE] v",
      "[DEBUG]   d",
      "[CRITICAL]c",
      "plain",
      "[INFO]    two\n",
      kDashes,
      "---------------------- Logging Ended -----------------------",
      kDashes,
  };
  std::vector<std::string> lines = SplitLines(content.substr(3));
  ASSERT_EQ(lines.size(), expected.size()) << content;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], stamp + expected[i]) << "line " << i;
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
}

TEST_F(ContextFixture, LogFileAppends) {
  for (int run = 0; run < 2; ++run) {
    Context context;
    context.SetFileSystem(MakeFileSystem());
    CaptureStdout capture;
    ASSERT_TRUE(context.GetFileLog().Open("logs"));
    context.Log("run %d", run);
    capture.Finish();
  }
  std::string content = ReadFile(directory.Path() / "logs" / "ServerLog.log");
  EXPECT_EQ(content.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(content.find("[INFO]    run 0\r\n"), std::string::npos);
  EXPECT_NE(content.find("[INFO]    run 1\r\n"), std::string::npos);
  EXPECT_LT(content.find("run 0"), content.find("run 1"));
  size_t starts = 0;
  for (size_t at = 0; (at = content.find("Logging Started", at)) != std::string::npos; ++at)
    ++starts;
  EXPECT_EQ(starts, 2u);
}

TEST_F(ContextFixture, LinesFromSeveralThreadsStayWhole) {
  constexpr int kThreads = 4, kLines = 200;
  {
    Context context("T");
    context.SetFileSystem(MakeFileSystem());
    CaptureStdout capture;
    ASSERT_TRUE(context.GetFileLog().Open("logs"));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&context, t] {
        for (int i = 0; i < kLines; ++i)
          context.LogMessage(LOGTYPE_DEBUG, "thread %d line %d %s", t, i, std::string(100, 'x').c_str());
      });
    for (auto& thread : threads)
      thread.join();
    std::string out = capture.Finish();
    size_t consoleLines = 0;
    for (size_t at = 0; (at = out.find("\033[32;1mthread ", at)) != std::string::npos; ++at)
      ++consoleLines;
    EXPECT_EQ(consoleLines, size_t(kThreads * kLines));
  }
  std::vector<std::string> lines = SplitLines(ReadFile(directory.Path() / "logs" / "ServerLog.log").substr(3));
  size_t logged = 0;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.substr(0, 4), "<T> ");
    if (line.rfind("<T> [DEBUG]   thread ", 0) != 0)
      continue;
    ++logged;
    EXPECT_EQ(line.substr(line.size() - 101), " " + std::string(100, 'x'));
  }
  EXPECT_EQ(logged, size_t(kThreads * kLines));
  EXPECT_EQ(lines.size(), logged + 10);  // both banners
}

TEST_F(ContextFixture, NoLogPathWritesNoFile) {
  {
    Context context;
    context.SetFileSystem(MakeFileSystem());
    CaptureStdout capture;
    context.Log("console only");
    capture.Finish();
    EXPECT_FALSE(context.GetFileLog().IsOpen());
  }
  EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
}

TEST_F(ContextFixture, UnopenableLogFileLeavesLoggingOff) {
  Context context;
  EXPECT_FALSE(context.GetFileLog().Open("logs"));  // no file system
  context.SetFileSystem(MakeFileSystem());
  std::ofstream(directory.Path() / "blocker") << "a file, not a directory";
  EXPECT_FALSE(context.GetFileLog().Open("blocker"));
  EXPECT_FALSE(context.GetFileLog().IsOpen());
}

TEST_F(ContextFixture, TimestampFormat) {
  Context context;
  CFileLog& log = context.GetFileLog();
  EXPECT_STREQ(log.GetTimestampFormat(), "%d/%m/%Y - %X");
  log.SetTimestampFormat("");
  EXPECT_STREQ(log.GetTimestampFormat(), "%d/%m/%Y - %X");
  log.SetTimestampFormat(std::string(100, 'x').c_str());
  EXPECT_EQ(strlen(log.GetTimestampFormat()), 63u);

  Strong<Stream> pStream = MakeStrong<CUnlimitedStream>();
  log.SetTimestampFormat("%H");
  ASSERT_TRUE(log.Open(pStream.Get()));
  log.WriteToLog(LOGTYPE_WARN, "x");
  auto* pMemory = static_cast<CUnlimitedStream*>(pStream.Get());
  std::string text(reinterpret_cast<const char*>(pMemory->GetData()), pMemory->GetSize());
  EXPECT_NE(text.find("> [WARN]    x\r\n"), std::string::npos);
  log.Close();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(pStream->GetRefCount(), 1);
}

TEST(UserAgent, TokensJoinedByOneBlank) {
  Context context;
  context.AddUserAgent("Corvel3D/1.2.0");
  context.AddUserAgent(" (Linux x86_64)");
  context.AddUserAgent("RavlinServer/1.5.12");
  EXPECT_EQ(context.GetUserAgent(), "Corvel3D/1.2.0  (Linux x86_64) RavlinServer/1.5.12");
}

TEST(Logger, BaseForwardsToTheContext) {
  Context* pPrevious = GetContext();
  Context context;
  SetContext(&context);
  Logger logger;
  CaptureStdout capture;
  logger.LogFormatted(LOGTYPE_ERROR, "%d%%", 50);
  logger.Log(LOGTYPE_INFO, "100%s");  // text, not a format
  EXPECT_EQ(capture.Finish(), "\033[31;1m50%\033[0;0m\n\033[32;1m100%s\033[0;0m\n");
  SetContext(pPrevious);
}

TEST(Logger, DerivedLoggerCapturesMessages) {
  struct tCapture : Logger {
    std::vector<std::pair<eLogType, std::string>> messages;
    void Log(eLogType type, const char* text) override { messages.emplace_back(type, text); }
  } logger;
  logger.LogFormatted(LOGTYPE_WARN, "x=%d", 3);
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].first, LOGTYPE_WARN);
  EXPECT_EQ(logger.messages[0].second, "x=3");
}

TEST(GlobalContext, PublishedAndClearedWithTheContext) {
  Context* pPrevious = GetContext();
  {
    Context context;
    SetContext(&context);
    EXPECT_EQ(GetContext(), &context);
  }
  EXPECT_EQ(GetContext(), nullptr);
  SetContext(pPrevious);
}

TEST(ErrorText, SetAndTruncated) {
  SetError("Module %s failed", "x");
  EXPECT_STREQ(GetError(), "Module x failed");
  SetError("%s", std::string(3000, 'e').c_str());
  EXPECT_EQ(strlen(GetError()), 1023u);
}

TEST(Assertions, ReportedOnlyWhenEnabledAndNeverStop) {
  Context* pPrevious = GetContext();
  bool previous = g_bAsserts;
  Context context;
  SetContext(&context);

  g_bAsserts = true;
  int index = 5, size = 3;
  CaptureStdout capture;
  bool result = CORVEL_ASSERT(index < size);
  std::string out = capture.Finish();
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("\033[31;1mAssertion failed!\n\nFile: "), std::string::npos) << out;
  EXPECT_NE(out.find("ContextTest.cpp\nFunction: "), std::string::npos);
  EXPECT_NE(out.find("\nLine: "), std::string::npos);
  EXPECT_NE(out.find("\n\nExpression: index < size\033[0;0m\n"), std::string::npos);

  g_bAsserts = false;
  CaptureStdout quiet;
  EXPECT_FALSE(CORVEL_ASSERT(index < size));
  EXPECT_TRUE(CORVEL_ASSERT(size < index));
  EXPECT_EQ(quiet.Finish(), "");

  g_bAsserts = previous;
  SetContext(pPrevious);
}

TEST(Clock, MonotonicNanoseconds) {
  OS::Initialise();
  OS::Initialise();
  EXPECT_TRUE(OS::g_bInitialised);
  EXPECT_EQ(OS::GetPerformanceFrequency(), 1000000000u);
  uint64_t first = OS::GetPerformanceCounter();
  uint64_t startMs = OS::GetElapsedMilliseconds();
  OS::Sleep(20);
  uint64_t second = OS::GetPerformanceCounter();
  EXPECT_GE(second - first, 20000000u);
  EXPECT_GE(OS::GetElapsedMilliseconds() - startMs, 19u);
  EXPECT_GE(first, OS::g_ullStartTicks);
}

TEST(LoadFunction, FindsSymbolsAndReportsMissingOnes) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(OS::LoadFunction(self, "definitely_not_a_symbol_here"), nullptr);
  EXPECT_NE(OS::LoadFunction(self, "malloc"), nullptr);
  EXPECT_EQ(OS::LoadFunction(nullptr, "malloc"), nullptr);
  dlclose(self);
}

namespace {
int g_iQuitCalls = 0;
void CountQuit() { ++g_iQuitCalls; }
}  // namespace

TEST(SigInt, QuitProcedureRunsOnce) {
  g_iQuitCalls = 0;
  SetQuitProc(&CountQuit);
  sigint_handler(2);
  sigint_handler(2);
  EXPECT_EQ(g_iQuitCalls, 1);
  EXPECT_EQ(GetQuitProc(), nullptr);
}
