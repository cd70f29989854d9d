// Allocation of the engine's small objects (collectables, strings): per-thread free lists by
// size class, so the steady churn of closures, instances, tables and strings in a loop
// reuses blocks instead of going through malloc each time.
#pragma once

#include <cstddef>

void* SQAllocSmall(size_t n);         // throws std::bad_alloc
void SQFreeSmall(void* p, size_t n);  // n: the size passed to SQAllocSmall

// std::allocator replacement drawing from the same free lists (small vectors inside objects).
template <class T>
struct SQPoolAllocator {
  using value_type = T;
  SQPoolAllocator() = default;
  template <class U>
  SQPoolAllocator(const SQPoolAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(SQAllocSmall(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { SQFreeSmall(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SQPoolAllocator<U>&) const {
    return true;
  }
};
