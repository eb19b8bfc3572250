// Selections and the state shared by the copies of a node id.
#include "platform/kernel/Selection.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/kernel/Access.h"
#include "platform/kernel/ExchangeEnd.h"
#include "platform/kernel/KeptBlock.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/Serial.h"
#include "platform/kernel/UserScope.h"

namespace HX::kernel {

namespace {

// The channel that answers and events arrive on, at their sender: it cannot be answered.
class ClientView final : public ExchangeEnd {
 public:
  ClientView(std::shared_ptr<OutLink> link, std::shared_ptr<Selection> selection,
             std::shared_ptr<InterruptionState> interruption)
      : link_(std::move(link)), selection_(std::move(selection)), interruption_(std::move(interruption)) {}

  long Answer(const Binary&, bool) override { return E_FAIL; }
  ChannelId Id() const override { return link_->Id(); }
  ChannelInfos Infos() const override { return selection_->Infos(); }
  Status LinkStatus() const override { return link_->IsClosed() ? disconnected : connected; }
  std::shared_ptr<InterruptionState> Interruption() const override { return interruption_; }
  long Reject(StringView) override { return E_FAIL; }
  NodeId ToNodeId() override {
    auto view = std::make_shared<NodeIdState>(false);
    view->Replace(selection_);
    return Access::MakeNodeId(std::move(view));
  }

 private:
  std::shared_ptr<OutLink> link_;
  std::shared_ptr<Selection> selection_;
  std::shared_ptr<InterruptionState> interruption_;
};

}  // namespace

NodeIdState::~NodeIdState() {
  if (auto selection = current_.load(); owning_ && selection) selection->Close();
}

std::shared_ptr<Selection> NodeIdState::Current() const { return current_.load(std::memory_order_acquire); }

void NodeIdState::Replace(std::shared_ptr<Selection> selection) {
  std::shared_ptr<Selection> old;
  {
    std::lock_guard lock(mutex_);
    old = current_.exchange(std::move(selection), std::memory_order_acq_rel);
  }
  if (old && owning_) old->Close();
}

void NodeIdState::Close() {
  if (auto selection = Current()) selection->Close();
}

void NodeIdState::SetCallback(StatusCallback callback) {
  StatusCallback old;
  std::lock_guard lock(mutex_);
  old = std::exchange(callback_, std::move(callback));
}

void NodeIdState::Unregister() {
  StatusCallback old;
  std::unique_lock lock(mutex_);
  old = std::exchange(callback_, nullptr);
  idle_.wait(lock, [this] { return running_ == 0 || runningOn_ == std::this_thread::get_id(); });
}

StatusCallback NodeIdState::GetCallback() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

void NodeIdState::Fire(const Selection& selection) {
  StatusCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (current_.load(std::memory_order_acquire).get() != &selection || !callback_) return;
    callback = callback_;
    ++running_;
    runningOn_ = std::this_thread::get_id();
  }
  {
    UserScope scope;
    callback(Access::MakeNodeId(shared_from_this()), StringView(selection.Pool()));
  }
  {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) runningOn_ = std::thread::id();
  }
  idle_.notify_all();
}

Selection::Selection(std::weak_ptr<LinkOwner> owner, std::weak_ptr<NodeIdState> id, std::string pool,
                     Criterion criterion, ChannelInfos infos, std::string exactAddress)
    : LinkSelection(NextSerial(), std::move(infos)),
      owner_(std::move(owner)),
      id_(std::move(id)),
      pool_(std::move(pool)),
      criterion_(std::move(criterion)),
      exactAddress_(std::move(exactAddress)) {}

Selection::~Selection() {
  if (link_) link_->Detach(Serial());
}

std::shared_ptr<ExchangeEnd> Selection::MakeView(std::shared_ptr<OutLink> link,
                                                 std::shared_ptr<InterruptionState> interruption) {
  // Made on the sending thread, let go on the compute thread once the exchange ended: its block goes back.
  return std::allocate_shared<ClientView>(KeptBlockAllocator<ClientView>(), std::move(link), shared_from_this(),
                                          std::move(interruption));
}

std::string Selection::TargetAddress() const {
  std::lock_guard lock(mutex_);
  return link_ ? link_->Target().address : std::string();
}

bool Selection::IsSearching() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Searching;
}

bool Selection::TryAttach(std::unique_lock<std::mutex>& lock) {
  auto core = owner_.lock();
  if (!core) return false;
  NodeAddress target;
  if (!exactAddress_.empty()) {
    if (exactAddress_ == core->Address().address) {
      target = core->Address();
    } else if (!core->GetTransport().FindNode(exactAddress_, target)) {
      return false;
    }
  } else if (!core->FindCandidate(pool_, criterion_, target)) {
    return false;
  }
  // A link found while it closes (its last selection just went) refuses the attachment: the next look opens a
  // new one.
  std::shared_ptr<OutLink> link;
  for (int attempt = 0; attempt < 3 && !link; ++attempt) {
    link = core->LinkTo(target);
    if (!link) return false;
    if (!link->Attach(shared_from_this())) link.reset();
  }
  if (!link) return false;
  link_ = link;
  phase_ = Phase::Attached;
  StopWaitingLocked();
  if (link->IsSelf()) status_.store(connected, std::memory_order_release);
  // What was sent while searching leaves first, in order, still under the lock so that nothing overtakes it.
  auto queued = std::move(queued_);
  for (auto& action : queued) action(link.get(), *this);
  return true;
}

bool Selection::Start() {
  std::unique_lock lock(mutex_);
  if (TryAttach(lock)) return true;
  auto core = owner_.lock();
  if (!core || !exactAddress_.empty() || !criterion_.MayWait()) {
    FailLocked(lock, false, "No node of pool <" + pool_ + "> could be selected");
    return false;
  }
  std::weak_ptr<Selection> weak = weak_from_this();
  std::weak_ptr<LinkOwner> weakCore = core;
  // The search's steps run inside the compute thread's waits too: a waiting send or a subscription made there
  // through this selection waits for its node.
  watch_ = core->GetTransport().WatchPool(pool_, [weak, weakCore] {
    if (auto c = weakCore.lock()) {
      c->Post(
          [weak] {
            if (auto s = weak.lock()) s->Retry();
          },
          /*insideWaits=*/true);
    }
  });
  // A very long timeout (infinity included) is capped, far beyond any run, so that the deadline cannot overflow
  // the clock and fall due at once.
  constexpr double kLongestWait = 1e9;  // seconds: about 31 years
  const auto wait = std::chrono::duration<double>(std::min(criterion_.GetTimeout(), kLongestWait));
  timer_ = core->AddTimer(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(wait),
                          [weak] {
                            if (auto s = weak.lock()) s->TimedOut();
                          });
  core->AddWaiting(shared_from_this());
  // A node announced before the watch began would be missed: look once more.
  TryAttach(lock);
  return true;
}

void Selection::Abandon() {
  std::unique_lock lock(mutex_);
  if (phase_ != Phase::Searching) return;
  phase_ = Phase::Gone;
  StopWaitingLocked();
  status_.store(disconnected, std::memory_order_release);
  auto queued = std::move(queued_);
  lock.unlock();
  // As when a link closes: the caller sees the selection gone before the sends queued behind it fail.
  Notify();
  for (auto& action : queued) action(nullptr, *this);
}

void Selection::Retry() {
  std::unique_lock lock(mutex_);
  if (phase_ != Phase::Searching) return;
  if (TryAttach(lock) && GetStatus() == connected) {
    lock.unlock();
    Notify();
  }
}

void Selection::TimedOut() {
  std::unique_lock lock(mutex_);
  if (phase_ != Phase::Searching) return;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%g", criterion_.GetTimeout());
  FailLocked(lock, true, "No node of pool <" + pool_ + "> appeared within " + seconds + " s");
}

void Selection::FailLocked(std::unique_lock<std::mutex>& lock, bool notify, const std::string& text) {
  phase_ = Phase::Gone;
  StopWaitingLocked();
  status_.store(disconnected, std::memory_order_release);
  auto queued = std::move(queued_);
  lock.unlock();
  PublishKernelError(owner_.lock(), text);
  // As when a link closes: the caller sees the selection gone before the sends queued behind it fail.
  if (notify) Notify();
  for (auto& action : queued) action(nullptr, *this);
}

void Selection::StopWaitingLocked() {
  auto core = owner_.lock();
  if (watch_) {
    if (core) core->GetTransport().Unwatch(watch_);
    watch_ = 0;
  }
  if (timer_) {
    if (core) core->CancelTimer(timer_);
    timer_ = 0;
  }
}

void Selection::Close() {
  std::shared_ptr<OutLink> link;
  std::vector<Action> queued;
  {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::Gone && !link_) return;
    phase_ = Phase::Gone;
    status_.store(disconnected, std::memory_order_release);
    StopWaitingLocked();
    link = std::move(link_);
    queued = std::move(queued_);
  }
  for (auto& action : queued) action(nullptr, *this);
  if (link) link->Detach(Serial());
}

void Selection::OnAccepted() {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Attached || GetStatus() != pending) return;
    status_.store(connected, std::memory_order_release);
  }
  Notify();
}

void Selection::OnGone() {
  std::shared_ptr<OutLink> link;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Gone) return;
    phase_ = Phase::Gone;
    status_.store(disconnected, std::memory_order_release);
    link = std::move(link_);
  }
  if (link) link->Detach(Serial());
  Notify();
}

void Selection::Notify() {
  auto core = owner_.lock();
  if (core && core->InsideCompute() && UserScope::Active()) {
    // Queued ahead of what the step queues after it (the results of the sends that fail behind the selection), and
    // dropped should the id or the selection go meanwhile.
    core->Post([id = id_, selection = weak_from_this()] {
      auto state = id.lock();
      if (auto self = selection.lock(); self && state) state->Fire(*self);
    });
    return;
  }
  if (auto id = id_.lock()) id->Fire(*this);
}

}  // namespace HX::kernel
