#pragma once
// The process context: logging to the console and the log file, the user agent,
// ownership of the virtual file system; plus the global error text, assertions,
// the performance clock and the SIGINT hook.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#define CORVEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace Corvel3D {

class CFileSystem;
class Stream;
class Context;

// Severity of a log message. The values are part of the script API (LOGTYPE_* constants).
enum eLogType : int {
  LOGTYPE_NONE = 0,  // plain (banner lines), no prefix
  LOGTYPE_VERBOSE = 1,
  LOGTYPE_DEBUG = 2,
  LOGTYPE_INFO = 3,
  LOGTYPE_WARN = 4,
  LOGTYPE_ERROR = 5,
  LOGTYPE_CRITICAL = 6,
};

// The 10-character prefix written into the log file for a type ("" for plain/unknown).
const char* GetLogTypePrefix(eLogType type);
// The console colour sequence used by Context::LogMessage for a type.
const char* GetLogTypeColour(eLogType type);

inline constexpr const char* LOG_COLOUR_GREEN = "\033[32;1m";
inline constexpr const char* LOG_COLOUR_YELLOW = "\033[33;1m";
inline constexpr const char* LOG_COLOUR_RED = "\033[31;1m";
inline constexpr const char* LOG_COLOUR_CRITICAL = "\033[37;41m";
inline constexpr const char* LOG_COLOUR_RESET = "\033[0;0m";

// Text from outside (players' chat, names and commands, network-event names, script output,
// configuration values) made safe for the console and the log file: every control byte
// but the tab (below 0x20, 0x7F, and the C1 controls U+0080..U+009F in their UTF-8 form)
// becomes '?', so nobody can forge log lines or drive the operator's terminal. Other
// bytes, valid UTF-8 or not, are kept.
std::string EscapeLogText(std::string_view text);
// Whether the text holds any of those control characters, the tab included.
bool ContainsControlCharacters(std::string_view text);

inline constexpr const char* DEFAULT_LOG_TIMESTAMP = "%d/%m/%Y - %X";

// Receives log messages. The base implementation forwards to the global context.
class Logger {
public:
  virtual ~Logger() = default;
  virtual void Log(eLogType type, const char* text);
  void LogFormatted(eLogType type, const char* format, ...) CORVEL_PRINTF(3, 4);
};

// The log-file writer embedded in the context.
class CFileLog {
public:
  explicit CFileLog(Context* pOwner, const char* timestampFormat = DEFAULT_LOG_TIMESTAMP);
  ~CFileLog();
  CFileLog(const CFileLog&) = delete;
  CFileLog& operator=(const CFileLog&) = delete;

  // Opens "<logPath>/ServerLog.log" through the owner's file system (opened for
  // writing, or created), appends, and writes the start banner. False when no
  // file could be opened or created (file logging then stays off).
  bool Open(const char* logPath);
  // Logs into an already open stream (appending) and writes the start banner.
  bool Open(Stream* pStream);
  // Writes the end banner (when a file is open) and releases the stream.
  void Close();
  bool IsOpen() const { return m_pFile != nullptr; }

  // Empty text falls back to the default format; at most 63 characters are kept.
  void SetTimestampFormat(const char* format);
  const char* GetTimestampFormat() const { return m_szTimestampFormat; }

  void WriteToLog(eLogType type, const char* text);
  void Print(const char* format, ...) CORVEL_PRINTF(2, 3);

private:
  void WriteStartBanner();

  Context* m_pOwner;
  char m_szTimestampFormat[64];
  // Guards the file against lines from other threads while it is opened or closed,
  // and keeps each line one write.
  std::recursive_mutex m_Mutex;
  // Holds one reference while a log file is open. (A raw intrusive pointer: the
  // stream header builds on this one.)
  Stream* m_pFile = nullptr;
};

class Context {
public:
  explicit Context(const char* timestampFormat = DEFAULT_LOG_TIMESTAMP);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Log(const char* format, ...) CORVEL_PRINTF(2, 3);       // information, green
  void LogWarn(const char* format, ...) CORVEL_PRINTF(2, 3);   // warning, yellow
  void LogError(const char* format, ...) CORVEL_PRINTF(2, 3);  // error, red
  void LogMessage(eLogType type, const char* format, ...) CORVEL_PRINTF(3, 4);
  void LogMessageV(eLogType type, const char* format, va_list args);

  // Appends a token to the user agent, separated by one blank.
  void AddUserAgent(const char* token);
  const std::string& GetUserAgent() const { return m_UserAgent; }

  // The context owns the file system.
  void SetFileSystem(std::unique_ptr<CFileSystem> pFileSystem);
  CFileSystem* GetFileSystem() const { return m_pFileSystem.get(); }

  CFileLog& GetFileLog() { return m_FileLog; }

  // Console lines carry the colour sequences of their severity (on by default).
  void SetConsoleColours(bool enabled) { m_bConsoleColours = enabled; }
  bool HasConsoleColours() const { return m_bConsoleColours; }

private:
  void Emit(eLogType type, const char* colour, const char* format, va_list args);

  std::unique_ptr<CFileSystem> m_pFileSystem;
  std::string m_UserAgent;
  CFileLog m_FileLog;
  bool m_bConsoleColours = true;
};

// The process-global context (null until main publishes one).
Context* GetContext();
void SetContext(Context* pContext);

// Global error text (at most 1023 characters) used by module interfaces.
void SetError(const char* format, ...) CORVEL_PRINTF(1, 2);
const char* GetError();

// Assertions: reported as errors when g_bAsserts is set; never stop the program.
extern bool g_bAsserts;
void _GShowAssert(const char* expression, const char* file, const char* function, int line);

namespace OS {
// Clock state, fixed by Initialise.
extern bool g_bInitialised;
extern uint64_t g_ullTicksFrequency;
extern uint64_t g_ullStartTicks;

// Chooses the clock (monotonic raw in nanoseconds, else wall clock in
// microseconds) and records the start. Safe to call repeatedly and from any thread.
void Initialise();
uint64_t GetPerformanceCounter();
uint64_t GetPerformanceFrequency();
// Milliseconds since Initialise.
uint64_t GetElapsedMilliseconds();
// Looks a symbol up in a library handle from dlopen, retrying with a leading '_'.
void* LoadFunction(void* library, const char* name);
void Sleep(unsigned milliseconds);
}  // namespace OS

// The quit procedure called (once) by the SIGINT handler.
using QuitProcedure = void (*)();
void SetQuitProc(QuitProcedure proc);
QuitProcedure GetQuitProc();

}  // namespace Corvel3D

extern "C" void sigint_handler(int signal);

// Evaluates to the truth value of the expression; a false one is reported.
#define CORVEL_ASSERT(expr)                                                                                            \
  (static_cast<bool>(expr) ? true : (::Corvel3D::_GShowAssert(#expr, __FILE__, __func__, __LINE__), false))
