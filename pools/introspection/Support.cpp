// The helpers shared by the bodies of the introspection pool.
#include "HX/Result.h"
#include "definitions/TypesImpl.h"
#include "pools/introspection/Introspection.h"
#include "repository/DeclarativeRepository.h"
#include "runtime/node/NodeImpl.h"
#include "runtime/root/CommandsImpl.h"

namespace ZEM::Introspection {

TemporaryScope::TemporaryScope(Node& node, bool withRepository)
    : types_(std::make_unique<Types>(context_, NodeTypes(node))) {
  if (withRepository) repository_ = std::make_unique<DeclarativeRepository>(*types_, true);
}

TemporaryScope::~TemporaryScope() {
  repository_.reset();
  types_.reset();
}

Types& NodeTypes(Node& node) { return NodeImpl::Of(node).GetTypes(); }

DeclarativeRepository& NodeRepository(Node& node) {
  return NodeImpl::Of(node).GetRootImpl().GetDeclarativeRepository();
}

const std::string& NodePoolName(Node& node) { return NodeImpl::Of(node).GetPoolName(); }

Parameters NodeParameters(Node& node) { return Parameters(NodeTypes(node)); }

std::string WithErrors(const std::string& message, const ErrorCollector& errors) {
  return errors.HasErrors() ? message + "\n" + errors.Join() : message;
}

std::vector<std::string> ReadNames(const Parameters& inputs, const char* key) {
  std::vector<std::string> names;
  inputs.ReadStringArray(key, names);
  return names;
}

}  // namespace ZEM::Introspection
