/*
 * Tests two environment switches that bring a type's declared default values into play, one for
 * copied sets and one for typed nested reads. Each test body sets its variable, builds a registry
 * and sets in a child process, and reports through the exit code, because an expectation that
 * fails in the child would not reach the parent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::TestRegistry;

// Both switches are read once per process, so each case runs in a fresh child process that sets its variable
// before anything reads it.
class Switches : public ::testing::Test {
 protected:
  // The "fast" style only forks, so the child would inherit a switch already read; "threadsafe"
  // runs the test program anew.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // The default is itself a set, holding the value 4 under the property's own name.
  static void DeclareShape(TestRegistry& registry) {
    auto& sides = registry.Declare("Shape")->Add("sides", PropertyKinds::Basic, "int32");
    sides.default_ = std::make_unique<Parameters>(registry.NewSet());
    sides.default_->WriteInt32("sides", 4);
  }
};

TEST_F(Switches, CopiesKeepDeclaredDefaultsWhenAsked) {
  EXPECT_EXIT(
      {
        setenv("ZEM_PARAMETERS_DEFAULT_VALUE", "", 1);
        TestRegistry registry;
        DeclareShape(registry);
        Parameters set = registry.NewSet();
        set.DeclareAsObject("Shape");
        Parameters copy(set);
        Parameters assigned = registry.NewSet();
        assigned = set;
        int32_t a = 0;
        int32_t b = 0;
        bool ok = copy.ReadInt32("sides", a) == S_OK && assigned.ReadInt32("sides", b) == S_OK && a == 4 && b == 4;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Switches, TypedNestedReadsCheckAndLinkDefaultsWhenAsked) {
  EXPECT_EXIT(
      {
        setenv("ZEM_PARAMETERS_WITH_DEFAULT_VALUES", "1", 1);
        TestRegistry registry;
        DeclareShape(registry);
        Parameters holder = registry.NewSet();
        holder.WriteParameters("shape", registry.NewSet());
        Parameters out = registry.NewSet();
        int32_t sides = 0;
        bool ok = holder.ReadParameters("shape", "Shape", out) == S_OK && registry.checks == 1 &&
                  out.ReadInt32("sides", sides) == S_OK && sides == 4;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ZEM
