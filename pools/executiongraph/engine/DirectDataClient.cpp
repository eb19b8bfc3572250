// The engine's side of Direct Data: data moves from the node that produced it straight to the node that consumes
// it, and reaches the engine's node only when a block there needs it.
#include "HX/BinaryWriter.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/engine/BlockRuntime.h"
#include "pools/executiongraph/engine/ExecutionContext.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

Parameters FlowObject(const Parameters& registry, const std::string& from, const std::string& to) {
  Parameters flow = registry.CreateEmptyParameters();
  flow.WriteString("from", from);
  flow.WriteString("to", to);
  return flow;
}

}  // namespace

// Tells the selected node about the coming call before any data moves: the port, the flows to
// expect and the local data. The node answers with a key, and only then does `onSelected` run,
// because the data sent for this call must carry that key. `calls_` must already hold `call`, as
// `at` throws otherwise.
long BlockRuntime::PrepareRemote(const ControlPort& port, CallId call, const SelectedHandler& onSelected,
                                 const ParametersHandler& onError) {
  CallSlot& slot = calls_.at(call);
  Parameters inputs = node_.CreateParameters();
  inputs.WriteString("port", port.ShortText());
  // The slot keeps the same list as the message, so a flow added after this point is not sent for
  // this call by ForEachInputFlow.
  auto& announced = slot.announced;
  auto entry = inputs_.find(port.ShortView());
  if (entry != inputs_.end()) {
    std::vector<Parameters> flows;
    for (const auto& record : entry->second.records) {
      flows.push_back(FlowObject(inputs, record.from.text, record.to.text));
      announced.emplace_back(record.from.text, record.to.text);
    }
    inputs.WriteParametersArray("inputs", U("ZEMExecGraphFlow"), flows);
  }
  Parameters localData = node_.CreateParameters();
  if (block_.ApplyLocalData(localData, PortKind::Call)) inputs.WriteParameters("localData", U("Parameters"), localData);
  inputs.WriteBool("multipleCall", multipleCall_);
  // Copied for the handlers: the answer may come when the slot is gone or when `nodeName_` names
  // the node of another call.
  const Selection selection = slot.selection;
  const std::string nodeName = nodeName_;
  auto onSuccess = [this, owner = owner_, onSelected, selection, nodeName, call](const Parameters& answer) -> long {
    auto hold = owner.lock();
    if (!hold) return S_OK;
    uint32_t key = 0;
    answer.ReadUint32("key", key);
    // Set even when the call has ended, since outputs are asked for under the last key. If two
    // calls are prepared with keys 5 and then 9, `key_` is 9 while the slots keep 5 and 9 for
    // their own inputs.
    key_ = key;
    keyNode_ = selection.nodeId;
    CallSlot* prepared = FindCall(call);
    if (prepared == nullptr) return S_OK;  // The call ended while its node prepared it.
    prepared->key = key;
    return onSelected(false, nodeName, selection.instance, call);
  };
  // A preparation that fails ends the call before it held its node.
  auto onFailure = [this, owner = owner_, onError, call](const Parameters& failure) -> long {
    auto hold = owner.lock();
    if (!hold) return S_OK;
    calls_.erase(call);
    return onError(failure);
  };
  return node_.Call(selection.nodeId, VELUnicodeString("zemInternalPrepareExecute"), 1, inputs,
                    Callbacks(OnSuccess(onSuccess), OnError(onFailure)));
}

BlockRuntime::PortWaiter* BlockRuntime::Waiter(PortKind kind, size_t progressIndex) {
  switch (kind) {
    case PortKind::Call:
      return &callWaiter_;
    case PortKind::Success:
      return &successWaiter_;
    case PortKind::Error:
      return &errorWaiter_;
    case PortKind::Progress:
      return progressIndex < progressWaiters_.size() ? &progressWaiters_[progressIndex] : nullptr;
    default:
      return nullptr;
  }
}

// The continuation is taken out before it runs, as it may start a new wait that refills this
// waiter or makes `progressWaiters_` grow and move it. An empty waiter gives E_FAIL, so a second
// wake-up cannot run the same work twice.
long BlockRuntime::RunOnce(PortWaiter& waiter) {
  if (!waiter.continuation) return E_FAIL;
  auto continuation = std::move(waiter.continuation);
  waiter.continuation = nullptr;
  return continuation();
}

long BlockRuntime::WaitForInputs(const ControlPort& port, uint32_t execution, const PerFlow& perFlow,
                                 Continuation continuation) {
  if (!IsLocal()) return E_FAIL;
  size_t progressIndex = 0;
  if (port.Kind() == PortKind::Progress) {
    // Several progress events may wait at once, so each gets its own waiter: index 0 for the
    // first, 1 for the next. The index travels through `perFlow` and `onData` so that an answer
    // lowers the right counter. The other kinds have one waiter each, and a second wait is refused
    // while it is in use.
    progressIndex = progressWaiters_.size();
    progressWaiters_.push_back(PortWaiter{0, std::move(continuation)});
  } else {
    PortWaiter* waiter = Waiter(port.Kind(), 0);
    if (waiter == nullptr || waiter->pendingData != 0 || waiter->continuation) return E_FAIL;
    waiter->continuation = std::move(continuation);
  }
  auto& entry = inputs_[port.ShortText()];
  if (entry.records.empty()) entry.key = port.Key();
  // A copy: answers may arrive at once and change the records.
  const auto records = entry.records;
  const ParametersHandler onData = [this, owner = owner_, execution, progressIndex](const Parameters& answer) -> long {
    auto hold = owner.lock();
    return hold ? OnOutputData(answer, execution, progressIndex) : S_OK;
  };
  for (const auto& record : records) perFlow(record, *this, onData, progressIndex);
  // If no flow had to be fetched, `pendingData` is still 0 and the continuation runs here, before
  // this method returns. Otherwise OnOutputData resumes it with the last answer.
  return ResumeWaiters(port.Kind(), progressIndex);
}

// Runs what has become ready. A call waits for its own data only, but a success or error exit also
// waits for the data of the progress events: with its own count at 0 and one event still at 1, the
// exit stays until that event's last answer runs it.
long BlockRuntime::ResumeWaiters(PortKind kind, size_t progressIndex) {
  auto progressDone = [&] {
    for (const auto& waiter : progressWaiters_) {
      if (waiter.pendingData != 0) return false;
    }
    return true;
  };
  switch (kind) {
    case PortKind::Call:
      return callWaiter_.pendingData == 0 ? RunOnce(callWaiter_) : S_OK;
    case PortKind::Success:
    case PortKind::Error: {
      PortWaiter& waiter = kind == PortKind::Success ? successWaiter_ : errorWaiter_;
      return waiter.pendingData == 0 && progressDone() ? RunOnce(waiter) : S_OK;
    }
    case PortKind::Progress: {
      long result = S_OK;
      PortWaiter* waiter = Waiter(kind, progressIndex);
      // The event goes first, since an exit resumed below may end the run.
      if (waiter != nullptr && waiter->pendingData == 0) result = RunOnce(*waiter);
      // An exit waits until all the data of its progress events has arrived.
      if (progressDone()) {
        if (errorWaiter_.pendingData == 0 && errorWaiter_.continuation) result = RunOnce(errorWaiter_);
        if (successWaiter_.pendingData == 0 && successWaiter_.continuation) result = RunOnce(successWaiter_);
      }
      return result;
    }
    default:
      return E_FAIL;
  }
}

long BlockRuntime::ForEachInputFlow(const ControlPort& port, CallId call,
                                    const std::function<long(const InputFlowRecord& record)>& perFlow) {
  if (IsLocal()) return E_FAIL;
  const CallSlot* slot = FindCall(call);
  if (slot == nullptr) return E_FAIL;
  auto entry = inputs_.find(port.ShortView());
  if (entry == inputs_.end()) return S_OK;
  // Exactly the flows that the preparation announced to the serving node.
  const auto announced = slot->announced;
  const auto records = entry->second.records;
  long result = S_OK;
  for (const auto& record : records) {
    const bool wasAnnounced = std::find(announced.begin(), announced.end(),
                                        std::make_pair(record.from.text, record.to.text)) != announced.end();
    if (!wasAnnounced) continue;
    const long sent = perFlow(record);
    if (sent < 0) result = sent;
  }
  return result;
}

bool BlockRuntime::ForgetInputFlows(const ControlPort& port) { return inputs_.erase(port.ShortText()) != 0; }

// Equal pairs are kept: a flow produced twice is listed twice, and SendOutputData takes off one
// entry for each request.
void BlockRuntime::AddOutputFlow(const Endpoint& from, const Endpoint& to) {
  outputs_[from.port.ShortText()].emplace_back(from.text, to.text);
}

bool BlockRuntime::ListsOutput(const InputFlowRecord& flow) const {
  auto it = outputs_.find(flow.from.port.ShortText());
  if (it == outputs_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), std::make_pair(flow.from.text, flow.to.text)) !=
         it->second.end();
}

long BlockRuntime::SendOutputData(const InputFlowRecord& flow, BlockRuntime& target, CallId targetCall,
                                  const ParametersHandler& onSuccess, const ParametersHandler& onError,
                                  size_t progressIndex) {
  if (IsLocal()) return E_FAIL;
  const CallSlot* into = target.IsLocal() ? nullptr : target.FindCall(targetCall);
  if (!target.IsLocal() && into == nullptr) return E_FAIL;
  Parameters message = node_.CreateParameters();
  message.WriteUint32("key", key_);
  message.WriteParameters("path", FlowObject(message, flow.from.text, flow.to.text));
  if (target.IsLocal()) {
    message.WriteBool("toEngine", true);
    // Counted before the request leaves, because the answer may arrive inside `node_.Call` and
    // OnOutputData refuses one that finds the count at 0.
    if (PortWaiter* waiter = target.Waiter(flow.to.port.Kind(), progressIndex)) ++waiter->pendingData;
  } else {
    Parameters to = node_.CreateParameters();
    // The receiving call's own key and node let the serving node deliver the output without
    // passing through the engine.
    to.WriteUint32("key", into->key);
    HX::BinaryWriter writer;
    writer.WriteNodeId(into->selection.nodeId);
    to.WriteBuffer("nodeId", writer.CreateBinary());
    message.WriteParameters("to", to);
  }
  // The serving node forgets the block after the last output that anybody will ask for.
  const PortKind kind = flow.from.port.Kind();
  auto entry = outputs_.find(flow.from.port.ShortText());
  if (entry != outputs_.end()) {
    auto& flows = entry->second;
    auto found = std::find(flows.begin(), flows.end(), std::make_pair(flow.from.text, flow.to.text));
    if (found != flows.end()) flows.erase(found);
    auto emptyExit = [&](PortKind exit) {
      auto it = outputs_.find(ControlPort(block_.Id(), exit).ShortText());
      return it != outputs_.end() && it->second.empty();
    };
    auto progress = outputs_.find(block_.ProgressPort().ShortText());
    const bool progressDone = progress == outputs_.end() || progress->second.empty();
    bool release = false;
    // Release goes with the last request. With two success flows listed and no progress flow left,
    // the first request leaves one and the second sends `release`. After the last progress flow an
    // emptied exit list is needed too, since an exit missing from `outputs_` may still be to come.
    if (flows.empty() && !multipleCall_) {
      release = kind == PortKind::Progress ? emptyExit(PortKind::Success) || emptyExit(PortKind::Error) : progressDone;
    }
    if (release) message.WriteBool("release", true);
  }
  if (!keyNode_) return E_FAIL;  // Never prepared on a node: nothing is kept anywhere.
  return node_.Call(*keyNode_, VELUnicodeString("zemInternalSendOutputData"), 1, message,
                    Callbacks(OnSuccess(onSuccess), OnError(onError)));
}

// The counterpart of SendOutputData for data already on the engine's node. The data is read from
// this block's own input records; `source` is only checked to be local. When no data is found the
// message still goes, without a `data` entry.
long BlockRuntime::ReceiveInputData(const InputFlowRecord& flow, uint32_t execution, CallId call,
                                    const BlockRuntime& source, const ParametersHandler& onError) {
  if (IsLocal() || !source.IsLocal()) return E_FAIL;
  const CallSlot* slot = FindCall(call);
  if (slot == nullptr) return E_FAIL;
  Parameters message = node_.CreateParameters();
  message.WriteString("from", flow.from.text);
  message.WriteString("to", flow.to.text);
  WriteFlowData(flow, execution, "data", message);
  message.WriteUint32("key", slot->key);
  auto ignore = [](const Parameters&) -> long { return S_OK; };
  return node_.Call(slot->selection.nodeId, VELUnicodeString("zemInternalReceiveInputData"), 1, message,
                    Callbacks(OnSuccess(ignore), OnError(onError)));
}

// An item of exactly this execution wins, oldest first, and is then unbound by setting 0;
// otherwise the newest item is written. With items of 3, 5 and 5, two requests for 5 take the
// second and third items in turn, and a request for 4 takes the last.
bool BlockRuntime::WriteFlowData(const InputFlowRecord& flow, uint32_t execution, const char* key, Parameters& target) {
  auto entry = inputs_.find(flow.to.port.ShortView());
  if (entry == inputs_.end()) return false;
  for (auto& record : entry->second.records) {
    if (!record.SameFlow(flow.from, flow.to) || record.data.empty()) continue;
    for (auto& item : record.data) {
      if (item.execution == execution) {
        target.WriteParameters(key, item.data);
        item.execution = 0;
        return true;
      }
    }
    target.WriteParameters(key, record.data.back().data);
    return true;
  }
  return false;
}

long BlockRuntime::OnOutputData(const Parameters& answer, uint32_t execution, size_t progressIndex) {
  std::string from;
  std::string to;
  if (answer.ReadString("from", from) < 0 || answer.ReadString("to", to) < 0) return E_FAIL;
  const Endpoint source{ControlPort::Parse(from), from};
  const Endpoint target{ControlPort::Parse(to), to};
  Parameters data = answer.CreateEmptyParameters();
  // Stored before the count goes down, because ResumeWaiters may run the continuation, which reads
  // these records. An answer without data still counts as arrived.
  if (answer.ReadParameters("data", data) >= 0) StoreInputData(source, target, execution, data);
  PortWaiter* waiter = Waiter(target.port.Kind(), progressIndex);
  // An answer that nobody counted is refused; `pendingData` is unsigned and would wrap below 0.
  if (waiter == nullptr || waiter->pendingData == 0) return E_FAIL;
  --waiter->pendingData;
  return ResumeWaiters(target.port.Kind(), progressIndex);
}

}  // namespace ZEM::ExecutionGraph
