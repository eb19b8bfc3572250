/*
 * Keeps the bookkeeping of one graph run: which execution came from which, which targets are still
 * expected, and which calls wait to be joined. A target set by SetExpectedTargets leaves that
 * table in RecordExit and, for a wait-all exit, moves to a second table. AddCall counts the
 * arriving call, MarkCallJoined sets it aside, and the next NewExecutionId for that block turns
 * the joined calls into parents. The liveness and ancestry questions read these same tables, so a
 * skipped step changes their answers.
 */
#include "pools/executiongraph/engine/ExecutionContext.h"

#include <algorithm>
#include <unordered_set>

#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/definition/GraphImplementation.h"
#include "pools/executiongraph/engine/RunDebugger.h"

namespace ZEM::ExecutionGraph {

// The graph may be null: AddCall then records each call, and CountPendingReaching matches by key
// alone. It is held as a plain pointer and must outlive the context.
ExecutionContext::ExecutionContext(const GraphImplementation* graph) : graph_(graph) {}

// The body runs before the members are destroyed, so the debugger goes while the tables still
// exist.
ExecutionContext::~ExecutionContext() { debugger_.reset(); }

void ExecutionContext::SetDebugger(std::unique_ptr<RunDebugger> debugger) { debugger_ = std::move(debugger); }

uint32_t ExecutionContext::NewExecutionId(const ControlPort& port, uint32_t previous) {
  const uint32_t id = ++counter_;
  auto parents = TakeJoinedParents(port, previous);
  tree_[id] = Origin{port, std::move(parents)};
  return id;
}

// Without joined calls the sole parent is `previous`; with them `previous` is ignored. Calls
// joined from executions 3 and 5 give parents {3, 5}.
std::vector<uint32_t> ExecutionContext::TakeJoinedParents(const ControlPort& port, uint32_t previous) {
  auto it = joined_.find(port.Block());
  if (it == joined_.end()) return {previous};
  std::vector<uint32_t> parents;
  for (const auto& call : it->second) {
    parents.push_back(call.execution);
    RemoveFirst(waitAllExits_, call.execution, call.port);
  }
  // Joins are used up once, so the block's next execution starts a new set.
  joined_.erase(it);
  return parents;
}

// Removes one match only, so a target listed twice stays pending once. An emptied entry is erased
// because IsExecutionLive looks at the keys alone.
void ExecutionContext::RemoveFirst(std::map<uint32_t, std::vector<ControlPort>>& table, uint32_t execution,
                                   const ControlPort& port) {
  auto entry = table.find(execution);
  if (entry == table.end()) return;
  auto& ports = entry->second;
  auto found = std::find(ports.begin(), ports.end(), port);
  if (found != ports.end()) ports.erase(found);
  if (ports.empty()) table.erase(entry);
}

void ExecutionContext::SetExpectedTargets(uint32_t execution, std::vector<ControlPort> targets) {
  if (targets.empty()) {
    expected_.erase(execution);
    return;
  }
  expected_[execution] = std::move(targets);
}

void ExecutionContext::RecordExit(uint32_t execution, const ControlPort& target, bool waitAll) {
  RemoveFirst(expected_, execution, target);
  // Keeps the execution live between its exit and the join that consumes it.
  if (waitAll) waitAllExits_[execution].push_back(target);
}

void ExecutionContext::AddCall(const ControlPort& callPort, uint32_t execution) {
  auto& calls = calls_[callPort.Block()];
  ++calls.count;
  const Block* block = graph_ != nullptr ? graph_->FindBlock(callPort.Block()) : nullptr;
  // Other blocks are only counted, so IsCallRecorded is false for them and MarkCallJoined leaves
  // their count alone.
  if (graph_ == nullptr || (block != nullptr && block->IsWaitAll())) calls.records.push_back({callPort, execution});
}

uint64_t ExecutionContext::CountCalls(const std::string& block) const {
  auto it = calls_.find(block);
  return it == calls_.end() ? 0 : it->second.count;
}

bool ExecutionContext::IsCallRecorded(const ControlPort& callPort) const {
  auto it = calls_.find(callPort.Block());
  if (it == calls_.end()) return false;
  const auto& records = it->second.records;
  return std::any_of(records.begin(), records.end(), [&](const Call& call) { return call.port == callPort; });
}

void ExecutionContext::MarkCallJoined(const ControlPort& callPort) {
  auto it = calls_.find(callPort.Block());
  if (it == calls_.end()) return;
  auto& records = it->second.records;
  auto found = std::find_if(records.begin(), records.end(), [&](const Call& call) { return call.port == callPort; });
  if (found == records.end()) return;
  // Copied before the erase, which invalidates `found`. The earliest matching record goes first,
  // and the count drops with it.
  joined_[callPort.Block()].push_back(*found);
  records.erase(found);
  --it->second.count;
}

uint32_t ExecutionContext::CountPendingReaching(const ControlPort& port) const {
  uint32_t count = 0;
  for (const auto& [execution, targets] : expected_) {
    for (const auto& target : targets) {
      // Duplicates count separately: two entries for one reachable target add 2.
      if (target.SameKey(port) || (graph_ != nullptr && graph_->IsReachable(target, port))) ++count;
    }
  }
  return count;
}

template <typename Visit>
void ExecutionContext::WalkAncestry(uint32_t execution, Visit&& visit) const {
  // Depth first over the parents, in order; a start port is explored once per walk, so loops end. A walk meets few
  // distinct ports: a short list is the cheapest set.
  std::vector<const ControlPort*> visited;
  struct Frame {
    const Origin* origin;
    size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](uint32_t id) {
    auto it = tree_.find(id);
    // An id without an origin, such as a trimmed one, is still visited as a parent but leads no
    // further.
    if (it == tree_.end()) return;
    const ControlPort& start = it->second.start;
    for (const ControlPort* seen : visited) {
      if (*seen == start) return;
    }
    visited.push_back(&start);
    stack.push_back({&it->second, 0});
  };
  enter(execution);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.origin->parents.size()) {
      stack.pop_back();
      continue;
    }
    // The parent is copied and `next` advanced before `enter`, whose push may reallocate the stack
    // and leave `frame` dangling.
    const uint32_t parent = frame.origin->parents[frame.next++];
    if (!visit(parent)) return;
    enter(parent);
  }
}

// An execution counts as its own ancestor. In a loop where 1 and 3 start at port A, 2 and 4 at
// port B, and each descends from the one before, a walk from 4 visits 3 and 2 but does not reach
// 1.
bool ExecutionContext::IsAncestor(uint32_t ancestor, uint32_t execution) const {
  if (ancestor == execution) return true;
  bool found = false;
  WalkAncestry(execution, [&](uint32_t parent) { return !(found = parent == ancestor); });
  return found;
}

// Live means that the execution, or a descendant of it, still has an expected target or an
// unconsumed wait-all exit.
bool ExecutionContext::IsExecutionLive(uint32_t execution) const {
  for (const auto* table : {&expected_, &waitAllExits_}) {
    for (const auto& [key, ports] : *table) {
      if (IsAncestor(execution, key)) return true;
    }
  }
  return false;
}

void ExecutionContext::TrimTree(const std::vector<uint32_t>& referenced) {
  // An ancestry question from an execution explores each start port once, so it only ever sees the origins that
  // this walk from the same execution sees. Keep those, for every execution that can still be asked about.
  std::vector<uint32_t> roots(referenced);
  for (const auto* table : {&expected_, &waitAllExits_}) {
    for (const auto& [key, ports] : *table) roots.push_back(key);
  }
  for (const auto& [block, calls] : calls_) {
    for (const auto& call : calls.records) roots.push_back(call.execution);
  }
  // Joined calls are roots too, since their executions become parents later.
  for (const auto& [block, calls] : joined_) {
    for (const auto& call : calls) roots.push_back(call.execution);
  }
  std::unordered_set<uint32_t> keep(roots.begin(), roots.end());
  for (uint32_t root : roots) {
    // The comma expression yields true, so the walk runs to its end. Erasing waits until all walks
    // are done, as they read the tree.
    WalkAncestry(root, [&](uint32_t parent) { return keep.insert(parent), true; });
  }
  for (auto it = tree_.begin(); it != tree_.end();) {
    it = keep.count(it->first) ? std::next(it) : tree_.erase(it);
  }
}

}  // namespace ZEM::ExecutionGraph
