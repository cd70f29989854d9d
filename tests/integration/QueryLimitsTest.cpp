// The real server under a query flood: one source address gets its burst and then nothing,
// another address is still answered, players still join, and the drops are reported once
// rather than per datagram.

#include "IntegrationSupport.h"

#include "RavlinProtocol/Query.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Integration;
using namespace RavlinProtocol;

namespace {
// A UDP socket on a chosen loopback address (any 127.x.y.z works on Linux).
class CQuerySource {
public:
  explicit CQuerySource(const char* address) {
    m_iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    m_bBound = m_iSocket >= 0 && bind(m_iSocket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
  }
  ~CQuerySource() {
    if (m_iSocket >= 0)
      close(m_iSocket);
  }
  bool IsBound() const { return m_bBound; }

  // Sends the datagram count times, then counts the replies that arrive within the wait.
  int Flood(std::uint16_t port, const std::vector<std::uint8_t>& datagram, int count, std::chrono::milliseconds wait) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    for (int i = 0; i < count; ++i)
      sendto(m_iSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
             sizeof(target));
    int replies = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::uint8_t> buffer(65536);
    while (replies < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_iSocket, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1)
        break;
      if (recv(m_iSocket, buffer.data(), buffer.size(), 0) > 0)
        ++replies;
    }
    return replies;
  }

private:
  int m_iSocket = -1;
  bool m_bBound = false;
};
}  // namespace

TEST(QueryLimits, AFloodGetsTheBurstAndOthersAreStillServed) {
  CRunningServer server("<queryburst>4</queryburst><queryrate>2</queryrate>");
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  const std::vector<std::uint8_t> query = BuildQuery({});

  CQuerySource flooder("127.0.0.1");
  ASSERT_TRUE(flooder.IsBound());
  // 200 requests in a moment: the burst of 4 and at most a few refills come back.
  const int answered = flooder.Flood(server.GetPort(), query, 200, 500ms);
  EXPECT_GE(answered, 4);
  EXPECT_LE(answered, 8);

  // Another address has its own bucket; the browser protocol is unchanged.
  CQuerySource browser("127.0.0.2");
  ASSERT_TRUE(browser.IsBound());
  EXPECT_EQ(browser.Flood(server.GetPort(), query, 1, 2s), 1);

  // The game itself is not affected.
  tPlayer player = Join(server.GetPort(), "Player");
  EXPECT_TRUE(player) << server.Drain();

  // No line per dropped datagram; one report when the server stops.
  EXPECT_EQ(server.Drain().find("Query limits dropped"), std::string::npos);
  EXPECT_EQ(server.Quit(), 0);
  const std::string output = server.Drain();
  EXPECT_NE(output.find("Query limits dropped " + std::to_string(200 - answered) + " requests (" +
                        std::to_string(200 - answered) + " over an address's rate, 0 over the budget) in total"),
            std::string::npos)
      << output;
}

TEST(QueryLimits, TheGlobalBudgetCapsAllAddressesTogether) {
  CRunningServer server("<queryburst>0</queryburst><querybudget>3</querybudget>");
  ASSERT_TRUE(server.IsListening()) << server.Drain();
  const std::vector<std::uint8_t> query = BuildQuery({.sections = 0x01});
  int answered = 0;
  for (const char* address : {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    CQuerySource source(address);
    ASSERT_TRUE(source.IsBound());
    answered += source.Flood(server.GetPort(), query, 5, 100ms);
  }
  // Three at once, and a few refills at three a second while the sources take turns.
  EXPECT_GE(answered, 3);
  EXPECT_LE(answered, 6);
}
