#include "platform/kernel/BriefMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace HX::kernel {
namespace {

// About as long as the holder takes, a few hundred nanoseconds: past that, it was likely put off its processor.
constexpr int kLooks = 100;

void Futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

}  // namespace

void BriefMutex::WaitFor(uint32_t state) {
  for (int look = 0; look < kLooks && state != kSleepers; ++look) {
    __builtin_ia32_pause();
    state = state_.load(std::memory_order_relaxed);
    if (state == kFree &&
        state_.compare_exchange_weak(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
  }
  // From here on it is taken as if others slept on it too: the letting go that follows wakes one, which may find
  // nobody, a wake-up for nothing but never a sleeper left asleep.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) Futex(state_, FUTEX_WAIT, kSleepers);
}

void BriefMutex::WakeOne() { Futex(state_, FUTEX_WAKE, 1); }

}  // namespace HX::kernel
