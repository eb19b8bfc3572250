// Replaces the global operator new and delete of the bench, and so of the libraries that it loads, to count the
// bytes held. Counting costs one relaxed addition an allocation; the peak is followed only inside a window.
#include "AllocationPeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> held{0};
std::atomic<bool> windowOpen{false};
std::atomic<int64_t> peak{0};

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const int64_t now = held.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed) +
                      static_cast<int64_t>(malloc_usable_size(block));
  if (windowOpen.load(std::memory_order_relaxed)) {
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  held.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}

int64_t startHeld = 0;

}  // namespace

namespace bench {

void OpenPeakWindow() {
  startHeld = held.load();
  peak.store(startHeld);
  windowOpen.store(true);
}

int64_t ClosePeakWindow() {
  windowOpen.store(false);
  return peak.load() - startHeld;
}

}  // namespace bench

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
