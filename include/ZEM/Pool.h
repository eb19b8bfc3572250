// ZEM::Pool: one pool of the platform inside this process, and the nodes that the process created for it.
#pragma once

#include <memory>

#include "ZEM/Export.h"

class VELUnicodeString;

namespace HX {
class NodeSettings;
}

namespace ZEM {

class DeclarativePoolDescription;
class Node;
class PoolImpl;

/// Obtained from `Commands::GetPool`; owned by the root object. Creating a node checks the pool's description
/// first (a pool whose library failed to load gives no node). An ordinary node is started before `CreateNode`
/// returns (its pool libraries' node-created hooks have run, or 10 s have passed); a callback node is returned at once.
/// Node creation of one pool is serialised; the returned nodes live as long as the root object.
class ZEM_API Pool {
 public:
  explicit Pool(std::unique_ptr<PoolImpl> impl);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Node* CreateNode(void* data = nullptr);
  Node* CreateNode(const HX::NodeSettings& settings, void* data = nullptr);
  Node* CreateCallbackNode(void* data = nullptr);
  Node* CreateCallbackNode(const HX::NodeSettings& settings, void* data = nullptr);

  /// Adds the callables of pool `name` to this pool's (only a pool that has callables takes imports). E_FAIL, with
  /// the errors published, when they cannot be resolved; S_OK otherwise, also when nothing was added.
  long ImportDeclarativePool(const VELUnicodeString& name);

  /// The implementation, for the system's own use.
  PoolImpl& GetImpl() const { return *impl_; }

 private:
  std::unique_ptr<PoolImpl> impl_;
};

}  // namespace ZEM
