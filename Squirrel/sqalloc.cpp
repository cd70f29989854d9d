#include "sqalloc.h"

#include <new>

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = 32;  // blocks up to 512 bytes are pooled
// Freed blocks kept for reuse, per thread; beyond that they go back to malloc. Generous enough
// that a script building and dropping tens of thousands of objects reuses its own blocks.
constexpr size_t kMaxFreeBytes = (size_t)16 << 20;

struct FreeBlock {
  FreeBlock* next;
};

struct Pools {
  FreeBlock* heads[kClasses] = {};
  size_t freebytes = 0;
  ~Pools();
};

thread_local Pools t_pools;
// Trivially destructible, so it can still be read after t_pools is gone at thread exit.
thread_local bool t_poolsgone = false;

Pools::~Pools() {
  t_poolsgone = true;
  for (FreeBlock*& h : heads) {
    while (h) {
      FreeBlock* n = h->next;
      ::operator delete(h);
      h = n;
    }
  }
}

inline size_t ClassOf(size_t n) { return (n + kGranule - 1) / kGranule - 1; }

}  // namespace

// Under AddressSanitizer every block goes straight to the allocator, so that a use after
// free of an engine object is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

void* SQAllocSmall(size_t n) {
  size_t c = ClassOf(n);
  if (!kPooled || c >= kClasses || t_poolsgone)
    return ::operator new(n);
  Pools& p = t_pools;
  if (FreeBlock* b = p.heads[c]) {
    p.heads[c] = b->next;
    p.freebytes -= (c + 1) * kGranule;
    return b;
  }
  return ::operator new((c + 1) * kGranule);
}

void SQFreeSmall(void* ptr, size_t n) {
  size_t c = ClassOf(n);
  if (!kPooled || c >= kClasses || t_poolsgone) {
    ::operator delete(ptr);
    return;
  }
  Pools& p = t_pools;
  if (p.freebytes >= kMaxFreeBytes) {
    ::operator delete(ptr);
    return;
  }
  auto* b = static_cast<FreeBlock*>(ptr);
  b->next = p.heads[c];
  p.heads[c] = b;
  p.freebytes += (c + 1) * kGranule;
}
