// ravlin-bot against the real server running the example game mode: every client joins,
// is spawned, walks, and sees the others walk through the server's relayed sync.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "RavlinProtocol/Query.h"
#include "ServerProcess.h"

using namespace std::chrono_literals;

namespace {

struct tBotRun {
  int m_iStatus = -1;
  std::string m_Output;
};

tBotRun RunBot(const std::string& arguments) {
  const std::string command = std::string(RAVLIN_BINARY_DIR) + "/bin/ravlin-bot " + arguments + " 2>&1";
  tBotRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
    run.m_Output += buffer;
  const int status = pclose(pipe);
  run.m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The number after `label` in the output.
std::optional<long> NumberAfter(const std::string& output, const std::string& label) {
  const size_t at = output.find(label);
  if (at == std::string::npos)
    return std::nullopt;
  return std::strtol(output.c_str() + at + label.size(), nullptr, 10);
}

class ExampleServer {
public:
  ExampleServer() {
    const std::filesystem::path resources =
        std::filesystem::path(RAVLIN_SOURCE_DIR) / "examples" / "server" / "resources";
    std::filesystem::copy(resources, m_Directory.GetPath() / "resources", std::filesystem::copy_options::recursive);
    m_usPort = FindFreePort();
    m_Directory.WriteFile("server.xml", "<server>\n<port>" + std::to_string(m_usPort) +
                                            "</port>\n<httpserver>false</httpserver>\n<game>gta:iii</game>\n"
                                            "<resources><resource src=\"freeroam\"/></resources>\n</server>\n");
    m_pProcess = std::make_unique<CServerProcess>(m_Directory, std::vector<std::string>{});
  }
  ~ExampleServer() {
    if (m_pProcess->IsRunning())
      m_pProcess->Write("quit\n");
    EXPECT_EQ(m_pProcess->Wait(10s), 0) << m_pProcess->GetOutput();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
      EXPECT_EQ(m_pProcess->GetOutput().find(report), std::string::npos) << m_pProcess->GetOutput();
  }

  CServerProcess& Process() { return *m_pProcess; }
  std::uint16_t GetPort() const { return m_usPort; }

  // Players the query protocol reports, or -1 without an answer.
  int QueryPlayers() const {
    const auto answer = RavlinProtocol::ExchangeDatagram("127.0.0.1", m_usPort, RavlinProtocol::BuildQuery({}), 500ms);
    RavlinProtocol::QueryReply reply;
    return answer && RavlinProtocol::ParseQueryReply(*answer, reply) ? reply.players : -1;
  }

private:
  CServerDirectory m_Directory;
  std::uint16_t m_usPort = 0;
  std::unique_ptr<CServerProcess> m_pProcess;
};

}  // namespace

TEST(RavlinBot, JoinsSpawnsAndRelaysPlayerSync) {
  ExampleServer server;
  ASSERT_TRUE(server.Process().WaitForOutput("1/1 Resources loaded")) << server.Process().GetOutput();

  const tBotRun run =
      RunBot("--port " + std::to_string(server.GetPort()) + " --clients 5 --duration 2 --join --rate 20 --name Walker");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  EXPECT_NE(run.m_Output.find("clients 5, connected 5, joined 5, spawned 5"), std::string::npos) << run.m_Output;
  // 20 batches a second for about two seconds each, less the time to join.
  EXPECT_GE(NumberAfter(run.m_Output, "sync batches sent ").value_or(0), 5 * 20) << run.m_Output;
  EXPECT_GT(NumberAfter(run.m_Output, "sync entries received ").value_or(0), 0) << run.m_Output;
  // The server relayed each player's walk to the others as it was sent.
  const auto onPath = NumberAfter(run.m_Output, "relayed on path ");
  const auto relayed = NumberAfter(run.m_Output, "relayed on path " + std::to_string(onPath.value_or(-1)) + "/");
  ASSERT_TRUE(onPath && relayed) << run.m_Output;
  EXPECT_GT(*relayed, 0) << run.m_Output;
  EXPECT_EQ(*onPath, *relayed) << run.m_Output;
  EXPECT_NE(run.m_Output.find("clients that saw every other player synced 5/5"), std::string::npos) << run.m_Output;
  EXPECT_EQ(run.m_Output.find("disconnected with reason"), std::string::npos) << run.m_Output;

  // They left with the quit reason: the server counts no players any more.
  int players = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;) {
    players = server.QueryPlayers();
    if (players == 0)
      break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(players, 0);
}

TEST(RavlinBot, RefusedJoinsFailTheRun) {
  ExampleServer server;
  ASSERT_TRUE(server.Process().WaitForOutput("1/1 Resources loaded")) << server.Process().GetOutput();

  // The server runs another game: every join is refused with the wrong-game reason.
  const tBotRun run =
      RunBot("--port " + std::to_string(server.GetPort()) + " --clients 2 --duration 0.5 --join --game 2");
  EXPECT_EQ(run.m_iStatus, 1) << run.m_Output;
  EXPECT_NE(run.m_Output.find("joined 0, spawned 0"), std::string::npos) << run.m_Output;
  EXPECT_NE(run.m_Output.find("disconnected with reason 3: 2"), std::string::npos) << run.m_Output;
}

TEST(RavlinBot, ChatsAndTypesCommandsAndNamesTheMessages) {
  ExampleServer server;
  ASSERT_TRUE(server.Process().WaitForOutput("1/1 Resources loaded")) << server.Process().GetOutput();

  const tBotRun run =
      RunBot("--port " + std::to_string(server.GetPort()) +
             " --clients 1 --duration 1.5 --join --chat 'hello there' --command '/car banshee' --command /pos");
  EXPECT_EQ(run.m_iStatus, 0) << run.m_Output;
  // The game mode's answers come back as chat, and the player's own line as the game mode formats it.
  for (const char* line :
       {"client 0 chat: Welcome to free roam! Type /help for the commands.", "client 0 chat: Bot0: hello there",
        "client 0 chat: Here is your vehicle (model 119).", "client 0 chat: Position: 811.00, -939.00"})
    EXPECT_NE(run.m_Output.find(line), std::string::npos) << line << "\n" << run.m_Output;
  EXPECT_TRUE(server.Process().WaitForOutput("Bot0: hello there")) << server.Process().GetOutput();
  // Every message is counted under its name.
  for (const char* line :
       {"received chat (id 6): ", "received create elements (id 11): ", "received join complete (id 14): 1"})
    EXPECT_NE(run.m_Output.find(line), std::string::npos) << line << "\n" << run.m_Output;
  EXPECT_EQ(run.m_Output.find("received unknown"), std::string::npos) << run.m_Output;
}
