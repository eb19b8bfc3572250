// A mutex for state that two busy threads take in turn for a few instructions at a time (a sender and the writer of
// a connection, a caller and the compute thread that hands it its answers).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "HX/Export.h"

namespace HX::kernel {

/// Locks as `std::mutex` does, but a thread that finds it held looks again for a moment before it sleeps: the holder
/// lets go within a few hundred nanoseconds, long before a sleep and its wake-up (two system calls, and a switch of
/// thread) would end. Usable with `std::lock_guard` and `std::unique_lock`. Taking it free and letting it go with
/// nobody asleep on it are one atomic step each, inline; only a wait and its wake-up leave the caller's code.
class HX_API BriefMutex {
 public:
  BriefMutex() = default;
  BriefMutex(const BriefMutex&) = delete;
  BriefMutex& operator=(const BriefMutex&) = delete;

  void lock() {
    uint32_t state = kFree;
    if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      WaitFor(state);
    }
  }
  bool try_lock() {
    uint32_t state = kFree;
    return state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) WakeOne();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kSleepers = 2;  // held, and a thread may sleep waiting for it

  /// Found held (`state`): looks again for a moment, then sleeps until it is let go, and takes it.
  void WaitFor(uint32_t state);
  void WakeOne();

  std::atomic<uint32_t> state_{kFree};
};

/// A lock of one atomic flag, for state held a few instructions at a time and never across a call out: one atomic
/// step takes it, one lets it go, and no system call is ever made. `try_lock` suits a thread that leaves the state
/// alone while another holds it (`std::unique_lock` with `std::try_to_lock`); `lock` tries again, yielding between
/// tries.
class FlagLock {
 public:
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  void lock() {
    while (!try_lock()) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace HX::kernel
