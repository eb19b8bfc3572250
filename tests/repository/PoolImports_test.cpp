/*
 * Builds pool import lists by hand and from JSON, then checks what they hold and how they are
 * written back. The merge tests fill a PoolImports list in place, while the visitor tests go
 * through Read, which parses a text, applies one visitor to each element of "imports" and takes
 * the gathered list from it. An import with an empty callables list stands for the whole pool, and
 * the merging, reading and writing checks build on that. Refusals land in the collector that the
 * caller hands in.
 */
#include <gtest/gtest.h>

#include "ZEM/ErrorCollector.h"
#include "repository/PoolImports.h"

namespace ZEM {
namespace {

PoolImports Read(const char* json, ErrorCollector& errors, bool* ok = nullptr) {
  JSON::JIStream stream;
  EXPECT_TRUE(stream.Parse(json));
  PoolImportsVisitor visitor(errors);
  bool all = true;
  // Apply stands before `all` in the condition, so an element after a refused one is still
  // visited; the other order would skip it.
  for (const JSON::JIStream& element : stream.ReadObjects("imports")) all = element.Apply(visitor) && all;
  if (ok) *ok = all;
  return visitor.TakePoolImports();
}

TEST(PoolImports, WholeWinsOverPartAndPartsUniteInOrder) {
  PoolImports imports;
  MergePoolImport({{{"a", 1}}, "P"}, imports);
  MergePoolImport({{{"b", 1}, {"a", 1}}, "P"}, imports);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].callables, (std::vector<PoolImportCallable>{{"a", 1}, {"b", 1}}));
  MergePoolImport({{}, "P"}, imports);
  EXPECT_TRUE(imports[0].ImportsAll());
  MergePoolImport({{{"c", 2}}, "P"}, imports);
  EXPECT_TRUE(imports[0].ImportsAll());
}

TEST(PoolImports, AddingNamesSkipsPoolsAlreadyRecorded) {
  PoolImports imports;
  // True means that at least one name was new: A and B are added, the repeated A is skipped.
  EXPECT_TRUE(AddPoolImports(imports, {"A", "B", "A"}));
  EXPECT_FALSE(AddPoolImports(imports, {"B"}));
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[1].pool, "B");
  EXPECT_FALSE(ImportsRecordPool(imports));
  AddPoolImports(imports, {"ZEMRecord"});
  EXPECT_TRUE(ImportsRecordPool(imports));
}

TEST(PoolImportsVisitor, EachElementCarriesItsOwnCallables) {
  ErrorCollector errors;
  // Callables with version 0 or an empty name are dropped without an error, so A keeps f alone and
  // C keeps none.
  const PoolImports imports = Read(R"({"imports": [
      {"pool": "A", "callables": [{"name": "f", "version": 2}, {"name": "g", "version": 0}]},
      {"pool": "B"},
      {"pool": "C", "callables": [{"name": "", "version": 1}]}]})",
                                   errors);
  ASSERT_EQ(imports.size(), 3u);
  EXPECT_EQ(imports[0].callables, (std::vector<PoolImportCallable>{{"f", 2}}));
  EXPECT_TRUE(imports[1].ImportsAll());
  EXPECT_TRUE(imports[2].ImportsAll());  // only invalid callables: the whole pool
  EXPECT_FALSE(errors.HasErrors());
}

TEST(PoolImportsVisitor, RefusedElementsSayWhy) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"({"imports": [{"pool": "A", "callables": []}]})",
       "\"callables\":[] must not be specified if every callables from pool are to be imported"},
      {R"({"imports": [{"pool": "A", "callables": [{"name": "f", "size": 1}]}]})", "<size> not supported"},
      {R"({"imports": [{"pool": "A", "callables": [{"name": "f", "alias": "g"}]}]})", "<alias> not supported"},
  };
  for (const Case& c : cases) {
    ErrorCollector errors;
    bool ok = true;
    Read(c.json, errors, &ok);
    EXPECT_FALSE(ok) << c.json;
    ASSERT_TRUE(errors.HasErrors()) << c.json;
    EXPECT_EQ(errors.GetErrors().front(), c.text);
  }
}

TEST(PoolImports, JSONFormLeavesOutTheDefaultBuiltIns) {
  PoolImports imports;
  AddPoolImports(imports, {"ZEMIntrospection", "ZEMExecutionGraph"});
  JSON::JOStream out;
  PoolImportsToJSON(imports, out);
  EXPECT_FALSE(out.Exist("imports"));
  // Shop makes the key appear, yet the two built-ins stay unlisted.
  MergePoolImport({{{"f", 1}}, "Shop"}, imports);
  PoolImportsToJSON(imports, out);
  EXPECT_EQ(out.ToString(), R"({"imports":[{"pool":"Shop","callables":[{"name":"f","version":1}]}]})");
}

}  // namespace
}  // namespace ZEM
