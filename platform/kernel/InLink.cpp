// The serving end of a link.
#include "platform/kernel/InLink.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/Access.h"
#include "platform/kernel/ExchangeEnd.h"
#include "platform/kernel/InterruptionState.h"
#include "platform/kernel/KeptBlock.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/Selection.h"
#include "platform/kernel/Serial.h"
#include "platform/kernel/UserScope.h"

namespace HX::kernel {

namespace {

/// What a kept verdict costs besides the text of its infos: its entries in the map and the list.
constexpr uint64_t kVerdictRecords = 128;

// The end of an exchange that this node received: it answers to the sender.
class ServerExchange final : public ExchangeEnd {
 public:
  ServerExchange(std::shared_ptr<InLink> link, uint64_t exchange, ChannelInfos infos, uint64_t size, bool interrupted)
      : link_(std::move(link)),
        exchange_(exchange),
        infos_(std::move(infos)),
        size_(size),
        interruptible_(exchange != 0) {
    interruption_.interrupted = interrupted;
  }
  ~ServerExchange() override {
    if (const uint64_t exchange = exchange_.load(std::memory_order_acquire)) link_->EndExchange(exchange);
  }

  long Answer(const Binary& payload, bool text) override {
    const uint64_t exchange = exchange_.load(std::memory_order_acquire);
    return exchange ? link_->Answer(exchange, payload, text) : E_FAIL;
  }
  long AnswerInPieces(const Binary& payload, const std::vector<Binary>& rest) override {
    const uint64_t exchange = exchange_.load(std::memory_order_acquire);
    return exchange ? link_->Answer(exchange, payload, false, rest) : E_FAIL;
  }
  long AnswerLastInPieces(const Binary& payload, const std::vector<Binary>& rest) override {
    // Ended here, once: the last copy of the channel, when it goes, ends nothing more.
    const uint64_t exchange = exchange_.exchange(0, std::memory_order_acq_rel);
    return exchange ? link_->AnswerAndEnd(exchange, payload, rest) : E_FAIL;
  }
  ChannelId Id() const override { return link_->Id(); }
  ChannelInfos Infos() const override { return infos_; }
  Status LinkStatus() const override { return link_->IsClosed() ? disconnected : connected; }
  std::shared_ptr<InterruptionState> Interruption() const override {
    return interruptible_ ? link_->Interruption(interruption_) : nullptr;
  }
  long Reject(StringView text) override { return link_->Reject(text); }
  NodeId ToNodeId() override { return link_->CallerId(); }
  uint64_t ReceptionSize() const override { return size_; }
  void AwaitsInterruption() override {
    if (exchange_.load(std::memory_order_relaxed) != 0) link_->InterruptionAwaited();
  }

 private:
  std::shared_ptr<InLink> link_;
  // 0 for the binaries delivered at a disconnection, which take no answer, and once the last answer ended it.
  std::atomic<uint64_t> exchange_;
  ChannelInfos infos_;  // kept, as the selection may close before the exchange ends
  uint64_t size_;
  const bool interruptible_;  // a binary delivered at a disconnection is not
  mutable InLink::Interruptible interruption_;

  friend class HX::kernel::InLink;
};

/// The end of exchange `exchange` received on `link`, under the infos of its selection.
std::shared_ptr<ServerExchange> MakeServerExchange(std::shared_ptr<InLink> link, uint64_t exchange, ChannelInfos infos,
                                                   uint64_t size, bool interrupted) {
  // Made by the thread that reads the link and let go by the compute thread, once per call: kept blocks spare both
  // the allocator's lock.
  return std::allocate_shared<ServerExchange>(KeptBlockAllocator<ServerExchange>(), std::move(link), exchange,
                                              std::move(infos), size, interrupted);
}

}  // namespace

InLink::InLink(std::weak_ptr<LinkOwner> owner, NodeAddress caller, bool self, const LinkLimits& limits)
    : owner_(std::move(owner)), caller_(std::move(caller)), self_(self), id_(NextSerial()), limits_(limits) {}

bool InLink::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<LinkPoller> InLink::Poller() {
  // The link to itself has no stream to read.
  auto core = owner_.lock();
  return core && !self_ ? core->LinksPoller() : nullptr;
}

void InLink::SetStream(std::shared_ptr<Stream> stream) { stream_ = std::move(stream); }

bool InLink::SendFrame(Frame&& frame) { return stream_ && stream_->Send(std::move(frame)); }

template <class Work>
void InLink::Post(Work&& work, bool subscription, uint64_t cost, std::shared_ptr<InLink> self) {
  auto core = owner_.lock();
  if (!core) return;
  hold_.Add(cost);
  if (!self) self = shared_from_this();
  // The core runs the task, and so outlives it: the task reaches it without taking it again.
  auto task = [self = std::move(self), core = core.get(), work = std::forward<Work>(work), cost] {
    // Counted as handled once it begins: a call that alone keeps more than the bound does not keep its own
    // interruption, which comes behind it, from being read while it runs.
    self->Handled(cost);
    // However the task ends (a handler that throws is reported, and the node goes on), the link may hold again.
    struct Ended {
      InLink& link;
      ~Ended() { link.hold_.TaskEnded(); }
    } ended{*self};
    work(*self, *core);
  };
  if (!core->Post(std::move(task), subscription, this)) Handled(cost);
}

void InLink::Handled(uint64_t cost) {
  if (hold_.Handled(cost) && stream_) stream_->ReadAgain();
}

void InLink::InterruptionAwaited() { hold_.Await(stream_.get()); }

uint64_t InLink::Unhandled() {
  auto core = owner_.lock();
  return hold_.Unhandled(core && core->WaitsInside());
}

void InLink::ReadAgainBelow(uint64_t mark) { hold_.SetMark(mark); }

void InLink::LiftHold() { hold_.Lift(stream_.get()); }

Frame InLink::AnswerFrame(uint64_t exchange, const Binary& payload, bool text, const std::vector<Binary>& rest) const {
  Frame answer{FrameKind::Answer};
  answer.exchange = exchange;
  answer.payload = payload;
  answer.payloadRest = rest;
  answer.flag = text;
  if (auto core = owner_.lock()) core->BinarySent(answer);
  return answer;
}

InLink::CallerSelection* InLink::FindSelectionLocked(uint64_t selection) {
  if (!lastFound_ || lastFound_->first != selection) {
    auto it = selections_.find(selection);
    if (it == selections_.end()) return nullptr;
    lastFound_ = &*it;
  }
  return &lastFound_->second;
}

void InLink::KeepInterruption(uint64_t exchange, Interruptible* interruption) {
  // A number that comes again takes the place of the one before.
  interruptions_.Set(exchange, interruption);
}

std::shared_ptr<InterruptionState> InLink::Interruption(Interruptible& exchange) {
  if (exchange.made.load(std::memory_order_acquire)) return exchange.state;
  std::lock_guard lock(mutex_);
  if (!exchange.state) {
    exchange.state = std::allocate_shared<InterruptionState>(KeptBlockAllocator<InterruptionState>());
    if (exchange.interrupted) exchange.state->Set();  // no watcher yet: nothing runs under the lock
    exchange.made.store(true, std::memory_order_release);
  }
  return exchange.state;
}

void InLink::ForgetInterruption(uint64_t exchange) { interruptions_.Erase(exchange); }

long InLink::Answer(uint64_t exchange, const Binary& payload, bool text, const std::vector<Binary>& rest) {
  if (IsClosed()) return E_FAIL;
  return SendFrame(AnswerFrame(exchange, payload, text, rest)) ? S_OK : E_FAIL;
}

void InLink::EndExchange(uint64_t exchange) {
  {
    std::lock_guard lock(mutex_);
    ForgetInterruption(exchange);
  }
  Frame end{FrameKind::End};
  end.exchange = exchange;
  SendFrame(std::move(end));
}

long InLink::AnswerAndEnd(uint64_t exchange, const Binary& payload, const std::vector<Binary>& rest) {
  {
    std::lock_guard lock(mutex_);
    ForgetInterruption(exchange);
    if (closed_) return E_FAIL;
  }
  Frame end{FrameKind::End};
  end.exchange = exchange;
  Frame answer = AnswerFrame(exchange, payload, false, rest);
  return stream_ && stream_->SendPair(std::move(answer), std::move(end)) ? S_OK : E_FAIL;
}

long InLink::Reject(StringView text) {
  if (IsClosed() || !stream_) return E_FAIL;
  stream_->Close(text.Empty() ? std::string("rejected") : text.ToString());
  return S_OK;
}

void InLink::SendEvent(uint64_t selection, const std::string& name, const Binary& payload) {
  Frame event{FrameKind::Event};
  event.selection = selection;
  event.text = name;
  event.payload = payload;
  SendFrame(std::move(event));
}

NodeId InLink::CallerId() {
  auto core = owner_.lock();
  std::shared_ptr<NodeIdState> id;
  bool fresh = false;
  bool closed;
  {
    std::lock_guard lock(mutex_);
    if (!callerId_) {
      callerId_ = std::make_shared<NodeIdState>();
      fresh = true;
    }
    id = callerId_;
    closed = closed_;
  }
  // Selected outside the lock: selecting opens a link of its own.
  if (fresh && core && !closed) core->SelectAddress(*id, caller_.address, caller_.pool, ChannelInfos());
  return Access::MakeNodeId(std::move(id));
}

void InLink::Shutdown() {
  if (stream_) stream_->Close("");
}

void InLink::OnFrame(Frame&& frame) {
  // What a queued frame keeps: its payload and text, and the records of its task in the mailbox (the task, the
  // exchange with its interruption, their allocations), which outweigh the bytes of a small frame.
  constexpr uint64_t kQueuedRecords = 512;
  const uint64_t cost = PayloadSize(frame) + frame.text.capacity() + kQueuedRecords;
  switch (frame.kind) {
    case FrameKind::Open: {
      const uint64_t infosBytes = frame.infos.IsEmpty() ? 0 : frame.infos.ToJSON().size();
      bool opened = false;
      std::string reason;
      {
        // Selection numbers are never reused: opening one that is open already would put infos that the node was
        // never asked about under a selection it accepted. Such an opening is ignored.
        std::lock_guard lock(mutex_);
        if (overLimits_ || selections_.count(frame.selection) != 0) break;
        if (selections_.size() >= limits_.selections || openInfosBytes_ + infosBytes > limits_.selectionInfosBytes) {
          reason = "more selections were opened on the link than it may hold (" + std::to_string(limits_.selections) +
                   " selections, " + std::to_string(limits_.selectionInfosBytes) + " bytes of infos)";
          overLimits_ = true;
        } else {
          auto& opening = selections_[frame.selection];
          opening.infos = std::move(frame.infos);
          opening.infosBytes = infosBytes;
          openInfosBytes_ += infosBytes;
          opened = true;
        }
      }
      if (!reason.empty()) CloseOverLimits(std::move(reason));
      // The infos wait for the node with the opening, parsed and as text.
      if (opened) {
        Post([selection = frame.selection](InLink& link, LinkOwner&) { link.HandleOpen(selection); }, false,
             cost + 2 * infosBytes);
      }
      break;
    }
    case FrameKind::Close: {
      {
        std::lock_guard lock(mutex_);
        if (auto it = selections_.find(frame.selection); it != selections_.end()) it->second.closing = true;
      }
      // In its turn, also while the node waits in a subscription of its own: what the selection sent before it
      // closed is still delivered.
      Post([selection = frame.selection](InLink& link, LinkOwner&) { link.HandleSelectionClosed(selection); }, false,
           cost);
      break;
    }
    case FrameKind::Send: {
      // The exchange exists from its arrival, so that an interruption reaches it while the compute thread is busy.
      // The entry of its selection goes with it: the entry is erased only by the task of the selection's closing,
      // which runs after this one, and a send that comes behind the closing finds none. The compute thread then
      // reads the verdict that it wrote itself without the lock.
      const CallerSelection* selection = nullptr;
      ChannelInfos infos;
      const uint64_t size = stream_->WireSize(frame.payload);
      auto self = shared_from_this();
      std::shared_ptr<InLink> forTask = self;  // a copy costs less than a second look at the link's own count
      std::shared_ptr<ServerExchange> exchange;
      {
        std::lock_guard lock(mutex_);
        if (CallerSelection* open = FindSelectionLocked(frame.selection); open && !open->closing) {
          selection = open;
          infos = selection->infos;
        }
        // An exchange of a selection that is gone is not delivered; it ends at once.
        exchange = MakeServerExchange(std::move(self), frame.exchange, std::move(infos), size, frame.flag);
        // Only an interruptible exchange ends with an end frame, which takes its entry out again.
        if (exchange->interruptible_) KeepInterruption(frame.exchange, &exchange->interruption_);
      }
      Post(
          [exchange = std::shared_ptr<ExchangeEnd>(std::move(exchange)), selection, payload = std::move(frame.payload)](
              InLink& link, LinkOwner& core) { link.HandleSend(core, exchange, selection, payload); },
          false, cost, std::move(forTask));
      break;
    }
    case FrameKind::Interrupt: {
      std::shared_ptr<InterruptionState> interruption;
      {
        std::lock_guard lock(mutex_);
        if (Interruptible** kept = interruptions_.Find(frame.exchange)) {
          (*kept)->interrupted = true;
          interruption = (*kept)->state;  // none when nobody asked yet: it is made set
        }
      }
      if (interruption) interruption->Set();
      break;
    }
    case FrameKind::Farewell:
      KeepFarewell(std::move(frame.payload));
      break;
    case FrameKind::Subscribe:
      Post([selection = frame.selection, request = frame.exchange, name = std::move(frame.text)](
               InLink& link, LinkOwner&) { link.HandleSubscribe(selection, request, name); },
           true, cost);
      break;
    case FrameKind::Unsubscribe:
      Post([selection = frame.selection, name = std::move(frame.text)](
               InLink& link, LinkOwner&) { link.HandleUnsubscribe(selection, name); },
           true, cost);
      break;
    default:
      break;  // not sent to a server
  }
}

void InLink::KeepFarewell(Binary&& bytes) {
  {
    std::lock_guard lock(mutex_);
    if (overLimits_) return;  // what comes once the link closes is not even looked at
  }
  const size_t hash =
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize()));
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    if (overLimits_) return;
    if (auto known = farewellIndex_.find(hash); known != farewellIndex_.end()) {
      if (known->second == bytes) return;  // equal ones arrive once
      // Distinct binaries of one hash come only from a caller that made them so: telling each from all the others
      // of that hash would cost the node a comparison of their bytes with each of them.
      reason = "binaries were registered for the disconnection that were made to share a hash";
    } else if (farewells_.size() < limits_.farewells && farewellBytes_ + bytes.GetSize() <= limits_.farewellBytes) {
      farewellBytes_ += bytes.GetSize();
      farewellIndex_.emplace(hash, bytes);
      farewells_.push_back(std::move(bytes));
      return;
    } else {
      reason = "more binaries were registered for the disconnection than a link may hold (" +
               std::to_string(limits_.farewells) + " binaries, " + std::to_string(limits_.farewellBytes) + " bytes)";
    }
    overLimits_ = true;
  }
  // The caller would count on a binary that never comes: its link closes instead, visibly, and what it registered
  // within the limits still arrives.
  CloseOverLimits(std::move(reason));
}

void InLink::CloseOverLimits(std::string reason) {
  // A sink may not close its stream: the compute thread does.
  Post([reason = std::move(reason)](InLink& link, LinkOwner&) {
    if (link.stream_) link.stream_->Close(reason);
  });
}

void InLink::OnClosed(const std::string&) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  auto core = owner_.lock();
  if (!core || !core->Post([self = shared_from_this()] { self->HandleClosed(); }, false, this)) HandleClosed();
}

void InLink::HandleOpen(uint64_t selection) {
  auto core = owner_.lock();
  if (!core) return;
  std::optional<ChannelInfos> infos;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    // Answered once: a subscription that overtook its opening answered it already.
    if (it == selections_.end() || closed_ || it->second.verdict != Verdict::NotAsked) return;
    infos = it->second.infos;
  }
  // Hashed outside the lock, which the reading thread takes for each frame.
  std::string text = self_ ? std::string() : infos->ToJSON();
  const size_t hash = self_ ? 0 : std::hash<std::string>()(text);
  Verdict verdict = self_ ? Verdict::Accepted : Verdict::NotAsked;
  bool met = false;
  if (!self_) {
    std::lock_guard lock(mutex_);
    if (auto known = verdicts_.find(hash); known != verdicts_.end()) {
      met = known->second.infos != text;
      verdict = known->second.verdict;
    }
  }
  if (met) {
    // Distinct infos of one hash come only from a caller that made them so: telling each from all the others of that
    // hash would cost the node a comparison with each of them. The link closes, as for a caller past its limits.
    if (stream_) stream_->Close("infos were stated that were made to share a hash");
    return;
  }
  const bool ask = verdict == Verdict::NotAsked;
  if (ask) {
    // The connect callback runs once for each new set of infos on the link, before any of their messages.
    long rc = E_ABORT;
    if (core->Deliverable()) {
      UserScope scope;
      rc = core->GetNode().OnConnect(id_, *infos);
    }
    verdict = rc == E_ABORT ? Verdict::Refused : Verdict::Accepted;
  }
  {
    std::lock_guard lock(mutex_);
    if (ask && !self_) {
      KeepVerdictLocked(hash, std::move(text), verdict);
      if (verdict == Verdict::Accepted) accepted_ = true;
    }
    // The selection may have closed, or been answered, while the connect callback waited for something.
    auto it = selections_.find(selection);
    if (it != selections_.end() && it->second.verdict == Verdict::NotAsked) {
      it->second.verdict = verdict;
      if (!self_) {
        it->second.asked = hash;
        HoldVerdictLocked(hash);
      }
    }
    if (ask && !self_) TrimVerdictsLocked();
  }
  if (self_) return;
  Frame reply{verdict == Verdict::Accepted ? FrameKind::Accepted : FrameKind::Refused};
  reply.selection = selection;
  SendFrame(std::move(reply));
}

void InLink::KeepVerdictLocked(size_t hash, std::string&& infos, Verdict verdict) {
  auto [it, fresh] = verdicts_.try_emplace(hash, Asked{std::move(infos), verdict, 0, {}});
  if (!fresh) return;  // asked meanwhile, for another selection of the same infos
  verdictBytes_ += it->second.infos.capacity() + kVerdictRecords;
  it->second.forgets = closedVerdicts_.insert(closedVerdicts_.end(), hash);
}

void InLink::HoldVerdictLocked(size_t hash) {
  auto it = verdicts_.find(hash);
  if (it == verdicts_.end()) return;
  if (it->second.open++ == 0) closedVerdicts_.erase(it->second.forgets);
}

void InLink::ReleaseVerdictLocked(size_t hash) {
  auto it = verdicts_.find(hash);
  if (it == verdicts_.end() || it->second.open == 0) return;
  if (--it->second.open == 0) it->second.forgets = closedVerdicts_.insert(closedVerdicts_.end(), hash);
  TrimVerdictsLocked();
}

void InLink::TrimVerdictsLocked() {
  while (verdictBytes_ > limits_.verdictBytes && !closedVerdicts_.empty()) {
    auto it = verdicts_.find(closedVerdicts_.front());
    closedVerdicts_.pop_front();
    verdictBytes_ -= it->second.infos.capacity() + kVerdictRecords;
    verdicts_.erase(it);
  }
}

void InLink::HandleSend(LinkOwner& core, const std::shared_ptr<ExchangeEnd>& exchange, const CallerSelection* selection,
                        const Binary& payload) {
  if (!core.Deliverable()) return;
  if (!selection || selection->verdict != Verdict::Accepted) return;
  Channel channel = Access::MakeChannel(exchange);
  UserScope scope;
  core.GetNode().OnBinary(payload, channel);
}

void InLink::HandleSelectionClosed(uint64_t selection) {
  std::set<std::string> names;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    if (it == selections_.end()) return;
    names.swap(it->second.subscriptions);
    openInfosBytes_ -= it->second.infosBytes;
    if (it->second.asked) ReleaseVerdictLocked(*it->second.asked);
    if (lastFound_ == &*it) lastFound_ = nullptr;
    selections_.erase(it);  // the caller never sends on it again: selection numbers are not reused
  }
  if (auto core = owner_.lock()) {
    for (auto& name : names) core->RemoveSubscriber(name, this, selection);
  }
}

void InLink::HandleSubscribe(uint64_t selection, uint64_t request, const std::string& name) {
  auto core = owner_.lock();
  // A node that waits in a subscription of its own takes the subscriptions made to it before its other work: the
  // opening of this selection, which came first on the link, is answered first.
  bool unanswered = false;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    unanswered = it != selections_.end() && it->second.verdict == Verdict::NotAsked;
  }
  if (unanswered) HandleOpen(selection);
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    open = it != selections_.end() && !closed_ && (self_ || it->second.verdict == Verdict::Accepted);
  }
  bool accepted = false;
  if (open && core && core->Deliverable()) {
    UserScope scope;
    accepted = core->GetNode().OnSubscribe(StringView(name));
  }
  if (accepted) {
    bool added = false;
    {
      std::lock_guard lock(mutex_);
      auto it = selections_.find(selection);
      if (it != selections_.end()) added = it->second.subscriptions.insert(name).second;
    }
    if (added) core->AddSubscriber(name, shared_from_this(), selection);
  }
  Frame verdict{FrameKind::Verdict};
  verdict.exchange = request;
  verdict.flag = accepted;
  SendFrame(std::move(verdict));
}

void InLink::HandleUnsubscribe(uint64_t selection, const std::string& name) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    if (it != selections_.end()) removed = it->second.subscriptions.erase(name) > 0;
  }
  if (removed) {
    if (auto core = owner_.lock()) core->RemoveSubscriber(name, this, selection);
  }
}

void InLink::HandleClosed() {
  auto core = owner_.lock();
  std::vector<std::pair<uint64_t, std::string>> subscriptions;
  std::vector<Binary> farewells;
  std::shared_ptr<NodeIdState> callerId;
  bool accepted;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, selection] : selections_) {
      for (auto& name : selection.subscriptions) subscriptions.emplace_back(id, name);
      selection.subscriptions.clear();
    }
    farewells.swap(farewells_);
    farewellIndex_.clear();
    callerId = std::move(callerId_);
    accepted = accepted_;
  }
  if (!core) return;
  core->Forget(*this);
  for (auto& [selection, name] : subscriptions) core->RemoveSubscriber(name, this, selection);
  callerId.reset();
  if (self_ || !accepted || !core->Deliverable()) return;
  // What the caller registered for its going reaches the node first, then the node hears that it went.
  for (auto& farewell : farewells) {
    Channel channel =
        Access::MakeChannel(MakeServerExchange(shared_from_this(), 0, ChannelInfos(), farewell.GetSize(), false));
    UserScope scope;
    core->GetNode().OnBinary(farewell, channel);
  }
  UserScope scope;
  core->GetNode().OnDisconnect(id_);
}

}  // namespace HX::kernel
