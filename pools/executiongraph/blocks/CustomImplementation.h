// CustomImpl blocks: a whole function definition carried inline, run as an anonymous function by the
// introspection pool of the chosen node.
#pragma once

#include "ZEM/Export.h"

#include <memory>
#include <string>

#include "pools/executiongraph/definition/Block.h"

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL AnonymousCustomImpl final : public BlockImplementation {
 public:
  AnonymousCustomImpl(Block& owner, ErrorCollector* errors) : BlockImplementation(owner, errors, "CustomImpl") {}

  bool ReadDefinition(const Parameters& implementation) override;
  const std::string& GetNodeIdSelector() const override { return nodeIdSelector_; }
  long SelectNode(const SelectRequest& request) const override;
  long Execute(const BlockCall& call) const override;

  const Parameters* Definition() const { return definition_.get(); }

 private:
  std::unique_ptr<Parameters> definition_;
  std::string nodeIdSelector_;
};

}  // namespace ZEM::ExecutionGraph
