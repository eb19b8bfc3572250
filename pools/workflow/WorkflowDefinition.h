// The read form of a workflow script: flows, their node rules and parameter values, private entries, answers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HX/JSON.h"
#include "HX/NodeId.h"
#include "VEL/UnicodeString.h"
#include "ZEM/Export.h"
#include "ZEM/Parameters.h"

namespace ZEM {

class ErrorCollector;
class Node;

/// The run's data by entry name: "workflow" (the input), "privateData", and one entry per started flow.
using FlowData = std::map<VELUnicodeString, Parameters>;

/// One value of a parameters object: where a property of a built set comes from.
class ParameterValue {
 public:
  virtual ~ParameterValue() = default;
  /// Writes the value into `target` under `property`; E_FAIL when its source is missing.
  virtual long Resolve(const VELUnicodeString& property, Parameters& target, const FlowData& data) const = 0;
  virtual bool DependsOn(const VELUnicodeString& /*flow*/) const { return false; }

  /// Property name -> value, in name order; the values are shared read-only by every run of a definition.
  using Map = std::map<VELUnicodeString, std::shared_ptr<const ParameterValue>>;
  /// Reads the parameters object `key` of `owner` into `values`; E_FAIL when it is missing or holds a member
  /// that is not an object.
  static long ReadMap(HX::StringView key, Map& values, const JSON::JIStream& owner);
  /// A set built on `node` from every value of `values` in name order; false at the first value that fails.
  static bool Build(const Map& values, const FlowData& data, Node& node, Parameters& out);
};

/// Private node entries selected by name for a run.
using PrivateNodes = std::map<VELUnicodeString, HX::NodeId>;

/// How a flow's node is chosen.
class FlowNodeSelector {
 public:
  virtual ~FlowNodeSelector() = default;
  /// Fills `target`, or sets `error`.
  virtual void Select(HX::NodeId& target, VELUnicodeString& error, Node& node, const PrivateNodes& nodes) const = 0;
  static std::unique_ptr<FlowNodeSelector> Parse(const JSON::JIStream& flow);
};

/// One member of "flows".
class FlowDefinition {
 public:
  enum class Kind { Function, Command };
  /// The callable's parameter sets, in the order they are built: "inParameters" for a function, begin, command
  /// and end for a command.
  struct Stage {
    const char* key;
    const char* serializationError;
  };

  FlowDefinition(Kind kind, VELUnicodeString name, VELUnicodeString callable, int32_t version, bool stopOnError,
                 std::unique_ptr<FlowNodeSelector> selector, std::vector<ParameterValue::Map> values);

  /// The flow read from its object, or null with " - <text>" appended to `errorText` for each problem.
  static std::unique_ptr<FlowDefinition> Parse(const VELUnicodeString& name, const JSON::JIStream& flow,
                                               std::string& errorText);
  static const std::vector<Stage>& StagesOf(Kind kind);

  Kind kind;
  VELUnicodeString name;
  VELUnicodeString callable;
  int32_t version;
  bool stopOnError;
  std::unique_ptr<FlowNodeSelector> selector;
  std::vector<ParameterValue::Map> values;  // one per stage of the kind
};

/// A private node entry of the script.
class PrivateNodeDefinition {
 public:
  virtual ~PrivateNodeDefinition() = default;
  /// Selects into `target`; false when the selection fails.
  virtual bool Select(Node& node, HX::NodeId& target, const HX::StatusCallback& onStatus) const = 0;
  VELUnicodeString name;
};

/// A read script. Shared read-only by every run, except for "private", read once by the first run prepared.
class ZEM_INTERNAL WorkflowDefinition : public std::enable_shared_from_this<WorkflowDefinition> {
 public:
  /// The definition, or null with the reading errors added to `errors`.
  static std::shared_ptr<WorkflowDefinition> Parse(const JSON::JIStream& script, ErrorCollector& errors);

  /// The data of "private", which every run starts from, and (appended to `nodes`) the private nodes that a run
  /// selects; read from the script by the first run prepared on `node`.
  Parameters GetPrivate(Node& node, std::vector<const PrivateNodeDefinition*>& nodes);

  const JSON::JIStream& GetScript() const { return script_; }
  const VELUnicodeString& GetName() const { return name_; }
  double GetGrammarVersion() const { return grammarVersion_; }
  bool AnswersIntermediateResults() const { return answerIntermediateResults_; }
  const std::map<VELUnicodeString, std::unique_ptr<FlowDefinition>>& GetFlows() const { return flows_; }
  const std::vector<JSON::JIStream>& GetRootItems() const { return rootItems_; }
  const ParameterValue::Map& GetAnswers() const { return answers_[1]; }

 private:
  void ReadPrivate(Node& node);

  double grammarVersion_ = 0;
  VELUnicodeString name_;
  bool answerIntermediateResults_ = false;
  JSON::JIStream script_;
  std::map<VELUnicodeString, std::unique_ptr<FlowDefinition>> flows_;
  std::vector<JSON::JIStream> rootItems_;
  ParameterValue::Map answers_[3];  // begin, command, end; only the command's are answered

  std::mutex privateMutex_;
  std::optional<Parameters> privateData_;                             // guarded by privateMutex_ until set
  std::vector<std::unique_ptr<PrivateNodeDefinition>> privateNodes_;  // filled with privateData_
};

}  // namespace ZEM
