// ZEM::MessageBalancerImpl: a kernel balancer over the nodes of one pool, with the caller's decision.
#pragma once

#include <memory>
#include <string>

#include "HX/MessageBalancer.h"
#include "HX/Node.h"
#include "HX/NodePool.h"
#include "ZEM/MessageBalancer.h"
#include "runtime/call/NodeLink.h"
#include "runtime/request/RequestSender.h"

namespace ZEM {

class Types;

class MessageBalancerImpl final : public RequestBalancer, public std::enable_shared_from_this<MessageBalancerImpl> {
 public:
  /// Not bound: its requests are null.
  MessageBalancerImpl() = default;
  MessageBalancerImpl(const std::string& pool, HX::Node& kernel, HostLink<RequestSender> link);

  /// Sets up the kernel balancer, once, right after the caller's handle is bound.
  long CreateKernelBalancer(MessageBalancer::Decision decision, bool resendIfNoAnswer);
  long Send(const Parameters& message) override;
  long WaitAll() { return balancer_.WaitAll(); }
  /// The node that created it, while it runs.
  const HostLink<RequestSender>& GetLink() const { return link_; }

 private:
  bool Decide(const HX::Message& sent, const std::vector<HX::Message>& answers);

  HX::MessageBalancer balancer_;
  HX::NodePool pool_;
  HostLink<RequestSender> link_;
  MessageBalancer::Decision decision_;
};

}  // namespace ZEM
