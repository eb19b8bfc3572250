// The calling end of a link.
#include "platform/kernel/OutLink.h"

#include <exception>

#include "platform/kernel/Access.h"
#include "platform/kernel/ClientExchange.h"
#include "platform/kernel/ExchangeEnd.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/Serial.h"
#include "platform/kernel/UserScope.h"

namespace HX::kernel {

OutLink::OutLink(std::weak_ptr<LinkOwner> owner, NodeAddress target, bool self)
    : owner_(std::move(owner)), target_(std::move(target)), self_(self), id_(NextSerial()) {}

bool OutLink::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_ || closing_;
}

std::shared_ptr<LinkPoller> OutLink::Poller() {
  // The link to itself has no stream to read.
  auto core = owner_.lock();
  return core && !self_ ? core->LinksPoller() : nullptr;
}

void OutLink::SetStream(std::shared_ptr<Stream> stream) {
  {
    std::lock_guard lock(mutex_);
    stream_ = std::move(stream);
    streamKnown_.store(true);
    if (!stream_) closed_ = true;
  }
  streamSet_.notify_all();
  // A stream that stopped reading before it was known here missed what would have told it to read again: the task
  // that brought the link to its mark, or a wait inside a callback that began meanwhile (it lifted the holds of the
  // links whose streams it knew). Told now; it stops again at its next read if it still must.
  if (stream_) stream_->ReadAgain();
}

const std::shared_ptr<Stream>& OutLink::WaitStream() {
  // Set once: once known, it is read without the lock, which the reading thread takes for each answer.
  if (streamKnown_.load(std::memory_order_acquire)) return stream_;
  std::unique_lock lock(mutex_);
  streamSet_.wait(lock, [this] { return streamKnown_.load(std::memory_order_relaxed); });
  return stream_;
}

bool OutLink::SendFrame(Frame&& frame) {
  const auto& stream = WaitStream();
  return stream && stream->Send(std::move(frame));
}

template <class Work>
void OutLink::Post(Work&& work, uint64_t step, uint64_t cost) {
  if (step == 0) {
    std::lock_guard lock(mutex_);
    step = ++posts_;
  }
  auto core = owner_.lock();
  if (!core) {
    DropAnswersOf(step);
    return;
  }
  hold_.Add(cost);
  auto task = [self = shared_from_this(), work = std::forward<Work>(work), cost, step] {
    // Counted as handled once it begins: an answer that alone keeps more than the bound does not keep what comes
    // behind it from being read while its handler runs.
    self->Handled(cost);
    self->RunAnswersUpTo(step);
    work(*self);
  };
  if (!core->Post(std::move(task), false, this)) {
    Handled(cost);
    DropAnswersOf(step);
  }
}

void OutLink::RunAnswersUpTo(uint64_t task) {
  // A batch's answers all run in its task's turn. Should a handler throw, what is left of the batch runs before the
  // link's next task, which the throw's turn posts when there is none: the link's steps keep their order.
  for (;;) {
    QueuedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      if (answers_.empty() || answers_.front().task > task) {
        // The batch that ran here is closed: an answer read from now on takes a task of its own.
        if (batchTask_ <= task) batchLast_ = 0;
        return;
      }
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    Handled(answer.cost);
    try {
      HandleAnswer(answer.exchange, answer.payload, answer.text);
    } catch (...) {
      bool left = false;
      {
        std::lock_guard lock(mutex_);
        left = !answers_.empty() && answers_.front().task <= task;
        if (batchTask_ <= task) batchLast_ = 0;  // what is read from now on comes behind the task posted here
      }
      if (left) Post([](OutLink&) {});
      throw;
    }
  }
}

void OutLink::DropAnswersOf(uint64_t task) {
  std::deque<QueuedAnswer> dropped;
  {
    std::lock_guard lock(mutex_);
    if (batchTask_ == task) batchLast_ = 0;  // closed: the next answer takes a task of its own
    for (auto& answer : answers_) {
      if (answer.task == task) dropped.push_back(std::move(answer));
    }
    std::erase_if(answers_, [](const QueuedAnswer& answer) { return !answer.exchange; });
  }
  for (auto& answer : dropped) Handled(answer.cost);
}

void OutLink::Handled(uint64_t cost) {
  // Until the stream is known, `SetStream` tells it.
  if (!hold_.Handled(cost)) return;
  if (auto* stream = KnownStream()) stream->ReadAgain();
}

uint64_t OutLink::Unhandled() {
  auto core = owner_.lock();
  return hold_.Unhandled(core && core->WaitsInside());
}

void OutLink::ReadAgainBelow(uint64_t mark) { hold_.SetMark(mark); }

void OutLink::LiftHold() { hold_.Lift(KnownStream()); }

bool OutLink::Attach(const std::shared_ptr<LinkSelection>& selection) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) return false;
    selections_[selection->Serial()] = selection;
  }
  Frame open{FrameKind::Open};
  open.selection = selection->Serial();
  open.infos = selection->Infos();
  return SendFrame(std::move(open)) || self_;
}

void OutLink::Detach(uint64_t selection) {
  std::vector<std::shared_ptr<ClientExchange>> ended;
  {
    std::lock_guard lock(mutex_);
    if (!selections_.erase(selection)) return;
    exchanges_.TakeIf([selection](const auto& exchange) { return exchange->selection == selection; },
                      [&ended](std::shared_ptr<ClientExchange> exchange) {
                        exchange->out.store(true, std::memory_order_release);
                        ended.push_back(std::move(exchange));
                      });
  }
  Frame close{FrameKind::Close};
  close.selection = selection;
  SendFrame(std::move(close));
  ended.clear();
  CloseIfIdle();
}

void OutLink::CloseIfIdle() {
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    if (self_ || closing_ || closed_ || !selections_.empty() || !exchanges_.Empty()) return;
    closing_ = true;
    stream = stream_;
  }
  if (auto core = owner_.lock()) core->Forget(*this);
  if (stream) stream->Close("");
}

long OutLink::Send(LinkSelection& selection, const std::shared_ptr<ClientExchange>& exchange, const Binary& payload,
                   const std::vector<Binary>& rest) {
  // Made before the lock, which the reading thread takes for each answer; dropped after it when the link closed.
  auto view = exchange->view ? nullptr : selection.MakeView(shared_from_this(), exchange->interruption);
  {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) return E_FAIL;
    exchange->id = ++lastExchange_;
    exchange->selection = selection.Serial();
    if (view) exchange->view = std::move(view);
    exchanges_.Set(exchange->id, exchange);
  }
  Frame send{FrameKind::Send};
  send.selection = selection.Serial();
  send.exchange = exchange->id;
  send.payload = payload;
  send.payloadRest = rest;
  const bool interrupted = exchange->interruption && exchange->interruption->IsSet();
  send.flag = interrupted;
  if (!SendFrame(std::move(send))) return E_FAIL;  // the close that comes ends the exchange
  if (exchange->interruption && !interrupted) {
    exchange->watch = exchange->interruption->Watch([weak = weak_from_this(), id = exchange->id] {
      if (auto link = weak.lock()) {
        Frame interrupt{FrameKind::Interrupt};
        interrupt.exchange = id;
        link->SendFrame(std::move(interrupt));
      }
    });
  }
  return S_OK;
}

long OutLink::Farewell(const Binary& payload) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) return E_FAIL;
    for (auto& known : farewells_) {
      if (known == payload) return S_OK;
    }
    farewells_.push_back(payload);
  }
  Frame farewell{FrameKind::Farewell};
  farewell.payload = payload;
  return SendFrame(std::move(farewell)) ? S_OK : E_FAIL;
}

long OutLink::Subscribe(uint64_t selection, const std::string& name, const std::shared_ptr<SubscribeWait>& wait) {
  uint64_t request = NextSerial();
  {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) {
      wait->Set(false);
      return E_FAIL;
    }
    subscriptions_[request] = wait;
  }
  Frame subscribe{FrameKind::Subscribe};
  subscribe.selection = selection;
  subscribe.exchange = request;
  subscribe.text = name;
  if (SendFrame(std::move(subscribe))) return S_OK;
  {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(request);
  }
  wait->Set(false);
  return E_FAIL;
}

long OutLink::Unsubscribe(uint64_t selection, const std::string& name) {
  Frame unsubscribe{FrameKind::Unsubscribe};
  unsubscribe.selection = selection;
  unsubscribe.text = name;
  return SendFrame(std::move(unsubscribe)) ? S_OK : E_FAIL;
}

void OutLink::Shutdown() {
  if (auto stream = WaitStream()) stream->Close("");
}

void OutLink::OnFrame(Frame&& frame) {
  // What a queued frame keeps: its payload and text, and the records of its task in the mailbox, which outweigh the
  // bytes of a small frame.
  constexpr uint64_t kQueuedRecords = 512;
  const uint64_t cost = PayloadSize(frame) + frame.text.capacity() + kQueuedRecords;
  switch (frame.kind) {
    case FrameKind::Accepted:
    case FrameKind::Refused:
      Post([selection = frame.selection,
            accepted = frame.kind == FrameKind::Accepted](OutLink& link) { link.HandleVerdictOf(selection, accepted); },
           0, cost);
      break;
    case FrameKind::Answer: {
      // An answer right behind the last one of the batch, with no other step of the link between them, joins its
      // batch; any other takes a task of its own.
      constexpr uint32_t kBatch = 32;
      uint64_t task = 0;
      {
        std::lock_guard lock(mutex_);
        auto* found = exchanges_.Find(frame.exchange);
        if (!found) break;  // ended: nothing reaches it any more
        ClientExchange& exchange = **found;
        ++exchange.answersQueued;
        const bool joins = batchLast_ != 0 && batchLast_ == posts_ && batchSize_ < kBatch;
        exchange.answerPost = ++posts_;
        if (!joins) {
          task = batchTask_ = posts_;
          batchSize_ = 0;
        }
        ++batchSize_;
        batchLast_ = posts_;
        hold_.Add(cost);
        answers_.push_back({*found, std::move(frame.payload), frame.flag, cost, batchTask_});
      }
      if (task != 0) Post([](OutLink&) {}, task);
      break;
    }
    case FrameKind::End: {
      // A waiter on a compute thread goes on once the peer has ended the exchange; its answers come later.
      std::shared_ptr<Waiter> waiter;
      // Right behind the exchange's answer, still queued, with nothing of this link queued after it: the answer's
      // turn ends the exchange too. Anything else keeps its place before the end, which then takes a turn of its own.
      bool folded = false;
      uint64_t step = 0;
      {
        std::lock_guard lock(mutex_);
        if (auto* found = exchanges_.Find(frame.exchange)) {
          ClientExchange& exchange = **found;
          if (exchange.waiter && exchange.waiter->ReleaseOnArrival()) waiter = exchange.waiter;
          folded = exchange.answersQueued > 0 && exchange.answerPost == posts_;
          exchange.endQueued = folded;
        }
        if (!folded) step = ++posts_;
      }
      if (waiter) waiter->Release();
      if (!folded) Post([exchange = frame.exchange](OutLink& link) { link.HandleEnd(exchange); }, step, cost);
      break;
    }
    case FrameKind::Verdict: {
      std::shared_ptr<SubscribeWait> wait;
      {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(frame.exchange);
        if (it == subscriptions_.end()) break;
        wait = std::move(it->second);
        subscriptions_.erase(it);
      }
      wait->Set(frame.flag);
      break;
    }
    case FrameKind::Event:
      Post([selection = frame.selection, name = std::move(frame.text),
            payload = std::move(frame.payload)](OutLink& link) { link.HandleEvent(selection, name, payload); },
           0, cost);
      break;
    default:
      break;  // not sent to a caller
  }
}

void OutLink::OnClosed(const std::string& reason) {
  std::unordered_map<uint64_t, std::shared_ptr<SubscribeWait>> waits;
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waits.swap(subscriptions_);
    exchanges_.ForEach([&waiters](const std::shared_ptr<ClientExchange>& exchange) {
      if (exchange->waiter && exchange->waiter->ReleaseOnArrival()) waiters.push_back(exchange->waiter);
    });
  }
  // Waits that a blocked compute thread would never see handled end here.
  for (auto& [id, wait] : waits) wait->Set(false);
  for (auto& waiter : waiters) waiter->Release();
  auto core = owner_.lock();
  if (!core || !core->Post([self = shared_from_this(), reason] { self->HandleClosed(reason); }, false, this)) {
    HandleClosed(reason);
  }
}

void OutLink::HandleVerdictOf(uint64_t selection, bool accepted) {
  std::shared_ptr<LinkSelection> target;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selection);
    if (it != selections_.end()) target = it->second.lock();
  }
  if (!target) return;
  if (accepted) {
    target->OnAccepted();
  } else {
    target->OnGone();
  }
}

void OutLink::HandleAnswer(const std::shared_ptr<ClientExchange>& exchange, const Binary& payload, bool text) {
  // Once the answer is handled, an end that arrived behind it is handled too, when it was the last answer queued.
  // The end runs user code (a balancer's decision): it runs here, after the handler, never from an unwinding; should
  // the handler throw, the end goes on in a turn of its own and the throw goes on to the compute thread's report.
  try {
    DeliverAnswer(*exchange, payload, text);
  } catch (...) {
    if (auto ended = TakeIfLastBeforeEnd(*exchange)) {
      Post([ended = std::move(ended)](OutLink& link) { link.EndTaken(ended); });
    }
    throw;
  }
  if (auto ended = TakeIfLastBeforeEnd(*exchange)) EndTaken(std::move(ended));
}

OutLink::Taken OutLink::TakeIfLastBeforeEnd(ClientExchange& exchange) {
  std::lock_guard lock(mutex_);
  if (--exchange.answersQueued != 0 || !exchange.endQueued) return {};
  return TakeLocked(exchange.id);
}

OutLink::Taken OutLink::TakeLocked(uint64_t id) {
  Taken taken;
  if (!exchanges_.Take(id, taken.exchange)) return {};
  taken.lastOfLink = selections_.empty() && exchanges_.Empty();
  taken.exchange->out.store(true, std::memory_order_release);
  return taken;
}

void OutLink::DeliverAnswer(ClientExchange& exchange, const Binary& payload, bool text) {
  if (exchange.out.load(std::memory_order_acquire)) return;  // ended meanwhile: its selection or the link closed
  Channel channel = Access::MakeChannel(exchange.view);
  UserScope scope;
  if (exchange.results) {
    auto& results = exchange.results->Get();
    if (text) {
      results.OnText(payload.AsStringView(), channel);
    } else {
      results.OnBinary(payload, channel);
    }
    return;
  }
  auto core = owner_.lock();  // for the node's own handlers: results take their answers themselves
  if (exchange.balanced) exchange.balanced->Answered(text ? Message::Text(payload.AsStringView()) : Message(payload));
  if (!core || !core->Deliverable()) return;
  if (text) {
    core->GetNode().OnText(payload.AsStringView(), channel);
  } else {
    core->GetNode().OnBinary(payload, channel);
  }
}

void OutLink::HandleEnd(uint64_t id) {
  Taken taken;
  {
    std::lock_guard lock(mutex_);
    taken = TakeLocked(id);
  }
  if (taken) EndTaken(std::move(taken));
}

void OutLink::EndTaken(Taken taken) {
  // Only the end that left the link idle closes it: any other removal (an end, a selection going) that leaves it so
  // sees that under the same lock, and closes it itself.
  if (taken.exchange->balanced) {
    auto balanced = std::move(taken.exchange->balanced);
    taken.exchange.reset();
    try {
      balanced->Ended();
    } catch (...) {
      if (taken.lastOfLink) CloseIfIdle();  // the exchange has ended all the same
      throw;
    }
  }
  taken.exchange.reset();
  if (taken.lastOfLink) CloseIfIdle();
}

void OutLink::HandleEvent(uint64_t selectionId, const std::string& name, const Binary& payload) {
  std::shared_ptr<LinkSelection> selection;
  {
    std::lock_guard lock(mutex_);
    auto it = selections_.find(selectionId);
    if (it != selections_.end()) selection = it->second.lock();
  }
  auto core = owner_.lock();
  if (!selection || !core || !core->Deliverable()) return;
  Channel channel = Access::MakeChannel(selection->MakeView(shared_from_this(), nullptr));
  UserScope scope;
  core->GetNode().OnBinary(payload, channel);
}

void OutLink::HandleClosed(const std::string& reason) {
  std::vector<std::shared_ptr<LinkSelection>> selections;
  std::vector<std::shared_ptr<ClientExchange>> exchanges;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : selections_) {
      if (auto selection = weak.lock()) selections.push_back(std::move(selection));
    }
    exchanges_.ForEach([&exchanges](std::shared_ptr<ClientExchange>& exchange) {
      exchange->out.store(true, std::memory_order_release);
      exchanges.push_back(std::move(exchange));
    });
    exchanges_.Clear();
  }
  auto core = owner_.lock();
  if (core) core->Forget(*this);
  if (!reason.empty()) PublishKernelError(core, "Node of pool <" + target_.pool + "> rejected the link: " + reason);
  // The caller sees its selections gone, then its results go.
  for (auto& selection : selections) selection->OnGone();
  for (auto& exchange : exchanges) {
    if (exchange->balanced) {
      auto balanced = std::move(exchange->balanced);
      balanced->Ended();
    }
  }
  exchanges.clear();
}

}  // namespace HX::kernel
