// The exported handles: nodes, node ids, channels, results, multiplexers, signalers and pool connections.
#include "HX/Channel.h"
#include "HX/Multiplexer.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/NodePool.h"
#include "HX/PrivateServices.h"
#include "HX/Results.h"
#include "HX/Signaler.h"
#include "platform/kernel/Access.h"
#include "platform/kernel/Balancer.h"
#include "platform/kernel/ClientExchange.h"
#include "platform/kernel/ExchangeEnd.h"
#include "platform/kernel/NodeCore.h"
#include "platform/kernel/OutLink.h"
#include "platform/kernel/PoolConnection.h"
#include "platform/kernel/Selection.h"
#include "platform/kernel/UserScope.h"

namespace HX {

using kernel::Access;
using kernel::ClientExchange;

namespace {

// Reads the id's selection once, so that a caller works on one selection throughout, even if the
// id is selected anew meanwhile. Null when the id has none, which callers test before using it.
std::shared_ptr<kernel::Selection> SelectionOf(const NodeId& id) { return Access::State(id)->Current(); }

}  // namespace

// Node.

Node::Node(StringView name, const NodeSettings& settings, bool startsBlocked)
    : core_(std::make_shared<kernel::NodeCore>(*this, name, settings, startsBlocked)) {}

// The core was given a reference to this node and is shared, so it can outlive it: it has to let
// go of the node here.
Node::~Node() { core_->DetachNode(); }

long Node::OnBinary(const Binary&, Channel&) { return E_NOTIMPL; }
long Node::OnText(const VELUnicodeString&, Channel&) { return E_NOTIMPL; }
// Converts the text and hands it to the Unicode form, so a node that handles only that one is
// reached by both kinds of text.
long Node::OnText(const StringView& text, Channel& channel) { return OnText(text.ToUnicode(), channel); }
long Node::OnStarted() { return S_OK; }
void Node::OnStopped() {}
// InLink::HandleOpen takes E_ABORT alone as a refusal. Another failure code returned from an
// override still accepts the selection.
long Node::OnConnect(const ChannelId&, const ChannelInfos&) { return S_OK; }
long Node::OnDisconnect(const ChannelId&) { return S_OK; }
// True lets InLink::HandleSubscribe add the caller as a subscriber; by default a node takes
// subscriptions to whatever event is named.
bool Node::OnSubscribe(const StringView&) { return true; }

const VELUnicodeString& Node::GetName() const { return core_->Name(); }
const NodeSettings& Node::GetSettings() const { return core_->Settings(); }
Context Node::GetContext() const {
  auto context = core_->ContextShared();
  return context ? Access::MakeContext(std::move(context)) : Context();
}

long Node::Stop() { return core_->Stop(); }
bool Node::IsStopped() const { return core_->IsStopped(); }
bool Node::IsInsideCompute() const { return core_->InsideCompute(); }

// The answer holds for the moment of the call only: a node of the pool may come or go before a
// selection is made.
bool Node::IsPoolSelectable(StringView pool) const {
  return !core_->IsStopped() && !core_->GetTransport().FindNodes(pool).empty();
}

// S_OK says that the work was queued, not that it has run or will. The task holds a plain pointer
// to the core, which runs the queue and so outlives what is in it.
long Node::Post(std::function<void()> work) {
  if (core_->IsStopped() || !work) return E_FAIL;
  // Work still queued when a blocked node goes without having been unblocked is dropped: nothing of the node runs
  // before its start.
  return core_->Post([core = core_.get(), work = std::move(work)] {
    if (!core->HasStarted()) return;
    kernel::UserScope scope;
    work();
  })
             ? S_OK
             : E_FAIL;
}

// No node of the pool is looked up here, so S_OK does not promise that one exists. On failure
// `out` keeps the connection it had.
long Node::Connect(StringView pool, NodePool& out) {
  if (core_->IsStopped() || pool.Empty()) return E_FAIL;
  Access::Connection(out) = std::make_shared<kernel::PoolConnection>(core_, pool.ToString());
  return S_OK;
}

long Node::SelectMyself(NodeId& out) { return SelectMyself(out, ChannelInfos()); }
long Node::SelectMyself(NodeId& out, const ChannelInfos& infos) {
  return core_->SelectMyself(*Access::State(out), infos);
}

// The node that made the selection sends, which need not be the node this is called on. E_FAIL
// when the id has no selection or that node is gone.
long Node::SendBinary(const NodeId& target, const Binary& binary) {
  auto selection = SelectionOf(target);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  return core->SendExchange(selection, std::make_shared<ClientExchange>(), binary, {});
}

long Node::SendBinaryWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption) {
  auto selection = SelectionOf(target);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  auto exchange = std::make_shared<ClientExchange>();
  // Shares the state of the caller's interruption with the exchange. It has to be attached before
  // the send, which takes the exchange away.
  exchange->interruption = Access::State(interruption);
  return core->SendExchange(selection, std::move(exchange), binary, {});
}

namespace {

// Serves both waiting sends; `interruption` is null for the one without. The result is that of the
// wait, unless the send fails first or goes to the node itself.
long SendAndWait(const NodeId& target, const Binary& binary, std::shared_ptr<kernel::InterruptionState> interruption) {
  auto selection = SelectionOf(target);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  auto exchange = std::make_shared<ClientExchange>();
  exchange->interruption = std::move(interruption);
  // A node that sends to its own address gets no waiter: the result of the send is returned as it
  // is.
  if (selection->TargetAddress() == core->Address().address) {
    return core->SendExchange(selection, std::move(exchange), binary, {});  // to itself: at once
  }
  // The waiter is told which kind of thread waits. It gets the core only on the compute thread,
  // where the node's other work depends on the thread that waits.
  const bool onCompute = core->InsideCompute();
  auto waiter = std::make_shared<kernel::Waiter>(onCompute, onCompute ? core : nullptr);
  exchange->waiter = waiter;
  // The exchange is not kept here: whoever drops it releases the waiter.
  long rc = core->SendExchange(selection, std::move(exchange), binary, {});
  // A send that failed is reported without waiting for an answer.
  if (FAILED(rc)) return rc;
  rc = waiter->Wait();
  // A compute thread's wait also ends when its node stops, before the selections still looking for a node fail.
  if (onCompute && selection->IsSearching()) return E_FAIL;
  return rc;
}

}  // namespace

long Node::SendBinaryAndWait(const NodeId& target, const Binary& binary) {
  return SendAndWait(target, binary, nullptr);
}

long Node::SendBinaryAndWaitWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption) {
  return SendAndWait(target, binary, Access::State(interruption));
}

// The serving link keeps the binary and delivers it when the link closes, before OnDisconnect, on
// a channel that takes no answer. Equal binaries are kept once: the same bytes registered twice on
// a link arrive once.
long Node::SendBinaryOnDisconnection(const NodeId& target, const Binary& binary) {
  auto selection = SelectionOf(target);
  if (!selection || core_->IsStopped()) return E_FAIL;
  // The work captures the binary by value, as it may run after this call has returned, once the
  // selection has a link.
  return selection->Submit(
      [binary](kernel::OutLink* link, kernel::Selection&) { return link ? link->Farewell(binary) : E_FAIL; });
}

// Returns once the publisher has given its verdict, or the wait for it has ended otherwise; S_OK
// means that OnSubscribe accepted there.
long Node::Subscribe(const NodeId& publisher, const Message& event) {
  auto selection = SelectionOf(publisher);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core || core->IsStopped() || selection->GetStatus() == disconnected) return E_FAIL;
  const bool onCompute = core->InsideCompute();
  // Shared by this call and the submitted work, so that it stays valid for whichever of the two
  // lasts longer.
  auto wait = std::make_shared<kernel::SubscribeWait>(core);
  long rc = selection->Submit([wait, name = event.GetName()](kernel::OutLink* link, kernel::Selection& s) {
    // Without a link no verdict will come. The wait is ended here as refused, or a caller already
    // waiting below would stay there.
    if (!link) {
      wait->Set(false);
      return E_FAIL;
    }
    // The serial ties the subscription to this selection: the serving link keeps the names of
    // events per selection, so two selections may subscribe to the same event independently.
    return link->Subscribe(s.Serial(), name, wait);
  });
  if (FAILED(rc)) return rc;
  // The compute thread waits inside its callback, where it can still take subscriptions made to
  // its own node. If two nodes subscribed to each other from callbacks and both simply blocked,
  // neither could answer the other.
  if (onCompute) {
    core->WaitInsideCallback([&wait] { return wait->Done(); });
  } else {
    wait->Wait();
  }
  // Both are needed: a wait that ended without a verdict fails just as a refusal does.
  return wait->Done() && wait->Accepted() ? S_OK : E_FAIL;
}

// Does not wait, as the serving end sends no reply to this. S_OK therefore does not tell whether
// there was such a subscription.
long Node::Unsubscribe(const NodeId& publisher, const Message& event) {
  auto selection = SelectionOf(publisher);
  if (!selection || core_->IsStopped()) return E_FAIL;
  return selection->Submit([name = event.GetName()](kernel::OutLink* link, kernel::Selection& s) {
    return link ? link->Unsubscribe(s.Serial(), name) : E_FAIL;
  });
}

long Node::EmitBinary(const Message& event, const Binary& binary) { return core_->Emit(event.GetName(), binary); }

// NodeId.

NodeId::NodeId() : state_(std::make_shared<kernel::NodeIdState>()) {}
// Copies share one state: a selection made or closed through one of them shows in the others.
NodeId::NodeId(const NodeId& other) = default;
// A moved-from id keeps sharing: an id is never without state.
NodeId::NodeId(NodeId&& other) noexcept : state_(other.state_) {}  // NOLINT(performance-move-constructor-init)
NodeId& NodeId::operator=(const NodeId& other) = default;
// Copies the pointer, as the move constructor does, because the methods below use `state_` without
// testing it. Assigning an id to itself changes nothing.
NodeId& NodeId::operator=(NodeId&& other) noexcept {
  state_ = other.state_;
  return *this;
}
NodeId::~NodeId() = default;

// An id without a selection counts as disconnected, so a caller need not tell it from one whose
// link has gone.
Status NodeId::GetStatus() const {
  auto selection = state_->Current();
  return selection ? selection->GetStatus() : disconnected;
}

VELUnicodeString NodeId::GetPoolName() const {
  auto selection = state_->Current();
  return selection ? VELUnicodeString(selection->Pool()) : VELUnicodeString();
}

void NodeId::OnStatusChange(StatusCallback callback) { state_->SetCallback(std::move(callback)); }
void NodeId::UnregisterOnStatusChange() { state_->Unregister(); }
StatusCallback NodeId::GetOnStatusChange() const { return state_->GetCallback(); }
void NodeId::Close() { state_->Close(); }

namespace {

// 0 stands for an id without a selection.
uint64_t SerialOf(const NodeId& id) {
  auto selection = Access::State(id)->Current();
  return selection ? selection->Serial() : 0;
}

}  // namespace

// Ids are compared by selection, not by the node they lead to, and two ids without a selection are
// equal. The serial changes when the id is selected again or closed, so an id that is a key in an
// ordered container must not be either while it is there.
bool NodeId::operator==(const NodeId& other) const { return SerialOf(*this) == SerialOf(other); }
std::strong_ordering NodeId::operator<=>(const NodeId& other) const { return SerialOf(*this) <=> SerialOf(other); }

// Channel.

Channel::Channel() = default;
Channel::Channel(std::shared_ptr<kernel::ExchangeEnd> end) : end_(std::move(end)) {}
Channel::Channel(const Channel& other) = default;
Channel::Channel(Channel&& other) noexcept = default;
Channel& Channel::operator=(const Channel& other) = default;
Channel& Channel::operator=(Channel&& other) noexcept = default;
// Copies share the end of the exchange. For one received on a link, the End frame goes out when
// the last holder lets go, so a handler that answers later keeps a copy of the channel until then.
Channel::~Channel() = default;

// An answer does not end the exchange, so several may be sent on one channel. E_FAIL for an empty
// channel, and once the link has closed.
long Channel::AnswerBinary(const Binary& binary) const { return end_ ? end_->Answer(binary, false) : E_FAIL; }
long Channel::AnswerText(StringView text) const { return end_ ? end_->Answer(Binary(text.View()), true) : E_FAIL; }
ChannelId Channel::GetId() const { return end_ ? end_->Id() : ChannelId(); }
ChannelInfos Channel::GetInfos() const { return end_ ? end_->Infos() : ChannelInfos(); }

// The on-behalf credentials come before the CAS ones: with both stated, the former are returned.
// With neither, `out` is left as it was.
long Channel::GetCredentials(Credentials& out) const {
  ChannelInfos infos = GetInfos();
  JSON::JIStream stream = infos.OnBehalfStream();
  if (stream.Empty()) stream = infos.CASStream();
  if (stream.Empty()) return E_FAIL;
  out = Credentials(stream);
  return S_OK;
}

// The state of the link, not of the exchange: a received exchange that has had its last answer
// still reads connected while its link is open.
Status Channel::GetStatus() const { return end_ ? end_->LinkStatus() : disconnected; }

bool Channel::IsInterrupted() const {
  // Null for an empty channel and for a binary delivered at a disconnection, which cannot be
  // interrupted.
  auto interruption = end_ ? end_->Interruption() : nullptr;
  if (!interruption) return false;
  if (interruption->IsSet()) return true;
  // Tells the link that a handler is looking for its interruption, whose frame may lie unread
  // while the link holds back its reading. The state is read again afterwards, as it may have been
  // set in between.
  end_->AwaitsInterruption();
  return interruption->IsSet();
}

Interruption Channel::GetChainedInterrupt() const {
  auto interruption = end_ ? end_->Interruption() : nullptr;
  return interruption ? Access::MakeInterruption(interruption->Chain()) : Interruption();
}

// On a received exchange this closes the whole link, with the text as the reason or "rejected"
// when it is empty, so the caller's other exchanges on that link are cut off too.
long Channel::Reject(StringView text) const { return end_ ? end_->Reject(text) : E_FAIL; }
std::unique_ptr<CASSession> Channel::RequestCASSessionBySecret() const { return nullptr; }
// On a received exchange the first call selects the caller's address, and later calls on the same
// open link return ids that share that state. Closing one closes the others.
NodeId Channel::ToNodeId() const { return end_ ? end_->ToNodeId() : NodeId(); }

// Copies of a channel are equal, and so are two empty channels, whose serial counts as 0.
bool Channel::operator==(const Channel& other) const {
  return (end_ ? end_->Serial() : 0) == (other.end_ ? other.end_->Serial() : 0);
}
std::strong_ordering Channel::operator<=>(const Channel& other) const {
  return (end_ ? end_->Serial() : 0) <=> (other.end_ ? other.end_->Serial() : 0);
}

uint64_t PrivateServices::GetReceptionSize(const Channel& channel) {
  auto& end = Access::End(channel);
  return end ? end->ReceptionSize() : 0;
}

// Results, multiplexers and signalers.

Results::Results(Node& node) : node_(node) {}
Results::~Results() = default;
long Results::OnBinary(const Binary&, Channel&) { return E_NOTIMPL; }
long Results::OnText(const StringView&, Channel&) { return E_NOTIMPL; }
long Results::Join() { return S_OK; }

std::shared_ptr<kernel::ResultsHolder> kernel::HoldResults(std::unique_ptr<Results> results) {
  std::weak_ptr<kernel::LinkOwner> core;
  // Has to come before the results move into the holder, which leaves `results` null. The core is
  // held weakly, so that waiting results do not keep it alive.
  if (results) core = Access::Core(results->GetNode());
  return std::make_shared<kernel::ResultsHolder>(std::move(results), std::move(core));
}

Multiplexer::Multiplexer(std::unique_ptr<Results> results) : holder_(kernel::HoldResults(std::move(results))) {}
Multiplexer::~Multiplexer() = default;

long Multiplexer::SendBinary(const NodeId& target, const Binary& binary) {
  auto selection = SelectionOf(target);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  auto exchange = std::make_shared<ClientExchange>();
  // The sends of a multiplexer share one holder, and each exchange keeps it alive: the results may
  // outlast the multiplexer until the last exchange drops them.
  exchange->results = holder_;
  return core->SendExchange(selection, std::move(exchange), binary, {});
}

long Multiplexer::SendBinaryWithInterrupt(const NodeId& target, const Binary& binary, Interruption& interruption) {
  auto selection = SelectionOf(target);
  auto core = selection ? selection->Owner() : nullptr;
  if (!core) return E_FAIL;
  auto exchange = std::make_shared<ClientExchange>();
  exchange->results = holder_;
  exchange->interruption = Access::State(interruption);
  return core->SendExchange(selection, std::move(exchange), binary, {});
}

void SignalerData::Signal() {
  {
    // The flag changes under the lock, so that a thread between testing it and falling asleep
    // cannot miss the signal. Notifying after the unlock spares the woken threads a wait for the
    // mutex.
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  signalled_.notify_all();
}

bool SignalerData::IsSignaled() const {
  std::lock_guard lock(mutex_);
  return signaled_;
}

// Returns at once when the signal came earlier, as the flag stays set; a spurious wake-up goes
// back to waiting.
void SignalerData::Wait() {
  std::unique_lock lock(mutex_);
  signalled_.wait(lock, [this] { return signaled_; });
}

// Gives the flag as it stands at the end: false means that the time ran out unsignaled. With 0
// milliseconds it only looks.
bool SignalerData::TimedWait(uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  return signalled_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signaled_; });
}

Signaler::Signaler(Node& node, std::shared_ptr<SignalerData> data) : Results(node), data_(std::move(data)) {}
// The signal is the end of this object's life. Held by a multiplexer, it comes when both the
// multiplexer and the exchanges that share the holder have let go, not at the first answer.
Signaler::~Signaler() {
  if (data_) data_->Signal();
}

// Answers go to the node's own handlers, as if they were messages sent to it.
long Signaler::OnBinary(const Binary& binary, Channel& channel) { return GetNode().OnBinary(binary, channel); }
long Signaler::OnText(const StringView& text, Channel& channel) { return GetNode().OnText(text, channel); }

// Pool connections.

NodePool::NodePool() = default;

long NodePool::Select(NodeId& out) { return Select(out, Criterion(), ChannelInfos()); }
long NodePool::Select(NodeId& out, const Criterion& criterion) { return Select(out, criterion, ChannelInfos()); }
long NodePool::Select(NodeId& out, const ChannelInfos& infos) { return Select(out, Criterion(), infos); }
// The other forms end here, with an empty criterion or empty infos for what they lack. E_FAIL when
// the pool was never connected or its node is gone.
long NodePool::Select(NodeId& out, const Criterion& criterion, const ChannelInfos& infos) {
  auto core = connection_ ? connection_->Core() : nullptr;
  if (!core) return E_FAIL;
  return core->Select(*Access::State(out), connection_->Pool(), criterion, infos);
}

long NodePool::CreateMessageBalancer(MessageBalancer& out) { return CreateMessageBalancer(out, nullptr); }
// The balancer is given the pool's name and the core, and `decision` is empty when the shorter
// form was called. On failure `out` is unchanged.
long NodePool::CreateMessageBalancer(MessageBalancer& out, BalancerDecision decision) {
  auto core = connection_ ? connection_->Core() : nullptr;
  if (!core) return E_FAIL;
  Access::Get(out) = std::make_shared<kernel::Balancer>(core, connection_->Pool(), std::move(decision));
  return S_OK;
}

VELUnicodeString NodePool::GetName() const {
  return connection_ ? VELUnicodeString(connection_->Pool()) : VELUnicodeString();
}

}  // namespace HX
