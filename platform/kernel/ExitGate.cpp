// The gate between the process's exit and the kernel's threads that nobody joins.
#include "platform/kernel/ExitGate.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace HX::kernel::ExitGate {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable left;
  bool closed = false;  // guarded by mutex
  int passed = 0;       // guarded by mutex: the threads through the gate that are not through yet
};

// Never destroyed: the exit and the threads it does not wait for use it to the end.
State& Get() {
  static State* state = new State();
  return *state;
}

thread_local bool tPassed = false;

}  // namespace

void CloseAtExit() {
  Get();
  // Once for each thread let go: the exit then closes the gate before the statics made since the last one go too.
  std::atexit(Close);
}

void Pass() {
  auto& state = Get();
  {
    std::lock_guard lock(state.mutex);
    if (!state.closed) {
      ++state.passed;
      tPassed = true;
      return;
    }
  }
  for (;;) ::pause();
}

void Leave() {
  auto& state = Get();
  {
    std::lock_guard lock(state.mutex);
    --state.passed;
  }
  tPassed = false;
  state.left.notify_all();
}

void Close() {
  auto& state = Get();
  std::unique_lock lock(state.mutex);
  state.closed = true;
  // A thread that passed and exits from its own work cannot wait for itself.
  const int self = tPassed ? 1 : 0;
  state.left.wait(lock, [&] { return state.passed == self; });
}

}  // namespace HX::kernel::ExitGate
