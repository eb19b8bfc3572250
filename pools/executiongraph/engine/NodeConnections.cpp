#include "pools/executiongraph/engine/NodeConnections.h"

#include "HX/Status.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/definition/GraphImplementation.h"
#include "pools/executiongraph/engine/ExecutionContext.h"

namespace ZEM::ExecutionGraph {

NodeConnections::NodeConnections(const std::map<std::string, std::unique_ptr<Selector>>* selectors,
                                 uint32_t defaultTimeout)
    : selectors_(selectors), defaultTimeout_(defaultTimeout) {}

NodeConnections::~NodeConnections() {
  std::lock_guard guard(lock_);
  onSelectFailure_ = nullptr;
  onRelease_ = nullptr;
  onStatus_ = nullptr;
  for (auto& [instance, record] : unnamed_.instances) Close(record);
  for (auto& [name, nodes] : bySelector_) {
    for (auto& [instance, record] : nodes.instances) Close(record);
  }
}

void NodeConnections::Close(Record& record) {
  record.nodeId.UnregisterOnStatusChange();
  record.nodeId.Close();
}

void NodeConnections::SetSelectFailureCallback(SelectFailureCallback callback) {
  std::lock_guard guard(lock_);
  onSelectFailure_ = std::move(callback);
}

void NodeConnections::SetReleaseCallback(ReleaseCallback callback) {
  std::lock_guard guard(lock_);
  onRelease_ = std::move(callback);
}

void NodeConnections::SetStatusCallback(StatusCallback callback) {
  std::lock_guard guard(lock_);
  onStatus_ = std::move(callback);
}

NodeConnections::Nodes* NodeConnections::Find(const std::string& selectorName) {
  if (selectorName.empty()) return &unnamed_;
  auto it = bySelector_.find(selectorName);
  return it == bySelector_.end() ? nullptr : &it->second;
}

long NodeConnections::Select(Node& node, const std::string& pool, const std::string& selectorName, Selection& out,
                             uint64_t engineInstance, const HX::ChannelInfos& caller) {
  std::unique_lock guard(lock_);
  // A node that cannot be selected is told like one that is lost later: the kernel fails a selection at once when
  // no node of the pool may come, and otherwise reports the failure as the new id's disconnection.
  auto selectNew = [&](Nodes& nodes, const Selector& selector) {
    const uint32_t instance = nodes.nextInstance;
    const long result = SelectNew(node, nodes, pool, selectorName, &selector, out, engineInstance, caller);
    if (result >= 0 || selectorName == kLocalSelector) return result;
    auto onFailure = onSelectFailure_;
    guard.unlock();
    if (onFailure) onFailure(selector.Pool(), selectorName, instance, engineInstance);
    return result;
  };
  if (selectorName.empty()) {
    const Selector fallback(pool, static_cast<int32_t>(defaultTimeout_));
    return selectNew(unnamed_, fallback);
  }
  auto selector = selectors_ != nullptr ? selectors_->find(selectorName) : decltype(selectors_->end()){};
  if (selectors_ == nullptr || selector == selectors_->end() || !selector->second->HasDefinition()) return E_FAIL;
  Nodes& nodes = bySelector_[selectorName];
  // Every free instance is handed to this engine; the highest of them is used.
  Record* chosen = nullptr;
  uint32_t chosenInstance = 0;
  for (auto& [instance, record] : nodes.instances) {
    if (record.busy) continue;
    record.engineInstance = engineInstance;
    chosen = &record;
    chosenInstance = instance;
  }
  if (chosen != nullptr) {
    out = Selection{chosen->nodeId, chosenInstance, chosen->serial};
    return S_OK;
  }
  if (nodes.instances.size() >= selector->second->MaxInstanceCount()) return S_FALSE;
  return selectNew(nodes, *selector->second);
}

long NodeConnections::SelectNew(Node& node, Nodes& nodes, const std::string& pool, const std::string& selectorName,
                                const Selector* selector, Selection& out, uint64_t engineInstance,
                                const HX::ChannelInfos& caller) {
  const uint32_t instance = nodes.nextInstance;
  const uint64_t serial = nextSerial_++;
  HX::NodeId id;
  WatchStatus(node, id, selectorName, instance, serial, engineInstance);
  long result = S_OK;
  if (selectorName != kLocalSelector) {
    result = selector->Select(node, id, caller);
    if (result != S_OK && !selectorName.empty()) {
      id.UnregisterOnStatusChange();
      return result;
    }
  }
  auto& record = nodes.instances[instance];
  if (record.serial != 0) Close(record);
  record = Record{id, selector->Pool(), engineInstance, serial, false};
  ++nodes.nextInstance;
  out = Selection{id, instance, serial};
  auto onStatus = onStatus_;
  if (onStatus) onStatus(Status::Pending, pool, selectorName, instance, engineInstance);
  return result;
}

void NodeConnections::WatchStatus(Node& node, HX::NodeId& id, const std::string& selectorName, uint32_t instance,
                                  uint64_t serial, uint64_t engineInstance) {
  // The kernel reports on the compute thread of the node that selected, never on the stack of the selection, so the
  // record is filed by then; a change for a record that is gone is ignored.
  std::weak_ptr<NodeConnections> weak = weak_from_this();
  id.OnStatusChange(
      [weak, selectorName, instance, serial, engineInstance](const HX::NodeId& changed, const HX::StringView& pool) {
        const HX::Status kernelStatus = changed.GetStatus();
        const Status status = kernelStatus == HX::connected      ? Status::Connected
                              : kernelStatus == HX::disconnected ? Status::Disconnected
                                                                 : Status::Pending;
        if (auto self = weak.lock())
          self->OnStatus(status, std::string(pool.View()), selectorName, instance, serial, engineInstance);
      });
}

void NodeConnections::OnStatus(Status status, const std::string& pool, const std::string& selectorName,
                               uint32_t instance, uint64_t serial, uint64_t engineInstance) {
  if (status == Status::Pending) return;
  std::unique_lock guard(lock_);
  Nodes* nodes = Find(selectorName);
  if (nodes == nullptr) return;
  auto it = nodes->instances.find(instance);
  if (it == nodes->instances.end() || it->second.serial != serial) return;  // Already gone: nothing to tell.
  const uint64_t owner = it->second.engineInstance;
  const Selection selection{it->second.nodeId, instance, serial};
  const std::string poolName = pool.empty() ? it->second.pool : pool;
  auto onStatus = onStatus_;
  auto onFailure = onSelectFailure_;
  guard.unlock();
  if (status == Status::Connected) {
    if (onStatus) onStatus(Status::Connected, poolName, selectorName, instance, engineInstance);
    return;
  }
  if (onStatus) onStatus(Status::Disconnected, poolName, selectorName, instance, engineInstance);
  if (onFailure) onFailure(poolName, selectorName, instance, owner);
  Release(selectorName, selection, owner);
}

void NodeConnections::NoteIfLost(const std::string& selectorName, const Selection& selection) {
  // The engine's own node ("_") is never selected through the kernel: it cannot be lost.
  if (selectorName == kLocalSelector || selection.serial == 0 || selection.nodeId.GetStatus() != HX::disconnected)
    return;
  OnStatus(Status::Disconnected, std::string(), selectorName, selection.instance, selection.serial, 0);
}

void NodeConnections::MarkBusy(const std::string& selectorName, const Selection& selection) {
  std::lock_guard guard(lock_);
  Nodes* nodes = Find(selectorName);
  if (nodes == nullptr) return;
  auto it = nodes->instances.find(selection.instance);
  if (it == nodes->instances.end() || it->second.serial != selection.serial) return;
  it->second.busy = true;
  ++nodes->callsMade;
}

void NodeConnections::Release(const std::string& selectorName, const Selection& selection, uint64_t engineInstance) {
  std::unique_lock guard(lock_);
  if (Nodes* nodes = Find(selectorName)) {
    auto it = nodes->instances.find(selection.instance);
    if (it != nodes->instances.end() && it->second.serial == selection.serial) {
      it->second.busy = false;
      const bool gone = it->second.nodeId.GetStatus() == HX::disconnected;
      if (gone && selectorName != kLocalSelector) {
        Close(it->second);
        nodes->instances.erase(it);
        if (nodes != &unnamed_ && nodes->instances.empty()) bySelector_.erase(selectorName);
      }
    }
  }
  auto onRelease = onRelease_;
  guard.unlock();
  if (onRelease) onRelease(engineInstance);
}

uint32_t NodeConnections::CountAndTrim(const GraphImplementation& graph, const ExecutionContext& context) {
  std::lock_guard guard(lock_);
  auto closeIdle = [](Nodes& nodes, int64_t keep) {
    for (auto it = nodes.instances.begin(); it != nodes.instances.end();) {
      if (!it->second.busy && keep-- <= 0) {
        Close(it->second);
        it = nodes.instances.erase(it);
      } else {
        ++it;
      }
    }
  };
  if (!graph.DirectData()) closeIdle(unnamed_, 0);
  uint32_t count = static_cast<uint32_t>(unnamed_.instances.size());
  for (auto& [name, nodes] : bySelector_) {
    if (name == kLocalSelector) continue;
    auto selector = selectors_ != nullptr ? selectors_->find(name) : decltype(selectors_->end()){};
    if (!graph.DirectData() && selectors_ != nullptr && selector != selectors_->end()) {
      uint32_t pending = 0;
      for (const auto& port : selector->second->CallPorts()) pending += context.CountPendingReaching(port);
      if (pending == 0 && multiplier_ < 2) {
        closeIdle(nodes, 0);
      } else if (!graph.MultipleCall()) {
        const int64_t keep = static_cast<int64_t>(selector->second->IncomingCalls()) * multiplier_ - nodes.callsMade;
        closeIdle(nodes, keep);
      }
    }
    count += static_cast<uint32_t>(nodes.instances.size());
  }
  return count;
}

}  // namespace ZEM::ExecutionGraph
