#pragma once
// Bounds what query replies can be made to do. A query is one small datagram whose source
// address nobody checks, and its reply is many times larger: unbounded, the server would
// flood whatever address a forged datagram names. Each source address gets a token bucket
// (a small burst, then a few replies a second) and all addresses together a budget per
// second; requests beyond either are dropped and counted, never logged one by one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Corvel3D {

struct tQueryLimits {
  unsigned m_uiBurst = 8;     // replies one address may get at once; 0: no limit per address
  unsigned m_uiRate = 4;      // replies per second one address gets back after its burst
  unsigned m_uiBudget = 400;  // replies per second to all addresses together; 0: no budget
};

class CQueryLimiter {
public:
  // Addresses remembered at once; forged sources cannot grow the table beyond it.
  static constexpr size_t MAX_ADDRESSES = 4096;

  void SetLimits(const tQueryLimits& limits);
  const tQueryLimits& GetLimits() const { return m_Limits; }

  // Whether a request from the address (IPv4, any byte order) may be answered now; spends
  // the reply when it may, counts the drop when not. Called by one thread at a time.
  bool Allow(uint32_t address, uint64_t nowMs);

  // Dropped requests so far; readable from any thread.
  uint64_t GetDroppedByAddress() const { return m_DroppedByAddress.load(std::memory_order_relaxed); }
  uint64_t GetDroppedByBudget() const { return m_DroppedByBudget.load(std::memory_order_relaxed); }

private:
  // Tokens in thousandths, so that refilling by the millisecond is exact.
  static constexpr uint64_t TOKEN = 1000;
  struct tBucket {
    uint64_t m_ullTokens = 0;
    uint64_t m_ullLastMs = 0;
  };
  // Refills the bucket up to capacity tokens at rate tokens per second.
  static void Refill(tBucket& bucket, unsigned capacity, unsigned rate, uint64_t nowMs);
  tBucket* FindOrAddBucket(uint32_t address, uint64_t nowMs);
  // Forgets addresses whose bucket is full again (they would start from a full one anyway).
  void ForgetIdleAddresses(uint64_t nowMs);

  tQueryLimits m_Limits;
  std::unordered_map<uint32_t, tBucket> m_Buckets;
  uint64_t m_ullLastForgetMs = 0;
  tBucket m_Budget{};
  bool m_bBudgetStarted = false;
  std::atomic<uint64_t> m_DroppedByAddress{0};
  std::atomic<uint64_t> m_DroppedByBudget{0};
};

}  // namespace Corvel3D
