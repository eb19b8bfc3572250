// The reading thread of the socket transport.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace HX::kernel::sockets {

// The reading thread of the process, shared by every socket transport. It runs until the process exits: then it
// stops and is joined, before the statics that its handlers use (the event loop's error categories among them) are
// destroyed. The object itself is never destroyed, so that a connection ending during the exit still finds its loop.
class Io {
 public:
  static Io& Get();
  asio::io_context& Context() { return context_; }
  template <class F>
  void Post(F&& f) {
    asio::post(context_, std::forward<F>(f));
  }
  bool OnThread() const { return std::this_thread::get_id() == id_; }
  /// Queues a write that a sender leaves to this thread. The writes run in the thread's next turn, and also between
  /// the reads of a look at the busy nodes' links, which a flood of frames can make long: a write never waits for a
  /// whole look.
  void PostWrite(std::function<void()> write);

 private:
  Io();
  void LookAtBusyLater();
  void RunWrites();
  // Stops the loop and waits, within a bound, for the handler under way; then joins the thread, so that nothing of
  // it runs while the exit goes on. Handlers must be quick; one that is stuck is not waited for beyond the bound,
  // so that the exit always ends. An exit from a handler cannot wait for the thread it runs on.
  void StopAtExit();
  // An answer often follows within microseconds: looking for work a little while before sleeping in the event loop
  // saves the wake-up. An idle process soon sleeps and then uses no processor time. A wake-up for a look at the busy
  // nodes is not followed by a spin: what the look read went to the nodes' mailboxes and the next look is a
  // millisecond away, so spinning then would only keep a processor from the threads that compute.
  void Run();

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::steady_timer busyLook_{context_};  // reading thread only
  bool looked_ = false;                    // reading thread only: the handler that ran was the look at busy nodes
  std::thread thread_;                     // joined by the exit handler only
  std::thread::id id_;
  std::atomic<bool> stopping_{false};
  std::mutex writesMutex_;
  std::vector<std::function<void()>> writes_;  // guarded by writesMutex_
  std::atomic<bool> hasWrites_{false};         // `writes_` is not empty
  std::mutex stoppedMutex_;
  std::condition_variable stoppedCv_;
  bool stopped_ = false;  // guarded by stoppedMutex_
};

}  // namespace HX::kernel::sockets
