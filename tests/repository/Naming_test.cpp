#include <gtest/gtest.h>

#include "repository/Naming.h"
#include "repository/PoolImports.h"

namespace ZEM {
namespace {

TEST(SafeName, RefusesWhatWouldLeaveTheFolder) {
  for (const char* name : {"Shop", "a.b", "x_v1", "..a"}) EXPECT_TRUE(IsSafeName(name)) << name;
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("../../etc"),
        std::string_view("a/b"), std::string_view("a\\b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeName(name)) << name;
  }
}

TEST(Version, DecimalWithoutLeadingZeroWithinRange) {
  EXPECT_EQ(ParseVersion("1"), 1u);
  EXPECT_EQ(ParseVersion("2147483647"), 2147483647u);
  for (const char* text : {"", "0", "01", "1a", "-1", "2147483648", "4294967297", "99999999999999999999"}) {
    EXPECT_FALSE(ParseVersion(text)) << text;
  }
}

TEST(CustomImplementationKey, SplitsNameAndVersion) {
  const auto key = ParseCustomImplementationKey("executionGraph_v1.json", ".json");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name, "executionGraph");
  EXPECT_EQ(key->version, 1u);
  EXPECT_EQ(ParseCustomImplementationKey("library_v2")->version, 2u);
  for (const char* name :
       {"Library_v1", "library_v0", "library_v01", "library_v1.txt", "lib_rary_v1", "library_v4294967296", "_v1"}) {
    EXPECT_FALSE(ParseCustomImplementationKey(name)) << name;
  }
}

TEST(CallableFileName, LooksAtTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* name;
    int32_t version;
  };
  const Case cases[] = {
      {"/r_v2/resources/ZEMDeployedCommands/P/add_v3.json", "add", 3},
      {"/r_v2/resources/ZEMDeployedCommands/P/notes.json", "", -1},  // the root's "_v" is not the file's
      {"/r/P/add_vx.json", "add", 0},
      {"/r/P/add_v4294967297.json", "add", 0},  // out of range is invalid, never version 1
      {"/r/P/add_v.json", "add", 0},
  };
  for (const Case& c : cases) {
    const CallableFileName parsed = ParseCallableFileName(c.path);
    EXPECT_EQ(parsed.name, c.name) << c.path;
    EXPECT_EQ(parsed.version, c.version) << c.path;
  }
}

}  // namespace
}  // namespace ZEM
