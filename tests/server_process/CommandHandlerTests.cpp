#include "Scripting/CommandHandlers.h"
#include "Server/Console.h"

#include "Engine/CorvelReference.h"
#include "Engine/CorvelThreads.h"
#include "Multiplayer/CNetMachine.h"

#include <array>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct tCall {
  std::string m_Name;
  std::optional<std::string> m_Parameters;
  CNetMachine* m_pClient;
};

class CRecordingHandler : public CCommandHandler {
public:
  explicit CRecordingHandler(std::vector<tCall>& calls, bool bRestricted = true) : m_Calls(calls) {
    m_bRestricted = bRestricted;
  }

  void Execute(std::string_view name, std::optional<std::string_view> parameters, CNetMachine* pClient) override {
    m_Calls.push_back(
        {std::string(name), parameters ? std::optional<std::string>(std::string(*parameters)) : std::nullopt, pClient});
  }

private:
  std::vector<tCall>& m_Calls;
};

class CCapturingLogger : public Corvel3D::Logger {
public:
  void Log(Corvel3D::eLogType type, const char* text) override { m_Lines.push_back({type, text}); }

  std::vector<std::pair<Corvel3D::eLogType, std::string>> m_Lines;
};

// A stand-in for a client record; only its address is used.
// Machines of no manager: 0 is the console, the others players.
CNetMachine* FakeClient(int i) {
  static std::array<Corvel3D::Strong<CNetMachine>, 3> machines;
  if (machines[i] == nullptr) {
    machines[i] = Corvel3D::MakeStrong<CNetMachine>(nullptr);
    machines[i]->m_bConsole = i == 0;
  }
  return machines[i].Get();
}

std::string NotRecognized(const std::string& name) {
  return "'" + name + "' is not recognized as an internal or external command, operable program or batch file.";
}

class CommandTable : public testing::Test {
protected:
  void SetUp() override {
    m_Handlers.SetOutputLogger(&m_Logger);
    m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(m_Calls), "start");
    m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(m_Calls, false), "open");
    m_Handlers.SetUnhandledCommandHandler(
        std::make_unique<CUnhandledCommandHandler2>([this]() -> const CNetMachine* { return m_pConsole; }));
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& [type, text] : m_Logger.m_Lines) {
      if (type == Corvel3D::LOGTYPE_ERROR)
        errors.push_back(text);
    }
    return errors;
  }

  CCommandHandlers m_Handlers;
  CCapturingLogger m_Logger;
  std::vector<tCall> m_Calls;
  CNetMachine* m_pConsole = FakeClient(0);
};
}  // namespace

TEST_F(CommandTable, NamesAreCaseInsensitiveAndUnique) {
  EXPECT_TRUE(m_Handlers.HasCommandHandler("START"));
  EXPECT_FALSE(m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(m_Calls), "Start"));
  EXPECT_EQ(m_Handlers.GetCount(), 2u);
  EXPECT_EQ(m_Handlers.FindCommandHandler("start")->m_Name, "start");
  EXPECT_EQ(m_Handlers.FindCommandHandler("start")->m_uiHash, CCommandHandlers::HashName("sTaRt"));

  EXPECT_TRUE(m_Handlers.ConsoleCommandOnly("START now", m_pConsole, true));
  ASSERT_EQ(m_Calls.size(), 1u);
  EXPECT_EQ(m_Calls[0].m_Name, "START");
  EXPECT_EQ(m_Calls[0].m_Parameters, "now");
  EXPECT_EQ(m_Calls[0].m_pClient, m_pConsole);
}

TEST_F(CommandTable, TriggerRespectsRestriction) {
  EXPECT_FALSE(m_Handlers.Trigger("start", "x", nullptr, false));
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_TRUE(m_Handlers.Trigger("open", "x", nullptr, false));
  EXPECT_TRUE(m_Handlers.Trigger("start", "x", nullptr, true));
  EXPECT_FALSE(m_Handlers.Trigger("missing", "x", nullptr, true));
  EXPECT_EQ(m_Calls.size(), 2u);
}

TEST_F(CommandTable, TriggerCutsAndStripsParameters) {
  ASSERT_TRUE(m_Handlers.Trigger("open", "text\r\n\r\n", nullptr, true));
  ASSERT_TRUE(m_Handlers.Trigger("open", std::string(300, 'p'), nullptr, true));
  ASSERT_TRUE(m_Handlers.Trigger("open", std::nullopt, nullptr, true));
  ASSERT_TRUE(m_Handlers.Trigger("open", std::string(254, 'p') + "\n", nullptr, true));
  ASSERT_EQ(m_Calls.size(), 4u);
  EXPECT_EQ(m_Calls[0].m_Parameters, "text");
  EXPECT_EQ(m_Calls[1].m_Parameters, std::string(255, 'p'));
  EXPECT_FALSE(m_Calls[2].m_Parameters.has_value());
  EXPECT_EQ(m_Calls[3].m_Parameters, std::string(254, 'p'));
}

TEST_F(CommandTable, ConsoleLineSplitsNameAndParameters) {
  struct Case {
    const char* line;
    const char* name;
    const char* parameters;
  };
  const Case cases[] = {
      {"open", "open", ""},          {"open\n", "open", ""},
      {"open\r\n", "open", ""},      {"open a b c\n", "open", "a b c"},
      {"open  two", "open", " two"}, {"open\nrest of it", "open", "rest of it"},
  };
  for (const Case& c : cases) {
    m_Calls.clear();
    EXPECT_TRUE(m_Handlers.ConsoleCommandOnly(c.line, nullptr, true)) << c.line;
    ASSERT_EQ(m_Calls.size(), 1u) << c.line;
    EXPECT_EQ(m_Calls[0].m_Name, c.name) << c.line;
    EXPECT_EQ(m_Calls[0].m_Parameters, c.parameters) << c.line;
  }
}

TEST_F(CommandTable, UnknownCommandFromTheConsoleIsReported) {
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("/open x\n", m_pConsole, true));  // the slash is part of the name
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("\n", nullptr, true));
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("nothing here", FakeClient(1), true));  // a player: silent
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("nothing", nullptr, false));  // restricted handler, unprivileged: silent
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_EQ(Errors(), (std::vector<std::string>{NotRecognized("/open"), NotRecognized("")}));
}

TEST_F(CommandTable, RestrictedCommandForUnprivilegedCallerGoesToUnknownHandler) {
  auto pUnrestricted = std::make_unique<CUnhandledCommandHandler2>(nullptr);
  pUnrestricted->m_bRestricted = false;
  m_Handlers.SetUnhandledCommandHandler(std::move(pUnrestricted));
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("start res", nullptr, false));
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_EQ(Errors(), std::vector<std::string>{NotRecognized("start")});
}

TEST_F(CommandTable, ConsoleLineIsCutAt256Characters) {
  const std::string name(300, 'n');
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly(name, nullptr, true));
  EXPECT_EQ(Errors(), std::vector<std::string>{NotRecognized(std::string(256, 'n'))});
}

TEST_F(CommandTable, CommandLinesWithSlashRunCommandsOthersAreChat) {
  std::vector<tCall> said;
  m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(said), "say");

  EXPECT_TRUE(m_Handlers.ConsoleCommand("/start resource", true));
  EXPECT_FALSE(m_Handlers.ConsoleCommand("/start resource", false));
  EXPECT_TRUE(m_Handlers.ConsoleCommand("hello there", true));
  EXPECT_TRUE(m_Handlers.ConsoleCommand("/", true));  // a lone slash is chat
  EXPECT_FALSE(m_Handlers.ConsoleCommand("", true));
  EXPECT_FALSE(m_Handlers.ConsoleCommand("/" + std::string(255, 'x'), true));  // longer than 255
  EXPECT_TRUE(m_Handlers.ConsoleCommand("/" + std::string(254, 'x'), true) == false && Errors().size() == 1);

  ASSERT_EQ(m_Calls.size(), 1u);
  EXPECT_EQ(m_Calls[0].m_Parameters, "resource");
  EXPECT_EQ(m_Calls[0].m_pClient, nullptr);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].m_Parameters, "hello there");
  EXPECT_EQ(said[1].m_Parameters, "/");
}

TEST_F(CommandTable, ChatWithoutSayHandlerGoesToUnknownHandler) {
  EXPECT_FALSE(m_Handlers.ConsoleCommand("hello", true));
  EXPECT_FALSE(m_Handlers.ConsoleCommand("hello", false));  // unprivileged: the restricted handler stays silent
  EXPECT_EQ(Errors(), std::vector<std::string>{NotRecognized("say")});
}

TEST_F(CommandTable, RemovingAndResourceHandlers) {
  CResource* pResource = reinterpret_cast<CResource*>(FakeClient(2));
  auto pOwned = std::make_unique<CRecordingHandler>(m_Calls, false);
  pOwned->m_pResource = pResource;
  ASSERT_TRUE(m_Handlers.AddCommandHandler(std::move(pOwned), "mine"));
  auto pSecond = std::make_unique<CRecordingHandler>(m_Calls, false);
  pSecond->m_pResource = pResource;
  ASSERT_TRUE(m_Handlers.AddCommandHandler(std::move(pSecond), "mine2"));

  m_Handlers.RemoveHandlers(pResource);
  EXPECT_FALSE(m_Handlers.HasCommandHandler("mine"));
  EXPECT_FALSE(m_Handlers.HasCommandHandler("mine2"));
  EXPECT_TRUE(m_Handlers.HasCommandHandler("start"));
  EXPECT_TRUE(m_Handlers.RemoveCommandHandler("START"));
  EXPECT_FALSE(m_Handlers.RemoveCommandHandler("start"));
}

namespace {
// Removes itself (and another handler) while it runs.
class CSelfRemovingHandler : public CCommandHandler {
public:
  explicit CSelfRemovingHandler(int& runs) : m_iRuns(runs) { m_bRestricted = false; }

  void Execute(std::string_view, std::optional<std::string_view>, CNetMachine*) override {
    m_pOwner->RemoveCommandHandler("other");
    m_pOwner->RemoveCommandHandler(m_Name);
    ++m_iRuns;  // still alive: removal waits until the command returned
  }

private:
  int& m_iRuns;
};
}  // namespace

TEST_F(CommandTable, HandlerMayRemoveItselfWhileRunning) {
  int runs = 0;
  m_Handlers.AddCommandHandler(std::make_unique<CSelfRemovingHandler>(runs), "once");
  m_Handlers.AddCommandHandler(std::make_unique<CRecordingHandler>(m_Calls), "other");
  EXPECT_TRUE(m_Handlers.ConsoleCommandOnly("once", nullptr, false));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(m_Handlers.HasCommandHandler("once"));
  EXPECT_FALSE(m_Handlers.HasCommandHandler("other"));
  EXPECT_FALSE(m_Handlers.ConsoleCommandOnly("once", nullptr, false));
  EXPECT_EQ(runs, 1);
}

TEST(ExitCommand, RaisesQuitFlagAndSignal) {
  std::atomic<bool> bQuit{false};
  Corvel3D::Signalable quitSignal;
  CCommandHandlers handlers;
  for (const char* name : {"quit", "exit"})
    handlers.AddCommandHandler(std::make_unique<CExitCommandHandler>(bQuit, quitSignal), name);

  EXPECT_FALSE(handlers.ConsoleCommandOnly("quit\n", nullptr, false));  // restricted
  EXPECT_FALSE(bQuit);
  EXPECT_FALSE(quitSignal.Test());
  EXPECT_TRUE(handlers.ConsoleCommandOnly("EXIT\n", nullptr, true));
  EXPECT_TRUE(bQuit);
  EXPECT_TRUE(quitSignal.Test());
}

TEST_F(CommandTable, ConsoleInputLinesLongerThan255AreSkipped) {
  EXPECT_FALSE(ExecuteConsoleInputLine(m_Handlers, m_pConsole, ""));
  EXPECT_FALSE(ExecuteConsoleInputLine(m_Handlers, m_pConsole, "open " + std::string(251, 'a')));  // 256 characters
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(ExecuteConsoleInputLine(m_Handlers, m_pConsole, "open " + std::string(250, 'a')));  // 255 characters
  ASSERT_EQ(m_Calls.size(), 1u);
  EXPECT_EQ(m_Calls[0].m_Parameters, std::string(250, 'a'));
  EXPECT_TRUE(ExecuteConsoleInputLine(m_Handlers, m_pConsole, "\n"));
  EXPECT_EQ(Errors(), std::vector<std::string>{NotRecognized("")});
}
