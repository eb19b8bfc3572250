// ZEM::RequestSender: what a command request needs of the node that sends it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZEM/Export.h"

namespace HX {
class Binary;
class Channel;
class Interruption;
class Node;
class NodeId;
}  // namespace HX

namespace ZEM {

class CommandRequestCallbacks;
class CommandRequestImpl;
class Node;
class Parameters;
class RequestRegistry;
class Types;

/// Sends the steps of a balanced request in place of its node: a balancer over the nodes of one pool.
class RequestBalancer {
 public:
  virtual long Send(const Parameters& message) = 0;

 protected:
  ~RequestBalancer() = default;
};

/// Filled by the node. Requests and balancers reach it only through their link, while a use of the node is held.
class RequestSender {
 public:
  virtual Types& GetTypes() const = 0;
  /// The kernel node while it runs, or null.
  virtual HX::Node* GetKernelNode() const = 0;
  /// The requests sent and still waiting for answers.
  virtual RequestRegistry& GetRequests() = 0;
  /// Sends one step of request `guid`; its answers reach the request, and so does the loss of the server.
  virtual long SendRequestStep(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                               HX::Interruption* interruption) = 0;
  /// The same, waiting until the step's exchange has ended.
  virtual long SendRequestStepAndWait(const HX::NodeId& target, const Parameters& message, uint64_t guid,
                                      HX::Interruption* interruption) = 0;
  virtual long SendOnDisconnection(const HX::NodeId& target, const Parameters& message) = 0;
  /// A request of the command `name` to `target`, or to the nodes of `balancer` when there is one.
  virtual std::shared_ptr<CommandRequestImpl> CreateRequest(const HX::NodeId& target, const std::string& name,
                                                            int version, const CommandRequestCallbacks& answers,
                                                            bool debug, std::shared_ptr<RequestBalancer> balancer) = 0;
  /// Serves what a step's exchange receives as the node serves any binary, on its compute thread.
  virtual long OnBinary(const HX::Binary& binary, HX::Channel& channel) = 0;

 protected:
  ~RequestSender() = default;
};

/// The requests that `node` has sent and that still wait for answers.
ZEM_INTERNAL RequestRegistry& RequestsOf(Node& node);

}  // namespace ZEM
