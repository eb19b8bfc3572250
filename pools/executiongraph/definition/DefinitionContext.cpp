#include "pools/executiongraph/definition/DefinitionContext.h"

#include "ZEM/ErrorCollector.h"

namespace ZEM::ExecutionGraph {

bool DefinitionContext::Check(bool condition, const std::string& kind, const std::string& detail) const {
  if (condition) return true;
  if (errors_ != nullptr) errors_->AddError("Incomplete or incoherent " + kind + " definition (" + detail + ")");
  return false;
}

}  // namespace ZEM::ExecutionGraph
