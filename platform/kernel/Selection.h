// A node's selections of other nodes, and the state that the copies of one node id share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HX/Channel.h"
#include "HX/Criterion.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "platform/kernel/OutLink.h"

namespace HX::kernel {

class LinkOwner;
class Selection;

/// What copies of one `HX::NodeId` share: the current selection and the status callback.
class NodeIdState : public std::enable_shared_from_this<NodeIdState> {
 public:
  explicit NodeIdState(bool owning = true) : owning_(owning) {}
  ~NodeIdState();

  std::shared_ptr<Selection> Current() const;
  /// Puts `selection` in place of the current one, which is closed.
  void Replace(std::shared_ptr<Selection> selection);
  void Close();

  void SetCallback(StatusCallback callback);
  void Unregister();
  StatusCallback GetCallback() const;
  /// Runs the callback for a status change of `selection`, when it still is this id's selection.
  void Fire(const Selection& selection);

 private:
  bool owning_;  // a view (a channel's `ToNodeId`) does not close its selection
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  // Read without the lock, by every call through the id; replaced under it, so that `Fire` sees it and the callback
  // together.
  std::atomic<std::shared_ptr<Selection>> current_;
  StatusCallback callback_;    // guarded by mutex_
  std::thread::id runningOn_;  // guarded by mutex_: the thread running the callback
  int running_ = 0;            // guarded by mutex_
};

/// One selection of one target by one node.
class Selection final : public LinkSelection, public std::enable_shared_from_this<Selection> {
 public:
  /// An action to run on the selection's link, in order; called with null when the selection failed first.
  using Action = std::function<long(OutLink* link, Selection& selection)>;

  Selection(std::weak_ptr<LinkOwner> owner, std::weak_ptr<NodeIdState> id, std::string pool, Criterion criterion,
            ChannelInfos infos, std::string exactAddress);
  ~Selection();

  Status GetStatus() const { return static_cast<Status>(status_.load(std::memory_order_acquire)); }
  const std::string& Pool() const { return pool_; }
  const Criterion& GetCriterion() const { return criterion_; }
  std::shared_ptr<LinkOwner> Owner() const { return owner_.lock(); }
  /// The selected node's address; empty while searching.
  std::string TargetAddress() const;
  bool IsSearching() const;

  /// Looks for a node and attaches to it; when none is found, waits (true) or fails (false) as the criterion says.
  bool Start();
  /// Runs `action` on the link now, queues it while searching, or gives E_FAIL once gone. Only an action that waits
  /// is made an `Action`: one run at once, as each send on an attached selection is, allocates nothing for it.
  template <class Work>
  long Submit(Work&& action) {
    std::unique_lock lock(mutex_);
    switch (phase_) {
      case Phase::Attached:
        return action(link_.get(), *this);
      case Phase::Searching:
        queued_.emplace_back(std::forward<Work>(action));
        return S_OK;
      case Phase::Gone:
        break;
    }
    return E_FAIL;
  }
  /// Ends the selection without a status callback.
  void Close();

  // On the owner's compute thread.
  /// The owner stops while this selection still looks for a node: it goes, with its status callback.
  void Abandon();
  void Retry();
  void TimedOut();
  void OnAccepted() override;
  void OnGone() override;

  std::shared_ptr<ExchangeEnd> MakeView(std::shared_ptr<OutLink> link,
                                        std::shared_ptr<InterruptionState> interruption) override;

 private:
  bool TryAttach(std::unique_lock<std::mutex>& lock);
  void FailLocked(std::unique_lock<std::mutex>& lock, bool notify, const std::string& text);
  void StopWaitingLocked();
  void SetStatus(Status status, bool notify);
  /// Runs the id's status callback for this selection, or queues it when the search's step runs on the stack of the
  /// user's code (a wait inside a callback).
  void Notify();

  std::weak_ptr<LinkOwner> owner_;
  std::weak_ptr<NodeIdState> id_;
  const std::string pool_;
  const Criterion criterion_;
  const std::string exactAddress_;  // a selection of one given node
  std::atomic<int> status_{pending};

  enum class Phase { Searching, Attached, Gone };
  mutable std::mutex mutex_;
  Phase phase_ = Phase::Searching;  // guarded by mutex_
  std::shared_ptr<OutLink> link_;   // guarded by mutex_
  std::vector<Action> queued_;      // guarded by mutex_
  uint64_t watch_ = 0;              // guarded by mutex_
  uint64_t timer_ = 0;              // guarded by mutex_
};

}  // namespace HX::kernel
