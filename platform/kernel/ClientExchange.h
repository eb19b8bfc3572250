// What a node keeps of an exchange that it sent: where its answers go and who waits for its end; and the wait of
// a subscription that it asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "HX/Message.h"
#include "HX/Results.h"
#include "platform/kernel/InterruptionState.h"

namespace HX::kernel {

class LinkOwner;
class ExchangeEnd;

/// Owns a `Results` for the exchanges of one multiplexer; destroying the holder destroys the results on the
/// node's compute thread.
class ResultsHolder {
 public:
  /// `core` is the core of the results' node.
  ResultsHolder(std::unique_ptr<Results> results, std::weak_ptr<LinkOwner> core);
  ~ResultsHolder();
  Results& Get() { return *results_; }

 private:
  std::unique_ptr<Results> results_;
  std::weak_ptr<LinkOwner> core_;
};

/// Holds `results` for the exchanges of a multiplexer, on the core of their node.
std::shared_ptr<ResultsHolder> HoldResults(std::unique_ptr<Results> results);

/// Released once: at the end of the exchange (after its answers were handled, or when it arrived for a waiter on a
/// compute thread) and, failing that, when the exchange is dropped.
class Waiter {
 public:
  /// `compute` is the node whose compute thread waits, when one does: it reads its links meanwhile.
  explicit Waiter(bool releaseOnArrival, std::weak_ptr<LinkOwner> compute = {})
      : releaseOnArrival_(releaseOnArrival), compute_(std::move(compute)) {}
  void Release();
  /// Before its release: the message never left, its selection having failed first.
  void NotSent();
  /// E_FAIL when the message never left, else S_OK.
  long Wait();
  bool ReleaseOnArrival() const { return releaseOnArrival_; }

 private:
  bool Done();
  bool releaseOnArrival_;
  std::weak_ptr<LinkOwner> compute_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;     // guarded by mutex_
  bool notSent_ = false;  // guarded by mutex_
};

/// A balanced message, as each of its sends sees it.
class BalancedSend {
 public:
  /// On the compute thread: an answer to the send.
  virtual void Answered(Message answer) = 0;
  /// On the compute thread, once the send has ended; the caller keeps the message until it returns.
  virtual void Ended() = 0;

 protected:
  BalancedSend() = default;
  ~BalancedSend() = default;
  BalancedSend(const BalancedSend&) = delete;
  BalancedSend& operator=(const BalancedSend&) = delete;
};

/// One exchange that this node sent, from its send to its end.
struct ClientExchange {
  ~ClientExchange();
  uint64_t id = 0;
  uint64_t selection = 0;
  std::shared_ptr<ResultsHolder> results;  // multiplexed sends
  std::shared_ptr<Waiter> waiter;          // waiting sends
  std::shared_ptr<BalancedSend> balanced;
  std::shared_ptr<InterruptionState> interruption;
  uint64_t watch = 0;
  std::shared_ptr<ExchangeEnd> view;  // the channel its answers arrive on
  // Guarded by its link's lock: answers queued for the compute thread, the link's count of posts at the last of
  // them, and an end that arrived right behind it, which that answer handles in its own turn.
  uint32_t answersQueued = 0;
  uint64_t answerPost = 0;
  bool endQueued = false;
  // Set under its link's lock once the exchange is out of the link (it ended, or its selection or the link went):
  // its answers still queued are no longer delivered. The compute thread reads it without the lock.
  std::atomic<bool> out{false};
};

/// Waits for a publisher's verdict on a subscription.
class SubscribeWait {
 public:
  explicit SubscribeWait(std::weak_ptr<LinkOwner> core) : core_(std::move(core)) {}
  void Set(bool accepted);
  bool Done() const { return done_.load(std::memory_order_acquire); }
  bool Accepted() const { return accepted_.load(std::memory_order_acquire); }
  void Wait();

 private:
  std::weak_ptr<LinkOwner> core_;  // woken while it answers subscriptions on its compute thread
  std::atomic<bool> done_{false};
  std::atomic<bool> accepted_{false};
  std::mutex mutex_;
  std::condition_variable set_;
};

}  // namespace HX::kernel
