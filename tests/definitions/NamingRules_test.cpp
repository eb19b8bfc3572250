#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/NamingRules.h"

namespace ZEM {
namespace {

TEST(NamingRules, PatternsMatchWholeSubjects) {
  struct Case {
    const std::string& rule;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {GetUpperCamelCaseRule(), "Point", true},
      {GetUpperCamelCaseRule(), "P", true},
      {GetUpperCamelCaseRule(), "point", false},
      {GetUpperCamelCaseRule(), "Po int", false},
      {GetUpperCamelCaseRule(), "", false},
      {GetLowerCamelCaseRule(), "myLabel2", true},
      {GetLowerCamelCaseRule(), "MyLabel", false},
      {GetLowerCamelCaseRule(), "my_label", false},
      {GetFunctionFileRule(), "resize_v2", true},
      {GetFunctionFileRule(), "resize_v0", false},
      {GetFunctionFileRule(), "resize_v12", true},
      {GetFunctionFileRule(), "resize_v", false},
      {GetCustomImplementationFileRule(), "library_v1.json", true},
      {GetCustomImplementationFileRule(), "library_v1xjson", false},
      {GetCustomImplementationKeyRule(), "executionGraph_v1", true},
      {GetCustomImplementationKeyRule(), "executionGraph_v1.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RegexMatch(c.rule, c.subject), c.matches) << c.rule << " on " << c.subject;
}

TEST(NamingRules, AHugeLabelFromAPeerIsMatchedWithoutExhaustingTheStack) {
  const std::string label = "a" + std::string(5'000'000, 'b');
  EXPECT_TRUE(RegexMatch(GetLowerCamelCaseRule(), label));
  EXPECT_FALSE(RegexMatch(GetLowerCamelCaseRule(), label + "-"));
}

TEST(NamingRules, NamesThatWouldLeaveTheirFolderAreRefused) {
  EXPECT_TRUE(IsSafeFileStem("Point"));
  for (const std::string& name : std::vector<std::string>{"../Point", "a/b", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(IsSafeFileStem(name));
  EXPECT_TRUE(IsSafeRelativePath("Pool/Parameters/p.json"));
  EXPECT_TRUE(IsSafeRelativePath("Pool/Parameters/..p.json"));
  for (const std::string& path :
       std::vector<std::string>{"P/Parameters/../../../x.json", "/etc/Parameters/x.json", "P/Parameters/a\\..\\x.json",
                                "..", std::string("P/Parameters/\0.json", 19)}) {
    EXPECT_FALSE(IsSafeRelativePath(path)) << path;
  }
}

}  // namespace
}  // namespace ZEM
