// A node selector: in which pool, and by which criteria, the node of a block is chosen.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/ControlPort.h"
#include "pools/executiongraph/definition/DefinitionContext.h"

namespace HX {
class NodeId;
class ChannelInfos;
}  // namespace HX

namespace ZEM {
class Node;
}

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL Selector {
 public:
  /// A selector to be read from a definition item.
  explicit Selector(ErrorCollector* errors) : context_(std::in_place, "Selector", errors) {}
  /// The built-in selector "_" of the engine's own node.
  static std::unique_ptr<Selector> Local(ErrorCollector* errors);
  /// A selector of `pool` with a timeout and no other criterion, for blocks that name none.
  Selector(std::string pool, int32_t timeout) : pool_(std::move(pool)), timeout_(timeout) {}

  bool Read(const Parameters& item);
  /// Counts a block that uses this selector, by its call port and the number of control flows into it (the graph
  /// derives both).
  void AddBlock(const ControlPort& callPort, size_t incomingFlows);

  /// Selects a node of the pool into `node`; the result code of the selection.
  long Select(Node& caller, HX::NodeId& node, const HX::ChannelInfos& infos) const;

  bool HasDefinition() const { return context_.has_value(); }
  const std::string& Id() const { return id_; }
  const std::string& Pool() const { return pool_; }
  int32_t Timeout() const { return timeout_; }
  uint32_t MaxInstanceCount() const { return maxInstanceCount_; }
  uint32_t IncomingCalls() const { return incomingCalls_; }
  const std::vector<ControlPort>& CallPorts() const { return blocks_; }

 private:
  std::optional<DefinitionContext> context_;
  std::string id_;
  std::string pool_;
  std::string identifier_;
  std::string displayName_;
  int32_t timeout_ = -1;
  uint32_t maxInstanceCount_ = 1;
  uint32_t incomingCalls_ = 0;
  std::vector<ControlPort> blocks_;
  bool noQueuing_ = false;
  bool onlyMyHypervisor_ = false;
  bool notMyHypervisor_ = false;
  bool preferMyHypervisor_ = false;
};

}  // namespace ZEM::ExecutionGraph
