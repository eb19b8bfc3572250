// HX::MessageBalancer: spreads messages over the nodes of a pool and resends on demand.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "HX/Binary.h"
#include "HX/Export.h"
#include "HX/Message.h"

namespace HX {

class MessageBalancer;

namespace kernel {
class Balancer;
struct Access;
}  // namespace kernel

/// Asked on the balancer's node's compute thread once a message's exchange has ended, with the message and its
/// answers in order; true sends the message again, to the next node in turn.
using BalancerDecision =
    std::function<bool(MessageBalancer& balancer, const Message& sent, const std::vector<Message>& answers)>;

/// What `NodePool::CreateMessageBalancer` fills. Copies share the balancer. Answers go to the node's binary
/// callback, like those of `Node::SendBinary`.
class HX_API MessageBalancer {
 public:
  /// Not bound to a pool: sends fail.
  MessageBalancer();

  /// Sends `binary` to a node of the pool, chosen in turn.
  long SendBinary(const Binary& binary);
  /// Returns once every message sent, with its resends, has ended. Not on the node's compute thread (E_FAIL).
  long WaitAll();

 private:
  friend struct kernel::Access;
  std::shared_ptr<kernel::Balancer> balancer_;
};

/// A decision that sends a message without answers again to each node of the pool that has not had it yet, once.
HX_API bool resendIfNoAnswer(MessageBalancer& balancer, const Message& sent, const std::vector<Message>& answers);

}  // namespace HX
