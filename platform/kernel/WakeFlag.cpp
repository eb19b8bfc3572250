#include "platform/kernel/WakeFlag.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/SpinPolicy.h"
#include "platform/kernel/UniqueFd.h"

namespace HX::kernel {
namespace {

long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}

// The pipe that a waiting thread sleeps on, kept until the thread ends. A raise that found the waiter asleep on it
// writes one byte, and that waiter reads exactly one before its wait returns: no byte is left for a later wait, and
// the pipe is still open when the raise writes, since its thread is in that read until the byte comes.
class WaiterPipe {
  // Kept apart from the pipe, whose own fields say nothing once it is destroyed.
  static thread_local inline bool gone = false;

 public:
  WaiterPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
  }
  // A thread-local made before the thread's first wait goes after this one, and may wait in its end: that wait
  // sleeps on the flag's word, and never on descriptor numbers that the process may have given to another file.
  ~WaiterPipe() { gone = true; }
  WaiterPipe(const WaiterPipe&) = delete;
  WaiterPipe& operator=(const WaiterPipe&) = delete;

  bool Made() const { return !gone && read_; }
  int WriteEnd() const { return write_.Get(); }
  /// False when the pipe failed, which a pipe of its own never does while open.
  bool ReadByte() const {
    char byte;
    ssize_t n;
    do {
      n = ::read(read_.Get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
  }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

void WriteByte(int fd) {
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void WakeFlag::Raise() {
  const uint32_t state = state_.exchange(kRaised, std::memory_order_acq_rel);
  if (state == kSleeper) {
    // The wake-up names the word's address only: were the flag gone by then, the system would at most wake a
    // sleeper on a word now at that address, which looks at its own word again.
    Futex(state_, FUTEX_WAKE, 1);
  } else if (state >= kPipeSleeper) {
    WriteByte(static_cast<int>(state - kPipeSleeper));
  } else {
    return;
  }
  SpinPolicy::MakeWayForWoken();
}

void WakeFlag::Wait() {
  thread_local const WaiterPipe pipe;
  const uint32_t sleeper = pipe.Made() ? kPipeSleeper + static_cast<uint32_t>(pipe.WriteEnd()) : kSleeper;
  uint32_t state = kDown;
  if (!state_.compare_exchange_strong(state, sleeper, std::memory_order_acq_rel) && state == kRaised) return;
  if (sleeper != kSleeper) {
    if (pipe.ReadByte()) return;
    // Past a failed read, the raise's byte is not waited for: the flag is looked at until raised.
    while (!IsRaised()) ::sched_yield();
    return;
  }
  // The system sleeps only while the word still says so; a wake-up that came first, or a spurious one, is looked at.
  while (state_.load(std::memory_order_acquire) == kSleeper) Futex(state_, FUTEX_WAIT, kSleeper);
}

}  // namespace HX::kernel
