// The engine's side of one block in one run: the node chosen for each call, the data flows that enter and leave the
// block with the data that arrived for them, and the block's calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HX/ChannelInfos.h"
#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/GraphImplementation.h"
#include "pools/executiongraph/engine/NodeConnections.h"

namespace ZEM {
class Channel;
class Node;
}  // namespace ZEM

namespace ZEM::ExecutionGraph {

class ExecutionContext;

struct FlowDataItem {
  uint32_t execution;  // 0: bound to no execution.
  Parameters data;
};

/// One data flow into a port, with the data that arrived through it, oldest first.
struct InputFlowRecord {
  Endpoint from;
  Endpoint to;
  std::deque<FlowDataItem> data;
  bool received = false;

  bool SameFlow(const Endpoint& f, const Endpoint& t) const { return from.text == f.text && to.text == t.text; }
};

/// The input records of one port (block and kind), kept in to-text order.
struct PortInputs {
  ControlPort key;
  std::vector<InputFlowRecord> records;
};
/// Keyed by "block.kind".
using InputTable = std::map<std::string, PortInputs, std::less<>>;

/// Writes the data of every record of `records` into `inputs` at the flow's to-path: for each flow the newest item
/// of `execution` or of one of its ancestors, else the newest item. Records are taken in to-text order.
void CollectRecords(const std::vector<InputFlowRecord>& records, uint32_t execution, const ExecutionContext* context,
                    Parameters& inputs);

/// One call of a block, from its selection to its final answer. A block of a multipleCall graph may be called more
/// than once in one execution, so the node that a call holds is filed under the call, never under the execution.
using CallId = uint64_t;
inline constexpr CallId kNoCall = 0;

/// `call` names the selection when it is made (kNoCall while it is pending).
using SelectedHandler = std::function<long(bool pending, const std::string& nodeName, uint32_t instance, CallId call)>;
using ParametersHandler = std::function<long(const Parameters&)>;
using Continuation = std::function<long()>;

class BlockRuntime;
/// What the engine does for one input flow of a port whose data lives on other nodes.
using PerFlow = std::function<long(const InputFlowRecord& record, BlockRuntime& target, const ParametersHandler& onData,
                                   size_t progressIndex)>;

class BlockRuntime {
 public:
  BlockRuntime(const Block& block, const GraphImplementation& graph, Node& node,
               std::shared_ptr<NodeConnections> connections, uint64_t engineInstance, bool directData,
               bool multipleCall);

  /// Selects the block's node for one call in `execution`; calls `onSelected` when the selection is made (with the
  /// call's id, which the call and its answers carry until `ReleaseInstance`) or must wait.
  long Prepare(const ControlPort& port, uint32_t execution, const SelectedHandler& onSelected,
               const ParametersHandler& onError);
  /// Records the call and runs the block on the node selected for `call`.
  long Execute(const ControlPort& port, CallId call, const Parameters& inputs, ExecutionContext& context,
               Channel* channel, const AnswerHandler& onAnswer, const FailureHandler& onError);

  /// Direct Data, block on the engine's node: asks for the data held elsewhere and runs `continuation` once all of
  /// it is there.
  long WaitForInputs(const ControlPort& port, uint32_t execution, const PerFlow& perFlow, Continuation continuation);
  /// Direct Data, block on another node: `perFlow` for every flow announced to its node for `call`.
  long ForEachInputFlow(const ControlPort& port, CallId call,
                        const std::function<long(const InputFlowRecord& record)>& perFlow);
  bool ForgetInputFlows(const ControlPort& port);
  /// Asks this (source) block's node to send one kept output to the engine, or to the node of the target block's
  /// call `targetCall`.
  long SendOutputData(const InputFlowRecord& flow, BlockRuntime& target, CallId targetCall,
                      const ParametersHandler& onSuccess, const ParametersHandler& onError, size_t progressIndex);
  /// Sends data that the engine holds for `execution` to the node of this (target) block's call `call`.
  long ReceiveInputData(const InputFlowRecord& flow, uint32_t execution, CallId call, const BlockRuntime& source,
                        const ParametersHandler& onError);
  /// Data that a serving node sent to the engine for this (local) block.
  long OnOutputData(const Parameters& answer, uint32_t execution, size_t progressIndex);
  bool WriteFlowData(const InputFlowRecord& flow, uint32_t execution, const char* key, Parameters& target);
  void AddOutputFlow(const Endpoint& from, const Endpoint& to);
  bool ListsOutput(const InputFlowRecord& flow) const;
  bool DirectData() const { return directData_; }

  void AddInputFlow(const Endpoint& from, const Endpoint& to);
  bool StoreInputData(const Endpoint& from, const Endpoint& to, uint32_t execution, const Parameters& data);
  bool CollectInputData(const ControlPort& port, uint32_t execution, const ExecutionContext* context,
                        Parameters& inputs) const;
  /// Drops data that no pending execution can use; the number of items kept.
  uint32_t PruneData(const ExecutionContext& context);
  bool HoldsData() const { return !inputs_.empty(); }

  /// Gives back the node chosen for `call` and forgets the call, once; true when there was one to give back.
  bool ReleaseInstance(CallId call);
  /// Forwards to the node of the oldest call in `execution` that still holds one.
  long ForwardDebugRequest(uint32_t execution, const Parameters& request);
  /// Handles the loss of the node chosen for `call` when the kernel has not told it yet.
  void NoteIfLost(CallId call);
  void SetChannelInfos(const Channel* channel);
  /// The run that owns this runtime.
  void SetOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  bool IsLocal() const { return nodeName_ == kLocalSelector; }
  const std::string& NodeName() const { return nodeName_; }
  const Block& GetBlock() const { return block_; }

 private:
  struct CallSlot {
    uint32_t execution = 0;
    Selection selection;
    bool held = false;  // The instance is marked busy and not yet given back.
    uint32_t key = 0;   // Direct Data: the key that the node gave when it prepared this call.
    std::vector<std::pair<std::string, std::string>> announced;  // Direct Data: the flows the preparation announced.
  };
  struct PortWaiter {
    uint32_t pendingData = 0;
    Continuation continuation;
  };

  long PrepareRemote(const ControlPort& port, CallId call, const SelectedHandler& onSelected,
                     const ParametersHandler& onError);
  CallSlot* FindCall(CallId call);
  PortWaiter* Waiter(PortKind kind, size_t progressIndex);
  long ResumeWaiters(PortKind kind, size_t progressIndex);
  static long RunOnce(PortWaiter& waiter);

  const Block& block_;
  const GraphImplementation& graph_;
  Node& node_;
  std::shared_ptr<NodeConnections> connections_;
  std::string nodeName_ = kLocalSelector;
  std::map<CallId, CallSlot> calls_;  // The calls between their selection and their release, oldest first.
  CallId nextCall_ = kNoCall + 1;
  uint64_t engineInstance_;
  // The caller of a run does not change: its infos are taken once, by the blocks that select a node.
  std::optional<HX::ChannelInfos> channelInfos_;
  InputTable inputs_;
  bool directData_;
  bool multipleCall_;
  // The key of the last preparation: the outputs of the block are asked for under it, on the node that gave it.
  uint32_t key_ = 0;
  std::optional<HX::NodeId> keyNode_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> outputs_;  // "block.kind" -> unsent flows.
  // Answers of internal calls may come after the run is gone: their handlers hold the run weakly, and keep it
  // alive while they work.
  std::weak_ptr<void> owner_;
  PortWaiter callWaiter_;
  PortWaiter successWaiter_;
  PortWaiter errorWaiter_;
  std::vector<PortWaiter> progressWaiters_;
};

}  // namespace ZEM::ExecutionGraph
