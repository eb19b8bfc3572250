// HX::NodesLauncher: launches nodes on a context and owns them.
#pragma once

#include <memory>

#include "HX/Context.h"
#include "HX/Export.h"
#include "HX/Node.h"

namespace HX {

namespace kernel {
class Launcher;
}

/// Owns the nodes it launched. Destroying it stops every node and joins every compute thread before it deletes
/// any node; it must not be destroyed on one of those threads (when it is, it publishes an error, and the node of
/// that thread is deleted by its thread once the running callback returns).
class HX_API NodesLauncher {
 public:
  /// Launches on a new context.
  NodesLauncher();
  explicit NodesLauncher(const Context& context);
  NodesLauncher(const NodesLauncher&) = delete;
  NodesLauncher& operator=(const NodesLauncher&) = delete;
  ~NodesLauncher();

  /// Takes the node, starts its compute thread and makes it reachable once started. A blocked node waits for
  /// `Unblock`; a callback node starts at once. On failure (a node launched before, or a null one) the node is
  /// destroyed and E_FAIL returned.
  long Launch(std::unique_ptr<Node> node);
  /// Lets a blocked node of this launcher start. E_FAIL for a node it did not launch or one already unblocked.
  long Unblock(Node& node);
  /// Returns once every node launched so far has stopped. Not on one of their compute threads (E_FAIL).
  long WaitAll();

  const Context& GetContext() const;

 private:
  std::unique_ptr<kernel::Launcher> launcher_;
};

}  // namespace HX
