// Replaces the global operator new and delete of the bench, and so of the libraries that it loads, to count the
// bytes held inside a window. Outside it an allocation costs one relaxed load: a count that every thread's
// allocations shared would pass one line of memory between the processors on each of them, a cost of the bench that
// the figures of the calls would carry and their floors would not.
#include "AllocationPeak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> windowOpen{false};
std::atomic<int64_t> held{0};  // bytes allocated less bytes freed since the window opened
std::atomic<int64_t> peak{0};  // the most of `held` so far in the window

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (windowOpen.load(std::memory_order_relaxed)) {
    const auto bytes = static_cast<int64_t>(malloc_usable_size(block));
    const int64_t now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  // A block made before the window and freed inside it counts below zero, as the bytes held fall below the start.
  if (windowOpen.load(std::memory_order_relaxed)) {
    held.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  std::free(block);
}

}  // namespace

namespace bench {

void OpenPeakWindow() {
  held.store(0);
  peak.store(0);
  windowOpen.store(true);
}

int64_t ClosePeakWindow() {
  windowOpen.store(false);
  return peak.load();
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
