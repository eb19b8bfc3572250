// The bookkeeping of one run: execution ids and their ancestry, the targets each execution still expects, the
// calls of every block and the joins of waiting Logical blocks.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pools/executiongraph/definition/ControlPort.h"

namespace ZEM::ExecutionGraph {

class RunDebugger;
class GraphImplementation;

class ZEM_INTERNAL ExecutionContext {
 public:
  explicit ExecutionContext(const GraphImplementation* graph);
  ~ExecutionContext();
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  /// A new execution through `port`, descending from `previous`, or from the calls that the port's block joined.
  uint32_t NewExecutionId(const ControlPort& port, uint32_t previous);
  void SetExpectedTargets(uint32_t execution, std::vector<ControlPort> targets);
  /// `target` of `execution` has finished; a waitAll call stays alive as a waiting exit until it is joined.
  void RecordExit(uint32_t execution, const ControlPort& target, bool waitAll);

  void AddCall(const ControlPort& callPort, uint32_t execution);
  /// Calls of a block made in the run and not yet joined.
  uint64_t CountCalls(const std::string& block) const;
  bool IsCallRecorded(const ControlPort& callPort) const;
  void MarkCallJoined(const ControlPort& callPort);

  /// Expected targets of pending executions that have the block and kind of `port`, or from which it is reachable.
  uint32_t CountPendingReaching(const ControlPort& port) const;
  bool IsAncestor(uint32_t ancestor, uint32_t execution) const;
  bool IsExecutionLive(uint32_t execution) const;
  /// Executions that still expect a target.
  size_t PendingCount() const { return expected_.size(); }

  /// Drops ancestry that no live execution can reach any more; `referenced` lists ids still held elsewhere.
  void TrimTree(const std::vector<uint32_t>& referenced);
  size_t TreeSize() const { return tree_.size(); }

  const GraphImplementation* Graph() const { return graph_; }
  RunDebugger* GetDebugger() const { return debugger_.get(); }
  void SetDebugger(std::unique_ptr<RunDebugger> debugger);

 private:
  struct Call {
    ControlPort port;
    uint32_t execution;
  };
  struct Origin {
    ControlPort start;
    std::vector<uint32_t> parents;
  };

  template <typename Visit>
  void WalkAncestry(uint32_t execution, Visit&& visit) const;
  std::vector<uint32_t> TakeJoinedParents(const ControlPort& port, uint32_t previous);
  static void RemoveFirst(std::map<uint32_t, std::vector<ControlPort>>& table, uint32_t execution,
                          const ControlPort& port);

  const GraphImplementation* graph_;
  uint32_t counter_ = 0;
  // Only the calls of waitAll blocks are ever joined, so only theirs are kept one by one; the others are counted.
  struct Calls {
    uint64_t count = 0;
    std::vector<Call> records;
  };
  std::unordered_map<std::string, Calls> calls_;
  std::unordered_map<std::string, std::vector<Call>> joined_;
  std::unordered_map<uint32_t, Origin> tree_;
  std::map<uint32_t, std::vector<ControlPort>> expected_;
  std::map<uint32_t, std::vector<ControlPort>> waitAllExits_;
  std::unique_ptr<RunDebugger> debugger_;
};

}  // namespace ZEM::ExecutionGraph
