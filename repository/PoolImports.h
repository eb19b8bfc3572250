// Import records: a pool and all of its callables, or a list of them by name and version; their file, JSON and
// Parameters forms; and the resolution of a pool's records into the callables its nodes serve.
#pragma once

#include "ZEM/Export.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "HX/JSON.h"
#include "repository/CallableTables.h"

namespace ZEM {

class ErrorCollector;
class Parameters;

struct PoolImportCallable {
  std::string name;
  uint32_t version = 0;
  bool operator==(const PoolImportCallable&) const = default;
};

struct PoolImport {
  std::vector<PoolImportCallable> callables;  // empty: every callable of the pool
  std::string pool;
  bool ImportsAll() const { return callables.empty(); }
};

using PoolImports = std::vector<PoolImport>;

/// Appends a whole-pool record for each name that no record names yet; true when one was appended.
ZEM_INTERNAL bool AddPoolImports(PoolImports& imports, const std::vector<std::string>& pools);
/// Merges one record into the list: a new pool is appended, "all" wins over a list, lists are united in order.
ZEM_INTERNAL void MergePoolImport(const PoolImport& record, PoolImports& imports);
/// True when a record names "ZEMRecord": the importing pool becomes recordable.
ZEM_INTERNAL bool ImportsRecordPool(const PoolImports& imports);

/// Reads the elements of an "imports" member, each object applied in turn; the callables of an element are
/// completed into a record by its "pool" member.
class ZEM_INTERNAL PoolImportsVisitor final : public JSON::JVisitor {
 public:
  explicit PoolImportsVisitor(ErrorCollector& errors);

  using JSON::JVisitor::Visit;
  bool Visit(const HX::StringView& key, const std::vector<JSON::JIStream>& objects) override;
  bool Visit(const HX::StringView& key, const std::vector<double>& numbers) override;
  bool Visit(const HX::StringView& key, const HX::StringView& text) override;

  PoolImports TakePoolImports() { return std::move(records_); }
  ZEM_INTERNAL bool ImportsRecordPool() const { return ZEM::ImportsRecordPool(records_); }

 private:
  ErrorCollector* errors_;
  PoolImports records_;
  std::vector<PoolImportCallable> waiting_;
};

/// The Parameters form: "imports", an array of "ZEMPoolImports" {"pool", "callables": [{"name", "version"}]}.
ZEM_INTERNAL bool PoolImportsToParameters(const PoolImports& imports, Parameters& out);
/// Reads it back; an element without "callables" imports the whole pool.
ZEM_INTERNAL bool PoolImportsFromParameters(PoolImports& imports, const Parameters& in);
/// The JSON form, without the records of the two built-in pools that every pool imports by default.
ZEM_INTERNAL void PoolImportsToJSON(const PoolImports& imports, JSON::JOStream& out);

/// Name and version from a callable file's name ("add_v2.json"); an empty name and -1 when it has no such form, and
/// version 0 when the version is not a number within range.
struct CallableFileName {
  std::string name;
  int32_t version = -1;
};
ZEM_INTERNAL CallableFileName ParseCallableFileName(std::string_view path);

}  // namespace ZEM
