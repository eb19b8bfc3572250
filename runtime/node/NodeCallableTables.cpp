/*
 * Serves lookups by id from ordered maps, with a one-entry memo in front of the two function maps.
 * The constructor wraps each pool function in a new holder and copies the command pointers, which
 * the maps do not own. The methods that change the function maps also drop the memo, since it is
 * checked first.
 */
#include "runtime/node/NodeCallableTables.h"

#include "repository/CallableTables.h"
#include "repository/FunctionFactoryHolder.h"

namespace ZEM {

NodeCallableTables::NodeCallableTables(const CallableTables& pool) : commands_(pool.commands) {
  for (const auto& [id, definition] : pool.functions)
    functions_.emplace(id, std::make_shared<FunctionFactoryHolder>(*definition));
}

NodeCallableTables::~NodeCallableTables() = default;

NodeCallableTables::Holder NodeCallableTables::FindFunction(const CallableId& id) const {
  // lastId_ counts only while last_ is set; dropping the memo leaves the old id behind.
  if (last_ && lastId_ == id) return last_;
  Holder found;
  if (auto it = uploaded_.find(id); it != uploaded_.end()) {
    found = it->second;
  } else if (auto it = functions_.find(id); it != functions_.end()) {
    found = it->second;
  } else {
    return nullptr;
  }
  lastId_ = id;
  last_ = found;
  return found;
}

DeclarativeCommandDefinition* NodeCallableTables::FindCommand(const CallableId& id) const {
  auto it = commands_.find(id);
  return it == commands_.end() ? nullptr : it->second;
}

void NodeCallableTables::ListCommands(std::vector<DeclarativeCommandDefinition*>& commands) const {
  for (const auto& entry : commands_) commands.push_back(entry.second);
}

void NodeCallableTables::ListFunctions(std::vector<const DeclarativeFunctionDefinition*>& uploaded,
                                       std::vector<const DeclarativeFunctionDefinition*>& declared) const {
  for (const auto& entry : uploaded_) uploaded.push_back(&entry.second->GetDefinition());
  for (const auto& entry : functions_) declared.push_back(&entry.second->GetDefinition());
}

void NodeCallableTables::ClearFunctions() {
  last_ = nullptr;
  functions_.clear();
  uploaded_.clear();
}

// The memo goes first because the upload may hide the function it holds: with pool function f
// version 1 found last, uploading f version 1 would otherwise go unseen. On a duplicate id,
// emplace keeps the earlier holder.
bool NodeCallableTables::AddUploadedFunction(const CallableId& id, Holder holder) {
  last_ = nullptr;
  return uploaded_.emplace(id, std::move(holder)).second;
}

bool NodeCallableTables::RemoveUploadedFunction(const CallableId& id) {
  auto it = uploaded_.find(id);
  if (it == uploaded_.end() || it->second->GetInUseCount() != 0) return false;
  uploaded_.erase(it);
  // Left in place, the memo would still answer for the erased id and keep its holder alive.
  last_ = nullptr;
  return true;
}

}  // namespace ZEM
