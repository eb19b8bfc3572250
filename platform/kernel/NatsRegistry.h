// What the network transport keeps for the whole process: the cores that the client library's callbacks may reach,
// by number, and the client library's own start, release and stop at exit.
#pragma once

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace HX::kernel::nats {

class Core;

// True while this thread runs a callback of the client library. The library waits for such a callback to return
// before it lets go of the subscription or the connection that called it, so a core released there must not wait
// for its worker, which is letting go of them.
extern thread_local bool tInClientCallback;

class ClientCallback {
 public:
  ClientCallback() : outer_(tInClientCallback) { tInClientCallback = true; }
  ~ClientCallback() { tInClientCallback = outer_; }
  ClientCallback(const ClientCallback&) = delete;
  ClientCallback& operator=(const ClientCallback&) = delete;

 private:
  bool outer_;
};

// Callbacks of the client library name their core by number, so that none reaches a core that is gone.
class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = new Registry();  // never destroyed: the library's threads may outlive exit
    return *registry;
  }
  uintptr_t Add(std::weak_ptr<Core> core) {
    std::lock_guard lock(mutex_);
    cores_[++last_] = std::move(core);
    return last_;
  }
  /// Forgets a core; the last one to go, from a thread of the owner, releases the client library, whose threads and
  /// memory would otherwise outlive every transport. A worker that was left to end on its own may still be leaving
  /// the server: the library is released once it is through, or else stays for the next owner or the exit.
  void Remove(uintptr_t id, bool mayRelease) {
    std::lock_guard library(library_);
    {
      std::unique_lock lock(mutex_);
      cores_.erase(id);
      if (!cores_.empty() || !mayRelease) return;
      if (!WorkersEnded(lock, std::chrono::steady_clock::now() + kReleaseWait)) return;
    }
    nats_CloseAndWait(kReleaseWait.count());
  }
  /// Counts the workers that run, from before each starts until its thread has let go of its core.
  void WorkerStarts() {
    std::lock_guard lock(mutex_);
    ++workers_;
  }
  void WorkerEnded() {
    {
      std::lock_guard lock(mutex_);
      --workers_;
    }
    workersEnded_.notify_all();
  }
  /// Held while the client library is used to connect, so that it is never opened while it is being released.
  std::mutex& Library() { return library_; }
  /// Starts the client library (and what it uses inside, which registers its own cleanup at exit), then makes
  /// sure that every core's worker is stopped at the process's exit before that cleanup runs: exit handlers run in
  /// the reverse order of their registration. Once per process, from an owner's thread.
  void StopWorkersAtExit() {
    static std::once_flag once;
    std::call_once(once, [this] {
      {
        std::lock_guard library(library_);
        (void)nats_Open(-1);
      }
      std::atexit([] { Get().StopAll(); });
    });
  }
  void StopAll();
  std::shared_ptr<Core> Find(void* closure) {
    std::lock_guard lock(mutex_);
    auto it = cores_.find(reinterpret_cast<uintptr_t>(closure));
    return it == cores_.end() ? nullptr : it->second.lock();
  }

 private:
  static constexpr std::chrono::milliseconds kReleaseWait{2000};

  bool WorkersEnded(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    return workersEnded_.wait_until(lock, deadline, [this] { return workers_ == 0; });
  }

  std::mutex library_;
  std::mutex mutex_;
  std::condition_variable workersEnded_;
  std::unordered_map<uintptr_t, std::weak_ptr<Core>> cores_;  // guarded by mutex_
  uintptr_t last_ = 0;                                        // guarded by mutex_
  size_t workers_ = 0;                                        // guarded by mutex_
};

}  // namespace HX::kernel::nats
