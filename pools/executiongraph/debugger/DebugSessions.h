// The table of the debug sessions of the graphs running on the pool's nodes, by debug id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ZEM {
class Node;
class Parameters;
}  // namespace ZEM

namespace ZEM::ExecutionGraph {

class Engine;

/// The debug sessions of the graphs running on the pool's nodes. A debugger holds the table weakly: its run may
/// end after the pool data is gone (a nested run torn down late), and then finds nothing to unregister from.
class DebugSessions {
 public:
  uint32_t Register(Node& node, const std::shared_ptr<Engine>& engine);
  void Unregister(uint32_t debugId);
  /// Hands a request to the run named by its "debugId" on `node`; E_FAIL when there is none.
  long Route(Node& node, const Parameters& request);

 private:
  struct Session {
    Node* node;
    std::weak_ptr<Engine> engine;
  };

  std::mutex lock_;  // guards sessions_ and nextDebugId_
  std::map<uint32_t, Session> sessions_;
  uint32_t nextDebugId_ = 0;
};

}  // namespace ZEM::ExecutionGraph
