// Constant values written into a block's definition: merged into its call inputs, or offered by a graph as the
// sources of data flows from its localData port.
#pragma once

#include "ZEM/Export.h"

#include <string>
#include <vector>

#include "ZEM/Parameters.h"
#include "pools/executiongraph/definition/ControlPort.h"
#include "pools/executiongraph/definition/DefinitionContext.h"

namespace ZEM::ExecutionGraph {

class ZEM_INTERNAL LocalData {
 public:
  explicit LocalData(ErrorCollector* errors) : context_("LocalData", errors) {}

  /// Reads "localDataPorts" of a block's implementation object; true when every port read.
  bool Read(const std::string& blockId, const Parameters& implementation, bool isGraph);

  /// Writes the values of the ports of `kind` into `target`; false when the block has no port at all.
  bool Apply(Parameters& target, PortKind kind) const;

  bool Empty() const { return ports_.empty(); }

 private:
  struct Port {
    ControlPort port;
    Parameters value;
  };

  bool AddPort(const std::string& blockId, const std::string& id, const std::string& text, const Parameters& registry);
  bool ParseValue(const std::string& text, const std::string& property, Parameters& value) const;

  DefinitionContext context_;
  std::vector<std::string> ids_;
  std::vector<Port> ports_;
};

}  // namespace ZEM::ExecutionGraph
