// ZEM::MessageBalancer: spreads command requests over the nodes of a pool.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ZEM/Export.h"

class VELUnicodeString;

namespace ZEM {

class MessageBalancerImpl;
class Parameters;
class Request;
class SentRequest;

/// Bound to a pool by `Node::CreateMessageBalancer`. The kernel picks a node for each message and, once the answers
/// are in, asks the decision whether to send it again. Copies share one balancer; the decision holds its own
/// handle, so the balancer lives while it runs.
class ZEM_API MessageBalancer {
 public:
  using Decision = std::function<bool(MessageBalancer&, const SentRequest&, const std::vector<Parameters>&)>;

  /// A balancer bound to no pool yet; its requests are null.
  MessageBalancer();
  explicit MessageBalancer(std::shared_ptr<MessageBalancerImpl> impl);

  /// Waits until every balanced message, resends included, has ended.
  long WaitAll();
  /// A request of command `name` whose messages this balancer spreads; null when the balancer is bound to no node.
  Request CreateRequest(const VELUnicodeString& name, int version,
                        const std::function<long(const Parameters&)>& onSuccess);

  const std::shared_ptr<MessageBalancerImpl>& GetImpl() const { return impl_; }

 private:
  std::shared_ptr<MessageBalancerImpl> impl_;
};

}  // namespace ZEM
