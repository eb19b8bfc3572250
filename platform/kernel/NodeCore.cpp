// A node's core: compute thread, mailbox, timers, links, selections and event subscribers.
#include "platform/kernel/NodeCore.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/Access.h"
#include "platform/kernel/ClientExchange.h"
#include "platform/kernel/ExitGate.h"
#include "platform/kernel/InLink.h"
#include "platform/kernel/OutLink.h"
#include "platform/kernel/Selection.h"
#include "platform/kernel/UserScope.h"

namespace HX::kernel {

thread_local NodeCore* NodeCore::current_ = nullptr;

MoreToSend::Saying& MoreToSend::Here() {
  thread_local Saying saying;
  return saying;
}

NodeCore::NodeCore(Node& node, StringView name, NodeSettings settings, bool startsBlocked)
    : node_(&node), name_(name.ToUnicode()), settings_(std::move(settings)), startsBlocked_(startsBlocked) {}

NodeCore::~NodeCore() {
  if (thread_.joinable()) {
    Stop();
    Join();
  }
}

std::shared_ptr<ContextImpl> NodeCore::ContextShared() const { return Context() ? context_ : nullptr; }

long NodeCore::Launch(std::shared_ptr<ContextImpl> context) {
  if (!context || launching_.exchange(true)) return E_FAIL;
  context_ = std::move(context);
  contextPtr_.store(context_.get(), std::memory_order_release);
  address_.address = context_->GetTransport().NewAddress();
  address_.pool = name_.ToUTF8();
  address_.identifier = settings_.GetIdentifier();
  address_.hypervisor = context_->Hypervisor();

  // The link to itself is always there: two ends joined by a pipe, outside the transport.
  auto pipe = InProcessPipe::Make();
  auto self = shared_from_this();
  auto out = std::make_shared<OutLink>(self, address_, true);
  auto in = std::make_shared<InLink>(self, address_, true);
  pipe->Attach(0, out);
  pipe->Attach(1, in);
  out->SetStream(pipe->End(0));
  in->SetStream(pipe->End(1));
  {
    std::lock_guard lock(linksMutex_);
    selfOut_ = out;
    selfIn_ = in;
  }
  if (!startsBlocked_) unblocked_ = true;
  launched_.store(true, std::memory_order_release);
  thread_ = std::thread([this] {
    Run();
    if (!ownNode_) return;
    // The tasks left are callers' code, which the exit does not wait for; deleting the node is the kernel's step.
    LeaveExitGate();
    RunLeftTasks();
    PassExitGate();
    auto node = std::move(ownNode_);
    node.reset();  // may delete this core: nothing of it is touched after
    ExitGate::Leave();
  });
  return S_OK;
}

long NodeCore::Unblock() {
  if (!IsLaunched()) return E_FAIL;
  {
    std::lock_guard lock(mutex_);
    if (unblocked_) return E_FAIL;
    unblocked_ = true;
  }
  wake_.notify_all();
  return S_OK;
}

long NodeCore::Stop() {
  if (!IsLaunched()) return E_FAIL;
  stopRequested_.store(true, std::memory_order_release);
  Wake();
  return S_OK;
}

void NodeCore::Wake() { NotifyAll(); }

void NodeCore::NotifyAll() {
  LinkPoller* poller;
  {
    std::lock_guard lock(mutex_);
    poller = sleepsOnPoller_ ? poller_.get() : nullptr;
  }
  wake_.notify_all();
  if (poller) poller->Wake();
}

std::shared_ptr<LinkPoller> NodeCore::LinksPoller() {
  bool wake = false;
  std::shared_ptr<LinkPoller> poller;
  {
    std::lock_guard lock(mutex_);
    if (threadGone_) return nullptr;
    if (!poller_) {
      poller_ = LinkPoller::Make();
      wake = sleeping_;  // a thread asleep without it sleeps again in it, and reads its links from then on
    }
    poller = poller_;
  }
  if (wake) wake_.notify_all();
  return poller;
}

void NodeCore::PollerIdle(std::unique_lock<std::mutex>& lock) {
  // Outside the lock: the reading thread may be handing this node a frame, which takes it.
  LinkPoller* poller = poller_.get();
  lock.unlock();
  poller->Idle();
  pollerIdle_ = true;
  lock.lock();
}

void NodeCore::PollerBusy() {
  if (!pollerIdle_) return;
  pollerIdle_ = false;
  poller_->Busy();  // set before the thread went idle, so read here without the lock
}

void NodeCore::WaitFinished() {
  std::unique_lock lock(mutex_);
  finishedCv_.wait(lock, [this] { return finished_; });
}

void NodeCore::Join() {
  if (!thread_.joinable()) return;
  Stop();
  // A thread cannot join itself: there the node only stops, and `EndOnItsOwn` lets the thread end.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  NotifyAll();
  thread_.join();
  RunLeftTasks();
}

void NodeCore::EndOnItsOwn(std::unique_ptr<Node> node) {
  ExitGate::CloseAtExit();
  ownNode_ = std::move(node);
  Stop();
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  thread_.detach();
}

void NodeCore::PassExitGate() {
  if (!ownNode_ || passedExitGate_) return;
  ExitGate::Pass();
  passedExitGate_ = true;
}

void NodeCore::LeaveExitGate() {
  if (!passedExitGate_) return;
  passedExitGate_ = false;
  ExitGate::Leave();
}

void NodeCore::RunLeftTasks() {
  Mailbox left;
  {
    std::lock_guard lock(mutex_);
    std::swap(left, tasks_);
    timers_.clear();
    timerIndex_.clear();
  }
  for (Task task; left.Pop(task);) task();
}

void NodeCore::DetachNode() { node_ = nullptr; }

bool NodeCore::Post(Task&& task, bool insideWaits, const void* source) {
  // Once the task is queued, it may end this core (a task that lets go of the node's launcher): the wake-up below
  // keeps the core until it is made, and nothing else of it is touched after the lock.
  std::shared_ptr<NodeCore> alive;
  LinkPoller* poller = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (threadGone_) return false;
    tasks_.Push(source, std::move(task), insideWaits);
    posted_.fetch_add(1, std::memory_order_release);
    // The compute thread posts to itself while it reads its links in its sleep: it looks at the mailbox next.
    if (!sleeping_ || current_ == this) return true;
    alive = weak_from_this().lock();
    if (sleepsOnPoller_) poller = poller_.get();
  }
  if (poller) {
    poller->Wake();
  } else {
    wake_.notify_one();
  }
  return true;
}

void NodeCore::SpinForWork(std::unique_lock<std::mutex>& lock) {
  // A busy exchange answers within microseconds: looking for the next task a little while before sleeping saves
  // the sleep and the wake-up. An idle node soon sleeps and then uses no processor time.
  const uint64_t seen = posted_.load(std::memory_order_acquire);
  lock.unlock();
  spin_.Spin([&] { return posted_.load(std::memory_order_acquire) != seen; });
  lock.lock();
}

void NodeCore::SpinOnLinks(std::unique_lock<std::mutex>& lock) {
  // A thread that reads its own links looks at them a little while before it sleeps on them, within the same budget
  // as any spin: an answer that comes within microseconds then costs no wake-up, and on a busy machine the policy
  // keeps the processor for the thread that answers.
  const uint64_t seen = posted_.load(std::memory_order_acquire);
  // The first look is at the mailbox only: with no budget it is the only one, and the sleep that follows reads the
  // links anyway, so a look at them then would be a system call for nothing.
  LinkPoller* poller = poller_.get();
  lock.unlock();
  bool first = true;
  spin_.Spin([&] {
    if (!first) poller->Look();
    first = false;
    return posted_.load(std::memory_order_acquire) != seen;
  });
  lock.lock();
}

void NodeCore::Sleep(std::unique_lock<std::mutex>& lock) {
  sleeping_ = true;
  if (pollerIdle_) {
    int timeoutMs = -1;
    if (!timers_.empty()) {
      // Rounded up: a timer never runs early.
      const auto left = timers_.begin()->first.first - std::chrono::steady_clock::now();
      timeoutMs = static_cast<int>(std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0,
                                                       std::chrono::milliseconds(std::chrono::hours(1)).count()));
    }
    sleepsOnPoller_ = true;
    LinkPoller* poller = poller_.get();
    lock.unlock();
    poller->WaitIdle(timeoutMs);
    lock.lock();
    sleepsOnPoller_ = false;
  } else if (timers_.empty()) {
    wake_.wait(lock);
  } else {
    // A copy: the timer may be cancelled, and its entry freed, while the lock is released.
    const auto due = timers_.begin()->first.first;
    wake_.wait_until(lock, due);
  }
  sleeping_ = false;
}

uint64_t NodeCore::AddTimer(std::chrono::steady_clock::time_point when, Task task) {
  uint64_t id;
  LinkPoller* poller;
  {
    std::lock_guard lock(mutex_);
    if (threadGone_) return 0;
    id = ++lastTimer_;
    timers_.emplace(std::make_pair(when, id), std::move(task));
    timerIndex_.emplace(id, when);
    poller = sleepsOnPoller_ ? poller_.get() : nullptr;
  }
  wake_.notify_one();
  if (poller) poller->Wake();
  return id;
}

void NodeCore::CancelTimer(uint64_t id) {
  Task released;
  std::lock_guard lock(mutex_);
  auto it = timerIndex_.find(id);
  if (it == timerIndex_.end()) return;
  auto timer = timers_.find({it->second, id});
  if (timer != timers_.end()) {
    released = std::move(timer->second);
    timers_.erase(timer);
  }
  timerIndex_.erase(it);
}

bool NodeCore::PopTask(std::unique_lock<std::mutex>&, Task& task, bool forWait) {
  if (!timers_.empty() && timers_.begin()->first.first <= std::chrono::steady_clock::now()) {
    auto timer = timers_.begin();
    task = std::move(timer->second);
    timerIndex_.erase(timer->first.second);
    timers_.erase(timer);
    return true;
  }
  return forWait ? tasks_.PopForWait(task) : tasks_.Pop(task);
}

void NodeCore::RunUntil(const std::function<bool()>& done) {
  bool spun = false;
  for (;;) {
    Task task;
    bool more = false;  // tasks wait behind this one
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (done()) {
          lock.unlock();
          PollerBusy();  // what the thread does next, it does not do idle
          return;
        }
        if (PopTask(lock, task, false)) {
          more = !tasks_.Empty();
          spun = false;  // the next time it runs out of work, the thread spins again before it sleeps
          break;
        }
        if (poller_ && !pollerIdle_) {
          PollerIdle(lock);
          continue;  // the reading thread may have handed over a frame meanwhile
        }
        if (!spun) {
          if (pollerIdle_) {
            SpinOnLinks(lock);
          } else {
            SpinForWork(lock);
          }
          spun = true;
          continue;
        }
        Sleep(lock);
        spin_.Woke();
        spun = false;
      }
    }
    PollerBusy();
    MoreToSend sending(*saying_, more);
    RunTask(task);
    // Let go within the task's scope: what the task held (the last copy of a channel, say) may send as it goes, and
    // sends from the task's end like any other of the task's.
    task = nullptr;
    PassExitGate();
  }
}

void NodeCore::RunTask(Task& task) {
  // Callers' code must not throw into the kernel; should it do so, the node reports it and goes on.
  ++taskDepth_;
  // A node ending on its own runs callers' code outside the exit gate: the exit does not wait for it.
  LeaveExitGate();
  try {
    task();
  } catch (const std::exception& e) {
    PublishKernelError(shared_from_this(), "A callback of node <" + name_.ToUTF8() + "> threw: " + e.what());
  } catch (...) {
    PublishKernelError(shared_from_this(), "A callback of node <" + name_.ToUTF8() + "> threw");
  }
  // Not inside another task (one that waits inside a callback): that one is still running.
  if (--taskDepth_ == 0) PassExitGate();
}

NodeCore::InsideWait::InsideWait(NodeCore& core) : core_(core) {
  if (core_.waitsInside_++ > 0) return;
  // Counted first: a link that looks at it after it stops reading no more; one that stopped before reads again.
  std::lock_guard lock(core_.linksMutex_);
  for (auto& link : core_.inLinks_) link->LiftHold();
  for (auto& [address, link] : core_.outLinks_) link->LiftHold();
}

void NodeCore::WaitInsideCallback(const std::function<bool()>& done) {
  InsideWait inside(*this);
  // What it waits for may take the node's own steps: the verdict on a subscription to the node itself, or between two
  // nodes that each wait for the other, one in a subscription and the other in a send or a subscription; the search
  // of the selection that it sends or subscribes through. Those run here, as posted to run inside waits, and the
  // timers with them; the callbacks of the node's user that they lead to are queued for after.
  // A stop ends the wait: what it waits for may never come (a peer that does not answer, or one that waits for this
  // node, such as a launcher being destroyed on its compute thread), and the node stops only once the callback has
  // returned. Its exchanges then end as any do when their node stops.
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (done() || stopRequested_.load(std::memory_order_acquire)) {
          lock.unlock();
          PollerBusy();
          return;
        }
        if (PopTask(lock, task, true)) break;
        // What it waits for comes on a link: read by this thread while it waits for it.
        if (poller_ && !pollerIdle_) {
          PollerIdle(lock);
          continue;
        }
        Sleep(lock);
      }
    }
    PollerBusy();
    RunTask(task);
  }
}

void NodeCore::Run() {
  current_ = this;
  saying_ = &MoreToSend::Here();
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return unblocked_ || stopRequested_.load(); });
  }
  if (!stopRequested_.load()) {
    started_.store(true, std::memory_order_release);
    Task start = [this] {
      UserScope scope;
      node_->OnStarted();
    };
    RunTask(start);
    if (!stopRequested_.load()) {
      std::string problem = GetTransport().AnnounceProblem(address_);
      if (!problem.empty()) PublishKernelError(shared_from_this(), problem);
      GetTransport().Announce(address_, weak_from_this());
    }
  }
  RunUntil([this] { return stopRequested_.load(std::memory_order_acquire); });
  ShutDown();
  RunUntil([this] { return exit_; });
  std::lock_guard lock(mutex_);
  threadGone_ = true;
}

void NodeCore::AddWaiting(const std::shared_ptr<Selection>& selection) {
  std::lock_guard lock(linksMutex_);
  std::erase_if(waiting_, [](const std::weak_ptr<Selection>& w) { return w.expired(); });
  waiting_.push_back(selection);
}

void NodeCore::ShutDown() {
  GetTransport().Withdraw(address_.address);
  std::vector<std::shared_ptr<OutLink>> outs;
  std::vector<std::shared_ptr<InLink>> ins;
  std::vector<std::weak_ptr<Selection>> waiting;
  {
    std::lock_guard lock(linksMutex_);
    linksClosed_ = true;
    waiting.swap(waiting_);
    for (auto& [address, link] : outLinks_) outs.push_back(link);
    ins = inLinks_;
    if (selfOut_) outs.push_back(selfOut_);
    if (selfIn_) ins.push_back(selfIn_);
  }
  for (auto& weak : waiting) {
    if (auto selection = weak.lock()) selection->Abandon();
  }
  for (auto& link : outs) link->Shutdown();
  for (auto& link : ins) link->Shutdown();
  // The closes queued their handling here; run it, and whatever else is queued, before the stopped callback.
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!tasks_.Pop(task)) break;
    }
    RunTask(task);
  }
  {
    std::lock_guard lock(linksMutex_);
    selfOut_.reset();
    selfIn_.reset();
  }
  if (started_.load()) {
    Task stopped = [this] {
      UserScope scope;
      node_->OnStopped();
    };
    RunTask(stopped);
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finishedCv_.notify_all();
}

std::shared_ptr<OutLink> NodeCore::LinkTo(const NodeAddress& target) {
  std::shared_ptr<OutLink> link;
  {
    std::lock_guard lock(linksMutex_);
    if (linksClosed_) return nullptr;
    if (target.address == address_.address) return selfOut_;
    auto it = outLinks_.find(target.address);
    if (it != outLinks_.end() && !it->second->IsClosed()) return it->second;
    link = std::make_shared<OutLink>(weak_from_this(), target, false);
    outLinks_[target.address] = link;
  }
  // Opened outside the lock: the target's core takes its own lock to accept, and may be selecting us meanwhile.
  auto stream = GetTransport().Open(target.address, address_, link);
  link->SetStream(stream);
  if (!stream) {
    Forget(*link);
    return nullptr;
  }
  return link;
}

void NodeCore::Forget(const OutLink& link) {
  std::shared_ptr<OutLink> released;
  std::lock_guard lock(linksMutex_);
  auto it = outLinks_.find(link.Target().address);
  if (it != outLinks_.end() && it->second.get() == &link) {
    released = std::move(it->second);
    outLinks_.erase(it);
  }
}

void NodeCore::Forget(const InLink& link) {
  std::shared_ptr<InLink> released;
  std::lock_guard lock(linksMutex_);
  auto it = std::find_if(inLinks_.begin(), inLinks_.end(), [&](auto& l) { return l.get() == &link; });
  if (it != inLinks_.end()) {
    released = std::move(*it);
    inLinks_.erase(it);
  }
}

std::shared_ptr<FrameSink> NodeCore::Accept(const NodeAddress& caller, std::shared_ptr<Stream> back) {
  auto link = std::make_shared<InLink>(weak_from_this(), caller, false, Context()->Links());
  link->SetStream(std::move(back));
  std::lock_guard lock(linksMutex_);
  if (linksClosed_) return nullptr;
  inLinks_.push_back(link);
  return link;
}

bool NodeCore::FindCandidate(const std::string& pool, const Criterion& criterion, NodeAddress& out,
                             const std::set<std::string>& exclude) {
  if (!Context()) return false;
  const std::string& mine = Context()->Hypervisor();
  std::vector<NodeAddress> nodes;
  for (auto& node : GetTransport().FindNodes(pool)) {
    if (exclude.count(node.address)) continue;
    if (!criterion.GetIdentifier().empty() && node.identifier != criterion.GetIdentifier()) continue;
    if (criterion.GetHypervisor() == Criterion::Hypervisor::Only && node.hypervisor != mine) continue;
    if (criterion.GetHypervisor() == Criterion::Hypervisor::Not && node.hypervisor == mine) continue;
    nodes.push_back(std::move(node));
  }
  if (criterion.GetHypervisor() == Criterion::Hypervisor::Prefer) {
    std::vector<NodeAddress> local;
    for (auto& node : nodes) {
      if (node.hypervisor == mine) local.push_back(node);
    }
    if (!local.empty()) nodes.swap(local);
  }
  if (nodes.empty()) return false;
  uint64_t turn;
  {
    std::lock_guard lock(linksMutex_);
    turn = turns_[pool]++;
  }
  out = nodes[turn % nodes.size()];
  return true;
}

long NodeCore::Select(NodeIdState& id, const std::string& pool, const Criterion& criterion, const ChannelInfos& infos) {
  if (IsStopped() || pool.empty()) return E_FAIL;
  auto selection =
      std::make_shared<Selection>(weak_from_this(), id.weak_from_this(), pool, criterion, infos, std::string());
  id.Replace(selection);
  return selection->Start() ? S_OK : E_FAIL;
}

long NodeCore::SelectAddress(NodeIdState& id, const std::string& address, const std::string& pool,
                             const ChannelInfos& infos) {
  if (IsStopped() || address.empty()) return E_FAIL;
  auto selection =
      std::make_shared<Selection>(weak_from_this(), id.weak_from_this(), pool, Criterion(), infos, address);
  id.Replace(selection);
  return selection->Start() ? S_OK : E_FAIL;
}

long NodeCore::SelectMyself(NodeIdState& id, const ChannelInfos& infos) {
  if (IsStopped()) return E_FAIL;
  return SelectAddress(id, address_.address, address_.pool, infos);
}

long NodeCore::SendExchange(const std::shared_ptr<Selection>& selection, std::shared_ptr<ClientExchange> exchange,
                            const Binary& payload, std::vector<Binary> rest) {
  if (!selection || IsStopped()) return E_FAIL;
  // The sent-binary hooks see the message here, on the sending thread, before it leaves and outside the selection's
  // lock, under which sends leave in their order: run under it, a hook that waits for a lock of its own would wait
  // for a thread that holds that lock while it sends through the same selection, and that thread for the hook. They
  // see the payload whole, the very buffer that then leaves.
  Binary sent = payload;
  if (auto* context = Context(); context && context->HasSentHooks() && selection->GetStatus() != disconnected) {
    Frame whole{FrameKind::Send};
    whole.payload = payload;
    whole.payloadRest = std::move(rest);
    JoinPayload(whole);
    rest.clear();
    sent = std::move(whole.payload);
    context->BinarySent(sent, sent.GetSize());
  }
  return selection->Submit([exchange = std::move(exchange), payload = std::move(sent), rest = std::move(rest)](
                               OutLink* link, Selection& s) mutable {
    if (link) return link->Send(s, exchange, payload, rest);
    // Its selection failed while the message waited behind it: told before the exchange goes, with this action.
    if (exchange->waiter) exchange->waiter->NotSent();
    return E_FAIL;
  });
}

void NodeCore::BinarySent(const Binary& payload) const {
  if (auto* context = Context()) context->BinarySent(payload, payload.GetSize());
}

void NodeCore::BinarySent(Frame& frame) const {
  auto* context = Context();
  if (!context || !context->HasSentHooks()) return;
  JoinPayload(frame);
  context->BinarySent(frame.payload, frame.payload.GetSize());
}

void NodeCore::AddSubscriber(const std::string& name, const std::shared_ptr<InLink>& link, uint64_t selection) {
  std::lock_guard lock(subscribersMutex_);
  subscribers_[name].push_back({link, link.get(), selection});
}

void NodeCore::RemoveSubscriber(const std::string& name, const InLink* link, uint64_t selection) {
  std::lock_guard lock(subscribersMutex_);
  auto it = subscribers_.find(name);
  if (it == subscribers_.end()) return;
  std::erase_if(it->second, [&](const Subscriber& s) { return s.key == link && s.selection == selection; });
  if (it->second.empty()) subscribers_.erase(it);
}

long NodeCore::Emit(const std::string& name, const Binary& payload) {
  if (IsStopped()) return E_FAIL;
  std::vector<Subscriber> targets;
  {
    std::lock_guard lock(subscribersMutex_);
    auto it = subscribers_.find(name);
    if (it != subscribers_.end()) targets = it->second;
  }
  BinarySent(payload);
  for (auto& target : targets) {
    if (auto link = target.link.lock()) link->SendEvent(target.selection, name, payload);
  }
  return S_OK;
}

}  // namespace HX::kernel
