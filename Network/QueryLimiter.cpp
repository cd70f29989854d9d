/*
 * Decides for each request whether a query reply may go out, charging a token to the source
 * address's bucket and another to a shared budget. Allow finds or creates the bucket, refills it
 * for the time that has passed and spends only when every enabled limit has a whole token.
 */
#include "Network/QueryLimiter.h"

#include <algorithm>
#include <iterator>

namespace Corvel3D {

namespace {
// A full table is swept at most this often, so that forged sources cannot make every
// request pay for a sweep.
constexpr uint64_t FORGET_INTERVAL_MS = 1000;
}  // namespace

void CQueryLimiter::SetLimits(const tQueryLimits& limits) {
  m_Limits = limits;
  m_Buckets.clear();
  m_bBudgetStarted = false;
}

void CQueryLimiter::Refill(tBucket& bucket, unsigned capacity, unsigned rate, uint64_t nowMs) {
  // A clock that stands still or steps back adds nothing and keeps the stored time.
  if (nowMs <= bucket.m_ullLastMs)
    return;
  const uint64_t full = uint64_t{capacity} * TOKEN;
  // rate tokens a second are rate thousandths a millisecond; a long pause only fills up.
  const uint64_t elapsed = std::min<uint64_t>(nowMs - bucket.m_ullLastMs, full + 1);
  // At rate 4, a pause of 250 ms adds 1000 thousandths, which is one reply.
  bucket.m_ullTokens = std::min(full, bucket.m_ullTokens + uint64_t{rate} * elapsed);
  bucket.m_ullLastMs = nowMs;
}

void CQueryLimiter::ForgetIdleAddresses(uint64_t nowMs) {
  const uint64_t full = uint64_t{m_Limits.m_uiBurst} * TOKEN;
  for (auto it = m_Buckets.begin(); it != m_Buckets.end();) {
    Refill(it->second, m_Limits.m_uiBurst, m_Limits.m_uiRate, nowMs);
    it = it->second.m_ullTokens >= full ? m_Buckets.erase(it) : std::next(it);
  }
  m_ullLastForgetMs = nowMs;
}

CQueryLimiter::tBucket* CQueryLimiter::FindOrAddBucket(uint32_t address, uint64_t nowMs) {
  if (auto it = m_Buckets.find(address); it != m_Buckets.end())
    return &it->second;
  if (m_Buckets.size() >= MAX_ADDRESSES && nowMs - m_ullLastForgetMs >= FORGET_INTERVAL_MS)
    ForgetIdleAddresses(nowMs);
  // If the table is still full, a new address is refused while known ones keep their buckets.
  if (m_Buckets.size() >= MAX_ADDRESSES)
    return nullptr;
  tBucket& bucket = m_Buckets[address];
  bucket.m_ullTokens = uint64_t{m_Limits.m_uiBurst} * TOKEN;
  bucket.m_ullLastMs = nowMs;
  return &bucket;
}

bool CQueryLimiter::Allow(uint32_t address, uint64_t nowMs) {
  tBucket* pBucket = nullptr;
  if (m_Limits.m_uiBurst != 0) {
    pBucket = FindOrAddBucket(address, nowMs);
    if (pBucket != nullptr)
      Refill(*pBucket, m_Limits.m_uiBurst, m_Limits.m_uiRate, nowMs);
    if (pBucket == nullptr || pBucket->m_ullTokens < TOKEN) {
      m_DroppedByAddress.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  }
  if (m_Limits.m_uiBudget != 0) {
    // The budget starts full at the first request that reaches it, since no time is known earlier.
    if (!m_bBudgetStarted) {
      m_Budget = {uint64_t{m_Limits.m_uiBudget} * TOKEN, nowMs};
      m_bBudgetStarted = true;
    }
    Refill(m_Budget, m_Limits.m_uiBudget, m_Limits.m_uiBudget, nowMs);
    if (m_Budget.m_ullTokens < TOKEN) {
      m_DroppedByBudget.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    m_Budget.m_ullTokens -= TOKEN;
  }
  // Charged last, so a request refused by the budget costs its address nothing.
  if (pBucket != nullptr)
    pBucket->m_ullTokens -= TOKEN;
  return true;
}

}  // namespace Corvel3D
