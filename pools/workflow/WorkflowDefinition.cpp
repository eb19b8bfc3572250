#include "pools/workflow/WorkflowDefinition.h"

#include <array>

#include "HX/Criterion.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Node.h"
#include "pools/workflow/Members.h"

namespace ZEM {

using workflow::Members;

namespace {

// ---- Parameter values ---------------------------------------------------------------------------------------

// A property copied from one entry of the run's data.
class EntryValue : public ParameterValue {
 public:
  EntryValue(VELUnicodeString entry, VELUnicodeString property)
      : entry_(std::move(entry)), property_(std::move(property)) {}
  long Resolve(const VELUnicodeString& target, Parameters& out, const FlowData& data) const override {
    auto found = data.find(entry_);
    if (found == data.end() || !found->second.Exists(property_)) return E_FAIL;
    return found->second.Extract(property_, out, target);
  }

 protected:
  VELUnicodeString entry_;
  VELUnicodeString property_;
};

// A property of the workflow's input.
class WorkflowInputValue final : public EntryValue {
 public:
  explicit WorkflowInputValue(VELUnicodeString property) : EntryValue("workflow", std::move(property)) {}
};

// A property of what a flow has answered so far.
class FlowAnswerValue final : public EntryValue {
 public:
  FlowAnswerValue(VELUnicodeString flow, VELUnicodeString answer) : EntryValue(std::move(flow), std::move(answer)) {}
  bool DependsOn(const VELUnicodeString& flow) const override { return flow == entry_; }
};

// A private data value.
class PrivateDataValue final : public EntryValue {
 public:
  explicit PrivateDataValue(VELUnicodeString property) : EntryValue("privateData", std::move(property)) {}
};

// A nested object: the set built so far, plus one workflow input under the sub-key.
class NestedValue final : public ParameterValue {
 public:
  NestedValue(VELUnicodeString subKey, VELUnicodeString input) : subKey_(std::move(subKey)), inner_(std::move(input)) {}
  long Resolve(const VELUnicodeString& target, Parameters& out, const FlowData& data) const override {
    Parameters nested = out;
    if (FAILED(inner_.Resolve(subKey_, nested, data))) return E_FAIL;
    return FAILED(out.WriteParameters(target, nested)) ? E_FAIL : 0;
  }

 private:
  VELUnicodeString subKey_;
  WorkflowInputValue inner_;
};

std::shared_ptr<const ParameterValue> ReadValue(const JSON::JIStream& form) {
  if (form.Exist("workflow")) {
    return std::make_shared<WorkflowInputValue>(form.ReadObject("workflow").ReadUnicodeString("onCommandParameters"));
  }
  if (form.Exist("answer") && form.Exist("fromFlow")) {
    return std::make_shared<FlowAnswerValue>(form.ReadUnicodeString("fromFlow"), form.ReadUnicodeString("answer"));
  }
  if (form.Exist("privateData")) return std::make_shared<PrivateDataValue>(form.ReadUnicodeString("privateData"));
  if (form.Exist("parameters")) {
    // The last member read wins; an object without members gives no value.
    std::shared_ptr<const ParameterValue> nested;
    Members members(true);
    members.object = [&](const VELUnicodeString& subKey, const JSON::JIStream& inner) {
      nested =
          std::make_shared<NestedValue>(subKey, inner.ReadObject("workflow").ReadUnicodeString("onCommandParameters"));
      return true;
    };
    form.ReadObject("parameters").Apply(members);
    return nested;
  }
  return nullptr;
}

// ---- Node rules -----------------------------------------------------------------------------------------------

// The criterion modes of flows and private nodes.
struct CriterionMode {
  const char* name;
  HX::Criterion (*make)(const VELUnicodeString& value);
};
constexpr CriterionMode kModes[] = {
    {"OnlyMyHypervisor", [](const VELUnicodeString&) { return HX::Criterion::OnlyMyHypervisor(); }},
    {"NotMyHypervisor", [](const VELUnicodeString&) { return HX::Criterion::NotMyHypervisor(); }},
    {"PreferMyHypervisor", [](const VELUnicodeString&) { return HX::Criterion::PreferMyHypervisor(); }},
    {"Identifier", [](const VELUnicodeString& value) { return HX::Criterion::Identifier(value.View()); }},
};

const CriterionMode* FindMode(const VELUnicodeString& mode) {
  for (const auto& known : kModes) {
    if (mode == known.name) return &known;
  }
  return nullptr;
}

class PoolNodeSelector final : public FlowNodeSelector {
 public:
  PoolNodeSelector(VELUnicodeString pool, const VELUnicodeString& mode, VELUnicodeString value)
      : pool_(std::move(pool)), mode_(FindMode(mode)), value_(std::move(value)) {}
  void Select(HX::NodeId& target, VELUnicodeString& error, Node& node, const PrivateNodes&) const override {
    const long rc = mode_ ? node.Select(pool_, target, mode_->make(value_)) : node.Select(pool_, target);
    if (FAILED(rc)) error = "Error while selecting the nodeId";
  }

 private:
  VELUnicodeString pool_;
  const CriterionMode* mode_;
  VELUnicodeString value_;
};

class PrivateNodeSelector final : public FlowNodeSelector {
 public:
  explicit PrivateNodeSelector(VELUnicodeString name) : name_(std::move(name)) {}
  void Select(HX::NodeId& target, VELUnicodeString& error, Node&, const PrivateNodes& nodes) const override {
    auto found = nodes.find(name_);
    if (found == nodes.end()) {
      target = HX::NodeId();
      error = "Workflow Node Id Not found";
      return;
    }
    target = found->second;
  }

 private:
  VELUnicodeString name_;
};

// ---- Private entries --------------------------------------------------------------------------------------------

class MyselfNodeDefinition final : public PrivateNodeDefinition {
 public:
  bool Select(Node& node, HX::NodeId& target, const HX::StatusCallback&) const override {
    return SUCCEEDED(node.SelectMyself(target));
  }
};

class PoolNodeDefinition final : public PrivateNodeDefinition {
 public:
  PoolNodeDefinition(VELUnicodeString pool, VELUnicodeString mode, VELUnicodeString value)
      : pool_(std::move(pool)), mode_(std::move(mode)), value_(std::move(value)) {}
  bool Select(Node& node, HX::NodeId& target, const HX::StatusCallback& onStatus) const override {
    constexpr double kTimeout = 5;
    target.OnStatusChange(onStatus);
    const CriterionMode* mode = FindMode(mode_);
    const HX::Criterion criterion = mode ? mode->make(value_).WithTimeout(kTimeout) : HX::Criterion::Timeout(kTimeout);
    return SUCCEEDED(node.Select(pool_, target, criterion));
  }

 private:
  VELUnicodeString pool_, mode_, value_;
};

// The basic types of private values: read from "value", written under the entry's name.
struct BasicType {
  const char* name;
  long (*write)(Parameters& out, const VELUnicodeString& key, const JSON::JIStream& entry);
};
#define WF_BASIC(type, Read, Write)                                                   \
  {                                                                                   \
    type, [](Parameters& out, const VELUnicodeString& key, const JSON::JIStream& e) { \
      return out.Write(key, e.Read("value"));                                         \
    }                                                                                 \
  }
constexpr BasicType kBasicTypes[] = {
    WF_BASIC("string", ReadUnicodeString, WriteString),
    WF_BASIC("bool", ReadBoolean, WriteBool),
    WF_BASIC("int8", ReadInt8, WriteInt8),
    WF_BASIC("uint8", ReadUint8, WriteUint8),
    WF_BASIC("int16", ReadInt16, WriteInt16),
    WF_BASIC("uint16", ReadUint16, WriteUint16),
    WF_BASIC("int32", ReadInt32, WriteInt32),
    WF_BASIC("uint32", ReadUint32, WriteUint32),
    WF_BASIC("int64", ReadInt64, WriteInt64),
    WF_BASIC("uint64", ReadUint64, WriteUint64),
    WF_BASIC("float", ReadFloat, WriteFloat),
    WF_BASIC("double", ReadDouble, WriteDouble),
};
#undef WF_BASIC

// One private entry; false refuses it.
bool ReadPrivateEntry(const VELUnicodeString& name, const JSON::JIStream& entry, Parameters& data,
                      std::vector<std::unique_ptr<PrivateNodeDefinition>>& nodes) {
  if (entry.Exist("type")) {
    if (entry.ReadString("type") != "nodeId") return false;
    const JSON::JIStream value = entry.ReadObject("value");
    std::unique_ptr<PrivateNodeDefinition> node;
    if (value.Exist("selectFromPool")) {
      VELUnicodeString mode, modeValue;
      if (value.Exist("criterion")) {
        const JSON::JIStream criterion = value.ReadObject("criterion");
        if (!criterion.Exist("mode") || !criterion.Exist("value")) return false;
        mode = criterion.ReadUnicodeString("mode");
        modeValue = criterion.ReadUnicodeString("value");
      }
      node = std::make_unique<PoolNodeDefinition>(value.ReadUnicodeString("selectFromPool"), mode, modeValue);
    } else if (value.ReadString("select") == "myself") {
      node = std::make_unique<MyselfNodeDefinition>();
    }
    if (node) {
      node->name = name;
      nodes.push_back(std::move(node));
    }
    return true;
  }
  if (!entry.Exist("value")) return false;
  const std::string type = entry.ReadString("basic");
  for (const auto& basic : kBasicTypes) {
    if (type == basic.name) return SUCCEEDED(basic.write(data, name, entry));
  }
  return false;
}

}  // namespace

// ---- Reading values ---------------------------------------------------------------------------------------------

long ParameterValue::ReadMap(HX::StringView key, Map& values, const JSON::JIStream& owner) {
  if (!owner.Exist(key)) return E_FAIL;
  Map read;
  bool failed = false;
  Members members(false);
  members.others = false;
  members.object = [&](const VELUnicodeString& property, const JSON::JIStream& form) {
    if (auto value = ReadValue(form)) read.emplace(property, std::move(value));
    return true;
  };
  if (!owner.ReadObject(key).Apply(members)) failed = true;
  if (owner.GetKind(key) != JSON::Kind::Object) failed = true;
  values = std::move(read);
  return failed ? E_FAIL : 0;
}

bool ParameterValue::Build(const Map& values, const FlowData& data, Node& node, Parameters& out) {
  out = node.CreateParameters();
  for (const auto& [property, value] : values) {
    if (FAILED(value->Resolve(property, out, data))) return false;
  }
  return true;
}

// ---- Reading flows ------------------------------------------------------------------------------------------------

std::unique_ptr<FlowNodeSelector> FlowNodeSelector::Parse(const JSON::JIStream& flow) {
  const JSON::JIStream rule = flow.ReadObject("nodeId");
  VELUnicodeString mode, value;
  if (rule.Exist("criterion")) {
    const JSON::JIStream criterion = rule.ReadObject("criterion");
    if (!criterion.Exist("mode")) return nullptr;
    mode = criterion.ReadUnicodeString("mode");
    if (criterion.Exist("value")) value = criterion.ReadUnicodeString("value");
  }
  if (rule.Exist("selectFromPool")) {
    return std::make_unique<PoolNodeSelector>(rule.ReadUnicodeString("selectFromPool"), mode, value);
  }
  if (rule.Exist("privateData")) return std::make_unique<PrivateNodeSelector>(rule.ReadUnicodeString("privateData"));
  return nullptr;
}

FlowDefinition::FlowDefinition(Kind kind_, VELUnicodeString name_, VELUnicodeString callable_, int32_t version_,
                               bool stopOnError_, std::unique_ptr<FlowNodeSelector> selector_,
                               std::vector<ParameterValue::Map> values_)
    : kind(kind_),
      name(std::move(name_)),
      callable(std::move(callable_)),
      version(version_),
      stopOnError(stopOnError_),
      selector(std::move(selector_)),
      values(std::move(values_)) {}

const std::vector<FlowDefinition::Stage>& FlowDefinition::StagesOf(Kind kind) {
  static const std::vector<Stage> function = {
      {"inParameters", "Error of serialization (inParameters) of the function : "}};
  static const std::vector<Stage> command = {
      {"onBeginParameters", "Error of serialization (onBeginParameters) of the command : "},
      {"onCommandParameters", "Error of serialization (onCommandParameters) of the command : "},
      {"onEndParameters", "Error of serialization (onEndParameters) of the command : "}};
  return kind == Kind::Function ? function : command;
}

std::unique_ptr<FlowDefinition> FlowDefinition::Parse(const VELUnicodeString& name, const JSON::JIStream& flow,
                                                      std::string& errorText) {
  std::string problems;
  auto problem = [&](const std::string& text) { problems += " - " + text; };
  if (!flow.Exist("version")) problem("No version in the flow");
  const auto version = static_cast<int32_t>(flow.ReadInteger("version"));
  if (!flow.Exist("nodeId")) problem("No Specified nodeId in the flow");
  Kind kind = Kind::Command;
  VELUnicodeString callable;
  if (flow.Exist("command")) {
    callable = flow.ReadUnicodeString("command");
  } else if (flow.Exist("function")) {
    kind = Kind::Function;
    callable = flow.ReadUnicodeString("function");
  } else {
    problem("No command or function name");
  }
  std::vector<ParameterValue::Map> values;
  for (const Stage& stage : StagesOf(kind)) {
    const std::string key = stage.key;
    if (!flow.Exist(key)) problem("No " + key + " in the flow");
    values.emplace_back();
    if (FAILED(ParameterValue::ReadMap(key, values.back(), flow))) problem("Error while reading flow " + key);
  }
  const bool stopOnError = flow.Exist("stopOnError") && flow.ReadBoolean("stopOnError");
  if (problems.empty()) {
    auto selector = FlowNodeSelector::Parse(flow);
    if (selector) {
      return std::make_unique<FlowDefinition>(kind, name, std::move(callable), version, stopOnError,
                                              std::move(selector), std::move(values));
    }
    problem(" Error while select the nodeId of flow : " + name.ToUTF8());
  }
  errorText += problems;
  return nullptr;
}

// ---- Reading the script ---------------------------------------------------------------------------------------------

std::shared_ptr<WorkflowDefinition> WorkflowDefinition::Parse(const JSON::JIStream& script, ErrorCollector& errors) {
  auto definition = std::make_shared<WorkflowDefinition>();
  if (script.Exist("options")) {
    definition->answerIntermediateResults_ = script.ReadObject("options").ReadBoolean("answerIntermediateResults");
  }
  if (!script.Exist("private")) {
    errors.AddError("No private property in workflow");
    return nullptr;
  }
  if (!script.Exist("flows")) {
    errors.AddError("flows doesn't exist in workflow?");
    return nullptr;
  }
  std::string flowErrors;
  bool failed = false;
  Members flows(false);
  flows.object = [&](const VELUnicodeString& name, const JSON::JIStream& object) {
    auto flow = FlowDefinition::Parse(name, object, flowErrors);
    if (!flow) {
      failed = true;
      return false;
    }
    definition->flows_.emplace(name, std::move(flow));
    return true;
  };
  if (!script.ReadObject("flows").Apply(flows)) failed = true;
  if (failed || definition->flows_.empty()) {
    if (!flowErrors.empty()) errors.AddError(flowErrors);
    errors.AddError("Error in flow parsing");
    return nullptr;
  }
  if (!script.Exist("sequence")) {
    errors.AddError("No workflow sequence");
    return nullptr;
  }
  const JSON::Kind sequenceKind = script.GetKind("sequence");
  definition->rootItems_ = script.ReadObjects("sequence");
  if (sequenceKind != JSON::Kind::Array) {
    errors.AddError("Error to parse the workflow Sequence");
    return nullptr;
  }
  if (!script.Exist("name") || !script.Exist("grammarVersion")) {
    errors.AddError("Name or grammarVersion not found");
    return nullptr;
  }
  const JSON::JIStream answers = script.ReadObject("answers");
  constexpr const char* kAnswerKeys[] = {"onBeginParameters", "onCommandParameters", "onEndParameters"};
  bool answersRead = script.GetKind("answers") == JSON::Kind::Object;
  for (int stage = 0; answersRead && stage < 3; ++stage) {
    answersRead = SUCCEEDED(ParameterValue::ReadMap(kAnswerKeys[stage], definition->answers_[stage], answers));
  }
  if (!answersRead) {
    errors.AddError("Error to create the answers parameters");
    return nullptr;
  }
  definition->grammarVersion_ = script.ReadDouble("grammarVersion");
  definition->name_ = script.ReadUnicodeString("name");
  definition->script_ = script;
  return definition;
}

void WorkflowDefinition::ReadPrivate(Node& node) {
  privateData_.emplace(node.CreateParameters());
  Members entries(true);
  entries.object = [&](const VELUnicodeString& name, const JSON::JIStream& entry) {
    return ReadPrivateEntry(name, entry, *privateData_, privateNodes_);
  };
  script_.ReadObject("private").Apply(entries);
}

Parameters WorkflowDefinition::GetPrivate(Node& node, std::vector<const PrivateNodeDefinition*>& nodes) {
  Parameters privateData = node.CreateParameters();
  {
    std::lock_guard lock(privateMutex_);
    if (!privateData_) ReadPrivate(node);
    privateData = *privateData_;
  }
  for (const auto& entry : privateNodes_) nodes.push_back(entry.get());
  return privateData;
}

}  // namespace ZEM
