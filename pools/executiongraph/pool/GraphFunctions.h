// The callables of pool ZEMExecutionGraph: run a graph given in the call, deliver debugger requests, run an
// ArrayMap block, and the four serving steps of Direct Data.
#pragma once

#include <memory>

#include "ZEM/FunctionInterface.h"
#include "pools/executiongraph/arraymap/ArrayMapRun.h"
#include "pools/executiongraph/engine/Engine.h"

namespace ZEM::ExecutionGraph {

class PoolData;

/// zemExecutionGraphFunction.
class ZEMFunction final : public FunctionInterface {
 public:
  explicit ZEMFunction(Node& node) : node_(node) {}
  ~ZEMFunction() override;
  long Execute(const Parameters& inputs, Channel& channel) override;

 private:
  Node& node_;
  std::shared_ptr<Engine> engine_;
};

/// zemExecutionGraphDebugger.
class DebuggerFunction final : public FunctionInterface {
 public:
  explicit DebuggerFunction(Node& node) : node_(node) {}
  long Execute(const Parameters& inputs, Channel& channel) override;

 private:
  Node& node_;
};

/// zemInternalArrayMap.
class ArrayMapFunction final : public FunctionInterface {
 public:
  explicit ArrayMapFunction(Node& node) : node_(node) {}
  ~ArrayMapFunction() override;
  long Execute(const Parameters& inputs, Channel& channel) override;

 private:
  Node& node_;
  std::shared_ptr<ArrayMapRun> run_;
};

enum class DirectDataStep : uint32_t { SendOutputData = 1, ReceiveInputData = 2, PrepareExecute = 3, ExecuteBlock = 4 };

/// The four zemInternal Direct Data functions.
class DirectDataFunction final : public FunctionInterface {
 public:
  DirectDataFunction(Node& node, DirectDataStep step);
  long Execute(const Parameters& inputs, Channel& channel) override;

 private:
  long Fail(Channel& channel) const;

  Node& node_;
  DirectDataStep step_;
  PoolData* poolData_;
};

/// Reads a "ZEMExecGraphBlock" under "definition" into a shared block; the collected errors stay in `errors`.
std::shared_ptr<Block> ReadDefinitionBlock(const Parameters& inputs, ErrorCollector& errors, bool& read);
/// The text of the collected errors under "ZEM::ExecutionGraph::ZEMFunction, invalid property <definition>:".
std::string DefinitionErrorText(const ErrorCollector& errors);

}  // namespace ZEM::ExecutionGraph
