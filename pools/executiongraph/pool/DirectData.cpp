// The serving side of Direct Data: a prepared block keeps its inputs and outputs on this node, runs once its call
// and all its announced inputs are there, and sends its kept outputs on request.
#include "HX/BinaryReader.h"
#include "HX/NodeId.h"
#include "ZEM/Callbacks.h"
#include "ZEM/Channel.h"
#include "ZEM/Node.h"
#include "pools/executiongraph/blocks/LocalCall.h"
#include "pools/executiongraph/pool/GraphFunctions.h"
#include "pools/executiongraph/pool/PoolData.h"
#include "pools/executiongraph/values/DottedPath.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

using Record = RemoteBlockExecution;

constexpr const char* kDirectDataError = "Fatal unknown error during one of Direct Data steps";

bool IsWrapped(const std::string& function) {
  return function == "zemExecutionGraphFunction" || function == "zemInternalArrayMap" ||
         function == "zemExecuteAnonymousFunction";
}

bool ReadFlow(const Parameters& from, Endpoint& source, Endpoint& target) {
  std::string fromText;
  std::string toText;
  if (from.ReadString("from", fromText) < 0 || from.ReadString("to", toText) < 0) return false;
  source = Endpoint{ControlPort::Parse(fromText), fromText};
  target = Endpoint{ControlPort::Parse(toText), toText};
  return true;
}

bool ReadPrepare(const Parameters& inputs, Record& record) {
  std::string port;
  bool ok = inputs.ReadString("port", port) >= 0;
  if (ok) {
    record.port = ControlPort::Parse(port).Key();
    auto& entry = record.inputs[record.port.ShortText()];
    entry.key = record.port;
    std::vector<std::unique_ptr<Parameters>> flows;
    if (inputs.Exists("inputs") && inputs.ReadParametersArray("inputs", U("ZEMExecGraphFlow"), flows) >= 0) {
      for (const auto& flow : flows) {
        Endpoint source;
        Endpoint target;
        if (!ReadFlow(*flow, source, target)) {
          ok = false;
          break;
        }
        entry.records.push_back(InputFlowRecord{source, target, {}, false});
      }
    }
    auto localData = std::make_unique<Parameters>(inputs.CreateEmptyParameters());
    if (inputs.ReadParameters("localData", *localData) >= 0) record.localData = std::move(localData);
  }
  inputs.ReadBool("multipleCall", record.multipleCall);
  return ok;
}

bool StoreReceivedData(const Parameters& inputs, Record& record, ControlPort& port) {
  Endpoint source;
  Endpoint target;
  if (!ReadFlow(inputs, source, target)) return false;
  port = target.port.Key();
  auto entry = record.inputs.find(port.ShortText());
  if (entry == record.inputs.end()) return false;
  for (auto& flow : entry->second.records) {
    if (!flow.SameFlow(source, target) || !flow.data.empty() || flow.received) continue;
    if (!inputs.Exists("data")) {
      flow.received = true;
      return true;
    }
    Parameters data = inputs.CreateEmptyParameters();
    if (inputs.ReadParameters("data", data) < 0) return false;
    flow.data.push_back(FlowDataItem{0, std::move(data)});
    return true;
  }
  return false;
}

bool AllInputsReceived(const Record& record, const ControlPort& port) {
  auto entry = record.inputs.find(port.ShortText());
  if (entry == record.inputs.end()) return true;
  for (const auto& flow : entry->second.records) {
    if (flow.data.empty() && !flow.received) return false;
  }
  return true;
}

// The kept output that a flow reads, and what of it travels.
bool ExtractOutputData(const Parameters& inputs, const Record& record, Parameters& out) {
  Parameters path = inputs.CreateEmptyParameters();
  Endpoint source;
  Endpoint target;
  if (inputs.ReadParameters("path", path) < 0 || !ReadFlow(path, source, target)) return false;
  out.WriteString("from", source.text);
  out.WriteString("to", target.text);
  std::vector<const Parameters*> candidates;
  switch (source.port.Kind()) {
    case PortKind::Success:
      if (record.successOutput) candidates.push_back(record.successOutput.get());
      break;
    case PortKind::Error:
      if (record.errorOutput) candidates.push_back(record.errorOutput.get());
      break;
    case PortKind::Progress:
      for (auto it = record.progressOutputs.rbegin(); it != record.progressOutputs.rend(); ++it) {
        candidates.push_back(&*it);
      }
      break;
    default:
      break;
  }
  for (const Parameters* output : candidates) {
    Parameters value = inputs.CreateEmptyParameters();
    if (ReadAtPath(source.port, *output, target.port, value) == S_OK) {
      out.WriteParameters("data", value);
      break;
    }
  }
  return true;
}

void OnBlockOutput(const std::weak_ptr<Record>& weak, const std::string& port, PortKind kind,
                   const Parameters& output) {
  auto record = weak.lock();  // Released meanwhile: nothing to keep.
  if (!record) return;
  auto found = record->channels.find(port);
  if (found == record->channels.end()) return;
  const Parameters empty = output.CreateEmptyParameters();
  if (kind == PortKind::Progress) {
    record->progressOutputs.push_back(output);
    Channel channel = found->second;
    channel.AnswerProgress(empty);
    return;
  }
  Channel channel = std::move(found->second);
  record->channels.erase(found);
  if (kind == PortKind::Error) {
    record->errorOutput = std::make_unique<Parameters>(output);
    channel.AnswerError(empty);
  } else {
    record->successOutput = std::make_unique<Parameters>(output);
    channel.AnswerSuccess(empty);
  }
}

long Run(Node& node, const std::shared_ptr<Record>& record, const ControlPort& port) {
  auto found = record->channels.find(port.ShortText());
  if (found == record->channels.end() || record->function.empty() || record->version == 0) return E_FAIL;
  Parameters inputs = record->localData ? *record->localData : node.CreateParameters();
  bool wrote = record->localData != nullptr;
  if (auto entry = record->inputs.find(port.ShortText()); entry != record->inputs.end()) {
    for (const auto& flow : entry->second.records) wrote = wrote || !flow.data.empty();
    CollectRecords(entry->second.records, 0, nullptr, inputs);
  }
  if (!record->multipleCall) record->inputs.clear();
  Parameters arguments = node.CreateParameters();
  if (IsWrapped(record->function)) {
    if (record->definition) arguments.WriteParameters("definition", U(record->definitionType), *record->definition);
    // An ArrayMap needs its inputs, even empty ones: without them it could not tell an absent "input" apart.
    if (wrote || record->function == "zemInternalArrayMap") arguments.WriteParameters("inputs", inputs);
    // Its default would load the debug build of the inline function's library.
    if (record->function == "zemExecuteAnonymousFunction") arguments.WriteBool("debugMode", false);
  } else {
    arguments = std::move(inputs);
  }
  std::weak_ptr<Record> weak = record;
  const std::string key = port.ShortText();
  auto answer = [weak, key](PortKind kind) {
    return [weak, key, kind](const Parameters& output) -> long {
      OnBlockOutput(weak, key, kind, output);
      return S_OK;
    };
  };
  Channel caller = found->second;
  return CallLocalFunction(node, record->function, record->version, arguments, OnSuccess(answer(PortKind::Success)),
                           OnError(answer(PortKind::Error)), OnProgress(answer(PortKind::Progress)), caller, false);
}

// Runs the prepared block of `port`. When the run fails before the block gave its final answer, the waiting
// "zemInternalExecuteBlock" call is answered with its step's error here, since nothing else would answer it.
long RunOrAnswerFailure(Node& node, const std::shared_ptr<Record>& record, const ControlPort& port) {
  const long result = Run(node, record, port);
  if (result >= 0) return result;
  auto waiting = record->channels.find(port.ShortText());
  if (waiting == record->channels.end()) return S_OK;  // The block's own error answered it.
  Channel channel = std::move(waiting->second);
  record->channels.erase(waiting);
  channel.AnswerZEMError(static_cast<int>(DirectDataStep::ExecuteBlock), VELUnicodeString(kDirectDataError));
  return result;
}

bool ReadExecuteBlock(const Parameters& inputs, Channel& channel, Record& record, ControlPort& port) {
  std::string portText;
  if (inputs.ReadString("port", portText) < 0 || inputs.ReadString("function", record.function) < 0 ||
      inputs.ReadUint32("version", record.version) < 0) {
    return false;
  }
  port = ControlPort::Parse(portText).Key();
  if (IsWrapped(record.function)) {
    record.definitionType =
        record.function == "zemExecuteAnonymousFunction" ? "ZEMDeclarativeFunctionDefinitionV3" : "ZEMExecGraphBlock";
    auto definition = std::make_unique<Parameters>(inputs.CreateEmptyParameters());
    if (inputs.ReadParameters("definition", U(record.definitionType), *definition) < 0) return false;
    record.definition = std::move(definition);
  }
  record.channels.insert_or_assign(port.ShortText(), channel);
  return true;
}

}  // namespace

DirectDataFunction::DirectDataFunction(Node& node, DirectDataStep step)
    : node_(node), step_(step), poolData_(node.GetPoolData<PoolData>(VELUnicodeString("ZEMExecutionGraph"))) {}

long DirectDataFunction::Fail(Channel& channel) const {
  channel.AnswerZEMError(static_cast<int>(step_), VELUnicodeString(kDirectDataError));
  return E_FAIL;
}

long DirectDataFunction::Execute(const Parameters& inputs, Channel& channel) {
  if (poolData_ == nullptr) return Fail(channel);
  if (step_ == DirectDataStep::PrepareExecute) {
    const uint32_t key = poolData_->CreateRemoteExecution(node_);
    auto record = poolData_->FindRemoteExecution(node_, key);
    if (!record || !ReadPrepare(inputs, *record)) return Fail(channel);
    Parameters answer = inputs.CreateEmptyParameters();
    answer.WriteUint32("key", key);
    return channel.AnswerSuccess(answer);
  }
  uint32_t key = 0;
  if (inputs.ReadUint32("key", key) < 0) return Fail(channel);
  auto record = poolData_->FindRemoteExecution(node_, key);
  if (!record) return Fail(channel);
  switch (step_) {
    case DirectDataStep::ReceiveInputData: {
      ControlPort port;
      if (!StoreReceivedData(inputs, *record, port)) return Fail(channel);
      if (record->channels.count(port.ShortText()) != 0 && AllInputsReceived(*record, port)) {
        RunOrAnswerFailure(node_, record, port);
      }
      return channel.AnswerSuccess(inputs.CreateEmptyParameters());
    }
    case DirectDataStep::ExecuteBlock: {
      ControlPort port;
      if (!ReadExecuteBlock(inputs, channel, *record, port)) return Fail(channel);
      if (AllInputsReceived(*record, port)) return RunOrAnswerFailure(node_, record, port);
      return S_OK;  // Answered once the last announced input arrives.
    }
    case DirectDataStep::SendOutputData:
      break;
    default:
      return Fail(channel);
  }
  bool release = false;
  inputs.ReadBool("release", release);
  // Runs also from the answer of a forward, which may come after this instance is gone.
  auto releaseRecord = [poolData = poolData_, node = &node_, key, release] {
    if (release) poolData->ReleaseRemoteExecution(*node, key);
  };
  Parameters to = inputs.CreateEmptyParameters();
  if (inputs.ReadParameters("to", to) >= 0) {
    Parameters extracted = inputs.CreateEmptyParameters();
    HX::Binary nodeBytes;
    uint32_t targetKey = 0;
    HX::Node* kernelNode = node_.GetHXNode();
    HX::NodeId target;
    if (!ExtractOutputData(inputs, *record, extracted) || to.ReadBuffer("nodeId", nodeBytes) < 0 ||
        to.ReadUint32("key", targetKey) < 0 || kernelNode == nullptr ||
        HX::BinaryReader(nodeBytes).ReadNodeId(*kernelNode, target) < 0) {
      releaseRecord();
      return Fail(channel);
    }
    extracted.WriteUint32("key", targetKey);
    // This call's answer waits for the target node's; the selection of the target lives as long as the exchange.
    auto forwarded = [channel, releaseRecord, target](bool succeeded, const Parameters& answer) mutable -> long {
      releaseRecord();
      if (succeeded) return channel.AnswerSuccess(answer.CreateEmptyParameters());
      return channel.AnswerZEMError(static_cast<int>(DirectDataStep::SendOutputData),
                                    VELUnicodeString(kDirectDataError));
    };
    auto onSuccess = [forwarded](const Parameters& answer) mutable { return forwarded(true, answer); };
    auto onError = [forwarded](const Parameters& answer) mutable { return forwarded(false, answer); };
    const long sent = node_.Call(target, VELUnicodeString("zemInternalReceiveInputData"), 1, extracted,
                                 Callbacks(OnSuccess(onSuccess), OnError(onError)));
    if (sent < 0) {
      releaseRecord();
      return Fail(channel);
    }
    return S_OK;
  }
  bool toEngine = false;
  inputs.ReadBool("toEngine", toEngine);
  if (toEngine) {
    Parameters extracted = inputs.CreateEmptyParameters();
    const bool read = ExtractOutputData(inputs, *record, extracted);
    releaseRecord();
    if (!read || !extracted.Exists("data")) return Fail(channel);
    return channel.AnswerSuccess(extracted);
  }
  if (!release) return Fail(channel);
  releaseRecord();
  return channel.AnswerSuccess(inputs.CreateEmptyParameters());
}

}  // namespace ZEM::ExecutionGraph
