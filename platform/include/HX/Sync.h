// Locks, semaphores and queues.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "HX/Export.h"
#include "VEL/Mutex.h"

namespace HX {

/// Holds a `VELMutex` for its own lifetime.
class ScopedLock {
 public:
  explicit ScopedLock(VELMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  explicit ScopedLock(VELMutex* mutex) : ScopedLock(*mutex) {}
  ~ScopedLock() { mutex_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  VELMutex& mutex_;
};

/// A counting semaphore. `Signal` may come from any thread, before or after the wait.
class HX_API Semaphore {
 public:
  explicit Semaphore(uint32_t initial = 0) : count_(initial) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Signal();
  void Wait();
  /// Waits at most `milliseconds`; true when a signal was taken, false on time-out.
  bool TimedWait(uint32_t milliseconds);
  /// Takes a signal when one is there; never waits.
  bool TryWait();

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  uint64_t count_;  // guarded by mutex_
};

namespace details {

/// A first-in first-out queue that any thread may push to and pop from.
template <class T>
class ConcurrentQueue {
 public:
  ConcurrentQueue() = default;
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  void Push(T value) {
    // Notified under the lock: a consumer that pops the last item may destroy the queue as soon as it returns.
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    pushed_.notify_one();
  }
  /// The oldest item, or nothing when the queue is empty; never waits.
  std::optional<T> TryPop() {
    std::lock_guard lock(mutex_);
    return PopLocked();
  }
  /// The oldest item, waiting at most `milliseconds` for one.
  std::optional<T> Pop(uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    pushed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !items_.empty(); });
    return PopLocked();
  }
  size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  bool Empty() const { return Size() == 0; }

 private:
  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<T> items_;  // guarded by mutex_
};

}  // namespace details
}  // namespace HX
