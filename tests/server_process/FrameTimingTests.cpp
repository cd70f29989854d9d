#include "Server/MainLoopTiming.h"

#include <gtest/gtest.h>

namespace {
constexpr std::uint64_t FREQUENCY = 1'000'000'000;  // nanosecond ticks

std::uint64_t Seconds(double seconds) { return static_cast<std::uint64_t>(seconds * static_cast<double>(FREQUENCY)); }
}  // namespace

TEST(FrameTiming, LongPauseIsCappedAtMaximumDelta) {
  CFrameTimer timer;
  FrameTimeInfo info;
  timer.Initialise(FREQUENCY, Seconds(10.0));
  timer.Advance(Seconds(11.0), info);  // one second between frames
  EXPECT_DOUBLE_EQ(info.m_dDelta, 0.0625);
  EXPECT_EQ(info.m_iSteps, 3);  // 0.0625 * 60 = 3.75
  EXPECT_NEAR(timer.GetAccumulator(), 0.0625 - 3.0 / 60.0, 1e-12);
}

TEST(FrameTiming, TimeScaleAppliesAfterTheCap) {
  CFrameTimer timer;
  FrameTimeInfo info;
  timer.Initialise(FREQUENCY, 0);
  timer.SetTimeScale(2.0);
  timer.Advance(Seconds(1.0), info);
  EXPECT_DOUBLE_EQ(info.m_dDelta, 0.125);
  EXPECT_EQ(info.m_iSteps, 7);  // 0.125 * 60 = 7.5
  EXPECT_DOUBLE_EQ(info.m_dTimeScale, 2.0);

  timer.Advance(Seconds(1.01), info);
  EXPECT_NEAR(info.m_dDelta, 0.02, 1e-9);
}

TEST(FrameTiming, AccumulatorCarriesFractionalSteps) {
  CFrameTimer timer;
  FrameTimeInfo info;
  timer.Initialise(FREQUENCY, 0);
  // Frames of 10 ms: a 1/60 s step completes every second or third frame.
  int totalSteps = 0;
  for (int frame = 1; frame <= 60; ++frame) {
    timer.Advance(Seconds(0.01 * frame), info);
    EXPECT_GE(info.m_iSteps, 0);
    EXPECT_LE(info.m_iSteps, 1);
    totalSteps += info.m_iSteps;
  }
  EXPECT_EQ(totalSteps, 36);  // 0.6 s of 1/60 s steps
  EXPECT_GE(timer.GetAccumulator(), 0.0);
  EXPECT_LT(timer.GetAccumulator(), info.m_dStepLength);
}

TEST(FrameTiming, NoElapsedTimeGivesNoStep) {
  CFrameTimer timer;
  FrameTimeInfo info;
  timer.Initialise(FREQUENCY, 500);
  timer.Advance(500, info);
  EXPECT_EQ(info.m_dDelta, 0.0);
  EXPECT_EQ(info.m_iSteps, 0);
  timer.Advance(100, info);  // a clock that went backwards counts as no time
  EXPECT_EQ(info.m_dDelta, 0.0);
}

TEST(FrameTiming, DefaultRecord) {
  const FrameTimeInfo info;
  EXPECT_EQ(info.m_iSteps, 0);
  EXPECT_DOUBLE_EQ(info.m_dStepLength, 1.0 / 60.0);
  EXPECT_DOUBLE_EQ(info.m_dMaxDelta, 0.0625);
  EXPECT_EQ(info.m_iReserved, 4);
  EXPECT_DOUBLE_EQ(info.m_dTimeScale, 1.0);
}
