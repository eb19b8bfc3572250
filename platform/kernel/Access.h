// Reaches the state behind the exported handles, for the kernel's own code.
#pragma once

#include <memory>

#include "HX/Channel.h"
#include "HX/Context.h"
#include "HX/Interruption.h"
#include "HX/MessageBalancer.h"
#include "HX/Node.h"
#include "HX/NodeId.h"
#include "HX/NodePool.h"

namespace HX::kernel {

class ContextImpl;
class NodeCore;
class NodeIdState;
class ExchangeEnd;
class InterruptionState;
class PoolConnection;
class Balancer;

// Handles keep their state pointer private and befriend this struct, as NodePool does, so kernel
// code reaches it without a public accessor. The getters return a reference to the handle's own
// pointer: it is valid no longer than the handle, so a caller that needs the state past that must
// copy it. Only shared pointers are passed along, so the forward declarations above are enough.
struct Access {
  static const std::shared_ptr<ContextImpl>& Impl(const Context& context) { return context.impl_; }
  static Context MakeContext(std::shared_ptr<ContextImpl> impl) { return Context(std::move(impl)); }

  static const std::shared_ptr<NodeCore>& Core(const Node& node) { return node.core_; }

  static const std::shared_ptr<NodeIdState>& State(const NodeId& id) { return id.state_; }
  static NodeId MakeNodeId(std::shared_ptr<NodeIdState> state) {
    NodeId id;
    id.state_ = std::move(state);
    return id;
  }

  static const std::shared_ptr<ExchangeEnd>& End(const Channel& channel) { return channel.end_; }
  static Channel MakeChannel(std::shared_ptr<ExchangeEnd> end) { return Channel(std::move(end)); }

  static const std::shared_ptr<InterruptionState>& State(const Interruption& i) { return i.state_; }
  static Interruption MakeInterruption(std::shared_ptr<InterruptionState> state) {
    return Interruption(std::move(state));
  }

  // Writable, unlike the const overload, so the kernel can put a connection into a pool handle
  // that a caller already holds.
  static std::shared_ptr<PoolConnection>& Connection(NodePool& pool) { return pool.connection_; }
  static const std::shared_ptr<PoolConnection>& Connection(const NodePool& pool) { return pool.connection_; }
  static std::shared_ptr<Balancer>& Get(MessageBalancer& balancer) { return balancer.balancer_; }
};

}  // namespace HX::kernel
