// The pieces of one exchange: results holders, waiters, the ends behind HX::Channel, and subscription waits.
#include "platform/kernel/Access.h"
#include "platform/kernel/NodeCore.h"

namespace HX::kernel {

ResultsHolder::ResultsHolder(std::unique_ptr<Results> results) : results_(std::move(results)) {
  if (results_) core_ = Access::Core(results_->GetNode());
}

ResultsHolder::~ResultsHolder() {
  if (!results_) return;
  auto core = core_.lock();
  // Inside the kernel's own work on the compute thread it can go now; anywhere else it goes through the mailbox,
  // so that it never runs on the stack of the caller who let it go.
  if (core && core->InsideCompute() && !UserScope::Active()) {
    results_.reset();
    return;
  }
  std::shared_ptr<Results> results(std::move(results_));
  // Moved into the task, so that no copy is left here to go last on this thread. When the task cannot be queued it
  // is dropped, and the results with it, here: the node's thread is gone.
  if (core) core->Post([results = std::move(results)]() mutable { results.reset(); });
}

void Waiter::Release() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  released_.notify_all();
  if (auto core = compute_.lock()) core->Wake();
}

bool Waiter::Done() {
  std::lock_guard lock(mutex_);
  return done_;
}

void Waiter::Wait() {
  // A compute thread that waits reads its node's links itself: the end it waits for wakes it, and nothing else.
  auto core = compute_.lock();
  if (core && core->InsideCompute() && core->WaitReadingLinks([this] { return Done(); })) return;
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return done_; });
}

ExchangeEnd::ExchangeEnd() : serial_(NextSerial()) {}

ClientExchange::~ClientExchange() {
  if (interruption && watch) interruption->Unwatch(watch);
  if (waiter) waiter->Release();
}

void SubscribeWait::Set(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    accepted_.store(accepted, std::memory_order_release);
    done_.store(true, std::memory_order_release);
  }
  set_.notify_all();
  if (auto core = core_.lock()) core->Wake();
}

void SubscribeWait::Wait() {
  std::unique_lock lock(mutex_);
  set_.wait(lock, [this] { return Done(); });
}

namespace {

// The end of an exchange that this node received: it answers to the sender.
class ServerExchange final : public ExchangeEnd {
 public:
  ServerExchange(std::shared_ptr<InLink> link, uint64_t exchange, ChannelInfos infos, uint64_t size,
                 std::shared_ptr<InterruptionState> interruption)
      : link_(std::move(link)),
        exchange_(exchange),
        infos_(std::move(infos)),
        size_(size),
        interruption_(std::move(interruption)) {}
  ~ServerExchange() override {
    if (exchange_) link_->EndExchange(exchange_);
  }

  long Answer(const Binary& payload, bool text) override {
    return exchange_ ? link_->Answer(exchange_, payload, text) : E_FAIL;
  }
  ChannelId Id() const override { return link_->Id(); }
  ChannelInfos Infos() const override { return infos_; }
  Status LinkStatus() const override { return link_->IsClosed() ? disconnected : connected; }
  std::shared_ptr<InterruptionState> Interruption() const override { return interruption_; }
  long Reject(StringView text) override { return link_->Reject(text); }
  NodeId ToNodeId() override { return link_->CallerId(); }
  uint64_t ReceptionSize() const override { return size_; }

 private:
  std::shared_ptr<InLink> link_;
  uint64_t exchange_;   // 0 for the binaries delivered at a disconnection, which take no answer
  ChannelInfos infos_;  // kept, as the selection may close before the exchange ends
  uint64_t size_;
  std::shared_ptr<InterruptionState> interruption_;
};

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

std::shared_ptr<ExchangeEnd> MakeServerExchange(std::shared_ptr<InLink> link, uint64_t exchange, ChannelInfos infos,
                                                uint64_t size, std::shared_ptr<InterruptionState> interruption) {
  return std::make_shared<ServerExchange>(std::move(link), exchange, std::move(infos), size, std::move(interruption));
}

std::shared_ptr<ExchangeEnd> MakeClientView(std::shared_ptr<OutLink> link, std::shared_ptr<Selection> selection,
                                            std::shared_ptr<InterruptionState> interruption) {
  return std::make_shared<ClientView>(std::move(link), std::move(selection), std::move(interruption));
}

}  // namespace HX::kernel
