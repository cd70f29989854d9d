// The `adaptive` compression's decisions on a simulated clock: the CPU spent stays within
// the budget, the compressed share is spread over the peers, and datagrams that do not
// shrink go out plain until they do again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Network/CompressionBudget.h"

using namespace Corvel3D;

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t SECOND = 1000 * MS;

// Offers datagrams to the budget the way the compressor callback does, with a given cost
// per byte and a given compressed size.
struct tSimulation {
  explicit tSimulation(int64_t budgetNsPerSecond) : m_Budget(CCompressionBudget::tSettings{budgetNsPerSecond}) {}

  bool Offer(size_t size, double nsPerByte, size_t compressedSize) {
    if (!m_Budget.ShouldCompress(size, m_Now))
      return false;
    const auto cost = static_cast<int64_t>(nsPerByte * static_cast<double>(size));
    m_Budget.Record(size, compressedSize, cost);
    m_Spent += cost;
    return true;
  }

  // `peers` datagrams of `size` bytes every 5 ms frame, for `duration`; counts per peer
  // how many were compressed from `countFrom` on.
  std::vector<int> RunFrames(int peers, size_t size, double nsPerByte, int64_t duration, int64_t countFrom) {
    std::vector<int> compressed(peers, 0);
    for (const int64_t end = m_Now + duration; m_Now < end; m_Now += 5 * MS) {
      if (m_Now == countFrom)
        m_Spent = 0;
      for (int peer = 0; peer < peers; ++peer)
        if (Offer(size, nsPerByte, size / 3) && m_Now >= countFrom)
          ++compressed[peer];
    }
    return compressed;
  }

  CCompressionBudget m_Budget;
  int64_t m_Now = 0;
  int64_t m_Spent = 0;
};

}  // namespace

TEST(CompressionBudget, CompressesEverythingWhileTheBudgetLasts) {
  // 50 peers, 1350-byte datagrams at 10 ns per byte: 68 ms of compression per second.
  tSimulation simulation(250 * MS);
  const std::vector<int> compressed = simulation.RunFrames(50, 1350, 10.0, 2 * SECOND, 0);
  for (int count : compressed)
    EXPECT_EQ(count, 400);
  EXPECT_DOUBLE_EQ(simulation.m_Budget.GetShare(), 1.0);
}

TEST(CompressionBudget, PastTheBudgetSpendsItAndSpreadsTheShareOverThePeers) {
  // 127 peers at 10 ns per byte want 343 ms per second; the budget is 100 ms.
  for (double nsPerByte : {10.0, 40.0}) {
    tSimulation simulation(100 * MS);
    const std::vector<int> compressed = simulation.RunFrames(127, 1350, nsPerByte, 11 * SECOND, SECOND);
    // The last ten seconds, after the budget has learnt the cost.
    EXPECT_LE(simulation.m_Spent, 10 * 100 * MS * 102 / 100) << nsPerByte;
    EXPECT_GE(simulation.m_Spent, 10 * 100 * MS * 95 / 100) << nsPerByte;
    // Of 2000 frames, each peer's fair share (at least 146 datagrams: a third off is
    // more than four standard deviations of chance).
    const double fair = 2000.0 * 100.0 / (nsPerByte * 1350 * 127 * 200 / 1e6);
    for (int peer = 0; peer < 127; ++peer) {
      EXPECT_GE(compressed[peer], fair * 0.65) << "peer " << peer << " at " << nsPerByte;
      EXPECT_LE(compressed[peer], fair * 1.35) << "peer " << peer << " at " << nsPerByte;
    }
  }
}

TEST(CompressionBudget, NeverSpendsMoreThanAWindowsBudgetWhenTheCostJumps) {
  tSimulation simulation(100 * MS);
  simulation.RunFrames(20, 1350, 10.0, SECOND, SECOND);  // learns 10 ns per byte, share 1
  // Now compression costs 50 times as much: within the next 200 ms window no more than
  // the window's 20 ms (and the one datagram that crossed it) are spent.
  int64_t spent = 0;
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = simulation.m_Spent;
    simulation.Offer(1350, 500.0, 450);
    spent += simulation.m_Spent - before;
  }
  EXPECT_LE(spent, 20 * MS + 1350 * 500);
  EXPECT_GT(spent, 0);
}

TEST(CompressionBudget, SizesThatDoNotShrinkGoPlainButAreProbed) {
  tSimulation simulation(250 * MS);
  // Acknowledgement-sized datagrams that never shrink...
  int tiny = 0;
  for (int i = 0; i < 2000; ++i)
    tiny += simulation.Offer(20, 10.0, 0);
  EXPECT_LT(tiny, 2000 / 32 + 40);
  EXPECT_GT(tiny, 2000 / 32 - 1);
  // ... leave full datagrams compressed ...
  int full = 0;
  for (int i = 0; i < 100; ++i)
    full += simulation.Offer(1350, 10.0, 500);
  EXPECT_EQ(full, 100);
  // ... and are compressed again once the probes show they shrink.
  for (int i = 0; i < 2000; ++i)
    simulation.Offer(20, 10.0, 10);
  int later = 0;
  for (int i = 0; i < 100; ++i)
    later += simulation.Offer(20, 10.0, 10);
  EXPECT_EQ(later, 100);
}
