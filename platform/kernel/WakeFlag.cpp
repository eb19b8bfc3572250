#include "platform/kernel/WakeFlag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/kernel/SpinPolicy.h"

namespace HX::kernel {
namespace {

long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}

}  // namespace

void WakeFlag::Raise() {
  // The wake-up names the word's address only: were the flag gone by then, the system would at most wake a sleeper
  // on a word now at that address, which looks at its own word again.
  if (state_.exchange(kRaised, std::memory_order_acq_rel) != kSleeper) return;
  Futex(state_, FUTEX_WAKE, 1);
  SpinPolicy::MakeWayForWoken();
}

void WakeFlag::Wait() {
  uint32_t state = kDown;
  if (!state_.compare_exchange_strong(state, kSleeper, std::memory_order_acq_rel) && state == kRaised) return;
  // The system sleeps only while the word still says so; a wake-up that came first, or a spurious one, is looked at.
  while (state_.load(std::memory_order_acquire) == kSleeper) Futex(state_, FUTEX_WAIT, kSleeper);
}

}  // namespace HX::kernel
