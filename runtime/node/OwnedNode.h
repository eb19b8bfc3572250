// ZEM::OwnedNode: one node of a pool, as the pool that creates it and owns it sees it.
#pragma once

#include <memory>

#include "ZEM/Export.h"

namespace HX {
class Node;
class NodeSettings;
}  // namespace HX

namespace ZEM {

struct CallableTables;
class Node;
class NodeHost;
class NodeImpl;

class ZEM_INTERNAL OwnedNode {
 public:
  OwnedNode(NodeHost& host, const CallableTables& tables, void* userData);
  ~OwnedNode();
  OwnedNode(OwnedNode&&) noexcept;
  OwnedNode& operator=(OwnedNode&&) noexcept;

  /// An ordinary node has started (or timed out) on return; a callback node is launched.
  void Start(const HX::NodeSettings* settings, bool callbackNode);
  /// The kernel node while it runs, or null.
  HX::Node* GetKernelNode() const;
  Node& GetHandle() const;

 private:
  std::unique_ptr<NodeImpl> impl_;
};

}  // namespace ZEM
