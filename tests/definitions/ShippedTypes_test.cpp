/*
 * Loads the type definitions kept with the sources: the JSON files must load without a text, and
 * two error types must accept the sets built for them. The tests read the real resources, so a
 * faulty type file added there makes them fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HX/Files.h"
#include "definitions/DeclarativeTypeDefinition.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {
namespace {

TEST(ShippedTypes, EveryTypeOfTheShippedRootLoadsWithoutAText) {
  HX::Context context;
  Types types(context, VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/resources"));
  ErrorCollector errors;
  const auto loaded = types.GetImpl().ListDeployedTypes(errors, {});
  size_t files = 0;
  for (const auto& entry : HX::Directory(std::string(MORVANE_SOURCE_DIR) + "/resources/resources/ZEMDeployedTypes")) {
    files += entry.Filename().ends_with(".json") ? 1 : 0;
  }
  // The expected number is counted from the directory, so a new type needs no change here, and a
  // file that was skipped shows up as a difference.
  EXPECT_EQ(loaded.size(), files);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
  EXPECT_EQ(types.GetImpl().GetDeclarativeTypes(nullptr).size(), files);
  const std::vector<std::string> system{"System"};
  EXPECT_GE(types.GetImpl().GetDeclarativeTypes(&system).size(), 12u);
}

TEST(ShippedTypes, TheSystemErrorsAreTypedSets) {
  HX::Context context;
  Types types(context, VELUnicodeString(std::string(MORVANE_SOURCE_DIR) + "/resources"));
  Parameters error(types);
  error.WriteString("error", "Unknown command <c_v1> from pool P");
  EXPECT_EQ(error.DeclareAsObject("ZEMSystemError"), S_OK);
  Parameters coded(types);
  coded.WriteInt32("errorCode", 2);
  coded.WriteString("error", "no");
  EXPECT_EQ(coded.DeclareAsObject("ZEMError"), S_OK);
}

}  // namespace
}  // namespace ZEM::testing
