/*
 * Keeps lists of import records and converts them between JSON, Parameters and memory. In all of
 * these forms a record without callables stands for the whole pool, so a list that becomes empty
 * widens the import instead of removing it. PoolImportsVisitor gathers callables first and closes
 * the record when the pool name arrives, while the merge functions keep a pool from being appended
 * twice. ParseCallableFileName is independent of the records and splits a file name into a
 * callable's name and version.
 */
#include "repository/PoolImports.h"

#include <algorithm>
#include <set>

#include "HX/Files.h"
#include "HX/Result.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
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
  // Call only after IsValid: the initial version of -1 would become 4294967295 in the unsigned
  // field.
  PoolImportCallable Get() const { return {name_, static_cast<uint32_t>(version_)}; }

 private:
  bool NotSupported(const HX::StringView& key) { return errors_->AddError("<" + key.ToString() + "> not supported"); }

  ErrorCollector* errors_;
  std::string name_;
  int32_t version_ = -1;
};

bool IsBuiltInDefault(const std::string& pool) { return pool == "ZEMIntrospection" || pool == "ZEMExecutionGraph"; }

}  // namespace

// The search covers records appended during this call too, so imports {A} with pools {A, B, B}
// gains one B and gives true. A record that lists only some callables also counts as known and is
// not widened to the whole pool.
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
    // A first record is copied as it stands; duplicates inside its own list are not removed.
    imports.push_back(record);
    return;
  }
  if (record.ImportsAll()) {
    // An empty list means every callable, so clearing it widens the record to the whole pool.
    existing->callables.clear();
    return;
  }
  // Appending to an empty list would narrow a whole-pool import to just the appended callables.
  if (existing->ImportsAll()) return;
  // Name and version are compared together: {add 1} merged with {add 1, add 2} gives {add 1, add
  // 2}, with the existing entries first.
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

// Elements are read into a local list, so a parsing error leaves waiting_ as it was. Arrays of
// objects under other keys are accepted and ignored.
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

// An empty array has no element type and arrives here as a list of numbers. It is reported because
// an empty list in a record would mean the whole pool, which is written by leaving "callables"
// out.
bool PoolImportsVisitor::Visit(const HX::StringView& key, const std::vector<double>& numbers) {
  if (key == "callables" && numbers.empty()) {
    return errors_->AddError("\"callables\":[] must not be specified if every callables from pool are to be imported");
  }
  return false;
}

// The new record takes whatever callables are waiting, so "callables" has to be visited before
// "pool" within an element.
bool PoolImportsVisitor::Visit(const HX::StringView& key, const HX::StringView& text) {
  if (key != "pool") return false;
  records_.push_back({std::move(waiting_), text.ToString()});
  // Without this reset, callables of one pool could reach the next record, which must start empty
  // to import its whole pool.
  waiting_.clear();
  return true;
}

bool PoolImportsToParameters(const PoolImports& imports, Parameters& out) {
  bool ok = true;
  std::vector<Parameters> elements;
  for (const PoolImport& record : imports) {
    Parameters element = out.CreateEmptyParameters();
    // The write stands before "&& ok" so that it still runs after an earlier failure; one failed
    // write makes the result false but does not stop the others.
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
  // An empty list writes no "imports" member at all and counts as success.
  if (!elements.empty()) ok = SUCCEEDED(out.WriteParametersArray("imports", "ZEMPoolImports", elements)) && ok;
  return ok;
}

// When the array itself can't be read, imports keeps its old content. After that point the list is
// replaced, and false means that at least one element was skipped while the readable ones were
// kept.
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
      // After the first failure the remaining reads are skipped by the short circuit. The
      // half-filled items still pushed do no harm, since the whole record is dropped below.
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
    // Skipped before objects grows, so a list holding just these two pools produces no "imports"
    // member.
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

// Splits at the last "_v" of the last path component: "pools/add_v2.json" gives "add" and 2, and
// "a_v1_v2.json" gives "a_v1" and 2.
CallableFileName ParseCallableFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t mark = file.rfind("_v");
  // The suffix test comes first because the subtraction of its 5 characters would wrap around for
  // a shorter name. A mark at position 0, as in "_v1.json", leaves no name and is refused.
  if (!file.ends_with(".json") || mark == std::string_view::npos || mark == 0 || mark + 2 > file.size() - 5) {
    return {};
  }
  CallableFileName parsed;
  parsed.name = std::string(file.substr(0, mark));
  const std::string_view digits = file.substr(mark + 2, file.size() - 5 - (mark + 2));
  // Anything but plain decimal digits within the range of a version reads as 0, an invalid version.
  int64_t value = 0;
  // The range is tested before each multiplication, so value stays far below the limit of int64_t
  // however many digits follow. No digits at all, as in "add_v.json", leave 0.
  for (const char c : digits) {
    if (c < '0' || c > '9' || value > INT32_MAX) {
      value = 0;
      break;
    }
    value = value * 10 + (c - '0');
  }
  // Catches a value that passes the limit with its last digit, which the loop no longer tests:
  // "2147483648" ends here and becomes 0.
  parsed.version = value > INT32_MAX ? 0 : static_cast<int32_t>(value);
  return parsed;
}

}  // namespace ZEM
