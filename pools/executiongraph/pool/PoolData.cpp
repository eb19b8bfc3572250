#include "pools/executiongraph/pool/PoolData.h"

#include "ZEM/Channel.h"
#include "pools/executiongraph/debugger/Debugger.h"
#include "pools/executiongraph/engine/Engine.h"

namespace ZEM::ExecutionGraph {

PoolData::PoolData() = default;
PoolData::~PoolData() = default;

uint32_t PoolData::CreateRemoteExecution(Node& node) {
  std::lock_guard guard(executionsLock_);
  const uint32_t key = nextKey_++;
  executions_[key] = Record{&node, std::make_shared<RemoteBlockExecution>()};
  return key;
}

std::shared_ptr<RemoteBlockExecution> PoolData::FindRemoteExecution(Node& node, uint32_t key) {
  std::lock_guard guard(executionsLock_);
  auto it = executions_.find(key);
  if (it == executions_.end() || it->second.node != &node) return nullptr;
  return it->second.execution;
}

long PoolData::ReleaseRemoteExecution(Node& node, uint32_t key) {
  std::shared_ptr<RemoteBlockExecution> released;  // Destroyed outside the lock.
  std::lock_guard guard(executionsLock_);
  auto it = executions_.find(key);
  if (it == executions_.end() || it->second.node != &node)
    return key < nextKey_ && it == executions_.end() ? S_FALSE : E_FAIL;
  released = std::move(it->second.execution);
  executions_.erase(it);
  return S_OK;
}

uint32_t PoolData::RegisterEngine(Debugger& debugger, Node& node, const std::shared_ptr<Engine>& engine) {
  const uint32_t id = sessions_->Register(node, engine);
  debugger.SetRegistration(sessions_, engine, id);
  return id;
}

void PoolData::UnregisterEngine(uint32_t debugId) { sessions_->Unregister(debugId); }

long PoolData::RouteDebugRequest(Node& node, const Parameters& request) { return sessions_->Route(node, request); }

}  // namespace ZEM::ExecutionGraph
