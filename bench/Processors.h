// Confining the benchmark to fewer processors than the machine has, so that a figure shows what the hand-overs
// between threads cost when they compete for a processor.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace bench {

/// For its lifetime, every thread of this process and of `others` runs on two of the processors that this thread
/// may use (the first two of its set). False when there are fewer than two, or a thread could not be confined.
/// Every thread of them gets this thread's processors back at the end.
class OnTwoProcessors {
 public:
  explicit OnTwoProcessors(std::vector<pid_t> others = {});
  ~OnTwoProcessors();
  OnTwoProcessors(const OnTwoProcessors&) = delete;
  OnTwoProcessors& operator=(const OnTwoProcessors&) = delete;

  explicit operator bool() const { return confined_; }

 private:
  std::vector<pid_t> processes_;
  cpu_set_t before_;
  bool confined_ = false;
};

}  // namespace bench
