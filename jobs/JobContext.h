// The body of a job context: the host node, the caller, and the queue node that its copies share.
#pragma once

#include <memory>

#include "HX/ChannelInfos.h"
#include "HX/NodeId.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Callbacks.h"
#include "ZEM/JobContext.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class Node;

class JobContextImpl {
 public:
  JobContextImpl(Node& node, HX::ChannelInfos infos);
  /// Shares the caller infos and the queue node with `other`.
  JobContextImpl(const JobContextImpl& other) = default;

  static JobContextImpl& Of(const JobContext& context) { return *context.impl_; }

  /// The queue node to call: the cached one while it is pending or connected, else a new selection of a node of
  /// "ZEMQueue" on behalf of the caller, which waits up to 300 seconds for one to appear. The selection's result is
  /// not examined: a call to an id that could not be selected fails in the node runtime.
  HX::NodeId& GetQueueNode();

  /// Calls `function` on the queue node and returns once its answer has been handled; the node runtime's result.
  long CallQueue(const VELUnicodeString& function, int version, const Parameters& inputs, const Callbacks& callbacks);

  /// An empty, untyped parameter set of the host node.
  Parameters CreateInputs() const;
  const HX::ChannelInfos& GetCallerInfos() const { return *callerInfos_; }

 private:
  /// The selection of a queue node, closed when the last copy of the context lets it go.
  struct QueueNode {
    QueueNode() = default;
    QueueNode(const QueueNode&) = delete;
    QueueNode& operator=(const QueueNode&) = delete;
    QueueNode(QueueNode&&) = delete;
    QueueNode& operator=(QueueNode&&) = delete;
    ~QueueNode() { id.Close(); }
    HX::NodeId id;
  };

  std::shared_ptr<const HX::ChannelInfos> callerInfos_;
  Node* node_;
  std::shared_ptr<QueueNode> queueNode_;
};

}  // namespace ZEM
