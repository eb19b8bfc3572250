// The core of one node: its compute thread, mailbox, timers, links and event subscribers. Its links, selections and
// exchanges know it as their LinkOwner only. Node logic here knows nothing of how frames travel: it sees only the
// transport seam.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "HX/Criterion.h"
#include "HX/Node.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/Mailbox.h"
#include "platform/kernel/SpinPolicy.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

/// The core of one node: its compute thread, mailbox, timers, links and event subscribers.
class NodeCore final : public Acceptor, public LinkOwner, public std::enable_shared_from_this<NodeCore> {
 public:
  NodeCore(Node& node, StringView name, NodeSettings settings, bool startsBlocked);
  ~NodeCore() override;

  const VELUnicodeString& Name() const { return name_; }
  const NodeSettings& Settings() const { return settings_; }
  /// The launcher's context; null before the launch.
  ContextImpl* Context() const override { return contextPtr_.load(std::memory_order_acquire); }
  std::shared_ptr<ContextImpl> ContextShared() const;
  const NodeAddress& Address() const override { return address_; }

  // Life.
  long Launch(std::shared_ptr<ContextImpl> context);
  long Unblock();
  long Stop();
  bool IsLaunched() const { return launched_.load(std::memory_order_acquire); }
  bool IsStopped() const override { return !IsLaunched() || stopRequested_.load(std::memory_order_acquire); }
  /// True once the started callback began: a node that never started runs none of its user's work.
  bool HasStarted() const { return started_.load(std::memory_order_acquire); }
  /// True while the node's own callbacks may run: started and not stopping.
  bool Deliverable() const override { return started_.load(std::memory_order_acquire) && !IsStopped(); }
  void WaitFinished();
  /// Ends the compute thread once the node has stopped; the node may then be deleted. On the compute thread itself it
  /// only stops the node.
  void Join();
  /// On the compute thread itself, whose owner let go of it there: the thread cannot be joined, so it ends once the
  /// running task returns and the node has stopped, and deletes `node` (maybe this core with it) last.
  void EndOnItsOwn(std::unique_ptr<Node> node);
  void DetachNode();
  bool InsideCompute() const override { return current_ == this; }
  /// The node, for its callbacks; only on the compute thread while `Deliverable`.
  Node& GetNode() override { return *node_; }

  // Mailbox.
  bool Post(Task&& task, bool insideWaits = false, const void* source = nullptr) override;
  uint64_t AddTimer(std::chrono::steady_clock::time_point when, Task task) override;
  void CancelTimer(uint64_t id) override;
  void Wake() override;
  /// Where the compute thread waits while idle, reading the node's links itself; made on first use. Null once the
  /// thread has ended, or when the system has no descriptor for it.
  std::shared_ptr<LinkPoller> LinksPoller() override;
  /// On the compute thread, inside a callback: waits until `done` holds (checked whenever the thread is woken) or the
  /// node stops, reading the node's links meanwhile when it has a poller, and running the timers and the tasks posted
  /// to run inside waits.
  void WaitInsideCallback(const std::function<bool()>& done) override;
  bool WaitsInside() const override { return waitsInside_.load() > 0; }

  // Links.
  std::shared_ptr<OutLink> LinkTo(const NodeAddress& target) override;
  void Forget(const OutLink& link) override;
  void Forget(const InLink& link) override;
  std::shared_ptr<FrameSink> Accept(const NodeAddress& caller, std::shared_ptr<Stream> back) override;
  /// Chooses a node of `pool` that meets `criterion`, in turn; false when there is none.
  bool FindCandidate(const std::string& pool, const Criterion& criterion, NodeAddress& out,
                     const std::set<std::string>& exclude = {}) override;

  // Selections.
  /// Remembers a selection that waits for a node, so that stopping ends it.
  void AddWaiting(const std::shared_ptr<Selection>& selection) override;
  long Select(NodeIdState& id, const std::string& pool, const Criterion& criterion, const ChannelInfos& infos);
  long SelectAddress(NodeIdState& id, const std::string& address, const std::string& pool,
                     const ChannelInfos& infos) override;
  long SelectMyself(NodeIdState& id, const ChannelInfos& infos);

  // Exchanges and events.
  long SendExchange(const std::shared_ptr<Selection>& selection, std::shared_ptr<ClientExchange> exchange,
                    const Binary& payload, std::vector<Binary> rest) override;
  void BinarySent(const Binary& payload) const override;
  void BinarySent(Frame& frame) const override;
  void AddSubscriber(const std::string& name, const std::shared_ptr<InLink>& link, uint64_t selection) override;
  void RemoveSubscriber(const std::string& name, const InLink* link, uint64_t selection) override;
  long Emit(const std::string& name, const Binary& payload);

 private:
  void Run();
  /// What was posted after the thread's last look at its mailbox runs here: there is no other thread left for it.
  void RunLeftTasks();
  void RunUntil(const std::function<bool()>& done);
  /// A timer due first, then the next task in turn (only those that run inside waits, for a wait).
  bool PopTask(std::unique_lock<std::mutex>& lock, Task& task, bool forWait);
  void ShutDown();
  void RunTask(Task& task);
  /// On a thread that nobody joins, once the callback that let go of it has returned: nothing more of the node runs
  /// once the process's exit has begun (see `ExitGate`).
  void PassExitGate();
  void LeaveExitGate();
  void SpinForWork(std::unique_lock<std::mutex>& lock);
  void SpinOnLinks(std::unique_lock<std::mutex>& lock);
  /// Sleeps until woken, or until the first timer falls due.
  void Sleep(std::unique_lock<std::mutex>& lock);
  void NotifyAll();
  // The compute thread: its links' reading goes to it while idle, and back to the reading thread while it computes.
  void PollerIdle(std::unique_lock<std::mutex>& lock);
  void PollerBusy();
  /// Counts a wait inside a callback for as long as it lives: meanwhile no link stops reading for the node.
  class InsideWait {
   public:
    explicit InsideWait(NodeCore& core);
    ~InsideWait() { --core_.waitsInside_; }
    InsideWait(const InsideWait&) = delete;
    InsideWait& operator=(const InsideWait&) = delete;

   private:
    NodeCore& core_;
  };

  Node* node_;
  const VELUnicodeString name_;
  const NodeSettings settings_;
  const bool startsBlocked_;
  std::shared_ptr<ContextImpl> context_;  // set once, before the compute thread starts
  std::atomic<ContextImpl*> contextPtr_{nullptr};
  NodeAddress address_;  // set by the launch, before the compute thread starts; constant afterwards

  std::atomic<bool> launching_{false};
  std::atomic<bool> launched_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> stopRequested_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Mailbox tasks_;                                                                      // guarded by mutex_
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Task> timers_;  // guarded by mutex_
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> timerIndex_;     // guarded by mutex_
  uint64_t lastTimer_ = 0;                                                             // guarded by mutex_
  bool unblocked_ = false;                                                             // guarded by mutex_
  bool finished_ = false;               // guarded by mutex_: stopped callback done
  bool exit_ = false;                   // guarded by mutex_
  bool threadGone_ = false;             // guarded by mutex_
  bool sleeping_ = false;               // guarded by mutex_
  bool sleepsOnPoller_ = false;         // guarded by mutex_: the sleep is in the poller's wait
  std::shared_ptr<LinkPoller> poller_;  // guarded by mutex_; set once, kept until the core goes
  bool pollerIdle_ = false;             // compute thread only: its links are read by itself
  std::atomic<uint64_t> posted_{0};
  std::atomic<int> waitsInside_{0};  // written by the compute thread: its waits inside callbacks under way
  SpinPolicy spin_;                  // the compute thread's only
  std::condition_variable finishedCv_;
  std::thread thread_;
  std::unique_ptr<Node> ownNode_;         // compute thread only: set by EndOnItsOwn, deleted as the thread ends
  bool passedExitGate_ = false;           // compute thread only
  int taskDepth_ = 0;                     // compute thread only: tasks running, one inside another
  MoreToSend::Saying* saying_ = nullptr;  // compute thread only: what it says of its tasks, found once

  std::mutex linksMutex_;
  std::unordered_map<std::string, std::shared_ptr<OutLink>> outLinks_;  // guarded by linksMutex_
  std::vector<std::shared_ptr<InLink>> inLinks_;                        // guarded by linksMutex_
  std::shared_ptr<OutLink> selfOut_;                                    // guarded by linksMutex_
  std::shared_ptr<InLink> selfIn_;                                      // guarded by linksMutex_
  bool linksClosed_ = false;                                            // guarded by linksMutex_
  std::unordered_map<std::string, uint64_t> turns_;                     // guarded by linksMutex_
  std::vector<std::weak_ptr<Selection>> waiting_;                       // guarded by linksMutex_

  struct Subscriber {
    std::weak_ptr<InLink> link;
    const InLink* key;
    uint64_t selection;
  };
  std::mutex subscribersMutex_;
  std::unordered_map<std::string, std::vector<Subscriber>> subscribers_;  // guarded by subscribersMutex_

  static thread_local NodeCore* current_;
};

}  // namespace HX::kernel
