// How long a thread that ran out of work looks for more before it sleeps.
#pragma once

#include <chrono>
#include <cstdint>

#include "HX/Export.h"

namespace HX::kernel {

/// The spin of one thread that ran out of work: looking for the next piece a little while before sleeping saves the
/// sleep and the wake-up when work follows within microseconds. A spin must never take the processor from the thread
/// that would bring that work, so:
/// - a spin that found nothing halves the next one's budget (down to none), and one that found work doubles it, up
///   to `kMaxBudget`; a thread that slept and was woken within `kMaxBudget` grows it back the same way;
/// - at most a quarter of the processors that the thread may use spin at once in this process;
/// - no thread of the process spins for a while after one of them saw that it waited for a processor (the
///   scheduler's own account of the thread, read at most once a millisecond, never within a spin).
/// One object per spinning thread; an object is not shared between threads.
class HX_API SpinPolicy {
 public:
  static constexpr std::chrono::nanoseconds kMaxBudget = std::chrono::microseconds(50);

  /// Looks at `ready` until it returns true or the budget is spent; true when it did. With no budget, looks once.
  template <class Ready>
  bool Spin(Ready&& ready) {
    const int64_t budget = Begin();
    bool found = ready();
    if (!found && budget > 0) {
      const int64_t until = Now() + budget;
      while (!(found = ready()) && Now() < until) Pause();
    }
    if (budget > 0) End(found);
    return found;
  }

  /// The thread slept after a spin and was woken for work: when that came soon enough for a spin to have found it,
  /// the budget grows back.
  void Woke();

 private:
  /// The budget of the spin that starts now, in nanoseconds; 0 when it must not spin. A budget above 0 counts the
  /// thread among the spinning ones until `End`.
  int64_t Begin();
  void End(bool found);
  /// Reads the scheduler's account of this thread, when the last reading is old enough, and turns the process's
  /// spins off for a while when the thread waited for a processor since.
  void SampleWaiting(int64_t now);

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  int64_t budget_ = kMaxBudget.count();  // nanoseconds
  int64_t idleSince_ = 0;                // when the thread last ran out of work
  int processors_ = 0;                   // that this thread may use, read at `processorsReadAt_`
  int64_t processorsReadAt_ = 0;
  int64_t sampledAt_ = 0;  // when the scheduler's account was read; 0: never, -1: it cannot be read
  int64_t waited_ = 0;     // nanoseconds spent waiting for a processor, then
  int64_t ran_ = 0;        // times the thread was given a processor, then
};

}  // namespace HX::kernel
