// The callables that one node serves: its pool's functions and commands, and the functions uploaded to it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ZEM/CallableId.h"
#include "ZEM/Export.h"

namespace ZEM {

struct CallableTables;
class DeclarativeCommandDefinition;
class DeclarativeFunctionDefinition;
class ErrorCollector;
class FunctionFactoryHolder;

/// Each node has its own holders, so each node makes its own function factories on first use. A holder is shared
/// with the calls that run on it, which keep it (and its definition) alive after removal or the node's stop.
/// Used on the node's compute thread only.
class ZEM_INTERNAL NodeCallableTables {
 public:
  using Holder = std::shared_ptr<FunctionFactoryHolder>;

  explicit NodeCallableTables(const CallableTables& pool);
  ~NodeCallableTables();

  /// Uploaded functions first, so an upload hides a pool function of the same name and version.
  Holder FindFunction(const CallableId& id) const;
  DeclarativeCommandDefinition* FindCommand(const CallableId& id) const;
  void ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const;
  void ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                     std::vector<const DeclarativeFunctionDefinition*>& declared) const;
  /// Empties both function maps; commands stay.
  void ClearFunctions();
  /// False when an uploaded function of that id exists already.
  bool AddUploadedFunction(const CallableId& id, Holder holder);
  /// Removes the upload when no instance of it is alive; false otherwise.
  bool RemoveUploadedFunction(const CallableId& id);

 private:
  std::map<CallableId, Holder> functions_;
  std::map<CallableId, DeclarativeCommandDefinition*> commands_;
  std::map<CallableId, Holder> uploaded_;
  // The function found last: calls mostly repeat one, and a hit costs one comparison of ids in place of a search of
  // both maps. Any change of the function maps forgets it.
  mutable CallableId lastId_;
  mutable Holder last_;
};

}  // namespace ZEM
