#include "Processors.h"

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>

namespace bench {
namespace {

// Gives every thread of `process` the processors of `set`; false when one of them refused. A thread that ends
// meanwhile is no failure.
bool Confine(pid_t process, const cpu_set_t& set) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(process) + "/task", error);
  if (error) return false;
  bool all = true;
  for (const auto& task : tasks) {
    const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (::sched_setaffinity(thread, sizeof set, &set) != 0 && errno != ESRCH) all = false;
  }
  return all;
}

}  // namespace

OnTwoProcessors::OnTwoProcessors(std::vector<pid_t> others) : processes_(std::move(others)) {
  processes_.push_back(::getpid());
  CPU_ZERO(&before_);
  if (::sched_getaffinity(0, sizeof before_, &before_) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, picked = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &before_)) continue;
    CPU_SET(cpu, &two);
    ++picked;
  }
  if (CPU_COUNT(&two) < 2) return;
  confined_ = true;
  for (pid_t process : processes_) confined_ = Confine(process, two) && confined_;
}

OnTwoProcessors::~OnTwoProcessors() {
  if (CPU_COUNT(&before_) == 0) return;
  for (pid_t process : processes_) Confine(process, before_);
}

}  // namespace bench
