// The callables that the nodes of a pool serve: its own and the imported ones, by name and version.
#pragma once

#include <map>

#include "ZEM/CallableId.h"

namespace ZEM {

class DeclarativeCommandDefinition;
class DeclarativeFunctionDefinition;

/// Two tables keyed by callable identity. The definitions are owned by the pool that declares them, not by the table.
struct CallableTables {
  std::map<CallableId, DeclarativeFunctionDefinition*> functions;
  std::map<CallableId, DeclarativeCommandDefinition*> commands;

  bool Empty() const { return functions.empty() && commands.empty(); }
  bool Holds(const CallableId& id) const { return functions.count(id) != 0 || commands.count(id) != 0; }
};

}  // namespace ZEM
