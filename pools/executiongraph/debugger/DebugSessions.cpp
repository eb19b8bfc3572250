#include "pools/executiongraph/debugger/DebugSessions.h"

#include "ZEM/Parameters.h"
#include "pools/executiongraph/engine/Engine.h"

namespace ZEM::ExecutionGraph {

uint32_t DebugSessions::Register(Node& node, const std::shared_ptr<Engine>& engine) {
  std::lock_guard guard(lock_);
  const uint32_t id = nextDebugId_++;
  sessions_[id] = Session{&node, engine};
  return id;
}

void DebugSessions::Unregister(uint32_t debugId) {
  std::lock_guard guard(lock_);
  sessions_.erase(debugId);
}

long DebugSessions::Route(Node& node, const Parameters& request) {
  uint32_t debugId = 0;
  if (request.ReadUint32("debugId", debugId) < 0) return E_FAIL;
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard guard(lock_);
    auto it = sessions_.find(debugId);
    if (it == sessions_.end() || it->second.node != &node) return E_FAIL;
    engine = it->second.engine.lock();
  }
  // Handled without the lock: the request may reach a nested run on this node, and come back here.
  return engine ? engine->OnDebugRequest(request) : E_FAIL;
}

}  // namespace ZEM::ExecutionGraph
