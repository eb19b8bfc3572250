// The flag behind HX::Interruption, with the watchers that carry it to the receivers of exchanges.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/Tested.h"

namespace HX::kernel {

class HX_KERNEL_TESTED InterruptionState : public std::enable_shared_from_this<InterruptionState> {
 public:
  InterruptionState() = default;
  /// A chained flag that goes is no longer watched by its parent.
  ~InterruptionState();
  InterruptionState(const InterruptionState&) = delete;
  InterruptionState& operator=(const InterruptionState&) = delete;

  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  /// Sets the flag and runs the watchers once, on this thread, outside the lock.
  void Set();
  /// Runs `watcher` when the flag is set: at once, here, when it already is. Returns its id.
  uint64_t Watch(std::function<void()> watcher);
  void Unwatch(uint64_t id);
  /// A new flag set together with this one. This one holds it weakly, until either goes or is set.
  std::shared_ptr<InterruptionState> Chain();
  /// The watchers waiting for the flag.
  size_t Watchers();

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::function<void()>>> watchers_;  // guarded by mutex_; emptied by Set
  uint64_t lastWatcher_ = 0;                                          // guarded by mutex_
  // Of a chained flag: the flag it was chained to, and its watcher there (0: none is left).
  std::weak_ptr<InterruptionState> parent_;
  uint64_t parentWatcher_ = 0;
};

}  // namespace HX::kernel
