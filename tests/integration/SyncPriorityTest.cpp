// syncpacketpriority is accepted for compatibility; ENet has no packet priorities, so a
// value other than the default says once at start-up that it changes nothing.

#include "IntegrationSupport.h"

#include <gtest/gtest.h>

using namespace Integration;

namespace {
constexpr const char* kNoEffect = "syncpacketpriority has no effect";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}
}  // namespace

TEST(SyncPacketPriority, OnlyANonDefaultValueSaysItHasNoEffect) {
  struct tCase {
    const char* m_pszSettings;
    std::size_t m_Lines;
  };
  const tCase cases[] = {
      {"", 0},
      {"<syncpacketpriority>low</syncpacketpriority>", 0},
      {"<syncpacketpriority>High</syncpacketpriority>", 1},
      {"<syncpacketpriority>immediate</syncpacketpriority>", 1},
  };
  for (const tCase& c : cases) {
    CRunningServer server(c.m_pszSettings);
    ASSERT_TRUE(server.IsListening()) << c.m_pszSettings << "\n" << server.Drain();
    // The line comes with the listener, before the resources start.
    ASSERT_TRUE(server.WaitForOutput("Resources loaded")) << server.Drain();
    EXPECT_EQ(Occurrences(server.Drain(), kNoEffect), c.m_Lines) << c.m_pszSettings;
    EXPECT_EQ(server.Quit(), 0);
  }
}
