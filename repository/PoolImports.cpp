#include "repository/PoolImports.h"

#include <algorithm>
#include <set>

#include "HX/Files.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "repository/DeclarativePoolDefinition.h"
#include "repository/DeclarativeRepository.h"
#include "repository/Naming.h"
#include "repository/Roots.h"

namespace ZEM {
namespace {

// Reads one element of "callables".
class PoolImportCallableVisitor final : public JSON::JVisitor {
 public:
  explicit PoolImportCallableVisitor(ErrorCollector& errors) : JSON::JVisitor(true), errors_(&errors) {}

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override {
    if (key != "name") return NotSupported(key);
    name_ = text.ToString();
    return true;
  }
  bool Visit(const HX::StringView& key, double number) override {
    if (key != "version") return NotSupported(key);
    version_ = TruncateToInt32(number).value_or(-1);  // beyond the range: no valid version
    return true;
  }

  // A callable joins its record only with a name and a version of 1 or more.
  bool IsValid() const { return !name_.empty() && version_ >= 1; }
  PoolImportCallable Get() const { return {name_, static_cast<uint32_t>(version_)}; }

 private:
  bool NotSupported(const HX::StringView& key) { return errors_->AddError("<" + key.ToString() + "> not supported"); }

  ErrorCollector* errors_;
  std::string name_;
  int32_t version_ = -1;
};

bool IsBuiltInDefault(const std::string& pool) { return pool == "ZEMIntrospection" || pool == "ZEMExecutionGraph"; }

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

void CollectPoolImports(const PoolImports& records, ErrorCollector& errors, DeclarativeRepository& repository,
                        Collection& collection, bool recursive) {
  std::vector<DeclarativePoolDefinition*> met;    // in record order
  std::vector<DeclarativePoolDefinition*> whole;  // in record order
  for (const PoolImport& record : records) {
    DeclarativePoolDefinition* pool = repository.GetPool(errors, record.pool);
    AddUnique(met, pool);
    MergePoolImport(record, collection.records);
    if (recursive && record.ImportsAll()) AddUnique(whole, pool);
  }
  if (recursive) {
    for (DeclarativePoolDefinition* pool : whole) {
      if (!collection.followed.insert(pool).second) continue;
      AddUnique(collection.pools, pool);
      CollectPoolImports(pool->GetImports(), errors, repository, collection, recursive);
    }
  }
  for (DeclarativePoolDefinition* pool : met) AddUnique(collection.pools, pool);
}

// Each callable file of the pool's folders, the first root's hiding later ones of the same name.
void ForEachDeclarativeFile(const std::string& pool, DeclarativeRepository& repository,
                            const std::function<void(const std::string&)>& callback) {
  if (!IsSafeName(pool)) return;
  std::set<std::string> seen;
  const std::string poolFile = pool + ".json";
  for (const std::string& root : repository.GetRoots()) {
    const std::string folder = root + std::string(kDeployedCommandsFolder) + pool + "/";
    if (!HX::dirExist(folder)) continue;
    for (const HX::Directory::Entry& entry : HX::Directory(folder)) {
      const std::string& name = entry.Filename();
      if (!name.ends_with(".json") || name == poolFile || !seen.insert(name).second) continue;
      callback(entry.Fullpath());
    }
  }
}

std::string FindDeclarativeFile(const PoolImportCallable& callable, DeclarativeRepository& repository,
                                const std::string& pool) {
  if (!IsSafeName(pool) || !IsSafeName(callable.name)) return {};
  for (const std::string& root : repository.GetRoots()) {
    std::string path = root + std::string(kDeployedCommandsFolder) + pool + "/" + callable.name + "_v" +
                       std::to_string(callable.version) + ".json";
    if (HX::fileExist(path)) return path;
  }
  return {};
}

void ResolveCallable(const PoolImportCallable& callable, ErrorCollector& errors, DeclarativeRepository& repository,
                     const std::string& pool, std::string path, CallableTables& tables) {
  if (path.empty()) path = FindDeclarativeFile(callable, repository, pool);
  if (path.empty()) {
    errors.AddError("cannot find path of declarative file for callable <" + callable.name + "_v" +
                    std::to_string(callable.version) + "> in pool " + pool);
    return;
  }
  DeclarativePoolDefinition* owner = repository.FindLoadedPool(pool);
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
    if (!function) function = owner->LoadFunctionFile(local, repository, path, content, id);
    if (function) tables.functions.emplace(id, function);
    refused = !function;
  } else if (content.Exist("onCommandParameters")) {
    DeclarativeCommandDefinition* command = owner->FindCommand(id, false);
    if (!command) command = owner->LoadCommandFile(local, repository, path, content, id);
    if (command) tables.commands.emplace(id, command);
    refused = !command;
  }
  if (local.HasErrors() || refused) errors.AddErrorsIn(path, local);
}

CallableTables ResolveImportedCallables(const PoolImports& records, ErrorCollector& errors,
                                        DeclarativeRepository& repository, CallableTables tables) {
  for (const PoolImport& record : records) {
    if (!record.ImportsAll()) {
      for (const PoolImportCallable& callable : record.callables) {
        ResolveCallable(callable, errors, repository, record.pool, {}, tables);
      }
      continue;
    }
    ForEachDeclarativeFile(record.pool, repository, [&](const std::string& path) {
      const CallableFileName parsed = ParseCallableFileName(path);
      if (parsed.name.empty() || parsed.version < 1) {
        errors.AddError("Unable to extract function name and version from path: " + path);
        return;
      }
      ResolveCallable({parsed.name, static_cast<uint32_t>(parsed.version)}, errors, repository, record.pool, path,
                      tables);
    });
  }
  return tables;
}

}  // namespace

bool AddPoolImports(PoolImports& imports, const std::vector<std::string>& pools) {
  bool added = false;
  for (const std::string& pool : pools) {
    const bool known = std::any_of(imports.begin(), imports.end(), [&](const PoolImport& r) { return r.pool == pool; });
    if (known) continue;
    imports.push_back({{}, pool});
    added = true;
  }
  return added;
}

void MergePoolImport(const PoolImport& record, PoolImports& imports) {
  auto existing =
      std::find_if(imports.begin(), imports.end(), [&](const PoolImport& r) { return r.pool == record.pool; });
  if (existing == imports.end()) {
    imports.push_back(record);
    return;
  }
  if (record.ImportsAll()) {
    existing->callables.clear();
    return;
  }
  if (existing->ImportsAll()) return;
  for (const PoolImportCallable& callable : record.callables) {
    if (std::find(existing->callables.begin(), existing->callables.end(), callable) == existing->callables.end()) {
      existing->callables.push_back(callable);
    }
  }
}

bool ImportsRecordPool(const PoolImports& imports) {
  return std::any_of(imports.begin(), imports.end(), [](const PoolImport& r) { return r.pool == "ZEMRecord"; });
}

PoolImportsVisitor::PoolImportsVisitor(ErrorCollector& errors) : JSON::JVisitor(true), errors_(&errors) {}

bool PoolImportsVisitor::Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) {
  if (key != "callables") return true;
  std::vector<PoolImportCallable> read;
  for (const JSON::JIStream& object : objects) {
    PoolImportCallableVisitor visitor(*errors_);
    if (!object.Apply(visitor)) return errors_->AddError("\"callables\" parsing error");
    if (visitor.IsValid()) read.push_back(visitor.Get());
  }
  waiting_ = std::move(read);
  return true;
}

bool PoolImportsVisitor::Visit(const HX::StringView& key, const std::vector<double>& numbers) {
  if (key == "callables" && numbers.empty()) {
    return errors_->AddError("\"callables\":[] must not be specified if every callables from pool are to be imported");
  }
  return false;
}

bool PoolImportsVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  if (key != "pool") return false;
  records_.push_back({std::move(waiting_), text.ToString()});
  waiting_.clear();
  return true;
}

bool PoolImportsToParameters(const PoolImports& imports, Parameters& out) {
  bool ok = true;
  std::vector<Parameters> elements;
  for (const PoolImport& record : imports) {
    Parameters element = out.CreateEmptyParameters();
    ok = SUCCEEDED(element.WriteString("pool", record.pool)) && ok;
    if (!record.ImportsAll()) {
      std::vector<Parameters> callables;
      for (const PoolImportCallable& callable : record.callables) {
        Parameters item = out.CreateEmptyParameters();
        ok = SUCCEEDED(item.WriteString("name", callable.name)) && ok;
        ok = SUCCEEDED(item.WriteUint32("version", callable.version)) && ok;
        callables.push_back(std::move(item));
      }
      ok = SUCCEEDED(element.WriteParametersArray("callables", "Parameters", callables)) && ok;
    }
    elements.push_back(std::move(element));
  }
  if (!elements.empty()) ok = SUCCEEDED(out.WriteParametersArray("imports", "ZEMPoolImports", elements)) && ok;
  return ok;
}

bool PoolImportsFromParameters(PoolImports& imports, const Parameters& in) {
  std::vector<std::unique_ptr<Parameters>> elements;
  if (FAILED(in.ReadParametersArray("imports", "ZEMPoolImports", elements))) return false;
  imports.clear();
  bool ok = true;
  for (const std::unique_ptr<Parameters>& element : elements) {
    PoolImport record;
    if (FAILED(element->ReadString("pool", record.pool))) {
      ok = false;
      continue;
    }
    std::vector<std::unique_ptr<Parameters>> callables;
    // A record written for a whole pool has no "callables": it imports everything.
    bool valid =
        !element->Exists("callables") || SUCCEEDED(element->ReadParametersArray("callables", "Parameters", callables));
    for (const std::unique_ptr<Parameters>& callable : callables) {
      PoolImportCallable item;
      valid = valid && SUCCEEDED(callable->ReadString("name", item.name)) &&
              SUCCEEDED(callable->ReadUint32("version", item.version));
      record.callables.push_back(std::move(item));
    }
    if (!valid) {
      ok = false;
      continue;
    }
    imports.push_back(std::move(record));
  }
  return ok;
}

void PoolImportsToJSON(const PoolImports& imports, JSON::JOStream& out) {
  std::vector<JSON::JOStream> objects;
  for (const PoolImport& record : imports) {
    if (IsBuiltInDefault(record.pool)) continue;
    JSON::JOStream object;
    object.Add("pool", record.pool);
    if (!record.ImportsAll()) {
      std::vector<JSON::JOStream> callables;
      for (const PoolImportCallable& callable : record.callables) {
        JSON::JOStream item;
        item.Add("name", callable.name);
        item.Add("version", callable.version);
        callables.push_back(std::move(item));
      }
      object.Add("callables", callables);
    }
    objects.push_back(std::move(object));
  }
  if (!objects.empty()) out.Add("imports", objects);
}

ResolvedImports ResolvePoolImports(DeclarativePoolDefinition& pool, ErrorCollector& errors,
                                   DeclarativeRepository& repository, bool recursive) {
  Collection collection;
  collection.records.push_back({{}, pool.GetName()});
  collection.pools.push_back(&pool);
  collection.followed.insert(&pool);
  CollectPoolImports(pool.GetImports(), errors, repository, collection, recursive);
  ResolvedImports resolved;
  resolved.importedPools.assign(collection.pools.begin() + 1, collection.pools.end());
  // The pool's own callables come first, also those read from a bundle, which no folder holds.
  resolved.tables = ResolveImportedCallables(collection.records, errors, repository, pool.GetOwnCallables());
  return resolved;
}

CallableFileName ParseCallableFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t mark = file.rfind("_v");
  if (!file.ends_with(".json") || mark == std::string_view::npos || mark == 0 || mark + 2 > file.size() - 5) {
    return {};
  }
  CallableFileName parsed;
  parsed.name = std::string(file.substr(0, mark));
  const std::string_view digits = file.substr(mark + 2, file.size() - 5 - (mark + 2));
  // Anything but plain decimal digits within the range of a version reads as 0, an invalid version.
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || value > INT32_MAX) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  parsed.version = value > INT32_MAX ? 0 : static_cast<int32_t>(value);
  return parsed;
}

}  // namespace ZEM
