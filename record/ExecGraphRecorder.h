// The recorder whose file is an execution-graph function: one block per recorded call, chained in recording order,
// the calls' inputs as the graph's inputs and their answers as its expected outputs.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "HX/JSON.h"
#include "record/Recorder.h"

namespace ZEM {

class ZEM_INTERNAL ExecGraphRecorder final : public Recorder {
 public:
  ExecGraphRecorder(TypesImpl& types, std::string poolName, std::string filePath);

  /// The whole record file as it stands; none when a recorded set is nested too deep for its export form, which is
  /// logged.
  std::optional<std::string> Render() const;

 protected:
  bool Open(Parameters& answer) override;
  bool Close(Parameters& answer) override;
  bool OnFunctionCall(const std::string& pool, const std::string& name, uint32_t version, Parameters& message) override;
  bool OnCommandMessage(const std::string& pool, const std::string& name, uint32_t version,
                        Parameters& message) override;
  bool OnFunctionProgress(const std::string& pool, const std::string& name, uint32_t version,
                          Parameters& answer) override;
  bool OnFunctionSuccess(const std::string& pool, const std::string& name, uint32_t version,
                         Parameters& answer) override;
  bool OnFunctionError(const std::string& pool, const std::string& name, uint32_t version, Parameters& answer) override;
  bool OnCommandAnswer(const std::string& pool, const std::string& name, uint32_t version, Parameters& answer) override;
  bool OnCommandError(const std::string& pool, const std::string& name, uint32_t version, Parameters& answer) override;
  bool OnCommandEnd(const std::string& pool, const std::string& name, uint32_t version) override;

 private:
  struct Block {
    std::string displayName;
    std::string pool;
    std::string function;
    uint32_t version = 0;
    std::optional<std::string> exit;  // "success" or "error", once the block has one
  };
  struct Flow {
    std::string from;
    std::string to;
  };
  using CommandKey = std::tuple<std::string, std::string, uint32_t>;
  struct CommandRecord {
    size_t block = 0;
    std::unique_ptr<Parameters> begin;
    std::vector<Parameters> sends;
    std::unique_ptr<Parameters> end;
    bool pending = true;
    bool ended = false;
    bool inputFlowAdded = false;
  };

  size_t AddBlock(const std::string& pool, const std::string& name, uint32_t version);
  /// The block that an answer belongs to: the call of the same guid; none for an unknown guid.
  std::optional<size_t> BlockOf(const Parameters& answer) const;
  void Exit(size_t block, const char* exit);
  /// A final answer of a function call: its payload under `key` kept in `collected`, which the graph's answer holds
  /// as `collection`, and the block left through `exit`.
  bool OnFinalAnswer(Parameters& answer, const char* key, const char* exit, Parameters& collected,
                     const char* collection);
  void AddProgressFlow(size_t block);
  void AddProgress(size_t block, const Parameters& payload, const std::string& displayName);
  CommandRecord& Command(const std::string& pool, const std::string& name, uint32_t version);
  CommandRecord& NewCommand(const CommandKey& key);
  void UpdateCommandInputs(CommandRecord& record, const std::string& name, uint32_t version);
  /// Logs that `what` cannot be exported; the file keeps its last complete content.
  std::nullopt_t Unexportable(const std::string& what) const;
  /// Rewrites the file; false when it cannot be rendered or written.
  bool Write() const;

  Parameters inputs_;
  Parameters successes_;
  Parameters errors_;
  std::map<std::string, std::vector<Parameters>> progressLists_;
  std::map<std::string, std::string> displayNames_;
  std::vector<Block> blocks_;
  std::map<uint64_t, size_t> callBlocks_;  // call guid -> block
  std::vector<Flow> dataFlows_;
  std::vector<std::string> progressFlowBlocks_;
  std::map<CommandKey, std::unique_ptr<CommandRecord>> commands_;
};

}  // namespace ZEM
