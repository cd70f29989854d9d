// The remote console's defence against password guessing.

#include "Server/LoginGuard.h"

#include <gtest/gtest.h>

namespace {

using Clock = CLoginGuard::Clock;
using namespace std::chrono_literals;

TEST(LoginGuard, FiveFailuresLockTheAddressForAMinute) {
  CLoginGuard guard;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(guard.Begin("10.0.0.1", start));
    EXPECT_FALSE(guard.Finish("10.0.0.1", false, start));
  }
  ASSERT_TRUE(guard.Begin("10.0.0.1", start + 1s));
  EXPECT_TRUE(guard.Finish("10.0.0.1", false, start + 1s));  // the fifth locks, once
  EXPECT_FALSE(guard.Begin("10.0.0.1", start + 2s));
  EXPECT_TRUE(guard.Begin("10.0.0.2", start + 2s));  // other addresses are not affected
  EXPECT_FALSE(guard.Begin("10.0.0.1", start + 60s));
  EXPECT_TRUE(guard.Begin("10.0.0.1", start + 61s));
}

TEST(LoginGuard, FailuresOlderThanAMinuteAreForgotten) {
  CLoginGuard guard;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(guard.Begin("a", start));
    guard.Finish("a", false, start);
  }
  ASSERT_TRUE(guard.Begin("a", start + 61s));
  EXPECT_FALSE(guard.Finish("a", false, start + 61s));
}

TEST(LoginGuard, ChecksInFlightCountAndSuccessClears) {
  CLoginGuard guard;
  const Clock::time_point now = Clock::now();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(guard.Begin("b", now));
  EXPECT_FALSE(guard.Begin("b", now));  // a burst cannot queue more checks than the limit
  EXPECT_FALSE(guard.Finish("b", true, now));
  for (int i = 0; i < 4; ++i)
    guard.Finish("b", false, now);
  EXPECT_TRUE(guard.Begin("b", now));  // the success cleared the earlier count
}

}  // namespace
