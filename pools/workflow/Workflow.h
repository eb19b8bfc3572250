// One run of a workflow definition: starts the flows in the order its items give, feeds them from the run's data,
// answers the caller, and stops every pending call when the caller interrupts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "HX/Interruption.h"
#include "HX/NodeId.h"
#include "ZEM/Channel.h"
#include "ZEM/Export.h"
#include "ZEM/Parameters.h"
#include "ZEM/Request.h"
#include "ZEM/RequestsMultiplexer.h"
#include "pools/workflow/WorkflowDefinition.h"
#include "pools/workflow/WorkflowItems.h"

namespace ZEM {

class Node;

/// Everything but the watcher runs on the serving node's compute thread: `Run`, the answers of the calls, the
/// items. Answers that arrive after the run ended, or after it was destroyed, change nothing. The run is owned
/// through a shared pointer so that its calls' handlers can hold it weakly.
class ZEM_INTERNAL Workflow final : public RequestsMultiplexer,
                                    public ItemRun,
                                    public std::enable_shared_from_this<Workflow> {
 public:
  /// A run of `definition` on `node`; `directAnswer` takes the whole command set as input and answers the values
  /// unwrapped.
  static std::shared_ptr<Workflow> Create(Node& node, std::shared_ptr<WorkflowDefinition> definition,
                                          bool directAnswer);
  /// Use `Create`.
  Workflow(Node& node, std::shared_ptr<const WorkflowDefinition> definition, Parameters privateData, bool directAnswer);
  ~Workflow() override;

  /// Starts the run with the command's parameters, answering on `channel`; the run goes on in the answers of its
  /// calls. E_FAIL, with the reason answered, when it cannot start or has run before.
  long Run(const Parameters& command, const Channel& channel);

  long StartFlow(const FlowDefinition& flow, StartAction& start, VELUnicodeString& error) override;
  void Fail(const VELUnicodeString& text) override;

  long OnAnswer(const VELUnicodeString& flow, const Parameters& answer) override;
  long OnError(const VELUnicodeString& flow, const Parameters& error, bool stopOnError) override;
  long OnTerminate(const VELUnicodeString& flow, int remaining) override;

 private:
  // One call made for one start of a flow.
  struct PendingCall {
    const FlowDefinition* flow;
    StartAction* start;
    std::optional<HX::Interruption> interruption;  // function calls
    Request request;                               // command flows
    HX::NodeId target;
  };

  void SelectPrivateNodes(const std::vector<const PrivateNodeDefinition*>& definitions);
  long CallFunction(const FlowDefinition& flow, const HX::NodeId& target, StartAction& start,
                    std::vector<Parameters>& sets, VELUnicodeString& error);
  long StartCommand(const FlowDefinition& flow, const HX::NodeId& target, StartAction& start,
                    std::vector<Parameters>& sets, VELUnicodeString& error);
  uint64_t AddCall(PendingCall call);
  std::optional<PendingCall> TakeCall(uint64_t id);
  const FlowDefinition* FlowOf(uint64_t id);

  void OnFunctionAnswer(uint64_t id, const Parameters& answer);
  void OnFunctionError(uint64_t id, const Parameters& error);
  void OnTargetLost(uint64_t id);
  void MergeAnswer(const VELUnicodeString& flow, const Parameters& answer);
  void AnswerFlowError(const VELUnicodeString& flow, const Parameters& error, bool stopOnError);
  /// One call has ended: its start action goes on unless the run was stopped.
  void EndCall(uint64_t id);
  void AnswerIntermediate(const VELUnicodeString& flow);
  long OnFinished();
  void OnPrivateNodeStatus(const HX::NodeId& id);

  void AnswerWorkflowError(const VELUnicodeString& text);
  void Stop();
  bool HasPendingCalls();
  /// With nothing pending the run can no longer move: it ends, as an error when it had not finished.
  void Settle();
  void ReleaseChannel();
  void Watch(Channel& watched);

  Node& node_;
  const std::shared_ptr<const WorkflowDefinition> definition_;  // its flows and values outlive the run
  const bool directAnswer_;
  const bool answerIntermediateResults_;
  bool errorAnswered_ = false;
  bool ran_ = false;

  FlowData data_;
  PrivateNodes privateNodes_;
  std::unique_ptr<Sequence> root_;
  std::optional<Channel> channel_;                     // held from Run until the run ends
  std::map<VELUnicodeString, uint64_t> commandCalls_;  // command flow -> its call (a command flow starts once)
  uint64_t nextCall_ = 1;

  std::atomic<uint32_t> state_{0};  // 0 running, 1 stopped, more once finished
  std::mutex mutex_;
  std::map<uint64_t, PendingCall> pending_;  // guarded by mutex_

  std::mutex watchMutex_;
  std::condition_variable wake_;
  bool quit_ = false;  // guarded by watchMutex_
  std::thread watcher_;
};

}  // namespace ZEM
