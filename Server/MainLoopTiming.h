#pragma once

#include <cstdint>

// The per-frame timing record handed to per-frame processing.
struct FrameTimeInfo {
  std::int32_t m_iSteps = 0;          // whole steps contained in the accumulated time this frame
  double m_dStepLength = 1.0 / 60.0;  // fixed step, seconds
  double m_dDelta = 0.0;              // this frame's scaled elapsed time, seconds
  double m_dMaxDelta = 0.0625;        // cap on a frame's elapsed time, seconds
  std::int32_t m_iReserved = 4;       // kept for layout compatibility; nothing reads it
  double m_dTimeScale = 1.0;
};

// How long the frames' work takes (the locked part, not the sleep between frames): a moving
// average over about a second of frames and the longest frame since the last reset.
class CFrameLoad {
public:
  void Record(double dMilliseconds) {
    m_dAverageMs = m_bStarted ? m_dAverageMs + (dMilliseconds - m_dAverageMs) / AVERAGE_FRAMES : dMilliseconds;
    m_bStarted = true;
    if (dMilliseconds > m_dPeakMs)
      m_dPeakMs = dMilliseconds;
  }
  void ResetPeak() { m_dPeakMs = 0.0; }
  double GetAverageMs() const { return m_dAverageMs; }
  double GetPeakMs() const { return m_dPeakMs; }

private:
  static constexpr double AVERAGE_FRAMES = 200.0;
  bool m_bStarted = false;
  double m_dAverageMs = 0.0;
  double m_dPeakMs = 0.0;
};

// Fixed-step accumulator of the main loop. Ticks come from the performance counter; the
// clock is passed in so the arithmetic can be exercised without waiting.
class CFrameTimer {
public:
  // Start counting from the given tick; frequency is in ticks per second.
  void Initialise(std::uint64_t ullFrequency, std::uint64_t ullNow);

  // Measures the time since the previous call (or Initialise) and fills delta and steps.
  void Advance(std::uint64_t ullNow, FrameTimeInfo& info);

  void SetTimeScale(double dScale) { m_dTimeScale = dScale; }
  double GetTimeScale() const { return m_dTimeScale; }
  double GetAccumulator() const { return m_dAccumulator; }

private:
  std::uint64_t m_ullFrequency = 1;
  std::uint64_t m_ullPreviousTick = 0;
  double m_dAccumulator = 0.0;
  double m_dTimeScale = 1.0;
};
