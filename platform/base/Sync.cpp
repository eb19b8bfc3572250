#include "HX/Sync.h"

namespace HX {

void Semaphore::Signal() {
  // Notified under the lock: a waiter that takes the count may destroy the semaphore as soon as the lock is free.
  std::lock_guard lock(mutex_);
  ++count_;
  signalled_.notify_one();
}

void Semaphore::Wait() {
  std::unique_lock lock(mutex_);
  signalled_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::TimedWait(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (!signalled_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

bool Semaphore::TryWait() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

}  // namespace HX
