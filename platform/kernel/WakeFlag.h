// A flag that one thread raises once and another waits for, as cheaply as the system allows.
#pragma once

#include <atomic>
#include <cstdint>

#include "HX/Export.h"

namespace HX::kernel {

/// Raised once, waited for by one thread. The wait sleeps in the system only while the flag is down, and raising it
/// makes a system call only when the waiter sleeps: a waiter that looked at it in time costs no call at all. No lock
/// is taken, so a woken waiter never blocks again on one that the raising thread still holds. The waiter may destroy
/// the flag as soon as its wait returns: the raise touches no memory of it after the wait could see it raised. A
/// raise that woke the waiter makes way for it on two or three processors (`SpinPolicy::MakeWayForWoken`).
///
/// The waiter sleeps on a pipe of its thread's own, made at its first wait and kept until the thread ends: a write
/// to a pipe hands the processor over to its reader, so the system places the woken waiter on the raising thread's
/// processor when that one has nothing else to run, and the waiter runs as soon as the raiser makes way. Woken from
/// a futex, the waiter stays on the processor it last ran on, where it may wait behind a thread of another process.
/// A thread that cannot get a pipe sleeps on the flag's word instead.
class HX_API WakeFlag {
 public:
  bool IsRaised() const { return state_.load(std::memory_order_acquire) == kRaised; }
  void Raise();
  /// Returns once the flag is raised.
  void Wait();

 private:
  static constexpr uint32_t kDown = 0;
  static constexpr uint32_t kRaised = 1;
  static constexpr uint32_t kSleeper = 2;  // down, with the waiter asleep on the word or about to sleep
  // From here on: down, with the waiter asleep on its pipe or about to sleep, the pipe's write end being the state
  // less this.
  static constexpr uint32_t kPipeSleeper = 3;
  std::atomic<uint32_t> state_{kDown};
};

}  // namespace HX::kernel
