#include "Server/MainLoopTiming.h"

#include <algorithm>
#include <cmath>

void CFrameTimer::Initialise(std::uint64_t ullFrequency, std::uint64_t ullNow) {
  m_ullFrequency = ullFrequency == 0 ? 1 : ullFrequency;
  m_ullPreviousTick = ullNow;
  m_dAccumulator = 0.0;
  m_dTimeScale = 1.0;
}

void CFrameTimer::Advance(std::uint64_t ullNow, FrameTimeInfo& info) {
  // A clock that stepped backwards counts as no time rather than as a huge unsigned jump.
  const std::uint64_t ullTicks = ullNow >= m_ullPreviousTick ? ullNow - m_ullPreviousTick : 0;
  m_ullPreviousTick = ullNow;

  const double dElapsed = static_cast<double>(ullTicks) / static_cast<double>(m_ullFrequency);
  // Long frames (a stalled process, a debugger) count as one capped frame, not a burst of steps.
  const double dDelta = m_dTimeScale * std::min(info.m_dMaxDelta, dElapsed);
  const double dAccumulated = m_dAccumulator + dDelta;
  const double dSteps = info.m_dStepLength > 0.0 ? std::floor(dAccumulated / info.m_dStepLength) : 0.0;

  info.m_iSteps = static_cast<std::int32_t>(dSteps);
  info.m_dDelta = dDelta;
  info.m_dTimeScale = m_dTimeScale;
  m_dAccumulator = dAccumulated - dSteps * info.m_dStepLength;
}
