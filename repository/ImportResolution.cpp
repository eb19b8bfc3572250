#include "repository/ImportResolution.h"

#include <algorithm>
#include <set>

#include "HX/Files.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/Naming.h"
#include "repository/PoolSource.h"
#include "repository/Roots.h"

namespace ZEM {
namespace {

void AddUnique(std::vector<DeclarativePoolDefinition*>& list, DeclarativePoolDefinition* pool) {
  if (std::find(list.begin(), list.end(), pool) == list.end()) list.push_back(pool);
}

struct Collection {
  PoolImports records;
  std::vector<DeclarativePoolDefinition*> pools;
  // Pools whose own imports were followed, apart from the pools collected: a pool first met as a partial import
  // and later imported whole still has its imports followed.
  std::set<const DeclarativePoolDefinition*> followed;
};

void CollectPoolImports(const PoolImports& records, ErrorCollector& errors, PoolSource& pools, Collection& collection,
                        bool recursive) {
  std::vector<DeclarativePoolDefinition*> met;    // in record order
  std::vector<DeclarativePoolDefinition*> whole;  // in record order
  for (const PoolImport& record : records) {
    DeclarativePoolDefinition* pool = pools.LoadPool(errors, record.pool);
    AddUnique(met, pool);
    MergePoolImport(record, collection.records);
    if (recursive && record.ImportsAll()) AddUnique(whole, pool);
  }
  if (recursive) {
    for (DeclarativePoolDefinition* pool : whole) {
      if (!collection.followed.insert(pool).second) continue;
      AddUnique(collection.pools, pool);
      CollectPoolImports(pool->GetImports(), errors, pools, collection, recursive);
    }
  }
  for (DeclarativePoolDefinition* pool : met) AddUnique(collection.pools, pool);
}

// Each callable file of the pool's folders, the first root's hiding later ones of the same name.
void ForEachDeclarativeFile(const std::string& pool, PoolSource& pools,
                            const std::function<void(const std::string&)>& callback) {
  if (!IsSafeName(pool)) return;
  std::set<std::string> seen;
  const std::string poolFile = pool + ".json";
  for (const std::string& root : pools.GetRoots()) {
    const std::string folder = root + std::string(kDeployedCommandsFolder) + pool + "/";
    if (!HX::dirExist(folder)) continue;
    for (const HX::Directory::Entry& entry : HX::Directory(folder)) {
      const std::string& name = entry.Filename();
      if (!name.ends_with(".json") || name == poolFile || !seen.insert(name).second) continue;
      callback(entry.Fullpath());
    }
  }
}

std::string FindDeclarativeFile(const PoolImportCallable& callable, PoolSource& pools, const std::string& pool) {
  if (!IsSafeName(pool) || !IsSafeName(callable.name)) return {};
  for (const std::string& root : pools.GetRoots()) {
    std::string path = root + std::string(kDeployedCommandsFolder) + pool + "/" + callable.name + "_v" +
                       std::to_string(callable.version) + ".json";
    if (HX::fileExist(path)) return path;
  }
  return {};
}

void ResolveCallable(const PoolImportCallable& callable, ErrorCollector& errors, PoolSource& pools,
                     const std::string& pool, std::string path, CallableTables& tables) {
  if (path.empty()) path = FindDeclarativeFile(callable, pools, pool);
  if (path.empty()) {
    errors.AddError("cannot find path of declarative file for callable <" + callable.name + "_v" +
                    std::to_string(callable.version) + "> in pool " + pool);
    return;
  }
  DeclarativePoolDefinition* owner = pools.FindLoadedPool(pool);
  if (!owner) return;
  const CallableId id(callable.name, static_cast<int32_t>(callable.version));
  if (tables.Holds(id)) return;
  // A callable is read once, into the pool whose folder holds it; later importers find it there.
  if (DeclarativeFunctionDefinition* function = owner->FindFunction(id, false)) {
    tables.functions.emplace(id, function);
    return;
  }
  if (DeclarativeCommandDefinition* command = owner->FindCommand(id, false)) {
    tables.commands.emplace(id, command);
    return;
  }
  ErrorCollector local;
  bool refused = false;  // a reader that gives nothing without a word is still reported under the path
  JSON::JIStream content;
  if (!content.ParseFile(path, true)) {
    local.AddError("Unable to parse invalid json file");
  } else if (content.Exist("onCall")) {
    DeclarativeFunctionDefinition* function = owner->FindFunction(id, true);
    if (!function) function = owner->LoadFunctionFile(local, pools, path, content, id);
    if (function) tables.functions.emplace(id, function);
    refused = !function;
  } else if (content.Exist("onCommandParameters")) {
    DeclarativeCommandDefinition* command = owner->FindCommand(id, false);
    if (!command) command = owner->LoadCommandFile(local, pools, path, content, id);
    if (command) tables.commands.emplace(id, command);
    refused = !command;
  }
  if (local.HasErrors() || refused) errors.AddErrorsIn(path, local);
}

CallableTables ResolveImportedCallables(const PoolImports& records, ErrorCollector& errors, PoolSource& pools,
                                        CallableTables tables) {
  for (const PoolImport& record : records) {
    if (!record.ImportsAll()) {
      for (const PoolImportCallable& callable : record.callables) {
        ResolveCallable(callable, errors, pools, record.pool, {}, tables);
      }
      continue;
    }
    ForEachDeclarativeFile(record.pool, pools, [&](const std::string& path) {
      const CallableFileName parsed = ParseCallableFileName(path);
      if (parsed.name.empty() || parsed.version < 1) {
        errors.AddError("Unable to extract function name and version from path: " + path);
        return;
      }
      ResolveCallable({parsed.name, static_cast<uint32_t>(parsed.version)}, errors, pools, record.pool, path, tables);
    });
  }
  return tables;
}

}  // namespace

void ResolvePoolImports(DeclarativePoolDefinition& pool, ErrorCollector& errors, PoolSource& pools, bool recursive) {
  Collection collection;
  collection.records.push_back({{}, pool.GetName()});
  collection.pools.push_back(&pool);
  collection.followed.insert(&pool);
  CollectPoolImports(pool.GetImports(), errors, pools, collection, recursive);
  std::vector<DeclarativePoolDefinition*> imported(collection.pools.begin() + 1, collection.pools.end());
  // The pool's own callables come first, also those read from a bundle, which no folder holds.
  pool.SetResolution(ResolveImportedCallables(collection.records, errors, pools, pool.GetOwnCallables()),
                     std::move(imported));
}

}  // namespace ZEM
