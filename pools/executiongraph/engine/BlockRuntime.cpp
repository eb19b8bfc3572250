#include "pools/executiongraph/engine/BlockRuntime.h"

#include <algorithm>

#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/engine/ExecutionContext.h"
#include "pools/executiongraph/values/DottedPath.h"

namespace ZEM::ExecutionGraph {

BlockRuntime::BlockRuntime(const Block& block, const GraphImplementation& graph, Node& node,
                           std::shared_ptr<NodeConnections> connections, uint64_t engineInstance, bool directData,
                           bool multipleCall)
    : block_(block),
      graph_(graph),
      node_(node),
      connections_(std::move(connections)),
      engineInstance_(engineInstance),
      directData_(directData),
      multipleCall_(multipleCall) {}

void BlockRuntime::SetChannelInfos(const Channel* channel) {
  // A Logical block runs here without a selection: it has no use for them.
  if (channel == nullptr || channelInfos_ || block_.Type() == BlockType::Logical) return;
  channelInfos_ = channel->GetInfos();
}

long BlockRuntime::Prepare(const ControlPort& port, uint32_t execution, const SelectedHandler& onSelected,
                           const ParametersHandler& onError) {
  Selection selection;
  SelectRequest request;
  request.node = &node_;
  request.connections = connections_.get();
  request.engineInstance = engineInstance_;
  request.infos = channelInfos_ ? &*channelInfos_ : nullptr;
  request.selection = &selection;
  request.nodeName = &nodeName_;
  const long result = block_.SelectNode(request);
  if (result == S_FALSE) return onSelected(true, nodeName_, selection.instance, kNoCall);
  if (result != S_OK) return result;
  const CallId call = nextCall_++;
  calls_.emplace(call, CallSlot{execution, selection, false, 0, {}});
  if (IsLocal()) directData_ = false;
  if (!directData_) return onSelected(false, nodeName_, selection.instance, call);
  return PrepareRemote(port, call, onSelected, onError);
}

BlockRuntime::CallSlot* BlockRuntime::FindCall(CallId call) {
  auto it = calls_.find(call);
  return it == calls_.end() ? nullptr : &it->second;
}

long BlockRuntime::Execute(const ControlPort& port, CallId call, const Parameters& inputs, ExecutionContext& context,
                           Channel* channel, const AnswerHandler& onAnswer, const FailureHandler& onError) {
  CallSlot* found = FindCall(call);
  if (found == nullptr) return E_FAIL;
  CallSlot& slot = *found;
  if (slot.selection.serial != 0 && !slot.held) {
    connections_->MarkBusy(nodeName_, slot.selection);
    slot.held = true;
  }
  context.AddCall(port, slot.execution);
  if (!multipleCall_ && block_.Type() != BlockType::Logical && context.CountCalls(block_.Id()) != 1) return E_FAIL;
  BlockCall blockCall;
  blockCall.node = &node_;
  blockCall.directData = directData_;
  blockCall.port = port;
  blockCall.inputs = &inputs;
  blockCall.context = &context;
  blockCall.selection = &slot.selection;
  blockCall.channel = channel;
  blockCall.onAnswer = &onAnswer;
  blockCall.onError = &onError;
  if (!directData_) return block_.Execute(blockCall);
  // A block on another node gets its inputs there: the call carries only the key of the prepared block.
  Parameters keyed = inputs.CreateEmptyParameters();
  keyed.WriteUint32("key", slot.key);
  blockCall.inputs = &keyed;
  return block_.Execute(blockCall);
}

bool BlockRuntime::ReleaseInstance(CallId call) {
  auto it = calls_.find(call);
  if (it == calls_.end()) return false;
  const bool held = it->second.held;
  const Selection selection = it->second.selection;
  calls_.erase(it);
  if (!held) return false;
  connections_->Release(nodeName_, selection, engineInstance_);
  return true;
}

void BlockRuntime::AddInputFlow(const Endpoint& from, const Endpoint& to) {
  auto& entry = inputs_[to.port.ShortText()];
  if (entry.records.empty()) entry.key = to.port.Key();
  auto& records = entry.records;
  if (std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.SameFlow(from, to); })) return;
  // Kept sorted by to-text, so that inputs are gathered in that order without sorting each time.
  auto at = std::upper_bound(records.begin(), records.end(), to.text,
                             [](const std::string& text, const InputFlowRecord& r) { return text < r.to.text; });
  records.insert(at, InputFlowRecord{from, to, {}, false});
}

bool BlockRuntime::StoreInputData(const Endpoint& from, const Endpoint& to, uint32_t execution,
                                  const Parameters& data) {
  auto entry = inputs_.find(to.port.ShortView());
  if (entry == inputs_.end()) return false;
  for (auto& record : entry->second.records) {
    if (!record.SameFlow(from, to)) continue;
    record.data.push_back(FlowDataItem{execution, data});
    break;
  }
  return true;
}

void CollectRecords(const std::vector<InputFlowRecord>& records, uint32_t execution, const ExecutionContext* context,
                    Parameters& inputs) {
  for (const auto& record : records) {
    if (record.data.empty()) continue;
    const FlowDataItem* chosen = &record.data.back();
    if (context != nullptr) {
      for (auto it = record.data.rbegin(); it != record.data.rend(); ++it) {
        if (it->execution != 0 && context->IsAncestor(it->execution, execution)) {
          chosen = &*it;
          break;
        }
      }
    }
    WriteAtPath(record.from.port, chosen->data, record.to.port, inputs);
  }
}

bool BlockRuntime::CollectInputData(const ControlPort& port, uint32_t execution, const ExecutionContext* context,
                                    Parameters& inputs) const {
  auto entry = inputs_.find(port.ShortView());
  if (entry == inputs_.end()) return false;
  CollectRecords(entry->second.records, execution, context, inputs);
  return true;
}

uint32_t BlockRuntime::PruneData(const ExecutionContext& context) {
  uint32_t kept = 0;
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    if (context.CountPendingReaching(it->second.key) == 0) {
      it = inputs_.erase(it);
      continue;
    }
    for (auto& record : it->second.records) {
      // Oldest first, so that the item that survives is the newest.
      for (auto item = record.data.begin(); item != record.data.end() && record.data.size() > 1;) {
        item = context.IsExecutionLive(item->execution) ? std::next(item) : record.data.erase(item);
      }
      kept += static_cast<uint32_t>(record.data.size());
    }
    ++it;
  }
  return kept;
}

void BlockRuntime::NoteIfLost(CallId call) {
  if (const CallSlot* slot = FindCall(call)) connections_->NoteIfLost(nodeName_, slot->selection);
}

long BlockRuntime::ForwardDebugRequest(uint32_t execution, const Parameters& request) {
  auto it = std::find_if(calls_.begin(), calls_.end(),
                         [&](const auto& entry) { return entry.second.execution == execution; });
  if (it == calls_.end()) return E_FAIL;
  return node_.Call(it->second.selection.nodeId, VELUnicodeString("zemExecutionGraphDebugger"), 1, request,
                    Callbacks());
}

}  // namespace ZEM::ExecutionGraph
