#include "pools/executiongraph/pool/GraphFunctions.h"

#include "ZEM/ErrorCollector.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/debugger/Debugger.h"
#include "pools/executiongraph/pool/PoolData.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

PoolData* PoolDataOf(Node& node) { return node.GetPoolData<PoolData>(VELUnicodeString("ZEMExecutionGraph")); }

}  // namespace

std::shared_ptr<Block> ReadDefinitionBlock(const Parameters& inputs, ErrorCollector& errors, bool& read) {
  read = false;
  Parameters definition = inputs.CreateEmptyParameters();
  if (inputs.ReadParameters("definition", U("ZEMExecGraphBlock"), definition) < 0) return nullptr;
  auto block = std::make_shared<Block>(&errors);
  read = block->Read(definition);
  return block;
}

std::string DefinitionErrorText(const ErrorCollector& errors) {
  if (!errors.HasErrors()) return std::string();
  ErrorCollector outer;
  outer.AddErrorsIn("ZEM::ExecutionGraph::ZEMFunction, invalid property <definition>:", errors);
  return outer.Join();
}

ZEMFunction::~ZEMFunction() {
  if (engine_) engine_->Abandon();
}

long ZEMFunction::Execute(const Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  bool read = false;
  auto block = ReadDefinitionBlock(inputs, errors, read);
  if (read && block->Type() == BlockType::ExecutionGraph) {
    engine_ = std::make_shared<Engine>(node_, block, nullptr, 0, DecliningHook(), DecliningHook(), DecliningHook());
    Parameters config = inputs.CreateEmptyParameters();
    if (inputs.ReadParameters("debugConfig", config) >= 0) {
      auto debugger = std::make_unique<Debugger>(config);
      Debugger& attached = *debugger;
      engine_->SetDebugger(std::move(debugger));
      if (PoolData* poolData = PoolDataOf(node_)) {
        const uint32_t debugId = poolData->RegisterEngine(attached, node_, engine_);
        Parameters data = inputs.CreateEmptyParameters();
        data.WriteUint32("debugId", debugId);
        SendProgressOnChannel(channel, ControlPort(block->Id(), PortKind::Debug, {"id"}),
                              "The debug session is ready and its id is " + std::to_string(debugId) + ".", data, false,
                              nullptr);
      }
    }
    Parameters graphInputs = inputs.CreateEmptyParameters();
    inputs.ReadParameters("inputs", graphInputs);
    const long result = engine_->Execute(graphInputs, channel);
    if (result >= 0 || !engine_->IsRunning()) return S_OK;
    engine_->Abandon();
  }
  return SendErrorOnChannel(channel, ControlPort("unknown", PortKind::Error), 417, DefinitionErrorText(errors),
                            inputs.CreateEmptyParameters(), false, nullptr);
}

long DebuggerFunction::Execute(const Parameters& inputs, Channel& channel) {
  PoolData* poolData = PoolDataOf(node_);
  if (!inputs.Exists("debugId") || poolData == nullptr) return E_FAIL;
  const long result = poolData->RouteDebugRequest(node_, inputs);
  channel.AnswerSuccess(inputs.CreateEmptyParameters());
  return result;
}

ArrayMapFunction::~ArrayMapFunction() {
  if (run_) run_->Abandon();
}

long ArrayMapFunction::Execute(const Parameters& inputs, Channel& channel) {
  ErrorCollector errors;
  bool read = false;
  auto block = ReadDefinitionBlock(inputs, errors, read);
  Parameters mapInputs = inputs.CreateEmptyParameters();
  const bool hasInputs = inputs.ReadParameters("inputs", mapInputs) >= 0;
  // Only an ArrayMap block runs here: any other kind from the wire would be taken for a graph.
  if (read && hasInputs && block->Type() == BlockType::ArrayMap) {
    run_ = std::make_shared<ArrayMapRun>(node_, block);
    const long result = run_->Start(mapInputs, channel);
    if (result >= 0 || run_->Answered()) return S_OK;
    run_->Abandon();
  }
  Parameters error = inputs.CreateEmptyParameters();
  error.WriteString("description", DefinitionErrorText(errors));
  return channel.AnswerError(error);
}

}  // namespace ZEM::ExecutionGraph
