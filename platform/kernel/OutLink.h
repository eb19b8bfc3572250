// The calling end of a link, and the selections it carries as it sees them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HX/Channel.h"
#include "platform/kernel/BriefMutex.h"
#include "platform/kernel/FlatTable.h"
#include "platform/kernel/LinkHold.h"
#include "platform/kernel/LinkPoller.h"
#include "platform/kernel/Transport.h"

namespace HX::kernel {

class LinkOwner;
class OutLink;
class ExchangeEnd;
class InterruptionState;
class SubscribeWait;
struct ClientExchange;

/// A selection as the link that carries it sees it: its number and infos, and what the link tells it.
class LinkSelection {
 public:
  uint64_t Serial() const { return serial_; }
  const ChannelInfos& Infos() const { return infos_; }

  /// The channel that the answers and events arriving on `link` for this selection come with.
  virtual std::shared_ptr<ExchangeEnd> MakeView(std::shared_ptr<OutLink> link,
                                                std::shared_ptr<InterruptionState> interruption) = 0;
  // On the owner's compute thread.
  virtual void OnAccepted() = 0;
  virtual void OnGone() = 0;  // refused, or its link closed

 protected:
  LinkSelection(uint64_t serial, ChannelInfos infos) : serial_(serial), infos_(std::move(infos)) {}
  ~LinkSelection() = default;
  LinkSelection(const LinkSelection&) = delete;
  LinkSelection& operator=(const LinkSelection&) = delete;

 private:
  const uint64_t serial_;
  const ChannelInfos infos_;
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
  bool Attach(const std::shared_ptr<LinkSelection>& selection);
  void Detach(uint64_t selection);
  /// `rest`: more of the payload, sent after it in pieces.
  long Send(LinkSelection& selection, const std::shared_ptr<ClientExchange>& exchange, const Binary& payload,
            const std::vector<Binary>& rest);
  long Farewell(const Binary& payload);
  long Subscribe(uint64_t selection, const std::string& name, const std::shared_ptr<SubscribeWait>& wait);
  long Unsubscribe(uint64_t selection, const std::string& name);
  /// Closes the stream; the close is handled like any other.
  void Shutdown();

  void OnFrame(Frame&& frame) override;
  void OnClosed(const std::string& reason) override;
  std::shared_ptr<LinkPoller> Poller() override;
  uint64_t Unhandled() override;
  void ReadAgainBelow(uint64_t mark) override;
  /// The node's compute thread waits inside a callback: a stream that stopped reading for this link reads again,
  /// since what the thread waits for (the end of a waiting send, a subscription's verdict) may come behind what it
  /// has not handled.
  void LiftHold();

 private:
  const std::shared_ptr<Stream>& WaitStream();
  /// The stream, once set; null before.
  Stream* KnownStream() const { return streamKnown_.load() ? stream_.get() : nullptr; }
  bool SendFrame(Frame&& frame);
  /// Queues `work(*this)` for the compute thread, in the link's turn, as the link's step `step` (0: counted here in
  /// `posts_`); `cost` is what it keeps until it begins. Before its work, the task runs the answers queued before it.
  template <class Work>
  void Post(Work&& work, uint64_t step = 0, uint64_t cost = 0);
  /// A task that kept `cost` bytes began (or was dropped).
  void Handled(uint64_t cost);
  /// An answer read, in the turn of the task that runs the answers of its batch.
  struct QueuedAnswer {
    std::shared_ptr<ClientExchange> exchange;
    Binary payload;
    bool text = false;
    uint64_t cost = 0;
    uint64_t task = 0;  // the step of the task that runs it
  };
  /// Runs, in order, the queued answers of the tasks up to step `task`.
  void RunAnswersUpTo(uint64_t task);
  /// The task of step `task` was not queued: its answers are dropped.
  void DropAnswersOf(uint64_t task);
  void HandleAnswer(const std::shared_ptr<ClientExchange>& exchange, const Binary& payload, bool text);
  void DeliverAnswer(ClientExchange& exchange, const Binary& payload, bool text);
  /// An exchange taken out of the link; `lastOfLink`: the link then carried no other exchange and no selection, and
  /// closes once the end is handled.
  struct Taken {
    std::shared_ptr<ClientExchange> exchange;
    bool lastOfLink = false;
    explicit operator bool() const { return exchange != nullptr; }
  };
  /// Counts an answer handled; when it was the last one queued and an end of exchange waits behind it, takes the
  /// exchange out of the link, for `EndTaken`.
  Taken TakeIfLastBeforeEnd(ClientExchange& exchange);
  Taken TakeLocked(uint64_t exchange);  // under mutex_; empty when it has ended
  void HandleEnd(uint64_t exchange);
  /// Ends an exchange taken out of the link.
  void EndTaken(Taken taken);
  void HandleEvent(uint64_t selection, const std::string& name, const Binary& payload);
  void HandleVerdictOf(uint64_t selection, bool accepted);
  void HandleClosed(const std::string& reason);
  void CloseIfIdle();

  std::weak_ptr<LinkOwner> owner_;
  const NodeAddress target_;
  const bool self_;
  const ChannelId id_;

  mutable BriefMutex mutex_;
  std::condition_variable_any streamSet_;
  std::shared_ptr<Stream> stream_;        // guarded by mutex_ until set
  std::atomic<bool> streamKnown_{false};  // set under mutex_, once stream_ is
  // What the frames handed to the link keep until the compute thread handles them, and what lifts its hold.
  LinkHold hold_{LinkHold::End::Calling};
  std::unordered_map<uint64_t, std::weak_ptr<LinkSelection>> selections_;  // guarded by mutex_
  // Guarded by mutex_, by the ids that `lastExchange_` gives out: slots that the sending thread fills and the
  // compute thread empties, with no allocation by either on each call.
  IdTable<std::shared_ptr<ClientExchange>> exchanges_;
  std::unordered_map<uint64_t, std::shared_ptr<SubscribeWait>> subscriptions_;  // guarded by mutex_
  std::vector<Binary> farewells_;                                               // guarded by mutex_
  uint64_t lastExchange_ = 0;                                                   // guarded by mutex_
  uint64_t posts_ = 0;  // guarded by mutex_: the steps queued for the compute thread so far, tasks and answers
  // Guarded by mutex_: the answers read and not run yet, in order. The answers that come one right behind the other,
  // with no other step of the link between them, take one task of the node's mailbox, up to `kBatch` of them.
  std::deque<QueuedAnswer> answers_;
  uint64_t batchTask_ = 0;  // the step of the task of the last batch
  uint64_t batchLast_ = 0;  // the link's step at the last answer of that batch
  uint32_t batchSize_ = 0;
  bool closing_ = false;  // guarded by mutex_
  bool closed_ = false;   // guarded by mutex_
};

}  // namespace HX::kernel
