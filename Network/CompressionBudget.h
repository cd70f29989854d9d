#pragma once
// The `adaptive` compression's decision, datagram by datagram: compress while a CPU budget
// per second for compression lasts and where compressing pays. A crowded server sends more
// bytes than one core can range-code; past the budget each datagram is compressed with the
// chance the budget pays for, so that every peer gets its share rather than the first
// peers of every pass all of it.
//
// Time is given by the caller in nanoseconds of a steady clock, so the decision can be
// followed without a clock. Not thread-safe: ENet calls its compressor under the host lock.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Corvel3D {

class CCompressionBudget {
public:
  struct tSettings {
    // CPU the compressor may spend per second of wall time. The range coder costs about
    // 7.5 ns per byte of crowd traffic; 15 % of a core compresses everything 50 clients in
    // one spot at 30 Hz receive and keeps the single-threaded frame short enough beyond.
    int64_t m_iBudgetNsPerSecond = 150'000'000;
    // Datagrams of a size class whose compression saves less than this share of their
    // bytes are sent plain (acknowledgements, already dense content).
    double m_dMinimumSaving = 0.1;
    // A declined size class is still compressed once in this many datagrams, so that it
    // comes back when its content becomes compressible.
    uint32_t m_uiProbeInterval = 32;
  };

  CCompressionBudget() : CCompressionBudget(tSettings{}) {}
  explicit CCompressionBudget(const tSettings& settings);

  // Whether to compress a datagram of `size` bytes now.
  bool ShouldCompress(size_t size, int64_t nowNs);

  // What one compression of a `size`-byte datagram cost and gave (`compressedSize` 0 when
  // it did not fit in fewer bytes).
  void Record(size_t size, size_t compressedSize, int64_t costNs);

  // The share of the offered datagrams compressed at present (1 while under the budget).
  double GetShare() const { return m_dShare; }

private:
  // Size classes by powers of two: below 32, 32-63, ..., 1024 and more.
  static constexpr size_t SIZE_CLASSES = 7;
  // Several sync periods (33 ms at 30 Hz), so that a window's demand does not swing with
  // how many bursts of sync it happens to hold.
  static constexpr int64_t WINDOW_NS = 200'000'000;

  struct tSizeClass {
    double m_dSaving = 1.0;  // running share of the bytes compression saves (optimistic at first)
    uint32_t m_uiSinceProbe = 0;
  };

  static size_t SizeClassOf(size_t size);
  bool Pays(tSizeClass& sizeClass);
  bool WithinBudget(size_t size, int64_t nowNs);
  void StartWindow(int64_t nowNs);
  double NextUniform();

  tSettings m_Settings;
  std::array<tSizeClass, SIZE_CLASSES> m_SizeClasses{};
  int64_t m_iWindowStart = -1;
  uint64_t m_uiOfferedBytes = 0;  // this window: bytes of datagrams worth compressing
  int64_t m_iSpentNs = 0;         // this window: CPU spent compressing
  double m_dNsPerByte = 0.0;      // running cost of compression per input byte (0: not measured yet)
  double m_dShare = 1.0;
  uint64_t m_uiRandom = 0x9E3779B97F4A7C15ull;
};

}  // namespace Corvel3D
