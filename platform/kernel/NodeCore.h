// The kernel's inner objects: a node's core (compute thread, mailbox, links), selections, the two ends of a link
// and the exchanges on it. Node logic here knows nothing of how frames travel: it sees only the transport seam.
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
#include <unordered_set>
#include <vector>

#include "HX/Channel.h"
#include "HX/Criterion.h"
#include "HX/Message.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/Result.h"
#include "HX/Results.h"
#include "platform/kernel/ContextImpl.h"
#include "platform/kernel/InterruptionState.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/SpinPolicy.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

class NodeCore;
class OutLink;
class InLink;
class Selection;
class Balancer;
struct BalancedMessage;

/// Marks the running of a caller's code on this thread: what it lets go (a multiplexer, a channel) must not run
/// kernel callbacks on its stack.
class UserScope {
 public:
  UserScope() { ++depth_; }
  ~UserScope() { --depth_; }
  UserScope(const UserScope&) = delete;
  UserScope& operator=(const UserScope&) = delete;
  static bool Active() { return depth_ > 0; }

 private:
  static thread_local int depth_;
};

/// Owns a `Results` for the exchanges of one multiplexer; destroying the holder destroys the results on the
/// node's compute thread.
class ResultsHolder {
 public:
  explicit ResultsHolder(std::unique_ptr<Results> results);
  ~ResultsHolder();
  Results& Get() { return *results_; }

 private:
  std::unique_ptr<Results> results_;
  std::weak_ptr<LinkOwner> core_;
};

/// Released once: at the end of the exchange (after its answers were handled, or when it arrived for a waiter on a
/// compute thread) and, failing that, when the exchange is dropped.
class Waiter {
 public:
  /// `compute` is the node whose compute thread waits, when one does: it reads its links meanwhile.
  explicit Waiter(bool releaseOnArrival, std::weak_ptr<LinkOwner> compute = {})
      : releaseOnArrival_(releaseOnArrival), compute_(std::move(compute)) {}
  void Release();
  void Wait();
  bool ReleaseOnArrival() const { return releaseOnArrival_; }

 private:
  bool Done();
  bool releaseOnArrival_;
  std::weak_ptr<LinkOwner> compute_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;  // guarded by mutex_
};

/// The behind of `HX::Channel`.
class ExchangeEnd {
 public:
  ExchangeEnd();
  virtual ~ExchangeEnd() = default;
  virtual long Answer(const Binary& payload, bool text) = 0;
  virtual ChannelId Id() const = 0;
  virtual ChannelInfos Infos() const = 0;
  virtual Status LinkStatus() const = 0;
  virtual std::shared_ptr<InterruptionState> Interruption() const = 0;
  virtual long Reject(StringView text) = 0;
  virtual NodeId ToNodeId() = 0;
  virtual uint64_t ReceptionSize() const { return 0; }
  uint64_t Serial() const { return serial_; }

 private:
  uint64_t serial_;
};

/// One exchange that this node sent, from its send to its end.
struct ClientExchange {
  ~ClientExchange();
  uint64_t id = 0;
  uint64_t selection = 0;
  std::shared_ptr<ResultsHolder> results;  // multiplexed sends
  std::shared_ptr<Waiter> waiter;          // waiting sends
  std::shared_ptr<BalancedMessage> balanced;
  std::shared_ptr<InterruptionState> interruption;
  uint64_t watch = 0;
  std::shared_ptr<ExchangeEnd> view;  // the channel its answers arrive on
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
  std::shared_ptr<Selection> current_;  // guarded by mutex_
  StatusCallback callback_;             // guarded by mutex_
  std::thread::id runningOn_;           // guarded by mutex_: the thread running the callback
  int running_ = 0;                     // guarded by mutex_
};

/// One selection of one target by one node.
class Selection : public std::enable_shared_from_this<Selection> {
 public:
  /// An action to run on the selection's link, in order; called with null when the selection failed first.
  using Action = std::function<long(OutLink* link, Selection& selection)>;

  Selection(std::weak_ptr<LinkOwner> owner, std::weak_ptr<NodeIdState> id, std::string pool, Criterion criterion,
            ChannelInfos infos, std::string exactAddress);
  ~Selection();

  uint64_t Serial() const { return serial_; }
  Status GetStatus() const { return static_cast<Status>(status_.load(std::memory_order_acquire)); }
  const std::string& Pool() const { return pool_; }
  const Criterion& GetCriterion() const { return criterion_; }
  const ChannelInfos& Infos() const { return infos_; }
  std::shared_ptr<LinkOwner> Owner() const { return owner_.lock(); }
  /// The selected node's address; empty while searching.
  std::string TargetAddress() const;
  bool IsSearching() const;

  /// Looks for a node and attaches to it; when none is found, waits (true) or fails (false) as the criterion says.
  bool Start();
  /// Runs `action` on the link now, queues it while searching, or gives E_FAIL once gone.
  long Submit(Action action);
  /// Ends the selection without a status callback.
  void Close();

  // On the owner's compute thread.
  /// The owner stops while this selection still looks for a node: it goes, with its status callback.
  void Abandon();
  void Retry();
  void TimedOut();
  void OnAccepted();
  void OnGone();  // refused, or its link closed

 private:
  bool TryAttach(std::unique_lock<std::mutex>& lock);
  void FailLocked(std::unique_lock<std::mutex>& lock, bool notify, const std::string& text);
  void StopWaitingLocked();
  void SetStatus(Status status, bool notify);

  const uint64_t serial_;
  std::weak_ptr<LinkOwner> owner_;
  std::weak_ptr<NodeIdState> id_;
  const std::string pool_;
  const Criterion criterion_;
  const ChannelInfos infos_;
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

/// The calling end of a link: this node's selections of one target node, and the exchanges it sent there.
class OutLink : public FrameSink, public std::enable_shared_from_this<OutLink> {
 public:
  OutLink(std::weak_ptr<LinkOwner> owner, NodeAddress target, bool self);

  ChannelId Id() const { return id_; }
  const NodeAddress& Target() const { return target_; }
  bool IsSelf() const { return self_; }
  bool IsClosed() const;
  /// Set once by the opener; senders wait for it.
  void SetStream(std::shared_ptr<Stream> stream);

  // Any thread.
  bool Attach(Selection& selection);
  void Detach(uint64_t selection);
  long Send(Selection& selection, const std::shared_ptr<ClientExchange>& exchange, const Binary& payload);
  long Farewell(const Binary& payload);
  long Subscribe(uint64_t selection, const std::string& name, const std::shared_ptr<SubscribeWait>& wait);
  long Unsubscribe(uint64_t selection, const std::string& name);
  /// Closes the stream; the close is handled like any other.
  void Shutdown();

  void OnFrame(Frame&& frame) override;
  void OnClosed(const std::string& reason) override;
  std::shared_ptr<LinkPoller> Poller() override;

 private:
  std::shared_ptr<Stream> WaitStream();
  bool SendFrame(Frame&& frame);
  void Post(std::function<void(OutLink&)> work);
  void HandleAnswer(uint64_t exchange, const Binary& payload, bool text);
  void HandleEnd(uint64_t exchange);
  void HandleEvent(uint64_t selection, const std::string& name, const Binary& payload);
  void HandleVerdictOf(uint64_t selection, bool accepted);
  void HandleClosed(const std::string& reason);
  void CloseIfIdle();

  std::weak_ptr<LinkOwner> owner_;
  const NodeAddress target_;
  const bool self_;
  const ChannelId id_;

  mutable std::mutex mutex_;
  std::condition_variable streamSet_;
  std::shared_ptr<Stream> stream_;                                              // guarded by mutex_ until set
  bool streamKnown_ = false;                                                    // guarded by mutex_
  std::unordered_map<uint64_t, std::weak_ptr<Selection>> selections_;           // guarded by mutex_
  std::unordered_map<uint64_t, std::shared_ptr<ClientExchange>> exchanges_;     // guarded by mutex_
  std::unordered_map<uint64_t, std::shared_ptr<SubscribeWait>> subscriptions_;  // guarded by mutex_
  std::vector<Binary> farewells_;                                               // guarded by mutex_
  uint64_t lastExchange_ = 0;                                                   // guarded by mutex_
  bool closing_ = false;                                                        // guarded by mutex_
  bool closed_ = false;                                                         // guarded by mutex_
};

/// The serving end of a link: the caller's selections as this node sees them, their exchanges and subscriptions.
class InLink : public FrameSink, public std::enable_shared_from_this<InLink> {
 public:
  InLink(std::weak_ptr<LinkOwner> owner, NodeAddress caller, bool self, const LinkLimits& limits = {});

  ChannelId Id() const { return id_; }
  bool IsClosed() const;
  void SetStream(std::shared_ptr<Stream> stream);

  // Any thread.
  long Answer(uint64_t exchange, const Binary& payload, bool text);
  void EndExchange(uint64_t exchange);
  long Reject(StringView text);
  void SendEvent(uint64_t selection, const std::string& name, const Binary& payload);
  NodeId CallerId();
  void Shutdown();

  void OnFrame(Frame&& frame) override;
  void OnClosed(const std::string& reason) override;
  std::shared_ptr<LinkPoller> Poller() override;

 private:
  /// The node's answer to a set of infos: its connect callback's.
  enum class Verdict : uint8_t { NotAsked, Refused, Accepted };
  struct CallerSelection {
    ChannelInfos infos;
    Verdict verdict = Verdict::NotAsked;
    std::set<std::string> subscriptions;
  };
  struct InfosHash {
    size_t operator()(const ChannelInfos& infos) const { return std::hash<std::string>()(infos.ToJSON()); }
  };
  /// A farewell binary, found among the others by a hash of its bytes; the bytes are compared on equal hashes only.
  struct Farewell {
    Binary bytes;
    size_t hash;
    bool operator==(const Farewell& other) const { return hash == other.hash && bytes == other.bytes; }
  };
  struct FarewellHash {
    size_t operator()(const Farewell& farewell) const { return farewell.hash; }
  };

  void Post(std::function<void(InLink&)> work, bool subscription = false);
  void HandleOpen(uint64_t selection);
  void HandleSend(const std::shared_ptr<ExchangeEnd>& exchange, uint64_t selection, const Binary& payload);
  void HandleSelectionClosed(uint64_t selection);
  void HandleSubscribe(uint64_t selection, uint64_t request, const std::string& name);
  void HandleUnsubscribe(uint64_t selection, const std::string& name);
  void HandleClosed();
  /// On the reading thread: keeps a farewell binary, or refuses it past the link's limits.
  void KeepFarewell(Binary&& bytes);
  bool SendFrame(Frame&& frame);

  std::weak_ptr<LinkOwner> owner_;
  const NodeAddress caller_;
  const bool self_;
  const ChannelId id_;
  const LinkLimits limits_;
  std::shared_ptr<Stream> stream_;  // set before any frame arrives

  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, CallerSelection> selections_;  // guarded by mutex_: the open ones
  // Guarded by mutex_: one per set of infos that the link carried, so that each is asked about once.
  std::unordered_map<ChannelInfos, Verdict, InfosHash> verdicts_;
  std::unordered_map<uint64_t, std::weak_ptr<InterruptionState>> interruptions_;  // guarded by mutex_
  std::vector<Binary> farewells_;                             // guarded by mutex_: in the order registered
  std::unordered_set<Farewell, FarewellHash> farewellIndex_;  // guarded by mutex_: the same, to find equal ones
  uint64_t farewellBytes_ = 0;                                // guarded by mutex_
  bool overLimits_ = false;                // guarded by mutex_: the caller went past the limits; the link closes
  bool accepted_ = false;                  // guarded by mutex_: a connect was accepted
  bool closed_ = false;                    // guarded by mutex_
  std::shared_ptr<NodeIdState> callerId_;  // guarded by mutex_
};

/// A node's connection to a pool.
class PoolConnection {
 public:
  PoolConnection(std::weak_ptr<NodeCore> core, std::string pool) : core_(std::move(core)), pool_(std::move(pool)) {}
  std::shared_ptr<NodeCore> Core() const { return core_.lock(); }
  const std::string& Pool() const { return pool_; }

 private:
  std::weak_ptr<NodeCore> core_;
  std::string pool_;
};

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
  /// True while the node's own callbacks may run: started and not stopping.
  bool Deliverable() const override { return started_.load(std::memory_order_acquire) && !IsStopped(); }
  void WaitFinished();
  /// Ends the compute thread once the node has stopped; the node may then be deleted.
  void Join();
  void DetachNode();
  bool InsideCompute() const override { return current_ == this; }
  /// The node, for its callbacks; only on the compute thread while `Deliverable`.
  Node& GetNode() override { return *node_; }

  // Mailbox.
  /// Queues `task` for the compute thread; false (the task dropped) once the thread has ended.
  bool Post(Task task, bool subscription = false) override;
  uint64_t AddTimer(std::chrono::steady_clock::time_point when, Task task) override;
  void CancelTimer(uint64_t id) override;
  void Wake() override;
  /// Where the compute thread waits while idle, reading the node's links itself; made on first use. Null once the
  /// thread has ended, or when the system has no descriptor for it.
  std::shared_ptr<LinkPoller> LinksPoller() override;
  /// On the compute thread: answers subscription requests until `done` holds or the node stops.
  void ServeSubscriptionsUntil(const std::function<bool()>& done) override;
  /// On the compute thread, inside a callback: waits until `done` holds (checked whenever the thread is woken),
  /// reading the node's links meanwhile; false at once, without waiting, when the node has no poller.
  bool WaitReadingLinks(const std::function<bool()>& done) override;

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
                    const Binary& payload) override;
  void BinarySent(const Binary& payload) const override;
  void AddSubscriber(const std::string& name, const std::shared_ptr<InLink>& link, uint64_t selection) override;
  void RemoveSubscriber(const std::string& name, const InLink* link, uint64_t selection) override;
  long Emit(const std::string& name, const Binary& payload);

 private:
  void Run();
  void RunUntil(const std::function<bool()>& done);
  bool PopTask(std::unique_lock<std::mutex>& lock, Task& task, bool subscriptionsOnly);
  void ShutDown();
  void RunTask(Task& task);
  void SpinForWork(std::unique_lock<std::mutex>& lock);
  void SpinOnLinks(std::unique_lock<std::mutex>& lock);
  void Sleep(std::unique_lock<std::mutex>& lock);
  void NotifyAll();
  // The compute thread: its links' reading goes to it while idle, and back to the reading thread while it computes.
  void PollerIdle(std::unique_lock<std::mutex>& lock);
  void PollerBusy();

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

  struct Queued {
    Task task;
    bool subscription;
  };
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> tasks_;                                                           // guarded by mutex_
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
  SpinPolicy spin_;  // the compute thread's only
  std::condition_variable finishedCv_;
  std::thread thread_;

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

/// The end of exchange `exchange` received on `link`, under the infos of its selection.
std::shared_ptr<ExchangeEnd> MakeServerExchange(std::shared_ptr<InLink> link, uint64_t exchange, ChannelInfos infos,
                                                uint64_t size, std::shared_ptr<InterruptionState> interruption);
std::shared_ptr<ExchangeEnd> MakeClientView(std::shared_ptr<OutLink> link, std::shared_ptr<Selection> selection,
                                            std::shared_ptr<InterruptionState> interruption);

/// A process-wide serial for selections, links and exchanges: never 0, never reused.
uint64_t NextSerial();

}  // namespace HX::kernel
