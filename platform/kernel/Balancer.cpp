// HX::MessageBalancer.
#include "platform/kernel/Balancer.h"

#include "platform/kernel/Access.h"
#include "platform/kernel/LinkOwner.h"
#include "platform/kernel/Selection.h"
#include "platform/kernel/UserScope.h"

namespace HX {
namespace kernel {
namespace {

using DecisionFunction = bool (*)(MessageBalancer&, const Message&, const std::vector<Message>&);

}  // namespace

// Runs when the last reference to the message goes, so a failed send is counted down here just
// like an answered one. The members outlive this body, so the balancer is still there for Done.
BalancedMessage::~BalancedMessage() { balancer->Done(); }

void BalancedMessage::Ended() { balancer->Ended(shared_from_this()); }

long Balancer::Send(const Binary& payload) {
  {
    // Counted before the send, so WaitAll cannot see zero while this message is on its way.
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  auto message = std::make_shared<BalancedMessage>(shared_from_this(), payload);
  long rc = SendOnce(message, false);
  if (FAILED(rc)) PublishKernelError(core_.lock(), "No node of pool <" + pool_ + "> could take a balanced message");
  return rc;
}

long Balancer::SendOnce(const std::shared_ptr<BalancedMessage>& message, bool untriedOnly) {
  auto core = core_.lock();
  if (!core || core->IsStopped()) return E_FAIL;
  NodeAddress target;
  const std::set<std::string> none;  // not a static: a node that ends on its own may send during the exit
  if (!core->FindCandidate(pool_, Criterion(), target, untriedOnly ? message->tried : none)) return E_FAIL;
  // Noted before the selection, so a node whose selection fails also counts as tried.
  message->tried.insert(target.address);
  message->answers.clear();
  message->target = std::make_shared<NodeIdState>();
  if (FAILED(core->SelectAddress(*message->target, target.address, pool_, ChannelInfos()))) return E_FAIL;
  auto exchange = std::make_shared<ClientExchange>();
  exchange->balanced = message;
  return core->SendExchange(message->target->Current(), std::move(exchange), message->payload, {});
}

void Balancer::Ended(const std::shared_ptr<BalancedMessage>& message) {
  if (!decision_) return;
  MessageBalancer handle;
  Access::Get(handle) = shared_from_this();
  // Lets resendIfNoAnswer, which is given only the handle, reach the tried addresses through
  // HasUntriedNode.
  deciding_ = message.get();
  bool again;
  try {
    UserScope scope;
    again = decision_(handle, Message(message->payload), message->answers);
  } catch (...) {
    deciding_ = nullptr;  // the message it names may go with the throw
    throw;
  }
  deciding_ = nullptr;
  if (!again) return;
  // Yields the stored function only if it is a plain pointer of exactly this type. With
  // resendIfNoAnswer, a message that A left unanswered goes to B, never back to A. Any other
  // decision, even a lambda that calls resendIfNoAnswer, may get the same node again.
  auto* plain = decision_.target<DecisionFunction>();
  SendOnce(message, plain && *plain == &resendIfNoAnswer);
}

void Balancer::Done() {
  {
    std::lock_guard lock(mutex_);
    --pending_;
  }
  idle_.notify_all();
}

long Balancer::WaitAll() {
  auto core = core_.lock();
  // Ended runs on the compute thread, so waiting there would block the work that brings the count
  // to zero.
  if (core && core->InsideCompute()) return E_FAIL;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
  return S_OK;
}

bool Balancer::HasUntriedNode() const {
  auto core = core_.lock();
  NodeAddress target;
  return deciding_ && core && core->FindCandidate(pool_, Criterion(), target, deciding_->tried);
}

}  // namespace kernel

MessageBalancer::MessageBalancer() = default;

long MessageBalancer::SendBinary(const Binary& binary) { return balancer_ ? balancer_->Send(binary) : E_FAIL; }

// A handle without a balancer has nothing pending, so waiting succeeds although sending fails.
long MessageBalancer::WaitAll() { return balancer_ ? balancer_->WaitAll() : S_OK; }

bool resendIfNoAnswer(MessageBalancer& balancer, const Message&, const std::vector<Message>& answers) {
  auto& impl = kernel::Access::Get(balancer);
  return answers.empty() && impl && impl->HasUntriedNode();
}

}  // namespace HX
