// The state behind HX::MessageBalancer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "HX/MessageBalancer.h"
#include "platform/kernel/ClientExchange.h"

namespace HX::kernel {

class Balancer;
class LinkOwner;
class NodeIdState;

/// One balanced message, from its first send to its last resend. Its going counts it as done.
struct BalancedMessage final : BalancedSend, std::enable_shared_from_this<BalancedMessage> {
  BalancedMessage(std::shared_ptr<Balancer> owner, Binary bytes)
      : balancer(std::move(owner)), payload(std::move(bytes)) {}
  ~BalancedMessage();
  void Answered(Message answer) override { answers.push_back(std::move(answer)); }
  void Ended() override;
  std::shared_ptr<Balancer> balancer;
  Binary payload;
  std::vector<Message> answers;         // of the latest send
  std::set<std::string> tried;          // addresses it was sent to
  std::shared_ptr<NodeIdState> target;  // the latest send's selection
};

class Balancer : public std::enable_shared_from_this<Balancer> {
 public:
  Balancer(std::weak_ptr<LinkOwner> core, std::string pool, BalancerDecision decision)
      : core_(std::move(core)), pool_(std::move(pool)), decision_(std::move(decision)) {}

  long Send(const Binary& payload);
  long WaitAll();
  /// On the compute thread, once a send of `message` has ended: asks the decision and resends.
  void Ended(const std::shared_ptr<BalancedMessage>& message);
  void Done();
  /// During a decision: whether a node of the pool has not had the message yet.
  bool HasUntriedNode() const;

 private:
  long SendOnce(const std::shared_ptr<BalancedMessage>& message, bool untriedOnly);

  std::weak_ptr<LinkOwner> core_;
  const std::string pool_;
  const BalancerDecision decision_;
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t pending_ = 0;                   // guarded by mutex_
  BalancedMessage* deciding_ = nullptr;  // only on the compute thread, during a decision
};

}  // namespace HX::kernel
