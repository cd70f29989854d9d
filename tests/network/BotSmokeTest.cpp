// ravlin-bot against a live transport: N clients connect, join requests arrive framed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <thread>

#include "NetTestSupport.h"

using namespace NetTest;

TEST(RavlinBot, ConnectsEveryClientAndSendsFramedJoinRequests) {
  CRecordingServer server;
  uint16_t port = server.Listen(true);
  ASSERT_NE(port, 0);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop) {
      server.UpdateNetwork();
      std::this_thread::sleep_for(2ms);
    }
  });

  std::string command = std::string(RAVLIN_BINARY_DIR) + "/bin/ravlin-bot --port " + std::to_string(port) +
                        " --clients 20 --duration 1 --join --name Bot 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
    output += buffer;
  int status = pclose(pipe);
  stop = true;
  frames.join();

  // This server never answers, so no client can finish joining: the run reports failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("connected 20, joined 0"), std::string::npos) << output;
  EXPECT_EQ(server.m_Connected.size(), 20u);
  size_t requests = 0;
  for (const tReceived& message : server.m_Received)
    requests += message.id == 1 && message.body.size() >= 4 && message.body[0] == 29;
  EXPECT_EQ(requests, 20u);
}
