#include "pools/executiongraph/definition/Block.h"

#include "pools/executiongraph/values/Strings.h"

namespace ZEM::ExecutionGraph {

namespace {

BlockType TypeFromName(const std::string& name) {
  if (name == "ExecutionGraph") return BlockType::ExecutionGraph;
  if (name == "Function") return BlockType::Function;
  if (name == "Logical") return BlockType::Logical;
  if (name == "ArrayMap") return BlockType::ArrayMap;
  if (name == "CustomImpl") return BlockType::CustomImpl;
  return BlockType::None;
}

}  // namespace

Block::Block(ErrorCollector* errors, int depth) : context_("Block", errors), depth_(depth), localData_(errors) {}

Block::~Block() = default;

bool Block::Read(const Parameters& definition) {
  definition_ = std::make_unique<Parameters>(definition);
  definition.ReadString("displayName", displayName_);
  definition.ReadString("id", id_);
  bool result = true;
  std::string typeName;
  if (depth_ > kMaxDefinitionDepth) {
    result = false;  // Nested too deep: refused like a block without a usable type.
  } else if (definition.ReadString("type", typeName) >= 0) {
    type_ = TypeFromName(typeName);
    Parameters implementation = definition.CreateEmptyParameters();
    if (definition.ReadParameters("implementation", U("ZEMExecGraphImplementation"), implementation) < 0) {
      result = false;
    } else {
      implementation_ = MakeBlockImplementation(type_, *this, context_.Errors());
      result = implementation_ != nullptr && implementation_->ReadDefinition(implementation) &&
               localData_.Read(id_, implementation, IsGraph());
    }
  }
  const bool complete =
      depth_ <= kMaxDefinitionDepth && type_ != BlockType::None && implementation_ != nullptr && !id_.empty();
  return context_.Check(complete, "Missing or unknown type, implementation or id") && result;
}

std::string Block::Description() const {
  return displayName_.empty() ? "whose id is " + id_ : displayName_ + " (" + id_ + ")";
}

const std::string& Block::GetNodeIdSelector() const {
  static const std::string kNone;
  return implementation_ ? implementation_->GetNodeIdSelector() : kNone;
}

long Block::SelectNode(const SelectRequest& request) const {
  return implementation_ ? implementation_->SelectNode(request) : E_FAIL;
}

long Block::Execute(const BlockCall& call) const { return implementation_ ? implementation_->Execute(call) : E_FAIL; }

bool Flow::Read(const DefinitionContext& context, const Parameters& item) {
  item.ReadString("from", from);
  item.ReadString("to", to);
  return context.Check(!from.empty() && !to.empty(), "Flow", "Missing from or to path");
}

}  // namespace ZEM::ExecutionGraph
