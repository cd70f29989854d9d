#include "Network/CompressionBudget.h"

#include <algorithm>
#include <bit>

namespace Corvel3D {

namespace {
constexpr double COST_WEIGHT = 1.0 / 16;  // of a new datagram in the cost per byte
constexpr double SAVING_WEIGHT = 0.125;   // of a new datagram in its size class's saving
// A single call that seems to take far longer than the bytes explain was most likely
// preempted: it moves the cost estimate only as far as this.
constexpr double OUTLIER_FACTOR = 8.0;
constexpr int64_t OUTLIER_SLACK_NS = 2000;
}  // namespace

CCompressionBudget::CCompressionBudget(const tSettings& settings) : m_Settings(settings) {}

size_t CCompressionBudget::SizeClassOf(size_t size) {
  const int width = std::bit_width(size);  // 32 bytes have width 6
  return static_cast<size_t>(std::clamp(width - 5, 0, static_cast<int>(SIZE_CLASSES) - 1));
}

bool CCompressionBudget::ShouldCompress(size_t size, int64_t nowNs) {
  if (!Pays(m_SizeClasses[SizeClassOf(size)]))
    return false;
  return WithinBudget(size, nowNs);
}

bool CCompressionBudget::Pays(tSizeClass& sizeClass) {
  if (sizeClass.m_dSaving >= m_Settings.m_dMinimumSaving)
    return true;
  if (++sizeClass.m_uiSinceProbe < m_Settings.m_uiProbeInterval)
    return false;
  sizeClass.m_uiSinceProbe = 0;
  return true;
}

bool CCompressionBudget::WithinBudget(size_t size, int64_t nowNs) {
  if (m_iWindowStart < 0 || nowNs - m_iWindowStart >= WINDOW_NS)
    StartWindow(nowNs);
  m_uiOfferedBytes += size;
  // Never more than the window's budget, whatever the estimate said.
  if (m_iSpentNs >= m_Settings.m_iBudgetNsPerSecond / (1'000'000'000 / WINDOW_NS))
    return false;
  return m_dShare >= 1.0 || NextUniform() < m_dShare;
}

// A chance per datagram rather than a regular pattern: ENet visits the peers in the same
// order every pass, and a pattern locks onto that order and starves some peers.
double CCompressionBudget::NextUniform() {
  m_uiRandom ^= m_uiRandom << 13;
  m_uiRandom ^= m_uiRandom >> 7;
  m_uiRandom ^= m_uiRandom << 17;
  return static_cast<double>(m_uiRandom >> 11) * 0x1.0p-53;
}

// The share for the next window: what the budget pays for of what the last window
// offered, at the cost per byte measured so far.
void CCompressionBudget::StartWindow(int64_t nowNs) {
  if (m_iWindowStart >= 0 && m_uiOfferedBytes > 0 && m_dNsPerByte > 0.0) {
    const double elapsedSeconds = static_cast<double>(nowNs - m_iWindowStart) / 1e9;
    const double budgetNs = static_cast<double>(m_Settings.m_iBudgetNsPerSecond) * elapsedSeconds;
    const double demandNs = static_cast<double>(m_uiOfferedBytes) * m_dNsPerByte;
    m_dShare = std::min(1.0, budgetNs / demandNs);
  }
  m_iWindowStart = nowNs;
  m_uiOfferedBytes = 0;
  m_iSpentNs = 0;
}

void CCompressionBudget::Record(size_t size, size_t compressedSize, int64_t costNs) {
  if (size == 0)
    return;
  const double bytes = static_cast<double>(size);
  costNs = std::max<int64_t>(costNs, 0);
  m_iSpentNs += costNs;  // the window's cap counts the wall time, preempted or not
  double sample = static_cast<double>(costNs) / bytes;
  if (m_dNsPerByte > 0.0)
    sample = std::min(sample, OUTLIER_FACTOR * m_dNsPerByte + static_cast<double>(OUTLIER_SLACK_NS) / bytes);
  m_dNsPerByte = m_dNsPerByte > 0.0 ? (1.0 - COST_WEIGHT) * m_dNsPerByte + COST_WEIGHT * sample : sample;

  const double saving = compressedSize == 0 ? 0.0 : std::max(0.0, 1.0 - static_cast<double>(compressedSize) / bytes);
  tSizeClass& sizeClass = m_SizeClasses[SizeClassOf(size)];
  sizeClass.m_dSaving = (1.0 - SAVING_WEIGHT) * sizeClass.m_dSaving + SAVING_WEIGHT * saving;
}

}  // namespace Corvel3D
