// The implementation kind executionGraph: a function whose implementation settings are a graph.
#pragma once

#include <memory>

#include "ZEM/FunctionInterface.h"
#include "pools/executiongraph/definition/Block.h"

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL ExecutionGraphFactory final : public FunctionFactory {
 public:
  explicit ExecutionGraphFactory(std::shared_ptr<Block> graph) : graph_(std::move(graph)) {}

  /// A new engine for one call; null unless the graph block is of type ExecutionGraph.
  FunctionInterface* CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) override;
  long DeleteFunctionInstance(FunctionInterface* instance, bool debug) override;
  long ToParameters(Parameters& out) override { return S_OK; }
  long ToJSON(JSON::JOStream& out) override { return S_OK; }

  const Block& Graph() const { return *graph_; }

 private:
  std::shared_ptr<Block> graph_;  // Read once; every engine shares it, unchanged.
};

/// Reads the settings as a graph block; null when they are not one. `error` receives the collected texts.
ZEM_INTERNAL ExecutionGraphFactory* CreateExecutionGraphFactory(const Parameters& settings, VELUnicodeString& error);

}  // namespace ZEM::ExecutionGraph
