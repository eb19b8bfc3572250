// The block kinds by type: the one place that knows every implementation class, so that the block knows none of them.
#include "pools/executiongraph/blocks/CustomImplementation.h"
#include "pools/executiongraph/blocks/FunctionImplementation.h"
#include "pools/executiongraph/blocks/LogicalImplementation.h"
#include "pools/executiongraph/definition/Block.h"
#include "pools/executiongraph/definition/GraphImplementation.h"

namespace ZEM::ExecutionGraph {

std::unique_ptr<BlockImplementation> MakeBlockImplementation(BlockType type, Block& owner, ErrorCollector* errors) {
  switch (type) {
    case BlockType::ExecutionGraph:
    case BlockType::ArrayMap:
      return std::make_unique<GraphImplementation>(owner, errors);
    case BlockType::Function:
      return std::make_unique<FunctionImplementation>(owner, errors);
    case BlockType::Logical:
      return std::make_unique<LogicalImplementation>(owner, errors);
    case BlockType::CustomImpl:
      return std::make_unique<AnonymousCustomImpl>(owner, errors);
    case BlockType::None:
      break;
  }
  return nullptr;
}

}  // namespace ZEM::ExecutionGraph
