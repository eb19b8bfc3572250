/*
 * Drives one run of a graph from its start port to its final answer. RunFrom is the centre: it
 * files the data that left a port for the ports its data flows lead to, then starts the blocks and
 * exits plugged to that port, and a block's answer comes back through OnBlockAnswer into RunFrom
 * again. Starts that must wait stay in `deferred_` and are retried by later steps. The steps share
 * `channel_`, which the first final answer empties, so an empty `channel_` during a run means that
 * it is over. Handlers that may run late hold the engine weakly.
 */
#include "pools/executiongraph/engine/Engine.h"

#include <deque>

#include "ZEM/Node.h"
#include "pools/executiongraph/engine/RunDebugger.h"
#include "pools/executiongraph/values/DottedPath.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

// Nested answers beyond this depth wait for the stack to unwind.
constexpr int kMaxEntryDepth = 24;

struct Trampoline {
  int depth = 0;
  int graphs = 0;
  bool draining = false;
  std::deque<std::function<void()>> queue;
};

thread_local Trampoline tTrampoline;

}  // namespace

EntryScope::EntryScope() { ++tTrampoline.depth; }

// Only the outermost scope drains the queue. Work queued meanwhile is picked up by the same loop,
// so a long chain of answers runs at a small depth instead of growing the stack.
EntryScope::~EntryScope() {
  if (--tTrampoline.depth != 0 || tTrampoline.draining) return;
  tTrampoline.draining = true;
  while (!tTrampoline.queue.empty()) {
    auto work = std::move(tTrampoline.queue.front());
    tTrampoline.queue.pop_front();
    // Raised so that scopes opened by `work` do not bring the count back to 0. `draining` covers
    // the moment after it is lowered, when the captures of `work` are destroyed and may open
    // scopes again.
    ++tTrampoline.depth;
    work();
    --tTrampoline.depth;
  }
  tTrampoline.draining = false;
}

bool EntryScope::TooDeep() { return tTrampoline.depth >= kMaxEntryDepth; }
void EntryScope::Defer(std::function<void()> work) { tTrampoline.queue.push_back(std::move(work)); }
int EntryScope::GraphNesting() { return tTrampoline.graphs; }
EntryScope::GraphRun::GraphRun() { ++tTrampoline.graphs; }
EntryScope::GraphRun::~GraphRun() { --tTrampoline.graphs; }

// Without connections from the caller the engine makes its own, and the selection callbacks are
// installed only on those. The graph's implementation must be a GraphImplementation, since the
// cast is not checked. The members must stay declared in an order that sets `graph_` before
// `graphImpl_` and `connections_` before `ownConnections_`, as the second of each pair reads the
// first.
Engine::Engine(Node& node, std::shared_ptr<const Block> graph, std::shared_ptr<NodeConnections> connections,
               uint64_t instance, AnswerHook onSuccess, AnswerHook onProgress, AnswerHook onError)
    : node_(node),
      graph_(std::move(graph)),
      graphImpl_(static_cast<const GraphImplementation*>(graph_->Implementation())),
      connections_(std::move(connections)),
      ownConnections_(connections_ == nullptr),
      context_(graphImpl_),
      instance_(instance),
      onSuccess_(std::move(onSuccess)),
      onProgress_(std::move(onProgress)),
      onError_(std::move(onError)) {
  if (ownConnections_) {
    connections_ = std::make_shared<NodeConnections>(&graphImpl_->Selectors(), graphImpl_->DefaultTimeout());
  }
  // The graph gets a runtime of its own, so that its ports hold data like those of a block, with
  // Direct Data off. Its owner is set in Execute, because weak_from_this gives nothing inside a
  // constructor.
  runtimes_.emplace(graph_->Id(), std::make_unique<BlockRuntime>(*graph_, *graphImpl_, node_, connections_, instance_,
                                                                 false, graphImpl_->MultipleCall()));
}

Engine::~Engine() = default;

Parameters Engine::CreateParameters() const { return node_.CreateParameters(); }

void Engine::SetDebugger(std::unique_ptr<RunDebugger> debugger) {
  context_.SetDebugger(std::move(debugger));
  RunDebugger* attached = context_.GetDebugger();
  // Execute installs the status callback itself when the graph publishes selections, so here it is
  // needed only when the debugger alone wants them; OnSelectStatus serves both.
  if (attached != nullptr && ownConnections_ && !graphImpl_->Progress().select && attached->ConnectionState()) {
    std::weak_ptr<Engine> weak = weak_from_this();
    connections_->SetStatusCallback(
        [weak](Status status, const std::string& pool, const std::string& selector, uint32_t instance, uint64_t) {
          if (auto self = weak.lock()) self->OnSelectStatus(status, pool, selector, instance);
        });
  }
}

long Engine::Execute(const Parameters& inputs, const Channel& channel) {
  EntryScope scope;
  auto self = shared_from_this();
  channel_ = channel;
  runtimes_.at(graph_->Id())->SetOwner(weak_from_this());
  if (ownConnections_) {
    std::weak_ptr<Engine> weak = weak_from_this();
    connections_->SetSelectFailureCallback(
        [weak](const std::string& pool, const std::string& selector, uint32_t instance, uint64_t) -> long {
          auto engine = weak.lock();
          return engine ? engine->OnSelectFailure(pool, selector, instance) : S_OK;
        });
    if (graphImpl_->Progress().select) {
      connections_->SetStatusCallback(
          [weak](Status status, const std::string& pool, const std::string& selector, uint32_t instance, uint64_t) {
            if (auto engine = weak.lock()) engine->OnSelectStatus(status, pool, selector, instance);
          });
    }
  }
  const std::string& id = graph_->Id();
  Parameters localData = inputs.CreateEmptyParameters();
  graph_->ApplyLocalData(localData, PortKind::LocalData);
  // Filed before the start port is run, so that the first blocks already find it, and under 0, so
  // that it is bound to no single execution.
  PropagateData(ControlPort(id, PortKind::LocalData), 0, localData);

  ControlPort start(id, PortKind::Call);
  // An array map with no control flow from its plain call port starts from the call port named
  // `in` instead.
  if (graph_->Type() == BlockType::ArrayMap && !graphImpl_->HasControlFlowFrom(start)) {
    start = ControlPort(id, PortKind::Call, {"in"});
  }
  // Keys named by data flows from the call port take the signature's defaults when the caller left them out.
  Parameters data = inputs;
  if (const auto* flows = graphImpl_->DataFlowsFrom(start)) {
    for (const auto& flow : *flows) {
      if (flow.near.port.Names().empty()) continue;
      const VELUnicodeString key = U(flow.near.port.Names().front());
      inputs.ExtractWithDefaultValue(key, data, key);
    }
  }
  return RunFrom(start, 0, data);
}

// One step of the run: `data` has left `port` in `execution`. A new execution number is taken for
// what follows, and the data is filed under it before the targets start, because they collect
// their inputs from those records. When several targets are handled, the result is that of the
// last one.
long Engine::RunFrom(const ControlPort& port, uint32_t execution, const Parameters& data) {
  PublishProgress(data, port, ProgressMode::FlowOut);
  const uint32_t next = context_.NewExecutionId(port, execution);
  PropagateData(port, next, data);
  if (channel_ && channel_->IsInterrupted()) return Interrupt();
  const auto& targets = graphImpl_->TargetsOf(port);
  // The targets are expected before any deferred start resumes, so that a start that answers at once finds them.
  if (!targets.empty()) context_.SetExpectedTargets(next, targets);
  ResumeDeferredStarts();
  if (targets.empty()) {
    switch (port.Kind()) {
      case PortKind::Success:
        // An unplugged success is accepted while other branches are pending, but ends the run with
        // 417 when nothing is left that could answer.
        return context_.PendingCount() > 0 ? S_OK : ReportFlowError(data, port, port, 417);
      case PortKind::Progress:
        return PublishProgress(data, port, ProgressMode::NotPlugged);
      default:
        return ReportFlowError(data, port, port, 417);
    }
  }
  Housekeeping();

  // Sorted by kind because the order of handling matters: progress exits, then calls, then error
  // exits, then success exits. The last two give away `channel_`, and a progress event published
  // after that would be lost. If a port is plugged to both an error and a success exit, the error
  // is handled first.
  std::vector<const ControlPort*> calls;
  std::vector<const ControlPort*> successExits;
  std::vector<const ControlPort*> progressExits;
  std::vector<const ControlPort*> errorExits;
  long result = S_OK;
  for (const auto& target : targets) {
    if (target.Kind() == PortKind::Call) {
      calls.push_back(&target);
    } else if (IsGraphPort(target, PortKind::Success)) {
      successExits.push_back(&target);
    } else if (IsGraphPort(target, PortKind::Progress)) {
      progressExits.push_back(&target);
    } else if (IsGraphPort(target, PortKind::Error)) {
      errorExits.push_back(&target);
    } else {
      result = ReportFlowError(data, port, target, 417);
    }
  }
  // The exits' data may arrive later (Direct Data): what the handlers need is captured by value.
  std::weak_ptr<Engine> weak = weak_from_this();
  const ControlPort source = port;  // NOLINT(performance-unnecessary-copy-initialization): the calls may outlive `port`
  for (const ControlPort* target : progressExits) {
    if (!channel_) break;
    result = CollectPortData(*target, next, kNoCall, [weak, next, target](const Parameters& collected) -> long {
      auto self = weak.lock();
      if (!self) return S_OK;
      self->context_.RecordExit(next, *target, false);
      return self->PublishProgress(collected, *target, ProgressMode::FlowOut);
    });
  }
  for (const ControlPort* target : calls) {
    // A target that answers at once may have ended the run, so the channel is tested before each
    // start.
    if (!channel_) break;
    if (graphImpl_->FindBlock(target->Block()) == nullptr) {
      result = ReportFlowError(data, port, *target, 417);
      break;
    }
    PublishBlockState(target->Block(), "pending");
    result = FinishStart(data, port, *target, StartBlock(port, *target, next));
  }
  for (const ControlPort* target : errorExits) {
    if (!channel_) break;
    result = CollectPortData(*target, next, kNoCall, [weak, next, target, source](const Parameters& collected) -> long {
      auto self = weak.lock();
      if (!self) return S_OK;
      self->context_.RecordExit(next, *target, false);
      self->PublishProgress(collected, *target, ProgressMode::FlowOut);
      return self->ReportFlowError(collected, source, *target, 200);
    });
  }
  for (const ControlPort* target : successExits) {
    if (!channel_) break;
    result = CollectPortData(*target, next, kNoCall, [weak, next, target](const Parameters& collected) -> long {
      auto self = weak.lock();
      if (!self) return S_OK;
      self->context_.RecordExit(next, *target, false);
      self->PublishProgress(collected, *target, ProgressMode::FlowOut);
      if (!self->channel_) return S_OK;
      Channel channel = std::move(*self->channel_);
      self->channel_.reset();
      return OfferToHook(self->onSuccess_, collected,
                         [&](const Parameters& answer) { return channel.AnswerSuccess(answer); });
    });
  }
  // An exit plugged only to the graph's progress port leaves nothing to wait for.
  const bool onlyProgress = calls.empty() && successExits.empty() && errorExits.empty() && !progressExits.empty();
  // With nothing pending or deferred, a final port that leads only to the graph's progress port
  // could never produce an answer, so the run ends with 417 instead of hanging. A progress port is
  // left out of this rule, as its block has still to finish.
  if (onlyProgress && channel_ && context_.PendingCount() == 0 && deferred_.empty() &&
      (port.Kind() == PortKind::Success || port.Kind() == PortKind::Error)) {
    return ReportFlowError(data, port, port, 417);
  }
  if (result < 0) OnInternalError(port, data, "RunFrom failed");
  return result;
}

// Bounds what a long run keeps: input data that no pending execution can use, connections, and the
// tree of executions. RunFrom calls it after the new data is filed and the targets are expected,
// so both are taken into account.
void Engine::Housekeeping() {
  uint32_t kept = 0;
  for (auto it = holding_.begin(); it != holding_.end();) {
    kept += (*it)->PruneData(context_);
    // `holding_` lists the runtimes that may have input records; one left empty is dropped here
    // and comes back with its next data.
    it = (*it)->HoldsData() ? std::next(it) : holding_.erase(it);
  }
  const uint32_t nodes = connections_->CountAndTrim(*graphImpl_, context_);
  if (context_.TreeSize() >= trimAt_) {
    // Deferred starts will use their execution numbers again, so these are handed to the trim. The
    // next trim waits until the tree has doubled, with a floor of 1024: 700 left gives 1400, and
    // 300 left gives 1024. The cost of trimming thus stays in proportion to the growth.
    std::vector<uint32_t> referenced;
    for (const auto& start : deferred_) referenced.push_back(start.execution);
    context_.TrimTree(referenced);
    trimAt_ = std::max<size_t>(1024, context_.TreeSize() * 2);
  }
  RunDebugger* debugger = context_.GetDebugger();
  if (debugger != nullptr && debugger->RunState() && channel_) {
    Parameters counts = CreateParameters();
    counts.WriteUint32("dataForCount", kept);
    counts.WriteUint32("nodeIdCount", nodes);
    SendDebugEvent("runState", "Current state of the execution.", counts);
  }
}

// Files `data` for the targets of the data flows that leave `port`. The value is read at the
// flow's source path: a negative result ends the run with 421, S_OK stores the value, and any
// other result skips the flow without an error.
void Engine::PropagateData(const ControlPort& port, uint32_t execution, const Parameters& data) {
  if (port.Kind() == PortKind::Error) {
    const Block* block = graphImpl_->FindBlock(port.Block());
    // An array map's error also feeds the flows of its success port. The recursion stops after one
    // level because it is made with the success port.
    if (block != nullptr && block->Type() == BlockType::ArrayMap) PropagateData(block->SuccessPort(), execution, data);
  }
  const auto* flows = graphImpl_->DataFlowsFrom(port);
  if (flows == nullptr) return;
  BlockRuntime& source = GetBlockRuntime(port);
  for (const auto& flow : *flows) {
    BlockRuntime& target = GetBlockRuntime(flow.far.port);
    target.AddInputFlow(flow.near, flow.far);
    holding_.insert(&target);
    // With Direct Data and a remote source the value stays on its node: the flow is only noted on
    // both sides, and CollectPortData has the value sent later.
    if (graphImpl_->DirectData()) {
      source.AddOutputFlow(flow.near, flow.far);
      if (!source.IsLocal()) continue;  // The nodes exchange it.
    }
    Parameters value = data.CreateEmptyParameters();
    const long read = ReadAtPath(flow.near.port, data, flow.far.port, value);
    if (read < 0) {
      const auto& names = flow.near.port.Names();
      ReportFlowError(data, port.Key(), port.Key(), 421, names.empty() ? std::string() : names.back());
      continue;
    }
    if (read != S_OK) continue;
    const bool graphExit = IsGraphPort(flow.far.port, PortKind::Success) || IsGraphPort(flow.far.port, PortKind::Error);
    // Bound to the execution only if the target can be reached from this port, so that parallel
    // branches keep their values apart. With execution 7, the value for a reachable block is
    // stored under 7, and one for an unreachable block or for the graph's success or error exit
    // under 0.
    const uint32_t storedUnder = !graphExit && graphImpl_->IsReachable(port, flow.far.port) ? execution : 0;
    target.StoreInputData(flow.near, flow.far, storedUnder, value);
  }
}

// Gives `onData` the inputs of `target` by one of three routes. Without Direct Data they are
// already here and `onData` runs at once. For a block on the engine's node, missing values are
// fetched and `onData` may run after this method has returned. For a block elsewhere, the values
// are sent to its node and `onData` gets an empty object.
long Engine::CollectPortData(const ControlPort& target, uint32_t execution, CallId call, const DataHandler& onData) {
  if (!graphImpl_->DirectData()) return onData(PeekInputs(target, execution));
  BlockRuntime& runtime = GetBlockRuntime(target);
  std::weak_ptr<Engine> weak = weak_from_this();
  auto dataError = [weak, target](const Parameters& failure) -> long {
    auto self = weak.lock();
    return self ? self->OnInternalError(target, failure, "Failure to read data for this port") : S_OK;
  };
  if (runtime.IsLocal()) {
    // The data held on other nodes is fetched first; the local collection runs once it is all here.
    auto perFlow = [weak, dataError](const InputFlowRecord& record, BlockRuntime& into,
                                     const ParametersHandler& onFlowData, size_t progressIndex) -> long {
      auto self = weak.lock();
      if (!self) return S_OK;
      BlockRuntime& from = self->GetBlockRuntime(record.from.port);
      // Skips what is already here: the output of a local source, or a record that holds data and
      // has no further output listed on its source. A listed output is fetched even beside older
      // data, so that a flow produced again brings its new value.
      if (from.IsLocal() || (!record.data.empty() && !from.ListsOutput(record))) return S_OK;
      const long sent = from.SendOutputData(record, into, kNoCall, onFlowData, dataError, progressIndex);
      // A request that could not leave is never answered: the port would wait for its data for ever.
      return sent < 0 ? dataError(self->CreateParameters()) : sent;
    };
    auto continuation = [weak, target, execution, onData]() -> long {
      auto self = weak.lock();
      return self ? onData(self->PeekInputs(target, execution)) : S_OK;
    };
    holding_.insert(&runtime);
    return runtime.WaitForInputs(target, execution, perFlow, continuation);
  }
  // The block's node assembles the inputs: each holder sends its data there.
  const long sent = runtime.ForEachInputFlow(target, call, [&](const InputFlowRecord& record) -> long {
    BlockRuntime& from = GetBlockRuntime(record.from.port);
    if (from.IsLocal()) return runtime.ReceiveInputData(record, execution, call, from, dataError);
    auto ignore = [](const Parameters&) -> long { return S_OK; };
    return from.SendOutputData(record, runtime, call, ignore, dataError, 0);
  });
  // The next preparation announces whatever the records hold, so the flows of the call just served
  // must be gone by then.
  runtime.ForgetInputFlows(target);
  if (sent < 0) return sent;
  return onData(CreateParameters());
}

// Collecting does not consume the records, so a break event can show the inputs and the real call
// can still read them. The block's own local data goes in first, and the arrived data is written
// into the same object after it.
Parameters Engine::PeekInputs(const ControlPort& port, uint32_t execution) {
  Parameters inputs = CreateParameters();
  const Block* block = graphImpl_->FindBlock(port.Block());
  if (block != nullptr && port.Kind() == PortKind::Call) block->ApplyLocalData(inputs, PortKind::Call);
  GetBlockRuntime(port).CollectInputData(port, execution, &context_, inputs);
  return inputs;
}

// May run more than once for the same start: one held at a breakpoint or waiting for a node goes
// back to `deferred_` and later passes through here from the beginning. S_OK therefore means
// either started or put off.
long Engine::StartBlock(const ControlPort& source, const ControlPort& target, uint32_t execution) {
  RunDebugger* debugger = context_.GetDebugger();
  const Block* block = graphImpl_->FindBlock(target.Block());
  if (channel_ && debugger != nullptr && block != nullptr) {
    std::weak_ptr<Engine> weak = weak_from_this();
    auto onBreak = [this, block, target, execution] {
      if (!channel_) return;
      const Parameters inputs = PeekInputs(target, execution);
      SendDebugEvent("break", "The execution is breaking on the block " + GetBlockName(block->Id()) + ".",
                     BuildProgress(block->CallPort(), "", inputs, false));
    };
    auto onUnbreak = [this](const Block& held) {
      if (!channel_) return;
      SendDebugEvent("unbreak", "The execution is unbreaking on the block " + GetBlockName(held.Id()) + ".",
                     BuildProgress(held.CallPort(), "", CreateParameters(), false));
    };
    if (debugger->ShouldBreakBefore(*block, onBreak, onUnbreak)) {
      deferred_.push_back({execution, target, source});
      return S_OK;
    }
  }
  // A start resumed after the run has ended, for instance by an earlier start of the same batch,
  // stops here before it takes a node.
  if (!channel_) return E_FAIL;
  BlockRuntime& runtime = GetBlockRuntime(target);
  runtime.SetChannelInfos(&*channel_);
  std::weak_ptr<Engine> weak = weak_from_this();
  // While Prepare is on the stack, the caller of StartBlock judges the result with FinishStart.
  // Once it has returned, nobody is left to do so and the handler calls FinishStart itself.
  // Without the flag a failure would be judged twice or not at all.
  auto sync = std::make_shared<bool>(true);
  const long result = runtime.Prepare(
      target, execution,
      [weak, sync, execution, target, source](bool pending, const std::string& nodeName, uint32_t instance,
                                              CallId call) -> long {
        auto self = weak.lock();
        if (!self) return E_FAIL;
        const long selected = self->OnNodeSelected(execution, target, source, pending, nodeName, instance, call);
        return *sync ? selected : self->FinishStart(self->CreateParameters(), source, target, selected);
      },
      [weak, target](const Parameters& failure) -> long {
        auto self = weak.lock();
        return self ? self->OnInternalError(target, failure, "Failure to select for this port") : S_OK;
      });
  *sync = false;
  return result;
}

// S_FALSE comes from a block that is waiting for more calls. While other executions are pending
// these may still arrive; with none left they never will. A block that waits for two calls and
// gets one from the last live branch thus ends the run with 423.
long Engine::FinishStart(const Parameters& data, const ControlPort& source, const ControlPort& target, long result) {
  if (result < 0) return ReportFlowError(data, source, target, 417);
  if (result == S_FALSE && context_.PendingCount() == 0) return ReportFlowError(data, source, target, 423);
  return result;
}

long Engine::OnNodeSelected(uint32_t execution, const ControlPort& target, const ControlPort& source, bool pending,
                            const std::string& nodeName, uint32_t instance, CallId call) {
  if (pending) {
    deferred_.push_back({execution, target, source});
    if (onDeferred_) onDeferred_();
    return S_OK;
  }
  PublishBlockState(target.Block(), "connecting");
  // A start that finishes later (its data arrives afterwards) is judged by the same rule as one that finishes now.
  auto sync = std::make_shared<bool>(true);
  std::weak_ptr<Engine> weak = weak_from_this();
  const long result = CollectPortData(
      target, execution, call,
      [weak, sync, execution, call, target, source, nodeName, instance](const Parameters& inputs) -> long {
        auto self = weak.lock();
        if (!self) return S_OK;
        const long called = self->CallBlock(execution, call, target, inputs, nodeName, instance);
        return *sync ? called : self->FinishStart(self->CreateParameters(), source, target, called);
      });
  *sync = false;
  return result;
}

long Engine::CallBlock(uint32_t execution, CallId call, const ControlPort& target, const Parameters& collected,
                       const std::string& nodeName, uint32_t instance) {
  Parameters replaced = collected.CreateEmptyParameters();
  RunDebugger* debugger = context_.GetDebugger();
  const bool useReplacement = debugger != nullptr && debugger->TakeReplacementData(replaced);
  const Parameters& inputs = useReplacement ? replaced : collected;
  if (!channel_) return E_FAIL;
  PublishProgress(inputs, target, ProgressMode::FlowIn);
  PublishBlockState(target.Block(), "calling", nodeName, instance, true);
  BlockRuntime& runtime = GetBlockRuntime(target);
  std::weak_ptr<Engine> weak = weak_from_this();
  // A copy, because the block may answer before Execute returns, and that answer can empty
  // `channel_`.
  Channel channel = *channel_;
  // The answers carry the call, so that its final answer gives back the node of this call and no other.
  const long result = runtime.Execute(
      target, call, inputs, context_, &channel,
      [weak, execution, call, target](const ControlPort& answerPort, const Parameters& data) -> long {
        auto self = weak.lock();
        return self ? self->OnBlockAnswer(execution, call, target, answerPort, data) : S_OK;
      },
      [weak](const ControlPort& port, const Parameters& data, const std::string& text) -> long {
        auto self = weak.lock();
        return self ? self->OnInternalError(port, data, text) : S_OK;
      });
  // A logical block is done when Execute returns, so its call is released below whatever the
  // result. For other blocks S_OK leaves the release to HandleBlockAnswer. If both paths reach the
  // same call, the second release does nothing, since the first one forgets the call.
  const bool logical = runtime.GetBlock().Type() == BlockType::Logical;
  // No answer will follow for this call, so its end is recorded here instead of in
  // HandleBlockAnswer.
  if (result == S_FALSE) {
    PublishBlockState(target.Block(), "terminated");
    context_.RecordExit(execution, target, runtime.GetBlock().IsWaitAll());
  }
  // A call refused because its node is gone is that node's loss (504), not a failed start.
  if (result < 0 && !logical) runtime.NoteIfLost(call);
  // Every end of a call gives its node back exactly once: refused, unsent, without answer, or synchronous.
  if (result != S_OK || logical) runtime.ReleaseInstance(call);
  return result;
}

// Blocks that answer at once nest one step of the run inside the other, and each step opens an
// EntryScope. At depth 23 the answer is still handled in place; at 24 it is queued, and handled
// from a depth of 1 after the scopes have closed.
long Engine::OnBlockAnswer(uint32_t execution, CallId call, const ControlPort& target, const ControlPort& answerPort,
                           const Parameters& data) {
  if (EntryScope::TooDeep()) {
    // The stack is deep: this answer continues the run once the stack has unwound; the call stays pending.
    std::weak_ptr<Engine> weak = weak_from_this();
    EntryScope::Defer([weak, execution, call, target, answerPort, data] {
      if (auto self = weak.lock()) self->HandleBlockAnswer(execution, call, target, answerPort, data);
    });
    return S_OK;
  }
  return HandleBlockAnswer(execution, call, target, answerPort, data);
}

long Engine::HandleBlockAnswer(uint32_t execution, CallId call, const ControlPort& target,
                               const ControlPort& answerPort, const Parameters& data) {
  EntryScope scope;
  auto self = shared_from_this();
  if (HandleDebugAnswer(execution, target, answerPort, data)) return S_OK;
  const bool final = answerPort.Kind() == PortKind::Success || answerPort.Kind() == PortKind::Error;
  if (final) {
    BlockRuntime& runtime = GetBlockRuntime(target);
    // A lost node is a failed selection (504), also when the call's error says so first.
    if (answerPort.Kind() == PortKind::Error) runtime.NoteIfLost(call);
    // Done after NoteIfLost, which still needs the call, and before the test of `channel_`, so
    // that the node is given back even when the run is already over.
    runtime.ReleaseInstance(call);
    if (RunDebugger* debugger = context_.GetDebugger()) debugger->DropNestedSession(execution, target.Block());
    if (!channel_) return S_OK;
    PublishBlockState(target.Block(), "terminated");
    // Recorded before RunFrom, whose tests of the pending count decide whether the run has
    // anything left to wait for.
    context_.RecordExit(execution, target, runtime.GetBlock().IsWaitAll());
  }
  if (!channel_) return S_OK;
  return RunFrom(answerPort, execution, data);
}

// True means that the event was meant for the debugger and must not flow on through the graph;
// without a debugger nothing is taken. The names taken are `debug` itself and those that begin
// with `debug.`, so `debugger` would pass on as an ordinary event.
bool Engine::HandleDebugAnswer(uint32_t execution, const ControlPort& target, const ControlPort& answerPort,
                               const Parameters& data) {
  RunDebugger* debugger = context_.GetDebugger();
  if (debugger == nullptr || answerPort.Kind() != PortKind::Progress) return false;
  if (data.GetObjectType().ToUTF8() != "ZEMExecGraphProgress") return false;
  Parameters port = data.CreateEmptyParameters();
  std::string name;
  if (data.ReadParameters("port", port) < 0 || port.ReadString("name", name) < 0) return false;
  if (name != "debug" && name.rfind("debug.", 0) != 0) return false;
  const Block* block = graphImpl_->FindBlock(target.Block());
  if (name == "debug.id") {
    Parameters inner = data.CreateEmptyParameters();
    uint32_t nestedId = 0;
    if (block != nullptr && data.ReadParameters("data", inner) >= 0 && inner.ReadUint32("debugId", nestedId) >= 0) {
      debugger->AddNestedSession(execution, *block, nestedId);
    }
    return true;
  }
  if (channel_) {
    SendDebugEvent("info", "The block " + GetBlockName(target.Block()) + " has sent debug information.", data);
  }
  if (name == "debug.break") {
    debugger->BreakAll();
    ResumeDeferredStarts();
  }
  return true;
}

// The list is taken over first, because StartBlock may add to `deferred_` while the loop runs. If
// three starts wait and one still has no node, the list ends up with that one. S_FALSE means that
// there was nothing to resume.
long Engine::ResumeDeferredStarts() {
  if (deferred_.empty()) return S_FALSE;
  auto starts = std::move(deferred_);
  deferred_.clear();
  long result = S_OK;
  for (const auto& start : starts) {
    result = FinishStart(CreateParameters(), start.source, start.target,
                         StartBlock(start.source, start.target, start.execution));
  }
  return result;
}

long Engine::Resume() {
  EntryScope scope;
  auto self = shared_from_this();
  return ResumeDeferredStarts();
}

long Engine::OnDebugRequest(const Parameters& request) {
  EntryScope scope;
  auto self = shared_from_this();
  if (RunDebugger* debugger = context_.GetDebugger()) debugger->HandleRequest(request);
  return ResumeDeferredStarts();
}

// Blocks still running are not told: their later answers give back their nodes, find `channel_`
// empty and go no further.
long Engine::Interrupt() {
  const ControlPort error(graph_->Id(), PortKind::Error);
  PublishProgress(CreateParameters(), error, ProgressMode::FlowOut);
  return SendError(CreateParameters(), error, 499, "The graph " + GraphName() + " was interrupted on request.", false);
}

// Ends the run with an answer about one port. Codes 200 and 423 concern the port that was reached,
// `to`; the others concern the port that was left, `from`. Under 417, equal ports mean that
// nothing is plugged, which is why RunFrom passes the same port twice in that case.
long Engine::ReportFlowError(const Parameters& data, const ControlPort& from, const ControlPort& to, int32_t code,
                             const std::string& detail) {
  if (!channel_) return E_FAIL;
  const ControlPort& port = code == 200 || code == 423 ? to : from;
  std::string description;
  switch (code) {
    case 200:
      description = "The graph " + GraphName() + " finishes through the port " + to.Text() + ".";
      break;
    case 417:
      description = "The block " + GetBlockName(from.Block()) + " has exited through the port " + from.Text() +
                    (from.SameKey(to) ? " but without being plugged to something else."
                                      : " and is plugged to the port " + to.Text() + ", which is not managed.");
      break;
    case 421:
      description = "The block " + GetBlockName(from.Block()) +
                    " has given a data structure incompatible with an associated data flows (verify the data label <" +
                    detail + ">).";
      break;
    case 423:
      if (runtimes_.count(to.Block()) != 0) {
        description = "The block " + GetBlockName(to.Block()) + " is waiting several calls (see its definition), has " +
                      std::to_string(context_.CountCalls(to.Block())) + ", but there is no more pending execution.";
      }
      break;
    default:
      break;
  }
  return SendError(data, port, code, description, true);
}

long Engine::OnInternalError(const ControlPort& port, const Parameters& data, const std::string& text) {
  return SendError(data, port, 500, "Internal error of the block " + GetBlockName(port.Block()) + ": " + text, true);
}

long Engine::SendError(const Parameters& data, const ControlPort& port, int32_t code, const std::string& description,
                       bool withData) {
  // The first final answer wins. A later one, such as a block's error after the 504 for its lost
  // node, gets E_FAIL and sends nothing.
  if (!channel_) return E_FAIL;
  // The channel leaves the run before the answer goes, so that whatever the answer sets off finds the run over.
  Channel channel = std::move(*channel_);
  channel_.reset();
  return OfferToHook(onError_, BuildError(port, code, description, data, withData),
                     [&](const Parameters& answer) { return channel.AnswerError(answer); });
}

// Serves two listeners: the normal progress path, if the graph's switches accept this mode, and
// the debugger, if it wants progress. An empty description marks that neither does, which saves
// building the event. An event on the graph's own progress port is published whatever the switches
// say.
long Engine::PublishProgress(const Parameters& data, const ControlPort& port, ProgressMode mode) {
  if (!channel_) return S_OK;
  RunDebugger* debugger = context_.GetDebugger();
  const bool debugCopy = debugger != nullptr && debugger->ProgressEvents() && mode != ProgressMode::NotPlugged;
  const auto& switches = graphImpl_->Progress();
  bool accepted = false;
  std::string description;
  if (IsGraphPort(port, PortKind::Progress)) {
    accepted = true;
    description = "The graph " + GraphName() + " publishes an event through the port " + port.Text() + ".";
  } else {
    accepted = AcceptsProgress(switches, mode);
    if (accepted || debugCopy) {
      if (IsGraphPort(port, PortKind::Call)) {
        description = "The graph " + GraphName() + " starts through the port " + port.Text() + ".";
      } else if (IsGraphPort(port, PortKind::Success) || IsGraphPort(port, PortKind::Error)) {
        description = "The graph " + GraphName() + " finishes through the port " + port.Text() + ".";
      } else {
        description = "The block " + GetBlockName(port.Block()) + " " + ProgressWording(mode) + " through the port " +
                      port.Text() + ".";
      }
    }
  }
  if (description.empty()) return S_OK;
  const Parameters progress = BuildProgress(port, description, data, switches.timestamp);
  long result = S_OK;
  // A copy, since forwarding may end the run and empty `channel_`; SendDebugEvent tests the member
  // again for itself.
  Channel channel = *channel_;
  if (accepted) result = ForwardProgress(channel, progress, onProgress_);
  if (debugCopy) result = SendDebugEvent("progress", "The graph " + GraphName() + " has made progress.", progress);
  return result;
}

long Engine::SendDebugEvent(const std::string& name, const std::string& description, const Parameters& data) {
  if (!channel_) return S_OK;
  Channel channel = *channel_;
  return SendProgressOnChannel(channel, ControlPort(graph_->Id(), PortKind::Debug, {name}), description, data, false,
                               nullptr);
}

// The state travels as the name in a debug port of the block, not in the data. The tests come
// first, so that a run without this listener builds nothing.
void Engine::PublishBlockState(const std::string& blockId, const char* state, const std::string& selector,
                               uint32_t instance, bool withSelection) {
  RunDebugger* debugger = context_.GetDebugger();
  if (debugger == nullptr || !debugger->BlockState() || !channel_) return;
  Parameters data = CreateParameters();
  if (withSelection) {
    data.WriteString("selector", selector);
    data.WriteUint32("instance", instance);
  }
  SendDebugEvent("blockState", "The graph " + GraphName() + " has a new block state.",
                 BuildProgress(ControlPort(blockId, PortKind::Debug, {state}), "", data, false));
}

long Engine::OnSelectFailure(const std::string& pool, const std::string& selector, uint32_t instance) {
  EntryScope scope;
  auto self = shared_from_this();
  const std::string target = selector == kLocalSelector ? "myself" : "pool " + pool;
  const std::string name = selector.empty() ? std::string() : selector + " ";
  return SendError(CreateParameters(), ControlPort(graph_->Id(), PortKind::Error), 504,
                   "A Select on " + target + " (" + name + "#" + std::to_string(instance) + ") fails.", false);
}

void Engine::OnSelectStatus(Status status, const std::string& pool, const std::string& selector, uint32_t instance) {
  EntryScope scope;
  auto self = shared_from_this();
  if (!channel_) return;
  // Both tables are indexed by the value of `status`, so their order must follow that of Status: 0
  // connected, 1 disconnected, 2 pending. A new status needs an entry in each, or the index runs
  // past the end.
  static const char* const kWhat[] = {"succeeded (connected)", "failed (disconnected)", "been done"};
  static const char* const kStatus[] = {"connected", "disconnected", "pending"};
  const auto index = static_cast<uint32_t>(status);
  const std::string target = selector == kLocalSelector ? "myself" : "pool " + pool;
  const std::string name = selector.empty() ? std::string() : selector + " ";
  const std::string description = std::string("A Select has ") + kWhat[index] + " on " + target + " (" + name + "#" +
                                  std::to_string(instance) + ").";
  Parameters data = CreateParameters();
  data.WriteString("status", kStatus[index]);
  data.WriteString("pool", pool);
  data.WriteString("selector", selector);
  data.WriteUint32("instance", instance);
  const ControlPort progressPort(graph_->Id(), PortKind::Progress);
  const Parameters progress = BuildProgress(progressPort, description, data, graphImpl_->Progress().timestamp);
  Channel channel = *channel_;
  if (graphImpl_->Progress().select) ForwardProgress(channel, progress, onProgress_);
  RunDebugger* debugger = context_.GetDebugger();
  if (debugger != nullptr && debugger->ConnectionState()) {
    SendDebugEvent("connectionState", "The graph " + GraphName() + " has a new connection state.", progress);
  }
}

// Runtimes are made on first use and then kept. A port whose block the graph does not find gets
// the graph's own runtime. References stay valid when other runtimes are added, because the map
// holds pointers; PropagateData relies on this when it keeps `source` while asking for each
// `target`.
BlockRuntime& Engine::GetBlockRuntime(const ControlPort& port) {
  const Block* block = graphImpl_->FindBlock(port.Block());
  if (block == nullptr) block = graph_.get();
  auto it = runtimes_.find(block->Id());
  if (it != runtimes_.end()) return *it->second;
  auto runtime = std::make_unique<BlockRuntime>(*block, *graphImpl_, node_, connections_, instance_,
                                                graphImpl_->DirectData(), graphImpl_->MultipleCall());
  runtime->SetOwner(weak_from_this());
  return *runtimes_.emplace(block->Id(), std::move(runtime)).first->second;
}

// Gives null for a block not yet used, where GetBlockRuntime would create its runtime.
BlockRuntime* Engine::FindRuntime(const std::string& blockId) {
  auto it = runtimes_.find(blockId);
  return it == runtimes_.end() ? nullptr : it->second.get();
}

std::string Engine::GetBlockName(const std::string& blockId) const {
  if (const Block* block = graphImpl_->FindBlock(blockId)) return block->Description();
  if (blockId == graph_->Id()) return graph_->Description();
  return "Unknown";
}

// The engine may outlive this object for a moment, when one of its methods still holds it through
// `self`, so it is told here that its function is gone.
EngineFunction::~EngineFunction() { engine_->Abandon(); }

long EngineFunction::Execute(const Parameters& inputs, Channel& channel) { return engine_->Execute(inputs, channel); }

}  // namespace ZEM::ExecutionGraph
