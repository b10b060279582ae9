// Replaces the global operator new of this test executable (the array and
// nothrow forms call it) to note the largest request made.
#include "largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> largest{0};

}  // namespace

void* operator new(size_t bytes) {
  size_t seen = largest.load(std::memory_order_relaxed);
  while (bytes > seen && !largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
  }
  for (;;) {
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace tarnsight::testing {

void reset_largest_allocation() { largest.store(0, std::memory_order_relaxed); }
size_t largest_allocation() { return largest.load(std::memory_order_relaxed); }

}  // namespace tarnsight::testing
