/*
 * Runs one event loop on its own thread and hands it work from other threads. Writes gather in a
 * locked queue that the loop drains in batches, either in a posted handler or between the reads of
 * a look at busy links. At exit the loop is stopped and its thread is given two seconds to finish.
 */
#include "platform/kernel/SocketIo.h"

#include <chrono>
#include <cstdlib>

#include "platform/kernel/ExitGate.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/SpinPolicy.h"

namespace HX::kernel::sockets {

Io& Io::Get() {
  static Io* io = new Io();
  return *io;
}

void Io::PostWrite(std::function<void()> write) {
  bool first;
  {
    std::lock_guard lock(writesMutex_);
    first = writes_.empty();
    writes_.push_back(std::move(write));
    hasWrites_.store(true, std::memory_order_release);
  }
  // Only the write that finds the queue empty posts a drain: three writes queued before it runs
  // cost one post.
  if (first) asio::post(context_, [this] { RunWrites(); });
}

Io::Io() : guard_(asio::make_work_guard(context_)) {
  // Made before the exit handler is registered, so destroyed only after it ran.
  (void)asio::error::get_misc_category();
  (void)asio::error::get_netdb_category();
  (void)asio::error::get_addrinfo_category();
  // The links of the nodes whose compute thread is busy are read here, and the writes left to this thread go on
  // between their reads.
  LinkPoller::SetBusyWatch([this] { asio::post(context_, [this] { LookAtBusyLater(); }); }, [this] { RunWrites(); });
  thread_ = std::thread([this] { Run(); });
  id_ = thread_.get_id();
  std::atexit([] { Get().StopAtExit(); });
}

void Io::LookAtBusyLater() {
  busyLook_.expires_after(LinkPoller::kBusyLook);
  busyLook_.async_wait([this](const asio::error_code& error) {
    looked_ = true;
    // The timer is armed again only while LookAtBusy returns true.
    if (!error && LinkPoller::LookAtBusy()) LookAtBusyLater();
  });
}

void Io::RunWrites() {
  if (!hasWrites_.load(std::memory_order_acquire)) return;
  std::vector<std::function<void()>> writes;
  {
    std::lock_guard lock(writesMutex_);
    // Swapping lets the writes run without the mutex, so one of them may call PostWrite without
    // deadlock.
    writes.swap(writes_);
    hasWrites_.store(false, std::memory_order_relaxed);
  }
  for (auto& write : writes) write();
}

void Io::StopAtExit() {
  ExitGate::Close();
  stopping_.store(true);
  context_.stop();
  if (OnThread() || !thread_.joinable()) return;
  bool stopped;
  {
    std::unique_lock lock(stoppedMutex_);
    stopped = stoppedCv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopped_; });
  }
  if (stopped) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Io::Run() {
  SpinPolicy spin;
  const auto stopping = [this] { return stopping_.load(std::memory_order_relaxed); };
  while (!stopping()) {
    looked_ = false;
    // Sleeps until a handler runs or the context is stopped; guard_ keeps it from returning merely
    // for lack of work.
    context_.run_one();
    if (looked_) continue;
    spin.Woke();
    while (!stopping() && spin.Spin([&] { return context_.poll() > 0 || stopping(); })) {
    }
  }
  {
    std::lock_guard lock(stoppedMutex_);
    stopped_ = true;
  }
  stoppedCv_.notify_all();
}

}  // namespace HX::kernel::sockets
