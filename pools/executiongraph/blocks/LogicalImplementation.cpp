#include "pools/executiongraph/blocks/LogicalImplementation.h"

#include <array>
#include <string_view>
#include <utility>

#include "pools/executiongraph/engine/ExecutionContext.h"
#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

constexpr std::array<std::pair<std::string_view, LogicalMode>, 22> kModes = {{
    {"waitAll", LogicalMode::WaitAll},
    {"onlyOne", LogicalMode::OnlyOne},
    {"forEach", LogicalMode::ForEach},
    {"ifCondi", LogicalMode::IfCondi},
    {"isEqual", LogicalMode::IsEqual},
    {"setValue", LogicalMode::SetValue},
    {"joinAll", LogicalMode::JoinAll},
    {"arrayConcat", LogicalMode::ArrayConcat},
    {"arrayGet", LogicalMode::ArrayGet},
    {"arrayGetIndex", LogicalMode::ArrayGetIndex},
    {"arrayInsert", LogicalMode::ArrayInsert},
    {"arrayLength", LogicalMode::ArrayLength},
    {"arrayPop", LogicalMode::ArrayPop},
    {"arrayPush", LogicalMode::ArrayPush},
    {"arrayRemove", LogicalMode::ArrayRemove},
    {"arraySet", LogicalMode::ArraySet},
    {"arrayShift", LogicalMode::ArrayShift},
    {"arrayUnshift", LogicalMode::ArrayUnshift},
    {"add", LogicalMode::Add},
    {"divide", LogicalMode::Divide},
    {"multiply", LogicalMode::Multiply},
    {"substract", LogicalMode::Substract},
}};

bool IsArrayMode(LogicalMode mode) { return mode >= LogicalMode::ArrayConcat && mode <= LogicalMode::ArrayUnshift; }
bool IsCalculatorMode(LogicalMode mode) { return mode >= LogicalMode::Add && mode <= LogicalMode::Substract; }

void ReadDataTypes(const Parameters& implementation, const char* key, std::map<std::string, std::string>& types) {
  if (!implementation.Exists(key)) return;
  std::vector<std::unique_ptr<Parameters>> items;
  if (implementation.ReadParametersArray(key, U("Parameters"), items) < 0) return;
  for (const auto& item : items) {
    std::string name;
    std::string type;
    item->ReadString("name", name);
    item->ReadString("type", type);
    types[name] = type;
  }
}

}  // namespace

bool LogicalImplementation::ReadDefinition(const Parameters& implementation) {
  std::string keyword;
  if (implementation.ReadString("mode", keyword) >= 0) {
    for (const auto& [word, mode] : kModes) {
      if (word == keyword) mode_ = mode;
    }
  }
  ReadDataTypes(implementation, "inputDataTypes", inputDataTypes_);
  ReadDataTypes(implementation, "outputDataTypes", outputDataTypes_);
  implementation.ReadUint32("nbPorts", nbPorts_);
  const bool needsPorts =
      mode_ == LogicalMode::WaitAll || mode_ == LogicalMode::OnlyOne || mode_ == LogicalMode::ForEach;
  return context_.Check(mode_ != LogicalMode::None && (!needsPorts || nbPorts_ > 0),
                        "Missing mode or valid number of port(s)");
}

long LogicalImplementation::SelectNode(const SelectRequest& request) const {
  if (request.nodeName != nullptr) *request.nodeName = kLocalSelector;
  return S_OK;
}

long LogicalImplementation::Execute(const BlockCall& call) const {
  Parameters output = call.inputs->CreateEmptyParameters();
  if (IsArrayMode(mode_)) {
    if (ExecuteArrayOperation(*call.inputs, output) < 0) {
      return (*call.onError)(
          call.port, *call.inputs,
          "Invalid data for logical array block id: " + std::to_string(static_cast<uint32_t>(mode_)));
    }
    const char* exit = mode_ != LogicalMode::ArrayGetIndex ? "out" : output.IsEmpty() ? "notFound" : "found";
    return (*call.onAnswer)(ControlPort(owner_.Id(), PortKind::Success, {exit}), output) < 0 ? E_FAIL : S_OK;
  }
  if (IsCalculatorMode(mode_)) {
    const long result = Calculate(*call.inputs, output);
    if (result < 0) {
      return (*call.onError)(
          call.port, *call.inputs,
          "Invalid data for logical calculator block id: " + std::to_string(static_cast<uint32_t>(mode_)));
    }
    if (result == S_FALSE) output = call.inputs->CreateEmptyParameters();
    const char* exit = result == S_FALSE ? "invalid" : "out";
    return (*call.onAnswer)(ControlPort(owner_.Id(), PortKind::Success, {exit}), output) < 0 ? E_FAIL : S_OK;
  }
  return Flow(call, output);
}

long LogicalImplementation::Flow(const BlockCall& call, Parameters& output) const {
  const std::string& id = owner_.Id();
  const Parameters& inputs = *call.inputs;
  const auto& names = call.port.Names();
  const bool unnamed = names.empty();
  const std::string entry = unnamed ? std::string() : names.front();
  auto take = [&](const ControlPort& exit) { return (*call.onAnswer)(exit, output) < 0 ? E_FAIL : S_OK; };
  const ControlPort success(id, PortKind::Success);
  auto named = [&](const char* name) { return ControlPort(id, PortKind::Success, {name}); };
  const uint64_t held = call.context != nullptr ? call.context->CountCalls(id) : 0;

  switch (mode_) {
    case LogicalMode::WaitAll: {
      if (held < nbPorts_) return S_FALSE;
      if (unnamed) return take(success);
      for (uint32_t i = 1; i <= nbPorts_; ++i) {
        if (!call.context->IsCallRecorded(ControlPort(id, PortKind::Call, {"in" + std::to_string(i)}))) return S_FALSE;
      }
      for (uint32_t i = 1; i <= nbPorts_; ++i) {
        call.context->MarkCallJoined(ControlPort(id, PortKind::Call, {"in" + std::to_string(i)}));
      }
      return take(named("out"));
    }
    case LogicalMode::OnlyOne:
    case LogicalMode::ForEach: {
      if (mode_ == LogicalMode::OnlyOne && held != 1) return S_FALSE;
      if (unnamed) return take(success);
      if (entry.rfind("in", 0) != 0) return E_FAIL;
      const std::string label = ReplaceFirst(entry, "in", "value");
      if (inputs.Exists(label.c_str())) inputs.Extract(label.c_str(), output, "selectedValue");
      return take(named("out"));
    }
    case LogicalMode::IfCondi: {
      bool condition = false;
      if (inputs.ReadBool("condition", condition) < 0) {
        return (*call.onError)(call.port, inputs, "Missing 'if' condition or it is not a boolean value.");
      }
      if (unnamed) return take(condition ? success : ControlPort(id, PortKind::Error));
      if (entry != "in") return E_FAIL;
      return take(named(condition ? "true" : "false"));
    }
    case LogicalMode::IsEqual: {
      const std::string text = "Missing 'isEqual' value1 and/or value2 or they have incompatible types.";
      std::string type1;
      std::string type2;
      if (!inputs.Exists("value1", type1) || !inputs.Exists("value2", type2) || type1 != type2) {
        return (*call.onError)(call.port, inputs, text);
      }
      Parameters left = inputs.CreateEmptyParameters();
      Parameters right = inputs.CreateEmptyParameters();
      if (inputs.Extract("value1", left, "value") < 0 || inputs.Extract("value2", right, "value") < 0) {
        return (*call.onError)(call.port, inputs, text);
      }
      const bool equal = left == right;
      if (!unnamed && (entry != "in")) return (*call.onError)(call.port, inputs, text);
      const ControlPort exit =
          unnamed ? (equal ? success : ControlPort(id, PortKind::Error)) : named(equal ? "true" : "false");
      if ((*call.onAnswer)(exit, output) < 0) return (*call.onError)(call.port, inputs, text);
      return S_OK;
    }
    case LogicalMode::SetValue: {
      std::string errors;
      for (auto it = inputs.Begin(); it != inputs.End(); ++it) {
        const std::string& name = it.GetNameAsString();
        const bool copied =
            name.rfind("valueIn", 0) == 0 &&
            inputs.Extract(name.c_str(), output, ReplaceFirst(name, "valueIn", "valueOut").c_str()) >= 0;
        if (!copied) errors += "Invalid data label '" + name + "' for 'setValue' logical block. ";
      }
      if (!errors.empty()) return (*call.onError)(call.port, inputs, errors);
      if (unnamed) return take(success);
      if (entry != "in") return E_FAIL;
      return take(named("out"));
    }
    case LogicalMode::JoinAll: {
      if (call.context != nullptr && call.context->CountPendingReaching(call.port) > 1) return S_FALSE;
      return take(entry == "in" ? named("out") : success);
    }
    default:
      return E_FAIL;
  }
}

}  // namespace ZEM::ExecutionGraph
