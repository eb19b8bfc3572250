// Function blocks, and the one routine by which the three remote block kinds (function, nested graph, CustomImpl)
// select their node and call.
#pragma once

#include <string>

#include "pools/executiongraph/definition/Block.h"

namespace ZEM::ExecutionGraph {

/// What a block of the remote family calls.
struct FamilyCall {
  std::string function;
  uint32_t version = 1;
  /// The arguments of the plain call.
  const Parameters* arguments = nullptr;
  /// The definition sent with the call (nested graphs and CustomImpl blocks), and its object type.
  const Parameters* definition = nullptr;
  const char* definitionType = nullptr;
  bool debug = false;
};

/// Selects a node of `pool` through the run's node table (nothing for "_").
long SelectFamilyNode(const SelectRequest& request, const std::string& pool, const std::string& selector);
/// Calls the block's function in process ("_") or on the selected node, binding its answers to the block's exits.
long CallFamilyMember(const BlockCall& call, const Block& owner, const std::string& selector, const FamilyCall& what);

class FunctionImplementation final : public BlockImplementation {
 public:
  FunctionImplementation(Block& owner, ErrorCollector* errors) : BlockImplementation(owner, errors, "Function") {}

  bool ReadDefinition(const Parameters& implementation) override;
  const std::string& GetNodeIdSelector() const override { return nodeIdSelector_; }
  long SelectNode(const SelectRequest& request) const override;
  long Execute(const BlockCall& call) const override;

  const std::string& Pool() const { return pool_; }
  const std::string& Function() const { return function_; }
  uint32_t Version() const { return version_; }

 private:
  std::string pool_;
  std::string function_;
  uint32_t version_ = 0;
  std::string nodeIdSelector_;
};

}  // namespace ZEM::ExecutionGraph
