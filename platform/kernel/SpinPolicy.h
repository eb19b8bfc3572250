// How long a thread that ran out of work looks for more before it sleeps.
#pragma once

#include <chrono>
#include <cstdint>

#include "HX/Export.h"
#include "platform/kernel/Tested.h"

namespace HX::kernel {

/// Judges a thread's readings of the scheduler's account, taken a millisecond or more apart: the processors are taken
/// once two readings in a row found that the thread waited longer than `kTakenWait` on average each time it was given
/// a processor. One slow stretch alone says nothing of the load: a processor of a virtual machine that was idle for a
/// while can take hundreds of microseconds to wake, once, as the processors of a process that just began do.
class HX_KERNEL_TESTED WaitJudge {
 public:
  /// A thread woken onto a free processor waits for that processor to wake: tens of nanoseconds on a bare machine,
  /// but about ten microseconds on a virtual one, whose idle processors sleep in the host. A thread that shares its
  /// processor with busy work waits for that work's slices, a millisecond or so.
  static constexpr int64_t kTakenWait = 20'000;

  /// Takes the account now: `waited`, the nanoseconds spent waiting for a processor, and `ran`, the times the thread
  /// was given one, both since it began. A stretch whose waits were the thread's own choice (`judged` false: it
  /// yielded) is not looked at, and nor is one in which it was never given a processor. True when the processors
  /// are taken.
  bool Read(int64_t waited, int64_t ran, bool judged);

 private:
  bool read_ = false;  // the account was read before
  bool slow_ = false;  // the last stretch judged was a slow one
  int64_t waited_ = 0;
  int64_t ran_ = 0;
};

/// The spin of one thread that ran out of work: looking for the next piece a little while before sleeping saves the
/// sleep and the wake-up when work follows within microseconds. A spin must never take the processor from the thread
/// that would bring that work, so:
/// - a spin that found nothing halves the next one's budget (down to none), and one that found work doubles it, up
///   to `kMaxBudget`; a thread that slept and was woken within `kMaxBudget` gets at once a budget of twice the time
///   it was idle (and at least double the one it had), so that the next wait as long is spun through;
/// - at most a third of the processors that the thread may use spin at once in this process, when it may use four
///   or more;
/// - on two or three processors, too few for that, a thread still spins, but gives its processor away after each
///   look that found nothing, so that a thread that brings the work and waits for that processor runs at once: there
///   the threads of a call outnumber the processors, and each sleep costs a wake-up onto a processor left idle. The
///   scheduler makes way on a yield only for threads of the thread's own group (of its session, or its control
///   group): to another group's threads the spin keeps its processor until its group's turn ends. At most one such
///   spinner per processor in this process; a yield that kept the thread from its processor for a busy thread's
///   slice ends the spin and turns the process's spins off for a while, as below;
/// - no thread of the process spins for a while after one of them saw that it waited for a processor (the
///   scheduler's own account of the thread, read at most once a millisecond, never within a spin, and judged by a
///   `WaitJudge`; a reading taken since a spin that yields is not judged, since its waits include the yields').
/// One object per spinning thread; an object is not shared between threads.
class HX_API SpinPolicy {
 public:
  static constexpr std::chrono::nanoseconds kMaxBudget = std::chrono::microseconds(50);
  static constexpr int kOwnMisses = 8;
  static constexpr std::chrono::nanoseconds kOwnPause = std::chrono::milliseconds(1);
  static constexpr std::chrono::nanoseconds kOwnPauseMost = std::chrono::milliseconds(64);

  /// What the spinning thread waits for.
  enum class Waits {
    /// Work that anything may bring: a peer, a socket, another thread.
    ForAny,
    /// Work that only another thread of this process brings, one that itself spins for its own part first: a caller
    /// that waits for the callbacks which its node's compute thread runs once the answer came. On two or three
    /// processors such a thread gives its processor away once and looks again, no more: where every thread of a call
    /// shares one processor (busy work holding the others), the yield passes it along them and the work is there
    /// when it comes back, without a sleep or a wake-up. Where the threads that bring the work have processors
    /// enough, the yield only takes turns with them while the work is on its way: once that look found nothing
    /// `kOwnMisses` times in a row, the thread does not yield for a while, and sleeps at once. The pause lasts
    /// `kOwnPause`, twice as long each time it comes again with no find in between, up to `kOwnPauseMost`.
    ForOwnThread,
  };

  explicit SpinPolicy(Waits waits = Waits::ForAny) : waits_(waits) {}

  /// For a thread that just woke another of this process, which slept waiting for it: on two or three processors,
  /// gives this thread's processor away once, so that the woken thread, placed on it as often as not, runs at once
  /// and not after what this thread does next, which no thread waits for. Not while the process's spins are off,
  /// and a yield that kept this thread from its processor for a busy thread's slice turns them off.
  static void MakeWayForWoken();

  /// Looks at `ready` until it returns true or the budget is spent; true when it did. With no budget, looks once.
  template <class Ready>
  bool Spin(Ready&& ready) {
    const int64_t budget = Begin();
    bool found = ready();
    if (!found && budget > 0 && yieldsOnce_) {
      found = Yield() && ready();
    } else if (!found && budget > 0) {
      const int64_t until = Now() + budget;
      while (!(found = ready()) && Now() < until) {
        if (!yielding_) {
          Pause();
        } else if (!Yield()) {
          break;
        }
      }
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
  /// Gives the processor to a thread waiting for it; false when that kept this one from it too long, and the spins of
  /// the process are then off.
  static bool Yield();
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

  const Waits waits_;
  bool yielding_ = false;                 // the spin under way gives the processor away after each look
  bool yieldsOnce_ = false;               // the spin under way gives the processor away once, and looks again
  int ownMisses_ = 0;                     // spins in a row that yielded once and found nothing
  int64_t pausedUntil_ = 0;               // for a spin that yields once: none before this time
  int64_t ownPause_ = kOwnPause.count();  // the next pause of the spins that yield once
  bool yielded_ = false;  // a spin yielded since the scheduler's account was read: its waits were the yields'
  int64_t budget_ = kMaxBudget.count();  // nanoseconds
  int64_t idleSince_ = 0;                // when the thread last ran out of work
  int processors_ = 0;                   // that this thread may use, read at `processorsReadAt_`
  int64_t processorsReadAt_ = 0;
  int64_t sampledAt_ = 0;  // when the scheduler's account was read; 0: never, -1: it cannot be read
  WaitJudge judge_;
};

}  // namespace HX::kernel
