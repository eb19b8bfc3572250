#include "platform/kernel/SpinPolicy.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "platform/kernel/UniqueFd.h"

namespace HX::kernel {
namespace {

constexpr int64_t kMax = SpinPolicy::kMaxBudget.count();
// Below this a spin costs more than it saves: the budget is then none.
constexpr int64_t kMin = 1'000;
// The scheduler's account is read at most this often by one thread, and the processors it may use: a thread
// confined to fewer of them must soon stop spinning as it did on many, where its spin would keep the only other
// processor from the thread that brings its work.
constexpr int64_t kSampleEvery = 1'000'000;
constexpr int64_t kProcessorsEvery = 1'000'000;
// A yield that kept the thread from its processor longer than this gave it to a busy thread's slice, and not to the
// brief steps of the threads that bring the work. Shorter gaps of a few hundred microseconds come from the host of a
// virtual machine as often as not, and say nothing of this machine's load.
constexpr int64_t kTakenYield = 1'000'000;
// A spinner leaves the processors beside it to the threads that bring work, of this process and of its peers on the
// same machine: with two processes of a few threads each on four processors, one spinner is what pays. On six, two:
// a call between processes hands over along three threads, the waiting caller and its compute thread in one process
// and the serving compute thread in the other, and each of them sleeps between its turns unless it spins; with the
// two spinners of each process, a third of the processors is still left to the thread whose turn it is.
constexpr int kProcessorsPerSpinner = 3;
// Fewer processors than this are too few for a spin that keeps its processor.
constexpr int kProcessorsToKeep = 4;
// How long the process's spins stay off once a thread saw the processors taken; each time they are taken again soon
// after the spins came back, twice as long, up to the most.
constexpr int64_t kOffFor = 50'000'000;
constexpr int64_t kOffForMost = 800'000'000;

std::atomic<int> spinning{0};          // threads of the process within a spin that keeps its processor
std::atomic<int> yielding{0};          // threads of the process within a spin that gives it away after each look
std::atomic<int64_t> offUntil{0};      // no spin starts before this time
std::atomic<int64_t> offFor{kOffFor};  // how long the spins stayed off last

// The thread's nanoseconds on a processor and waiting for one, and the times it was given one; false when the
// system does not tell.
bool ReadSchedulerAccount(int64_t& waited, int64_t& ran) {
  const UniqueFd fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char text[96];
  const ssize_t size = ::read(fd.Get(), text, sizeof text - 1);
  if (size <= 0) return false;
  text[size] = '\0';
  int64_t onProcessor;
  return std::sscanf(text, "%" SCNd64 " %" SCNd64 " %" SCNd64, &onProcessor, &waited, &ran) == 3;
}

int AllowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// The processors that this thread may use, read again once the last reading is old enough.
void ReadProcessors(int& processors, int64_t& readAt, int64_t now) {
  if (readAt != 0 && now - readAt <= kProcessorsEvery) return;
  processors = AllowedProcessors();
  readAt = now;
}

// The processors are taken: no spin starts for a while. On a machine that stays loaded, each spin after the pause
// finds that out again at the price of a wait for another thread's slice: the pauses grow, so that it pays that
// price ever more rarely.
void TurnSpinsOff(int64_t now) {
  const int64_t until = offUntil.load(std::memory_order_relaxed);
  int64_t span = offFor.load(std::memory_order_relaxed);
  if (now >= until) {
    span = now - until < span ? std::min(2 * span, kOffForMost) : kOffFor;
    offFor.store(span, std::memory_order_relaxed);
  }
  offUntil.store(std::max(until, now + span), std::memory_order_relaxed);
}

}  // namespace

void SpinPolicy::SampleWaiting(int64_t now) {
  if (sampledAt_ < 0 || (sampledAt_ > 0 && now - sampledAt_ < kSampleEvery)) return;
  int64_t waited, ran;
  if (!ReadSchedulerAccount(waited, ran)) {
    sampledAt_ = -1;
    return;
  }
  // The waits of a spin that yields are its own choice, not a sign of processors taken: that spin looks at its
  // yields itself, and the account is judged again from here on.
  if (judge_.Read(waited, ran, !yielded_)) TurnSpinsOff(now);
  yielded_ = false;
  sampledAt_ = now;
}

bool WaitJudge::Read(int64_t waited, int64_t ran, bool judged) {
  const bool before = read_;
  const int64_t waitedSince = waited - waited_;
  const int64_t ranSince = ran - ran_;
  read_ = true;
  waited_ = waited;
  ran_ = ran;
  if (!before || !judged || ranSince <= 0) return false;
  const bool slow = waitedSince / ranSince > kTakenWait;
  const bool taken = slow && slow_;
  slow_ = slow;
  return taken;
}

int64_t SpinPolicy::Begin() {
  const int64_t now = Now();
  idleSince_ = now;
  SampleWaiting(now);
  if (budget_ == 0) return 0;
  if (now < offUntil.load(std::memory_order_relaxed)) return 0;
  ReadProcessors(processors_, processorsReadAt_, now);
  yielding_ = false;
  yieldsOnce_ = waits_ == Waits::ForOwnThread && processors_ < kProcessorsToKeep;
  if (yieldsOnce_ && now < pausedUntil_) return 0;
  if (processors_ >= kProcessorsToKeep) {
    if (kProcessorsPerSpinner * (spinning.fetch_add(1, std::memory_order_relaxed) + 1) <= processors_) return budget_;
    spinning.fetch_sub(1, std::memory_order_relaxed);
    return 0;
  }
  if (processors_ < 2) return 0;
  if (yielding.fetch_add(1, std::memory_order_relaxed) >= processors_) {
    yielding.fetch_sub(1, std::memory_order_relaxed);
    return 0;
  }
  yielding_ = true;
  return budget_;
}

bool SpinPolicy::Yield() {
  const int64_t before = Now();
  ::sched_yield();
  const int64_t now = Now();
  if (now - before <= kTakenYield) return true;
  TurnSpinsOff(now);
  return false;
}

void SpinPolicy::MakeWayForWoken() {
  thread_local int processors = 0;
  thread_local int64_t processorsReadAt = 0;
  const int64_t now = Now();
  if (now < offUntil.load(std::memory_order_relaxed)) return;
  ReadProcessors(processors, processorsReadAt, now);
  if (processors >= 2 && processors < kProcessorsToKeep) Yield();
}

void SpinPolicy::End(bool found) {
  if (yielding_) {
    yielding.fetch_sub(1, std::memory_order_relaxed);
    yielded_ = true;
  } else {
    spinning.fetch_sub(1, std::memory_order_relaxed);
  }
  if (yieldsOnce_) {
    // Its budget is not its measure: the one look after the yield is. Where the threads of a call share one
    // processor that look finds the work nearly always; where they do not, seldom.
    if (found) {
      ownMisses_ = 0;
      ownPause_ = kOwnPause.count();
    } else if (++ownMisses_ >= kOwnMisses) {
      ownMisses_ = 0;
      pausedUntil_ = Now() + ownPause_;
      ownPause_ = std::min(2 * ownPause_, kOwnPauseMost.count());
    }
    return;
  }
  if (found) {
    budget_ = std::min(kMax, 2 * budget_);
  } else {
    budget_ /= 2;
    if (budget_ < kMin) budget_ = 0;
  }
}

void SpinPolicy::Woke() {
  const int64_t idle = Now() - idleSince_;
  if (budget_ == kMax || idle > kMax) return;
  // At once long enough for a wait as long as this one, and some: grown only by doubling, the budget that spins which
  // fell short left small would be halved again by the next of them, and the thread would sleep through every wait.
  budget_ = std::clamp(std::max(2 * budget_, 2 * idle), 2 * kMin, kMax);
}

}  // namespace HX::kernel
