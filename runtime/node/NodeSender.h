// ZEM::NodeSender: what a node sends that is not a function call, command steps and balanced messages, and the
// command requests that wait for their answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "HX/Binary.h"
#include "HX/Channel.h"
#include "HX/Interruption.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "ZEM/Export.h"
#include "runtime/call/NodeLink.h"
#include "runtime/node/NodeFacts.h"
#include "runtime/request/RequestRegistry.h"
#include "runtime/request/RequestSender.h"

namespace ZEM {

class Parameters;
class ProfilerMessageScope;
class Types;

/// Held by its node, which it reaches through `Host`. Sends come from any thread; the answers are handled on the
/// node's compute thread.
class ZEM_INTERNAL NodeSender final : public RequestSender {
 public:
  /// What the sender needs of its node.
  class Host : public NodeFacts {
   public:
    /// The guid of a new remote call or request.
    virtual uint64_t NextGuid() = 0;
    /// Serves a binary received on a step's exchange as the node serves any binary.
    virtual long OnBinary(const HX::Binary& binary, HX::Channel& channel) = 0;

   protected:
    ~Host() = default;
  };

  NodeSender(Host& host, std::shared_ptr<NodeLink> link) : host_(host), link_(std::move(link)) {}
  NodeSender(const NodeSender&) = delete;
  NodeSender& operator=(const NodeSender&) = delete;

  long Send(const HX::NodeId& target, const Parameters& message);
  long SendWithInterrupt(const HX::NodeId& target, const Parameters& message, HX::Interruption& interruption);
  long SendAndWait(const HX::NodeId& target, const Parameters& message);
  long SendAndWaitWithInterrupt(const HX::NodeId& target, const Parameters& message, HX::Interruption& interruption,
                                bool interruptAfterSend);

  // RequestSender.
  Types& GetTypes() const override { return host_.GetTypes(); }
  HX::Node* GetKernelNode() const override { return host_.GetKernelNode(); }
  RequestRegistry& GetRequests() override { return requests_; }
  long SendOnDisconnection(const HX::NodeId& target, const Parameters& message) override;
  long SendRequestStep(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                       HX::Interruption* interruption) override;
  /// The same, waiting as `SendAndWaitWithInterrupt` (with `interruption`) or `SendAndWait` (without) do. A server
  /// lost meanwhile is told to the request's error handler on the compute thread.
  long SendRequestStepAndWait(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                              HX::Interruption* interruption) override;
  std::shared_ptr<CommandRequestImpl> CreateRequest(const HX::NodeId& target, const std::string& name, int version,
                                                    const CommandRequestCallbacks& answers, bool debug,
                                                    std::shared_ptr<RequestBalancer> balancer) override;
  long OnBinary(const HX::Binary& binary, HX::Channel& channel) override { return host_.OnBinary(binary, channel); }

  /// The answers of requests, received on the compute thread: a step's answer, and the end of a command.
  long OnRequestAnswer(const Parameters& message, ProfilerMessageScope& scope);
  long OnCommandFinished(const Parameters& message, ProfilerMessageScope& scope);

  /// The link to the node as a request sees it.
  HostLink<RequestSender> Link() { return HostLink<RequestSender>(link_, *this); }

 private:
  Host& host_;
  std::shared_ptr<NodeLink> link_;
  RequestRegistry requests_;
};

}  // namespace ZEM
