// The engine: runs one execution graph for one call. Event driven: `Execute` returns after the first step, and the
// run goes on in the callbacks of node selections and block calls until it gives its one final answer.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZEM/Channel.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"
#include "pools/executiongraph/engine/BlockRuntime.h"
#include "pools/executiongraph/engine/ExecutionContext.h"
#include "pools/executiongraph/engine/NodeConnections.h"
#include "pools/executiongraph/engine/Progress.h"

namespace ZEM::ExecutionGraph {

class RunDebugger;

/// The run of one graph. Shared: every callback that the run hands out holds it weakly and does nothing once the
/// run is gone, and every entry keeps it alive until it returns, since a final answer may release the instance that
/// owns it. All entries run on the serving node's compute thread.
class ZEM_INTERNAL Engine : public std::enable_shared_from_this<Engine> {
 public:
  /// `graph` is a block of type ExecutionGraph or ArrayMap; the engine shares its ownership. `connections` is the
  /// table shared by the engines of an ArrayMap run, or null for a table of the engine's own.
  Engine(Node& node, std::shared_ptr<const Block> graph, std::shared_ptr<NodeConnections> connections,
         uint64_t instance, AnswerHook onSuccess, AnswerHook onProgress, AnswerHook onError);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// Starts the run; the result of its first step.
  long Execute(const Parameters& inputs, const Channel& channel);
  /// True until the run has given its final answer.
  bool IsRunning() const { return channel_.has_value(); }
  /// Ends the run without an answer (its owner goes away).
  void Abandon() { channel_.reset(); }

  void SetDebugger(std::unique_ptr<RunDebugger> debugger);
  long OnDebugRequest(const Parameters& request);
  /// Retries the block starts that waited for the debugger or for a free instance.
  long ResumeDeferredStarts();
  /// The same, as an entry from outside the run.
  long Resume();
  /// Told each time a block start has to wait for a free instance.
  void SetOnDeferred(std::function<void()> onDeferred) { onDeferred_ = std::move(onDeferred); }
  /// The select-failure report of the engine (code 504).
  long OnSelectFailure(const std::string& pool, const std::string& selector, uint32_t instance);

  const GraphImplementation& Graph() const { return *graphImpl_; }
  const Block& GraphBlock() const { return *graph_; }
  ExecutionContext& Context() { return context_; }
  Node& GetNode() const { return node_; }
  /// The runtime of a block of the graph, when the run has one.
  BlockRuntime* FindRuntime(const std::string& blockId);
  /// The input data that a block would get at `port` under `execution`, without consuming anything.
  Parameters PeekInputs(const ControlPort& port, uint32_t execution);
  std::string GetBlockName(const std::string& blockId) const;
  /// Sends a debug event on the graph's debug port `name`, straight to the channel.
  long SendDebugEvent(const std::string& name, const std::string& description, const Parameters& data);
  Parameters CreateParameters() const;

 private:
  struct DeferredStart {
    uint32_t execution;
    ControlPort target;
    ControlPort source;
  };
  using DataHandler = std::function<long(const Parameters&)>;

  long RunFrom(const ControlPort& port, uint32_t execution, const Parameters& data);
  void PropagateData(const ControlPort& port, uint32_t execution, const Parameters& data);
  /// `call` is the target block's call (kNoCall for the graph's own ports).
  long CollectPortData(const ControlPort& target, uint32_t execution, CallId call, const DataHandler& onData);
  long StartBlock(const ControlPort& source, const ControlPort& target, uint32_t execution);
  long FinishStart(const Parameters& data, const ControlPort& source, const ControlPort& target, long result);
  long OnNodeSelected(uint32_t execution, const ControlPort& target, const ControlPort& source, bool pending,
                      const std::string& nodeName, uint32_t instance, CallId call);
  long CallBlock(uint32_t execution, CallId call, const ControlPort& target, const Parameters& inputs,
                 const std::string& nodeName, uint32_t instance);
  long OnBlockAnswer(uint32_t execution, CallId call, const ControlPort& target, const ControlPort& answerPort,
                     const Parameters& data);
  long HandleBlockAnswer(uint32_t execution, CallId call, const ControlPort& target, const ControlPort& answerPort,
                         const Parameters& data);
  bool HandleDebugAnswer(uint32_t execution, const ControlPort& target, const ControlPort& answerPort,
                         const Parameters& data);
  long Interrupt();
  long ReportFlowError(const Parameters& data, const ControlPort& from, const ControlPort& to, int32_t code,
                       const std::string& detail = std::string());
  long OnInternalError(const ControlPort& port, const Parameters& data, const std::string& text);
  long SendError(const Parameters& data, const ControlPort& port, int32_t code, const std::string& description,
                 bool withData);
  long PublishProgress(const Parameters& data, const ControlPort& port, ProgressMode mode);
  void OnSelectStatus(Status status, const std::string& pool, const std::string& selector, uint32_t instance);
  void PublishBlockState(const std::string& blockId, const char* state, const std::string& selector = {},
                         uint32_t instance = 0, bool withSelection = false);
  void Housekeeping();
  BlockRuntime& GetBlockRuntime(const ControlPort& port);
  bool IsGraphPort(const ControlPort& port, PortKind kind) const {
    return port.Kind() == kind && port.Block() == graph_->Id();
  }
  std::string GraphName() const { return graph_->Description(); }

  Node& node_;
  std::optional<Channel> channel_;
  std::shared_ptr<const Block> graph_;
  const GraphImplementation* graphImpl_;
  std::unordered_map<std::string, std::unique_ptr<BlockRuntime>> runtimes_;
  std::unordered_set<BlockRuntime*> holding_;  // The runtimes that keep data, the only ones that need pruning.
  std::shared_ptr<NodeConnections> connections_;
  bool ownConnections_;
  ExecutionContext context_;
  uint64_t instance_;
  std::vector<DeferredStart> deferred_;
  AnswerHook onSuccess_;
  AnswerHook onProgress_;
  AnswerHook onError_;
  std::function<void()> onDeferred_;
  size_t trimAt_ = 1024;  // Tree size at which the ancestry is trimmed next.
};

/// The function instance of a graph call: the shell that the node runtime holds and gives back.
class ZEM_INTERNAL EngineFunction final : public FunctionInterface {
 public:
  explicit EngineFunction(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  ~EngineFunction() override;
  long Execute(const Parameters& inputs, Channel& channel) override;
  Engine& GetEngine() { return *engine_; }

 private:
  std::shared_ptr<Engine> engine_;
};

/// Entries into engines nest on one thread (in-process calls, Logical blocks). Past a fixed depth an answer is
/// queued, in order, for the outermost entry to run once the stack has unwound.
class ZEM_INTERNAL EntryScope {
 public:
  EntryScope();
  ~EntryScope();
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

  /// True when the stack is deep enough that the next answer should wait in the queue.
  static bool TooDeep();
  static void Defer(std::function<void()> work);
  /// Nested in-process graph runs on this thread.
  static int GraphNesting();

  /// Counts an in-process graph run for its lifetime on the stack.
  class GraphRun {
   public:
    GraphRun();
    ~GraphRun();
  };
};

/// How deep in-process graph runs may nest on one stack before a start is refused.
inline constexpr int kMaxGraphNesting = 16;

}  // namespace ZEM::ExecutionGraph
