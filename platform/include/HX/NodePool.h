// HX::NodePool: a node's connection to a pool, to select its nodes.
#pragma once

#include <memory>

#include "HX/ChannelInfos.h"
#include "HX/Criterion.h"
#include "HX/Export.h"
#include "HX/MessageBalancer.h"
#include "HX/NodeId.h"
#include "VEL/UnicodeString.h"

namespace HX {

namespace kernel {
class PoolConnection;
struct Access;
}  // namespace kernel

/// What `Node::Connect` fills. Copies share the connection.
class HX_API NodePool {
 public:
  /// Not connected: selections fail.
  NodePool();

  /// Selects a node of the pool into `out` (replacing what it held) and never blocks: the id is pending and sends
  /// queue behind it. Nodes are chosen in turn among those that match. With no matching node, a criterion with a
  /// timeout (and queuing) waits that long for one to appear; otherwise the selection fails at once with E_FAIL and
  /// status 2. Either failure publishes one error that names the pool. The infos travel to the selected node.
  long Select(NodeId& out);
  long Select(NodeId& out, const Criterion& criterion);
  long Select(NodeId& out, const ChannelInfos& infos);
  long Select(NodeId& out, const Criterion& criterion, const ChannelInfos& infos);

  /// A balancer over the nodes of this pool, without decision: each message is sent once.
  long CreateMessageBalancer(MessageBalancer& out);
  /// A balancer that asks `decision` once each message's exchange has ended: true sends it again.
  long CreateMessageBalancer(MessageBalancer& out, BalancerDecision decision);

  VELUnicodeString GetName() const;
  bool IsConnected() const { return connection_ != nullptr; }

 private:
  friend struct kernel::Access;
  std::shared_ptr<kernel::PoolConnection> connection_;
};

}  // namespace HX
