// Commands implemented by workflows: the factory of declared workflow commands, and the built-in command
// ZEMWorkflowCmd that runs a script sent by its caller.
#include <memory>

#include "HX/JSON.h"
#include "HX/Result.h"
#include "ZEM/Channel.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Log.h"
#include "ZEM/Node.h"
#include "ZEM/Parameters.h"
#include "definitions/DefinitionSource.h"
#include "pools/workflow/Workflow.h"
#include "pools/workflow/WorkflowDefinition.h"

namespace ZEM {

namespace {

long AnswerWorkflowError(Node& node, Channel& channel, const std::string& text) {
  Parameters error = node.CreateParameters();
  error.WriteString("error", text);
  Parameters set = node.CreateParameters();
  set.WriteString("flowError", "workflow");
  set.WriteParameters("error", error);
  channel.AnswerError(set);
  return E_FAIL;
}

// One call of a declared workflow command: the whole command set is the input, the answers come unwrapped.
class WorkflowCommand final : public CommandInterface {
 public:
  explicit WorkflowCommand(std::shared_ptr<Workflow> run) : run_(std::move(run)) {}
  long OnBegin(Parameters&, Channel&) override { return 0; }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    if (!run_) return E_FAIL;
    run_->Run(inputs, channel);
    return 0;
  }
  long OnEnd(Parameters&, Channel&) override { return 0; }
  long OnDisconnect() override { return 0; }

 private:
  std::shared_ptr<Workflow> run_;
};

class WorkflowCommandFactory final : public CommandFactory {
 public:
  explicit WorkflowCommandFactory(std::shared_ptr<WorkflowDefinition> definition)
      : definition_(std::move(definition)) {}
  CommandInterface* Create(ErrorCollector&, Commands&, Node& node, bool) override {
    return new WorkflowCommand(Workflow::Create(node, definition_, true));
  }
  long Delete(CommandInterface* command, bool) override {
    delete command;
    return 0;
  }
  long ToParameters(Parameters& out) override {
    out.WriteString("workflow", JSON::JOStream(definition_->GetScript()).ToString());
    return 0;
  }
  long ToJSON(JSON::JOStream& out) override {
    out.Add("workflow", definition_->GetScript());
    return 0;
  }

 private:
  std::shared_ptr<WorkflowDefinition> definition_;
};

std::unique_ptr<CommandFactory> CreateWorkflowCommandFactory(const JSON::JIStream& script, ErrorCollector& errors) {
  auto definition = WorkflowDefinition::Parse(script, errors);
  if (!definition) return nullptr;
  return std::make_unique<WorkflowCommandFactory>(std::move(definition));
}

[[maybe_unused]] const bool kInstalled = (SetWorkflowCommandFactoryMaker(&CreateWorkflowCommandFactory), true);

}  // namespace

/// ZEMWorkflowCmd: the begin step brings a command definition whose implementation holds the script, the do step
/// the input under "dataIn"; the answers come under "dataOut".
class WorkflowCmd final : public CommandInterface {
 public:
  explicit WorkflowCmd(Node& node) : node_(node) {}
  ~WorkflowCmd() override {
    run_.reset();
    definition_.reset();
  }

  long OnBegin(Parameters& inputs, Channel& channel) override {
    std::string text;
    if (FAILED(inputs.ReadString("definition", text))) {
      Log::Error(node_.GetHXNode(), "Unable to read workflow definition");
      return E_FAIL;
    }
    JSON::JIStream parsed;
    if (!parsed.Parse(text, true)) {
      Log::Error(node_.GetHXNode(), "Unable to parse the workflow script");
      return E_FAIL;
    }
    ErrorCollector errors;
    definition_ = WorkflowDefinition::Parse(parsed.ReadObject("implementation").ReadObject("workflow"), errors);
    if (definition_) run_ = Workflow::Create(node_, definition_, false);
    if (run_) return 0;
    return AnswerWorkflowError(node_, channel, errors.Join());
  }
  long OnCommand(Parameters& inputs, Channel& channel) override {
    if (!run_) return AnswerWorkflowError(node_, channel, "Workflow not initialized !");
    return run_->Run(inputs, channel);
  }
  long OnEnd(Parameters&, Channel&) override { return 0; }
  long OnDisconnect() override { return 0; }

 private:
  Node& node_;
  std::shared_ptr<WorkflowDefinition> definition_;
  std::shared_ptr<Workflow> run_;
};

}  // namespace ZEM

ZEM_ENTRY ZEM::CommandInterface* CCI_ZEMWorkflow_ZEMWorkflowCmd1(ZEM::Node& node) { return new ZEM::WorkflowCmd(node); }
ZEM_ENTRY void DCI_ZEMWorkflow_ZEMWorkflowCmd1(ZEM::CommandInterface* command) { delete command; }
