#include <gtest/gtest.h>

#include "ZEM/CallableId.h"

namespace {

using ZEM::CallableId;

TEST(CallableId, FullNameCarriesTheSignedVersion) {
  EXPECT_EQ(CallableId("echo", 2).GetFullName(), "echo_v2");
  EXPECT_EQ(CallableId("f", -3).GetFullName(), "f_v-3");
}

TEST(CallableId, OrdersByVersionFirstThenByNameBytes) {
  struct Case {
    CallableId less, more;
  };
  const Case cases[] = {
      {{"a", 1}, {"b", 1}},  {{"b", 1}, {"a", 2}},        {{"zeta", 1}, {"alpha", 2}}, {{"ab", 1}, {"abc", 1}},
      {{"a", -1}, {"a", 0}}, {{"z", 1}, {"\xC3\xA9", 1}},  // Bytes above 0x7F order after ASCII: compared unsigned.
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.less < c.more) << c.less.GetFullName() << " < " << c.more.GetFullName();
    EXPECT_FALSE(c.more < c.less) << c.more.GetFullName() << " < " << c.less.GetFullName();
  }
  EXPECT_FALSE(CallableId("a", 1) < CallableId("a", 1));
}

}  // namespace
