#include <memory>

#include "HX/Interruption.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/blocks/CustomImplementation.h"
#include "pools/executiongraph/blocks/FunctionImplementation.h"
#include "pools/executiongraph/blocks/LocalCall.h"
#include "pools/executiongraph/definition/GraphImplementation.h"
#include "pools/executiongraph/engine/Engine.h"
#include "pools/executiongraph/engine/ExecutionContext.h"
#include "pools/executiongraph/engine/NodeConnections.h"
#include "pools/executiongraph/engine/RunDebugger.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

const char* const kGraphPool = "ZEMExecutionGraph";

RunDebugger* DebuggerOf(const BlockCall& call) {
  return call.context != nullptr ? call.context->GetDebugger() : nullptr;
}

}  // namespace

long SelectFamilyNode(const SelectRequest& request, const std::string& pool, const std::string& selector) {
  if (request.nodeName != nullptr) *request.nodeName = selector;
  if (request.connections == nullptr || request.node == nullptr || request.selection == nullptr) return E_FAIL;
  static const HX::ChannelInfos kNoInfos;
  return request.connections->Select(*request.node, pool, selector, *request.selection, request.engineInstance,
                                     request.infos != nullptr ? *request.infos : kNoInfos);
}

long CallFamilyMember(const BlockCall& call, const Block& owner, const std::string& selector, const FamilyCall& what) {
  if (call.node == nullptr || call.inputs == nullptr) return E_FAIL;
  std::string function = what.function;
  uint32_t version = what.version;
  bool debug = what.debug;
  const Parameters* arguments = what.arguments;
  Parameters direct = call.inputs->CreateEmptyParameters();
  if (call.directData) {
    // The serving node assembles the inputs itself; the call names the prepared block and what to run.
    direct = *call.inputs;
    if (what.definition != nullptr) direct.WriteParameters("definition", U(what.definitionType), *what.definition);
    direct.WriteString("port", call.port.ShortText());
    direct.WriteString("function", function);
    direct.WriteUint32("version", version);
    function = "zemInternalExecuteBlock";
    version = 1;
    debug = false;
    arguments = &direct;
  }
  // Every answer reaches the handler with the plain exit port it belongs to.
  auto answered = std::make_shared<bool>(false);
  const AnswerHandler handler = *call.onAnswer;
  auto bind = [&](ControlPort port) {
    return [handler, answered, port = std::move(port)](const Parameters& data) -> long {
      *answered = true;
      return handler(port, data);
    };
  };
  OnSuccess onSuccess(bind(owner.SuccessPort()));
  OnError onError(bind(owner.ErrorPort()));
  OnProgress onProgress(bind(owner.ProgressPort()));
  if (selector == kLocalSelector) {
    if (owner.IsGraph() && EntryScope::GraphNesting() >= kMaxGraphNesting) return E_FAIL;
    EntryScope::GraphRun nesting;
    Channel caller = call.channel != nullptr ? *call.channel : Channel();
    const long result =
        CallLocalFunction(*call.node, function, version, *arguments, onSuccess, onError, onProgress, caller, debug);
    // Once the call has answered, its end is the answer's business.
    return result < 0 && !*answered ? result : S_OK;
  }
  if (call.selection == nullptr) return E_FAIL;
  HX::Interruption interruption = call.channel != nullptr ? call.channel->GetChainedInterrupt() : HX::Interruption();
  const long result = call.node->Call(call.selection->nodeId, U(function), static_cast<int>(version), *arguments,
                                      Callbacks(onSuccess, onError, onProgress), interruption, debug);
  return result < 0 ? result : S_OK;
}

bool FunctionImplementation::ReadDefinition(const Parameters& implementation) {
  implementation.ReadString("pool", pool_);
  implementation.ReadString("function", function_);
  implementation.ReadUint32("version", version_);
  implementation.ReadString("nodeIdSelector", nodeIdSelector_);
  return context_.Check(!pool_.empty() && !function_.empty() && version_ != 0,
                        "Missing pool, function name or version");
}

long FunctionImplementation::SelectNode(const SelectRequest& request) const {
  return SelectFamilyNode(request, pool_, nodeIdSelector_);
}

long FunctionImplementation::Execute(const BlockCall& call) const {
  RunDebugger* debugger = DebuggerOf(call);
  FamilyCall what;
  what.function = function_;
  what.version = version_;
  what.arguments = call.inputs;
  what.debug = debugger != nullptr && debugger->BlockDebugCall();
  return CallFamilyMember(call, owner_, nodeIdSelector_, what);
}

bool AnonymousCustomImpl::ReadDefinition(const Parameters& implementation) {
  auto definition = std::make_unique<Parameters>(implementation.CreateEmptyParameters());
  if (implementation.ReadParameters("definition", *definition) >= 0) {
    if (!definition->Exists("desc")) definition->WriteString("desc", "Anonymous CustomImpl inside an Execution Graph");
    if (!definition->Exists("pool")) definition->WriteString("pool", "");
    if (!definition->Exists("name")) definition->WriteString("name", "");
    if (!definition->Exists("version")) definition->WriteUint32("version", 0);
    definition_ = std::move(definition);
  }
  implementation.ReadString("nodeIdSelector", nodeIdSelector_);
  return context_.Check(definition_ != nullptr && !definition_->IsEmpty(),
                        "Missing or invalid defintion of the CustomImpl");
}

long AnonymousCustomImpl::SelectNode(const SelectRequest& request) const {
  return SelectFamilyNode(request, kGraphPool, nodeIdSelector_);
}

long AnonymousCustomImpl::Execute(const BlockCall& call) const {
  if (definition_ == nullptr || call.inputs == nullptr) return E_FAIL;
  RunDebugger* debugger = DebuggerOf(call);
  Parameters arguments = call.inputs->CreateEmptyParameters();
  arguments.WriteParameters("definition", U("ZEMDeclarativeFunctionDefinitionV3"), *definition_);
  arguments.WriteParameters("inputs", *call.inputs);
  arguments.WriteBool("debugMode", debugger != nullptr && debugger->BlockDebugCall());
  FamilyCall what;
  what.function = "zemExecuteAnonymousFunction";
  what.arguments = &arguments;
  what.definition = definition_.get();
  what.definitionType = "ZEMDeclarativeFunctionDefinitionV3";
  return CallFamilyMember(call, owner_, nodeIdSelector_, what);
}

long GraphImplementation::SelectNode(const SelectRequest& request) const {
  return SelectFamilyNode(request, kGraphPool, nodeIdSelector_);
}

long GraphImplementation::Execute(const BlockCall& call) const {
  const Parameters* definition = owner_.StoredDefinition();
  if (definition == nullptr || call.inputs == nullptr) return E_FAIL;
  const bool arrayMap = owner_.Type() == BlockType::ArrayMap;
  Parameters arguments = call.inputs->CreateEmptyParameters();
  arguments.WriteParameters("definition", U("ZEMExecGraphBlock"), *definition);
  arguments.WriteParameters("inputs", *call.inputs);
  RunDebugger* debugger = DebuggerOf(call);
  const GraphImplementation* enclosing = call.context != nullptr ? call.context->Graph() : nullptr;
  if (!arrayMap && debugger != nullptr && enclosing != nullptr && !enclosing->MultipleCall()) {
    Parameters config = call.inputs->CreateEmptyParameters();
    debugger->WriteNestedConfig(config);
    arguments.WriteParameters("debugConfig", config);
  }
  FamilyCall what;
  what.function = arrayMap ? "zemInternalArrayMap" : "zemExecutionGraphFunction";
  what.arguments = &arguments;
  what.definition = definition;
  what.definitionType = "ZEMExecGraphBlock";
  return CallFamilyMember(call, owner_, nodeIdSelector_, what);
}

}  // namespace ZEM::ExecutionGraph
