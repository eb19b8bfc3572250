#include "pools/workflow/Workflow.h"

#include <chrono>
#include <set>
#include <system_error>

#include "HX/Node.h"
#include "HX/Result.h"
#include "HX/Status.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Node.h"
#include "ZEM/Types.h"
#include "definitions/TypesImpl.h"
#include "runtime/request/CommandRefusal.h"

namespace ZEM {

namespace {
constexpr auto kWatchPeriod = std::chrono::milliseconds(50);
}  // namespace

// ---- Creation -------------------------------------------------------------------------------------------------------

std::shared_ptr<Workflow> Workflow::Create(Node& node, std::shared_ptr<WorkflowDefinition> definition,
                                           bool directAnswer) {
  std::vector<const PrivateNodeDefinition*> privateNodes;
  Parameters privateData = definition->GetPrivate(node, privateNodes);
  auto run = std::make_shared<Workflow>(node, std::move(definition), std::move(privateData), directAnswer);
  // The status callbacks hold the run weakly, so the run must be shared before any node is selected.
  run->SelectPrivateNodes(privateNodes);
  return run;
}

Workflow::Workflow(Node& node, std::shared_ptr<const WorkflowDefinition> definition, Parameters privateData,
                   bool directAnswer)
    : RequestsMultiplexer(node),
      node_(node),
      definition_(std::move(definition)),
      directAnswer_(directAnswer),
      answerIntermediateResults_(definition_->AnswersIntermediateResults()) {
  data_.insert_or_assign("privateData", std::move(privateData));
  if (auto items = WorkflowItem::ReadList(definition_->GetRootItems(), definition_->GetFlows()); !items.empty()) {
    root_ = std::make_unique<Sequence>(std::move(items));
  }
}

void Workflow::SelectPrivateNodes(const std::vector<const PrivateNodeDefinition*>& definitions) {
  std::weak_ptr<Workflow> weak = weak_from_this();
  const HX::StatusCallback onStatus = [weak](const HX::NodeId& id, const HX::StringView&) {
    if (auto self = weak.lock()) self->OnPrivateNodeStatus(id);
  };
  for (const PrivateNodeDefinition* definition : definitions) {
    HX::NodeId id;
    // The first failure ends the selection; flows naming a missing node fail when they start.
    if (!definition->Select(node_, id, onStatus)) {
      id.UnregisterOnStatusChange();
      break;
    }
    privateNodes_.emplace(definition->name, id);
  }
}

Workflow::~Workflow() {
  DetachFlows();  // the answers of the command flows use the members below
  for (auto& [name, id] : privateNodes_) id.UnregisterOnStatusChange();
  Stop();
  ReleaseChannel();  // joins the watcher first
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  root_.reset();
}

// ---- Running --------------------------------------------------------------------------------------------------------

long Workflow::Run(const Parameters& command, const Channel& channel) {
  auto refuse = [&](const char* text) {
    Channel answer = channel;
    Parameters error = node_.CreateParameters();
    error.WriteString("error", text);
    Parameters set = node_.CreateParameters();
    set.WriteString("flowError", "workflow");
    set.WriteParameters("error", error);
    answer.AnswerError(set);
    return E_FAIL;
  };
  if (ran_) return refuse("Workflow not initialized !");
  ran_ = true;
  if (!root_) return refuse("No workflow sequence");
  // A private node lost before the run began.
  if (state_.load() != 0) return refuse("Workflow Node Id Not found");

  channel_ = channel;
  try {
    // The watcher asks its own copy of the channel, so it shares no object with the compute thread.
    watcher_ = std::thread([this, watched = channel]() mutable { Watch(watched); });
  } catch (const std::system_error&) {
    AnswerWorkflowError("Unable to start the workflow's watcher");
    channel_.reset();
    return E_FAIL;
  }

  Parameters input = node_.CreateParameters();
  if (directAnswer_) {
    input = command;
  } else if (FAILED(command.ReadParameters("dataIn", input))) {
    input = node_.CreateParameters();
  }
  data_.insert_or_assign("workflow", std::move(input));

  root_->Reset();
  root_->AddListener([this](const VELUnicodeString&) { return OnFinished(); });
  VELUnicodeString error;
  const long rc = root_->Start(*this, error);
  if (FAILED(rc)) {
    Fail(error);
    return E_FAIL;
  }
  if (rc == WorkflowItem::kDone) return OnFinished();
  Settle();
  return 0;
}

void Workflow::Fail(const VELUnicodeString& text) {
  if (state_.load() == 0) AnswerWorkflowError(text);
  Stop();
  ReleaseChannel();
}

// ---- Starting flows -------------------------------------------------------------------------------------------------

long Workflow::StartFlow(const FlowDefinition& flow, StartAction& start, VELUnicodeString& error) {
  HX::NodeId target;
  flow.selector->Select(target, error, node_, privateNodes_);
  if (!error.IsEmpty()) return E_FAIL;
  data_.try_emplace(flow.name, node_.CreateParameters());
  if (state_.load() != 0) return E_FAIL;

  const auto& stages = FlowDefinition::StagesOf(flow.kind);
  std::vector<Parameters> sets;
  for (size_t stage = 0; stage < stages.size(); ++stage) {
    sets.push_back(node_.CreateParameters());
    if (!ParameterValue::Build(flow.values[stage], data_, node_, sets.back())) {
      error += stages[stage].serializationError + flow.callable;
      return E_FAIL;
    }
  }
  return flow.kind == FlowDefinition::Kind::Function ? CallFunction(flow, target, start, sets, error)
                                                     : StartCommand(flow, target, start, sets, error);
}

long Workflow::CallFunction(const FlowDefinition& flow, const HX::NodeId& target, StartAction& start,
                            std::vector<Parameters>& sets, VELUnicodeString& error) {
  HX::Interruption interruption;
  const uint64_t id = AddCall({&flow, &start, interruption, Request(), target});
  std::weak_ptr<Workflow> weak = weak_from_this();
  const Callbacks callbacks(ZEM::OnSuccess([weak, id](const Parameters& answer) -> long {
                              if (auto self = weak.lock()) self->OnFunctionAnswer(id, answer);
                              return S_OK;
                            }),
                            ZEM::OnError([weak, id](const Parameters& answer) -> long {
                              if (auto self = weak.lock()) self->OnFunctionError(id, answer);
                              return S_OK;
                            }));
  if (FAILED(node_.Call(target, flow.callable, flow.version, sets[0], callbacks, interruption, false))) {
    TakeCall(id);
    error = "Error while selecting the nodeId";
    return E_FAIL;
  }
  // A stop that came between the state test and the send has not seen this call.
  if (state_.load() != 0) interruption.Interrupt();
  return 0;
}

long Workflow::StartCommand(const FlowDefinition& flow, const HX::NodeId& target, StartAction& start,
                            std::vector<Parameters>& sets, VELUnicodeString& error) {
  VELUnicodeString refused;
  Request request = CreateRequest(flow.name, target, flow.callable, flow.version, refused, flow.stopOnError);
  if (!refused.IsEmpty()) {
    error = refused;
    return E_FAIL;
  }
  if (request.IsNull()) {
    error = "Error while selecting the nodeId";
    return E_FAIL;
  }
  const uint64_t id = AddCall({&flow, &start, std::nullopt, request, target});
  commandCalls_[flow.name] = id;
  if (FAILED(request.Send(sets[0], sets[1], sets[2]))) {
    TakeCall(id);
    error = "Error while selecting the nodeId";
    return E_FAIL;
  }
  if (state_.load() != 0) request.Interrupt();
  return 0;
}

uint64_t Workflow::AddCall(PendingCall call) {
  const uint64_t id = nextCall_++;
  std::lock_guard lock(mutex_);
  pending_.emplace(id, std::move(call));
  return id;
}

std::optional<Workflow::PendingCall> Workflow::TakeCall(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  PendingCall call = std::move(found->second);
  pending_.erase(found);
  return call;
}

const FlowDefinition* Workflow::FlowOf(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(id);
  return found == pending_.end() ? nullptr : found->second.flow;
}

// ---- Answers of the calls -------------------------------------------------------------------------------------------

void Workflow::MergeAnswer(const VELUnicodeString& flow, const Parameters& answer) {
  auto entry = data_.find(flow);
  if (entry != data_.end()) entry->second.OverrideWith(answer);
}

void Workflow::OnFunctionAnswer(uint64_t id, const Parameters& answer) {
  const FlowDefinition* flow = FlowOf(id);
  if (!flow) return;
  MergeAnswer(flow->name, answer);
  EndCall(id);
}

void Workflow::OnFunctionError(uint64_t id, const Parameters& error) {
  const FlowDefinition* flow = FlowOf(id);
  if (!flow) return;
  AnswerFlowError(flow->name, error, flow->stopOnError);
  EndCall(id);  // an error ends the call, as the end of a command does
}

long Workflow::OnAnswer(const VELUnicodeString& flow, const Parameters& answer) {
  MergeAnswer(flow, answer);
  return 0;
}

long Workflow::OnError(const VELUnicodeString& flow, const Parameters& error, bool stopOnError) {
  auto call = commandCalls_.find(flow);
  const bool pending = call != commandCalls_.end() && FlowOf(call->second);
  const bool lost = IsLostServer(error);
  if (lost && !pending) return 0;  // the watcher saw the node go first and told it
  AnswerFlowError(flow, error, stopOnError);
  // The serving node's refusal (an unknown command, one that cannot be made) and the loss of the server are never
  // followed by the command's end: they end the call here. A command's own errors wait for its end.
  const FlowDefinition* definition = pending ? FlowOf(call->second) : nullptr;
  if (definition &&
      (lost || IsCommandRefusal(error, definition->callable.ToUTF8() + "_v" + std::to_string(definition->version)))) {
    EndCall(call->second);
  }
  return 0;
}

long Workflow::OnTerminate(const VELUnicodeString& flow, int) {
  auto call = commandCalls_.find(flow);
  if (call != commandCalls_.end()) EndCall(call->second);
  return 0;
}

void Workflow::OnTargetLost(uint64_t id) {
  const FlowDefinition* flow = FlowOf(id);
  if (!flow) return;
  Parameters lost(node_.GetTypes().GetImpl(), "ZEMSystemError");
  lost.WriteInt32("errorCode", 500);
  lost.WriteString("error", "The connection with the server node has been closed before any success or error answer");
  AnswerFlowError(flow->name, lost, flow->stopOnError);
  EndCall(id);
}

void Workflow::AnswerFlowError(const VELUnicodeString& flow, const Parameters& error, bool stopOnError) {
  errorAnswered_ = true;
  if (stopOnError) Stop();
  if (!channel_) return;
  Parameters set = node_.CreateParameters();
  set.WriteString("flowError", flow);
  set.WriteParameters("error", error);
  channel_->AnswerError(set);
}

void Workflow::EndCall(uint64_t id) {
  std::optional<PendingCall> call = TakeCall(id);
  if (!call) return;  // ended before: a late or repeated end
  AnswerIntermediate(call->flow->name);
  if (state_.load() == 0) call->start->OnFlowFinished(call->flow->name);
  Settle();
}

void Workflow::AnswerIntermediate(const VELUnicodeString& flow) {
  if (!answerIntermediateResults_ || errorAnswered_ || !channel_) return;
  for (const auto& [property, value] : definition_->GetAnswers()) {
    if (!value->DependsOn(flow)) continue;
    Parameters set = node_.CreateParameters();
    value->Resolve(property, set, data_);
    Parameters answer = node_.CreateParameters();
    answer.WriteParameters("dataOut", set);
    channel_->AnswerSuccess(answer);
    return;
  }
}

long Workflow::OnFinished() {
  if (!answerIntermediateResults_ && !errorAnswered_ && channel_) {
    Parameters set = node_.CreateParameters();
    for (const auto& [property, value] : definition_->GetAnswers()) value->Resolve(property, set, data_);
    if (directAnswer_) {
      channel_->AnswerSuccess(set);
    } else {
      Parameters answer = node_.CreateParameters();
      answer.WriteParameters("dataOut", set);
      channel_->AnswerSuccess(answer);
    }
  }
  state_.fetch_add(1);
  ReleaseChannel();
  return 0;
}

void Workflow::OnPrivateNodeStatus(const HX::NodeId& id) {
  if (id.GetStatus() != HX::disconnected) return;
  if (!channel_) {
    Stop();  // before the run began: Run refuses to start
    return;
  }
  Fail("Workflow Node Id Not found");
}

// ---- Ending ---------------------------------------------------------------------------------------------------------

void Workflow::AnswerWorkflowError(const VELUnicodeString& text) {
  if (!channel_) return;
  errorAnswered_ = true;
  Parameters error = node_.CreateParameters();
  error.WriteString("error", text);
  Parameters set = node_.CreateParameters();
  set.WriteString("flowError", "workflow");
  set.WriteParameters("error", error);
  channel_->AnswerError(set);
}

void Workflow::Stop() {
  std::lock_guard lock(mutex_);
  uint32_t running = 0;
  state_.compare_exchange_strong(running, 1);
  for (auto& [id, call] : pending_) {
    if (call.interruption) call.interruption->Interrupt();
    if (!call.request.IsNull()) call.request.Interrupt();
  }
}

bool Workflow::HasPendingCalls() {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

void Workflow::Settle() {
  if (!channel_ || HasPendingCalls()) return;
  // Nothing is pending and the run has not finished: no report can come any more (a join waiting for a name that
  // no branch reports, a parallel without branches).
  if (state_.load() == 0) {
    AnswerWorkflowError("Error to parse the workflow Sequence");
    Stop();
  }
  ReleaseChannel();
}

void Workflow::ReleaseChannel() {
  {
    std::lock_guard lock(watchMutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  channel_.reset();
}

void Workflow::Watch(Channel& watched) {
  std::weak_ptr<Workflow> weak = weak_from_this();
  HX::Node* kernel = node_.GetHXNode();
  auto post = [&](std::function<void(Workflow&)> work) {
    if (!kernel) return;
    kernel->Post([weak, work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    });
  };
  std::set<uint64_t> reported;
  std::unique_lock lock(watchMutex_);
  while (!quit_) {
    lock.unlock();
    if (state_.load() == 0 && watched.IsInterrupted()) {
      Stop();
      // With nothing pending no answer would come to end the run.
      post([](Workflow& run) { run.Settle(); });
    }
    // A command's end never comes from a node that is gone.
    std::vector<uint64_t> lost;
    {
      std::lock_guard pendingLock(mutex_);
      for (const auto& [id, call] : pending_) {
        if (!call.interruption && call.target.GetStatus() == HX::disconnected && reported.insert(id).second) {
          lost.push_back(id);
        }
      }
    }
    for (uint64_t id : lost) post([id](Workflow& run) { run.OnTargetLost(id); });
    lock.lock();
    wake_.wait_for(lock, kWatchPeriod, [this] { return quit_; });
  }
}

}  // namespace ZEM
