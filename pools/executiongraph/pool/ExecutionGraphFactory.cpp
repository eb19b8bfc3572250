#include "pools/executiongraph/pool/ExecutionGraphFactory.h"

#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "pools/executiongraph/engine/Engine.h"
#include "pools/executiongraph/engine/Progress.h"

namespace ZEM::ExecutionGraph {

FunctionInterface* ExecutionGraphFactory::CreateFunctionInstance(Node& node, bool debug, ErrorCollector& errors) {
  if (!graph_ || graph_->Type() != BlockType::ExecutionGraph) return nullptr;
  auto engine = std::make_shared<Engine>(node, graph_, nullptr, 0, DecliningHook(), DecliningHook(), DecliningHook());
  return new EngineFunction(std::move(engine));
}

long ExecutionGraphFactory::DeleteFunctionInstance(FunctionInterface* instance, bool debug) {
  delete instance;
  return S_OK;
}

ExecutionGraphFactory* CreateExecutionGraphFactory(const Parameters& settings, VELUnicodeString& error) {
  ErrorCollector errors;
  auto graph = std::make_shared<Block>(&errors);
  const bool read = graph->Read(settings);
  if (errors.HasErrors()) {
    ErrorCollector outer;
    outer.AddErrorsIn("Property <executionGraph>", errors);
    error = VELUnicodeString(std::string_view(outer.Join()));
  }
  if (!read) return nullptr;
  // The block reports into a collector that ends here; a graph is never read again.
  return new ExecutionGraphFactory(std::move(graph));
}

}  // namespace ZEM::ExecutionGraph
