/*
 * Records function calls and commands as an execution graph in one JSON file. A call becomes a
 * block, whose index ties together its id, the name under which its values are kept and its flows.
 * Arguments collect in `inputs_`, final answers in `successes_` and `errors_`, and progress in
 * lists by block id. Function answers find their block through the call's guid, command events
 * through pool, name and version. After updating this state the handlers call Write, which renders
 * the whole document again, so the file follows the recording as it goes.
 */
#include "record/ExecGraphRecorder.h"

#include "HX/Files.h"
#include "ZEM/ParametersIterator.h"
#include "definitions/TypesImpl.h"
#include "parameters/ValueType.h"

namespace ZEM {

namespace {

// The graph's own id; ports built on it are the graph's, as opposed to a block's.
constexpr const char* kGraph = "$ref:$";
constexpr const char* kSchema = "urn:morvane:execution-graph-record:1";
constexpr const char* kSuccesses = "receivedSuccesses";
constexpr const char* kErrors = "receivedErrors";

// For index 2 the id is blocks[2], the property name is blocks2, and a port reads like
// blocks[2].call.
std::string BlockId(size_t i) { return "blocks[" + std::to_string(i) + "]"; }
std::string DataName(size_t i) { return "blocks" + std::to_string(i); }
std::string Port(const std::string& block, const std::string& rest) { return block + "." + rest; }

JSON::JOStream FlowJson(const std::string& from, const std::string& to) {
  JSON::JOStream flow;
  flow.Add("from", from);
  flow.Add("to", to);
  return flow;
}

/// The signature entries of a set: one per property in name order, a nested untyped set listing its members.
std::vector<JSON::JOStream> Entries(const Parameters& set) {
  std::vector<JSON::JOStream> entries;
  for (const ParametersIterator& property : set) {
    JSON::JOStream entry;
    const std::string& name = property.GetNameAsString();
    entry.Add("label", name);
    const std::string type = property.GetTypeAsString();
    Parameters nested(set);
    // A set that cannot be read takes the plain form with its type. Nesting is followed one level
    // down: a set among the members is listed by its type and not opened.
    if (type == "Parameters" && SUCCEEDED(set.ReadParameters(name.c_str(), nested))) {
      std::vector<JSON::JOStream> members;
      for (const ParametersIterator& member : nested) {
        JSON::JOStream item;
        item.Add("label", member.GetNameAsString());
        std::string memberType = member.GetTypeAsString();
        const char* category = ValueType::GetTypeCategory(memberType);
        // The key here is the category of the type, not a fixed word.
        item.Add(category, memberType);
        members.push_back(std::move(item));
      }
      entry.Add("parameters", members);
    } else {
      entry.Add("type", type);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

JSON::JOStream Signature(const std::vector<JSON::JOStream>& entries) {
  JSON::JOStream signature;
  // An empty list gives an empty object rather than one with an empty `parameters`.
  if (!entries.empty()) signature.Add("parameters", entries);
  return signature;
}

/// The payload under `key`, empty when it is missing or not a nested set.
Parameters Payload(const Parameters& message, const char* key, const TypesImpl& types) {
  Parameters payload(types);
  // A fresh set replaces whatever a failed read may have left behind.
  if (FAILED(message.ReadParameters(key, payload))) payload = Parameters(types);
  return payload;
}

}  // namespace

ExecGraphRecorder::ExecGraphRecorder(TypesImpl& types, std::string poolName, std::string filePath)
    : Recorder(types, std::move(poolName), std::move(filePath)), inputs_(types), successes_(types), errors_(types) {}

bool ExecGraphRecorder::Open(Parameters&) {
  if (filePath_.empty()) return false;
  // Gives the file valid JSON before the first call arrives.
  HX::writeFile(filePath_, "{}");
  return true;
}

bool ExecGraphRecorder::Close(Parameters& answer) {
  const bool written = Write();
  std::string text;
  // The text is read back from the file, so when the last render was refused the answer carries
  // what an earlier write left there.
  if (!HX::readFile(filePath_, text)) text.clear();
  answer.WriteString("text", text);
  answer.WriteString("filePath", filePath_);
  return written;
}

size_t ExecGraphRecorder::AddBlock(const std::string& pool, const std::string& name, uint32_t version) {
  // The block starts without an exit, which marks it as waiting. Flows, maps and command records
  // refer to it by index, so blocks must not be removed or reordered.
  blocks_.push_back({name + "_v" + std::to_string(version), pool, name, version, std::nullopt});
  return blocks_.size() - 1;
}

// Gives nullopt when the answer has no readable guid or its call was not recorded; the callers
// then record nothing and return false.
std::optional<size_t> ExecGraphRecorder::BlockOf(const Parameters& answer) const {
  uint64_t guid = 0;
  if (FAILED(answer.ReadUint64("guid", guid))) return std::nullopt;
  const auto it = callBlocks_.find(guid);
  if (it == callBlocks_.end()) return std::nullopt;
  return it->second;
}

void ExecGraphRecorder::Exit(size_t block, const char* exit) {
  // The first exit stands; a later one does not change the path that Render draws.
  if (!blocks_[block].exit) blocks_[block].exit = exit;
}

void ExecGraphRecorder::AddProgressFlow(size_t block) {
  const std::string id = BlockId(block);
  // All progress answers of a block share one data flow, so it is added once.
  if (std::find(progressFlowBlocks_.begin(), progressFlowBlocks_.end(), id) == progressFlowBlocks_.end()) {
    progressFlowBlocks_.push_back(id);
    dataFlows_.push_back({Port(id, "progress"), Port(kGraph, "progress." + DataName(block))});
  }
}

void ExecGraphRecorder::AddProgress(size_t block, const Parameters& payload, const std::string& displayName) {
  const std::string id = BlockId(block);
  auto [list, made] = progressLists_.try_emplace(id);
  if (made) displayNames_.try_emplace(id, displayName);
  list->second.push_back(payload);
  AddProgressFlow(block);
}

bool ExecGraphRecorder::OnFunctionCall(const std::string& pool, const std::string& name, uint32_t version,
                                       Parameters& message) {
  const size_t i = AddBlock(pool, name, version);
  uint64_t guid = 0;
  // Without a guid the block is still drawn, but no answer can find it.
  if (SUCCEEDED(message.ReadUint64("guid", guid))) callBlocks_[guid] = i;
  const Parameters args = Payload(message, "callArgs", types_);
  // Missing or empty arguments give neither an input nor a data flow, so no flow points at a value
  // that is not there.
  if (!args.IsEmpty()) {
    inputs_.WriteParameters(DataName(i).c_str(), args);
    dataFlows_.push_back({Port(kGraph, "call." + DataName(i)), Port(BlockId(i), "call")});
  }
  return Write();
}

// Shared by success and error answers. A success of block 0 adds a flow from blocks[0].success to
// $ref:$.success.receivedSuccesses.blocks0. An error goes from blocks[0].error to receivedErrors
// under the same success port, so a recorded error is an output of the graph and not its failure.
bool ExecGraphRecorder::OnFinalAnswer(Parameters& answer, const char* key, const char* exit, Parameters& collected,
                                      const char* collection) {
  const std::optional<size_t> block = BlockOf(answer);
  if (!block) return false;
  const Parameters payload = Payload(answer, key, types_);
  if (!payload.IsEmpty()) {
    collected.WriteParameters(DataName(*block).c_str(), payload);
    dataFlows_.push_back(
        {Port(BlockId(*block), exit), Port(kGraph, std::string("success.") + collection + "." + DataName(*block))});
  }
  // Set even for an empty payload, so the control flow can go on from this block.
  Exit(*block, exit);
  return Write();
}

bool ExecGraphRecorder::OnFunctionSuccess(const std::string&, const std::string&, uint32_t, Parameters& answer) {
  return OnFinalAnswer(answer, "Params", "success", successes_, kSuccesses);
}

bool ExecGraphRecorder::OnFunctionError(const std::string&, const std::string&, uint32_t, Parameters& answer) {
  return OnFinalAnswer(answer, "error", "error", errors_, kErrors);
}

bool ExecGraphRecorder::OnFunctionProgress(const std::string&, const std::string& name, uint32_t version,
                                           Parameters& answer) {
  const std::optional<size_t> block = BlockOf(answer);
  if (!block) return false;
  // Progress whose payload is missing or unreadable is still listed, as an empty set.
  AddProgress(*block, Payload(answer, "progress", types_), name + "_v" + std::to_string(version));
  return Write();
}

// ---- Commands: one block calling the introspection function that replays a command.

ExecGraphRecorder::CommandRecord& ExecGraphRecorder::NewCommand(const CommandKey& key) {
  auto record = std::make_unique<CommandRecord>();
  // The block names the replaying function; the command's own name and version become inputs in
  // UpdateCommandInputs.
  record->block = AddBlock("ZEMIntrospection", "zemCallZEMCommand", 2);
  CommandRecord& made = *record;
  // Under a key already in use this destroys the older record, so references to it end here. Its
  // block stays in the graph, and later events for the key go to the new run.
  commands_[key] = std::move(record);
  return made;
}

ExecGraphRecorder::CommandRecord& ExecGraphRecorder::Command(const std::string& pool, const std::string& name,
                                                             uint32_t version) {
  // An event for a key without a record makes one, and with it a block.
  const CommandKey key{pool, name, version};
  const auto it = commands_.find(key);
  return it != commands_.end() ? *it->second : NewCommand(key);
}

// Builds the block's input set anew from the whole record, as the steps may arrive in separate
// messages. After a begin and two sends, `do` holds two sets and `end` is an empty one. The data
// flow is added the first time only.
void ExecGraphRecorder::UpdateCommandInputs(CommandRecord& record, const std::string& name, uint32_t version) {
  Parameters in(types_);
  in.WriteString("command", name);
  in.WriteUint32("version", version);
  in.WriteBool("replayMode", true);
  // The replaying function requires all three steps: an absent one is an empty set, or an empty list of sends.
  in.WriteParameters("begin", record.begin ? *record.begin : Parameters(types_));
  in.WriteParametersArray("do", "Parameters", record.sends);
  in.WriteParameters("end", record.end ? *record.end : Parameters(types_));
  inputs_.WriteParameters(DataName(record.block).c_str(), in);
  if (!record.inputFlowAdded) {
    record.inputFlowAdded = true;
    dataFlows_.push_back({Port(kGraph, "call." + DataName(record.block)), Port(BlockId(record.block), "call")});
  }
}

bool ExecGraphRecorder::OnCommandMessage(const std::string& pool, const std::string& name, uint32_t version,
                                         Parameters& message) {
  // Reads one step in either of its forms. A uint8 tells whether a step came without parameters: 1
  // gives an empty set, 0 gives null. Otherwise the nested set is read, and null stands for an
  // absent or unreadable step.
  const auto step = [&](const char* key) -> std::unique_ptr<Parameters> {
    std::string type;
    if (!message.Exists(key, type)) return nullptr;
    if (type == "uint8") {
      uint8_t flag = 0;
      message.ReadUint8(key, flag);
      return flag ? std::make_unique<Parameters>(types_) : nullptr;
    }
    auto nested = std::make_unique<Parameters>(types_);
    return SUCCEEDED(message.ReadParameters(key, *nested)) ? std::move(nested) : nullptr;
  };
  std::unique_ptr<Parameters> begin = step("beginParameters");
  std::unique_ptr<Parameters> send = step("sendParameters");
  std::unique_ptr<Parameters> end = step("endParameters");
  const CommandKey key{pool, name, version};
  CommandRecord* record = &Command(pool, name, version);
  // A begin on a record that has one is another run of the command: it gets a record and a block of its own.
  if (begin && record->begin) record = &NewCommand(key);
  if (begin) record->begin = std::move(begin);
  if (send) record->sends.push_back(std::move(*send));
  // Noted before the move below leaves `end` null.
  const bool hasEnd = end != nullptr;
  if (end) record->end = std::move(end);
  if (record->begin || !record->sends.empty() || record->end) UpdateCommandInputs(*record, name, version);
  Write();
  // A record goes once both its end message and OnCommandEnd have been seen, in either order; this
  // is the case where the message comes last. `record` dangles afterwards.
  if (hasEnd && record->ended) commands_.erase(key);
  return true;
}

bool ExecGraphRecorder::OnCommandAnswer(const std::string& pool, const std::string& name, uint32_t version,
                                        Parameters& answer) {
  CommandRecord& record = Command(pool, name, version);
  // OnCommandError clears `pending`, so answers that follow an error on the same record are left
  // out.
  if (!record.pending) return true;
  // The flow is there even for an answer whose payload cannot be read; only a payload goes into the list.
  AddProgressFlow(record.block);
  Parameters payload(types_);
  // A command's answers appear as progress of its block. The display name is the one AddBlock
  // forms from the function's name and version 2.
  if (SUCCEEDED(answer.ReadParameters("Params", payload))) AddProgress(record.block, payload, "zemCallZEMCommand_v2");
  Write();
  return true;
}

bool ExecGraphRecorder::OnCommandError(const std::string& pool, const std::string& name, uint32_t version,
                                       Parameters& answer) {
  CommandRecord& record = Command(pool, name, version);
  // Clearing `pending` keeps OnCommandEnd from treating the same run as a success.
  if (record.pending) {
    Exit(record.block, "error");
    record.pending = false;
  }
  Parameters payload(types_);
  if (SUCCEEDED(answer.ReadParameters("error", payload))) {
    errors_.WriteParameters(DataName(record.block).c_str(), payload);
  }
  dataFlows_.push_back({Port(BlockId(record.block), "error"),
                        Port(kGraph, std::string("success.") + kErrors + "." + DataName(record.block))});
  Write();
  return true;
}

bool ExecGraphRecorder::OnCommandEnd(const std::string& pool, const std::string& name, uint32_t version) {
  const CommandKey key{pool, name, version};
  CommandRecord& record = Command(pool, name, version);
  record.ended = true;
  if (record.pending) {
    Exit(record.block, "success");
    Write();
  }
  // Without an end message so far the record stays, and OnCommandMessage removes it when that
  // message comes.
  if (record.end) commands_.erase(key);
  return true;
}

// ---- The file.

std::optional<std::string> ExecGraphRecorder::Render() const {
  std::vector<JSON::JOStream> blocks;
  std::vector<JSON::JOStream> controlFlows;
  // Each block is entered from the exit of the last block before it that has one; a block still waiting for its
  // answer leaves the chain as it was, so overlapping calls start side by side.
  std::string previous = Port(kGraph, "call");
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    JSON::JOStream implementation;
    implementation.Add("pool", block.pool);
    implementation.Add("function", block.function);
    implementation.Add("version", block.version);
    implementation.Add("nodeIdSelector", "_");
    JSON::JOStream json;
    json.Add("displayName", block.displayName);
    json.Add("id", BlockId(i));
    json.Add("type", "Function");
    json.Add("implementation", implementation);
    blocks.push_back(std::move(json));
    // With block 0 exited by success, block 1 waiting and block 2 just added, both 1 and 2 are
    // entered from blocks[0].success.
    controlFlows.push_back(FlowJson(previous, Port(BlockId(i), "call")));
    if (block.exit) previous = Port(BlockId(i), *block.exit);
  }
  // While the last block waits, or when there are no blocks, the graph has no flow to its own
  // success.
  if (!blocks_.empty() && blocks_.back().exit) controlFlows.push_back(FlowJson(previous, Port(kGraph, "success")));
  std::vector<JSON::JOStream> dataFlows;
  for (const Flow& flow : dataFlows_) dataFlows.push_back(FlowJson(flow.from, flow.to));

  JSON::JOStream progressEvents;
  progressEvents.Add("notPluggedProgress", true);
  JSON::JOStream runtimeSettings;
  runtimeSettings.Add("progressEvents", progressEvents);
  JSON::JOStream graphImplementation;
  graphImplementation.Add("blocks", blocks);
  graphImplementation.Add("controlFlows", controlFlows);
  graphImplementation.Add("dataFlows", dataFlows);
  graphImplementation.Add("runtimeSettings", runtimeSettings);
  JSON::JOStream graph;
  graph.Add("displayName", "Graph");
  graph.Add("id", kGraph);
  graph.Add("type", "ExecutionGraph");
  graph.Add("implementation", graphImplementation);

  JSON::JOStream implementation;
  implementation.Add("name", "executionGraph");
  implementation.Add("version", 1);
  implementation.Add("settings", graph);
  JSON::JOStream progress, throwError;
  progress.Add("type", "ZEMExecGraphProgress");
  throwError.Add("type", "ZEMExecGraphError");
  std::vector<JSON::JOStream> groups;
  const auto group = [&](const char* label, const Parameters& set) {
    // Empty sets are skipped here as they are for `outputs` below, so the signature names just the
    // groups that have values.
    if (set.IsEmpty()) return;
    JSON::JOStream item;
    item.Add("label", label);
    item.Add("parameters", Entries(set));
    groups.push_back(std::move(item));
  };
  group(kSuccesses, successes_);
  group(kErrors, errors_);
  JSON::JOStream onCall;
  // Inputs are listed by block: an argument x of block 0 appears as a blocks0 entry with x among
  // its parameters.
  onCall.Add("in", Signature(Entries(inputs_)));
  onCall.Add("out", Signature(groups));
  JSON::JOStream function;
  function.Add("desc", "Specify here the description of this function, graph of function(s)");
  function.Add("grammarVersion", 3);
  function.Add("implementation", implementation);
  function.Add("progress", progress);
  function.Add("throwError", throwError);
  function.Add("onCall", onCall);

  Parameters outputs(types_);
  if (!successes_.IsEmpty()) outputs.WriteParameters(kSuccesses, successes_);
  if (!errors_.IsEmpty()) outputs.WriteParameters(kErrors, errors_);
  // Joined by hand because the events are exported as JSON text already. A length above 1 means
  // that an event precedes, so a comma is due.
  std::string progresses = "[";
  for (const auto& [id, list] : progressLists_) {
    const auto name = displayNames_.find(id);
    for (const Parameters& payload : list) {
      Parameters event(types_, VELUnicodeString("ZEMExecGraphProgress"));
      event.WriteParameters("data", VELUnicodeString("Parameters"), payload);
      event.WriteString("description", "The block " + (name == displayNames_.end() ? "" : name->second) + " (" + id +
                                           ") has exited through the port " + id + ".progress.");
      Parameters port(types_, VELUnicodeString("ZEMExecGraphPort"));
      port.WriteString("block", id);
      port.WriteString("name", "progress");
      event.WriteParameters("port", port);
      if (progresses.size() > 1) progresses += ",";
      const std::string exported = event.ExportToString().ToUTF8();
      // One event that cannot be exported refuses the whole document, not just its own entry.
      if (exported.empty()) return Unexportable("a progress answer");
      progresses += exported;
    }
  }
  progresses += "]";

  JSON::JOStream root;
  root.Add("poolToSelect", poolName_);
  root.Add("expected", "success");
  root.Add("grammarVersion", 1);
  root.Add("$schema", kSchema);
  root.Add("function", function);
  root.Add("nodesToCreate", std::vector<std::string>{poolName_});
  // An empty export is a failure (the form of an empty set is "{}"): the record would lose that member.
  const std::string inputs = inputs_.ExportToString().ToUTF8();
  if (inputs.empty()) return Unexportable("the inputs");
  const std::string answers = outputs.ExportToString().ToUTF8();
  if (answers.empty()) return Unexportable("the answers");
  // These three are finished JSON texts, so they are added raw and not as strings.
  root.AddRawString("inputs", inputs);
  root.AddRawString("outputs", answers);
  root.AddRawString("progresses", progresses);
  return root.PrettyStringify(true).ToUTF8();
}

// Logs which part could not be exported. Returning nullopt_t lets Render hand the result straight
// back as its own empty optional.
std::nullopt_t ExecGraphRecorder::Unexportable(const std::string& what) const {
  types_.LogError("The record " + filePath_ + " is not written: " + what +
                  " recorded hold a set nested too deep for its export form");
  return std::nullopt;
}

bool ExecGraphRecorder::Write() const {
  const std::optional<std::string> text = Render();
  // The file is touched only when the full text exists, so a refused render keeps the previous
  // content and gives false.
  return text && HX::writeFile(filePath_, *text);
}

}  // namespace ZEM
