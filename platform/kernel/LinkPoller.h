// A node's idle wait over its links. While the node's compute thread is idle it waits here, on its mailbox's wake-up
// and on the descriptors of its links at once, and reads a link itself when bytes come: the frame goes from the
// socket to the node's mailbox without a hand-over between threads. While the compute thread is busy, the process's
// reading thread looks at those descriptors each millisecond instead, so that a loss or an interruption is still
// noticed while the node computes. Going busy or idle costs no system call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/Tested.h"
#include "platform/kernel/UniqueFd.h"

namespace HX::kernel {

/// A stream whose descriptor a poller watches.
class PolledStream {
 public:
  virtual ~PolledStream() = default;
  /// Reads what has arrived and hands it on; on any thread, one reader at a time (the stream sees to it). A stream
  /// that reads no more takes its descriptor out of the poller before it returns. `brief`: the reading thread's
  /// look at a busy node, which reads a little of each link in turn: one short read, the rest left for later.
  virtual void ReadReady(bool brief) = 0;
};

class HX_KERNEL_TESTED LinkPoller {
 public:
  /// Null when the system has no descriptor left for one.
  static std::shared_ptr<LinkPoller> Make();
  ~LinkPoller();
  LinkPoller(const LinkPoller&) = delete;
  LinkPoller& operator=(const LinkPoller&) = delete;

  // Any thread.
  /// Watches `fd` for `stream` until `Remove`; false when it cannot.
  bool Add(int fd, std::weak_ptr<PolledStream> stream);
  void Remove(int fd);
  /// Watches `fd` only for its peer's hang-up (`reading` false), or for its bytes again; false when it cannot.
  bool Watch(int fd, bool reading);
  /// Ends the compute thread's `WaitIdle`.
  void Wake();

  // The compute thread.
  /// The thread no longer computes: from now on it reads the links itself, and the reading thread leaves them.
  void Idle();
  /// Waits until `Wake`, until a link has bytes (which it then reads), or for `timeoutMs` (-1: no limit).
  void WaitIdle(int timeoutMs);
  /// One look of a spinning thread: reads the links that have bytes, without waiting. A node with one link reads
  /// that link at once: a read that finds nothing costs what asking for the ready links would, and one that finds
  /// bytes saves that question, on the way of the frame.
  void Look();
  /// The thread computes again (or has ended): the reading thread reads the links until the next `Idle`.
  void Busy();

  // The process's reading thread.
  /// How often the reading thread looks at the links of busy nodes.
  static constexpr auto kBusyLook = std::chrono::milliseconds(1);
  /// How long one look reads the links of one busy node, at most, before it turns to the next: under a flood, the
  /// rest is read at the next look, so that the losses and interruptions of the other nodes are noticed in time.
  static constexpr auto kBusyLookTime = std::chrono::microseconds(200);
  /// Sets what starts the reading thread's looks (each `kBusyLook`, calling `LookAtBusy` until it returns false),
  /// and what the reading thread runs between the reads of a look, so that its other urgent work waits for one read
  /// and not for the whole look; once, before any poller is made.
  static void SetBusyWatch(std::function<void()> start, std::function<void()> betweenReads = {});
  /// Reads the links of the busy nodes that have bytes; false once no node was busy since the last look, when the
  /// looks stop until a node is busy again.
  static bool LookAtBusy();
  /// What a look does for this poller's links while its node is busy: reads them in turn, briefly, for
  /// `kBusyLookTime` at most, running `betweenReads` after each round.
  void ReadForBusy(const std::function<void()>& betweenReads);

 private:
  LinkPoller(UniqueFd epoll, UniqueFd wake, uint64_t id);
  /// Reads the links that have bytes; `until`, for a look at a busy node: briefly, and none once it has passed.
  bool ReadReadyLinks(int timeoutMs, const std::chrono::steady_clock::time_point* until = nullptr);
  bool HasStreams();

  const UniqueFd epoll_;  // the links' descriptors and `wake_`
  const UniqueFd wake_;   // an event counter: written by `Wake`, drained by the compute thread
  const uint64_t id_;

  std::mutex mutex_;
  std::unordered_map<int, std::weak_ptr<PolledStream>> streams_;  // guarded by mutex_, by descriptor

  std::mutex turn_;                // held while the reading thread reads this poller's links
  std::atomic<bool> idle_{false};  // written under turn_: the compute thread reads the links
  size_t firstRead_ = 0;           // guarded by turn_: where the next busy look begins among the ready links
};

}  // namespace HX::kernel
