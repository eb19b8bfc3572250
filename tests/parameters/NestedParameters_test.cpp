/*
 * Covers sets stored inside other sets, singly and in arrays: which type a child is stored and
 * read under, when it is checked against a declared definition, and what a failure leaves behind.
 * The fixture's TestRegistry supplies the definitions and records loads, checks, logged errors and
 * published messages, which the tests read to see what happened inside a call. Two further tests
 * cover concurrent checks of one set and chains of sets nested beyond the limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZEM/ParametersHelper.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

class NestedParameters : public ::testing::Test {
 protected:
  // Each definition knows a single property, so a set holding "y" fails as a Point, and one
  // holding "x" fails as a Label.
  void SetUp() override {
    registry.Declare("Point")->Add("x", PropertyKinds::Basic, "int32");
    registry.Declare("Label")->Add("text", PropertyKinds::Basic, "string");
  }
  Parameters Typed(const char* type) {
    Parameters set = registry.NewSet();
    ParametersImpl::Of(set).SetObjectType(type);
    return set;
  }
  // Exists reports the stored type through its second argument. The text stays empty if the call
  // does not fill it.
  std::string StoredType(const Parameters& set, const char* key) {
    std::string type;
    set.Exists(key, type);
    return type;
  }

  TestRegistry registry;
  // Must stay below the registry: members are initialized in the order of their declaration, and
  // this one is made from it.
  Parameters set = registry.NewSet();
};

TEST_F(NestedParameters, UntypedWritesKeepTheChildTypeAndCheckedWritesUseTheRequestedOne) {
  Parameters untyped = registry.NewSet();
  untyped.WriteInt32("x", 1);
  ASSERT_EQ(set.WriteParameters("a", untyped), S_OK);
  EXPECT_EQ(StoredType(set, "a"), "Parameters");
  // Asking for "Parameters" accepts a child of any type and keeps the child's own, here Label.
  ASSERT_EQ(set.WriteParameters("b", "Parameters", Typed("Label")), S_OK);
  EXPECT_EQ(StoredType(set, "b"), "Label");
  ASSERT_EQ(set.WriteParameters("c", "Point", untyped), S_OK);
  EXPECT_EQ(StoredType(set, "c"), "Point");
  // The stored value took the type Point, but the caller's set must remain as it was.
  EXPECT_EQ(untyped.GetObjectType(), "Parameters");
  // Only the write that asked for Point needed a definition, so the other two must not have loaded
  // one.
  EXPECT_EQ(registry.loads, std::vector<std::string>{"Point"});
  EXPECT_TRUE(registry.logged.empty());
}

TEST_F(NestedParameters, AFailedCheckLogsTheTitleAndKeepsThePreviousValue) {
  // An int32 under the same key makes it visible whether the failed write replaced or removed the
  // old value.
  set.WriteInt32("c", 7);
  Parameters wrong = registry.NewSet();
  wrong.WriteInt32("y", 1);
  EXPECT_EQ(set.WriteParameters("c", "Point", wrong), E_FAIL);
  int32_t previous = 0;
  EXPECT_EQ(set.ReadInt32("c", previous), S_OK);
  EXPECT_EQ(previous, 7);
  ASSERT_EQ(registry.logged.size(), 1u);
  EXPECT_EQ(registry.logged[0],
            "Error(s) in: ZEM::Parameters::WriteParameters() - Parameters consistency check failed for <c> with type "
            "<Point>\n   Unexpected property, Name <y>");
}

TEST_F(NestedParameters, ArrayWritesReportEveryFailingElementAndStoreNothing) {
  Parameters good = registry.NewSet();
  Parameters bad = registry.NewSet();
  bad.WriteInt32("y", 1);
  // A list of pointers is used because it can hold a null element, which has to be reported and
  // not followed.
  std::vector<std::unique_ptr<Parameters>> list;
  list.push_back(std::make_unique<Parameters>(good));
  list.push_back(nullptr);
  list.push_back(std::make_unique<Parameters>(bad));
  EXPECT_EQ(set.WriteParametersArray("list", "Point", list), E_FAIL);
  EXPECT_FALSE(set.HasOwnZEMProperty("list"));
  // Both failures share one log entry, and each is listed under its index. Index 0 passed and is
  // not mentioned.
  ASSERT_EQ(registry.logged.size(), 1u);
  EXPECT_EQ(registry.logged[0],
            "Error(s) in: ZEM::Parameters::WriteParametersArray() - Parameters consistency check failed for <list> "
            "with type <Point>\n   Error(s) in: index 1\n      null Parameters\n   Error(s) in: index 2\n      "
            "Unexpected property, Name <y>");
}

TEST_F(NestedParameters, ReadsFollowTheTypeRules) {
  set.WriteParameters("point", Typed("Point"));
  set.WriteParameters("untyped", registry.NewSet());
  Parameters out = registry.NewSet();
  EXPECT_EQ(set.ReadParameters("point", out), S_OK);
  EXPECT_EQ(out.GetObjectType(), "Point");
  // An untyped stored set takes the requested type, unchecked while the switch is off.
  EXPECT_EQ(set.ReadParameters("untyped", "Label", out), S_OK);
  EXPECT_EQ(out.GetObjectType(), "Label");
  EXPECT_EQ(registry.checks, 0);
  // Leaves a value in the output set, so the failing read below has something to clear: it must
  // reset both the values and the type.
  out.WriteInt32("left", 1);
  EXPECT_EQ(set.ReadParameters("point", "Label", out), E_FAIL);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(out.GetObjectType(), "Parameters");
  EXPECT_EQ(registry.published,
            std::vector<std::string>{"ZEM::Parameters::ReadParameters() - Property <point> invalid type <Label> read "
                                     "type <Point>"});
  EXPECT_EQ(set.ReadParameters("absent", out), E_FAIL);
}

// The target owns the value being read, so the read must not lose the source while it replaces the
// target's contents. Afterwards the set holds only the inner set's values, and "inner" itself is
// gone.
TEST_F(NestedParameters, ReadingASetIntoItselfReadsItsOwnValue) {
  Parameters inner = registry.NewSet();
  inner.WriteInt32("x", 3);
  set.WriteParameters("inner", "Point", inner);
  ASSERT_EQ(set.ReadParameters("inner", "Point", set), S_OK);
  int32_t x = 0;
  EXPECT_EQ(set.ReadInt32("x", x), S_OK);
  EXPECT_EQ(x, 3);
  EXPECT_FALSE(set.HasOwnZEMProperty("inner"));
}

TEST_F(NestedParameters, ArrayReadsAppendAndAFailingElementEmptiesTheList) {
  std::vector<Parameters> points{Typed("Point"), Typed("Point")};
  set.WriteParametersArray("points", "Point", points);
  set.WriteParametersArray("mixed", "Parameters", std::vector<Parameters>{Typed("Point"), Typed("Label")});
  std::vector<std::unique_ptr<Parameters>> list;
  // One set is in the list beforehand, so appending two elements gives 3, while replacing the list
  // would give 2.
  list.push_back(std::make_unique<Parameters>(registry.NewSet()));
  ASSERT_EQ(set.ReadParametersArray("points", "Point", list), S_OK);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(set.ReadParametersArray("mixed", "Point", list), E_FAIL);
  EXPECT_TRUE(list.empty());  // sets held before the call go too
  std::vector<Parameters> values{registry.NewSet()};
  EXPECT_EQ(set.ReadParametersArray("mixed", "Point", values), E_FAIL);
  EXPECT_EQ(values.size(), 1u);  // the value-list form leaves its list
  // The list still holds its first set after the failed read, and the two elements bring it to 3.
  // Index 2 is therefore the second stored element, the Label.
  ASSERT_EQ(set.ReadParametersArray("mixed", "Parameters", values), S_OK);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2].GetObjectType(), "Label");
}

// With no element to carry a type, the type stored with the array itself decides. Asking for
// "Parameters" matches whatever element type was stored.
TEST_F(NestedParameters, EmptyArraysCompareTheirElementType) {
  set.WriteParametersArray("empty", "Point", std::vector<Parameters>());
  std::vector<std::unique_ptr<Parameters>> list;
  EXPECT_EQ(set.ReadParametersArray("empty", "Label", list), E_FAIL);
  EXPECT_EQ(registry.published.back(),
            "ZEM::Parameters::ReadParametersArray() - Property <empty> invalid type <Label> read type <Point>");
  EXPECT_EQ(set.ReadParametersArray("empty", "Parameters", list), S_OK);
  EXPECT_EQ(set.ReadParametersArray("empty", "Point", list), S_OK);
  EXPECT_TRUE(list.empty());
}

TEST_F(NestedParameters, AnUntypedSetTakesTheShapeOfItsDeclaredProperty) {
  auto holder = registry.Declare("Holder");
  auto inlineShape = std::make_shared<testing::TestDefinition>();
  auto& count = inlineShape->Add("count", PropertyKinds::Basic, "int32");
  // A default is held in a set of its own, under the name of the property it belongs to.
  count.default_ = std::make_unique<Parameters>(registry.NewSet());
  count.default_->WriteInt32("count", 9);
  holder->Add("shape", PropertyKinds::Inline, "Parameters").nested_ = inlineShape;
  holder->Add("point", PropertyKinds::DeclaredType, "Point");
  // Both children are stored untyped, before the outer set has a type, so whatever shape they show
  // later comes from the Holder definition.
  set.WriteParameters("shape", registry.NewSet());
  set.WriteParameters("point", registry.NewSet());
  ASSERT_EQ(set.DeclareAsObject("Holder"), S_OK);
  Parameters out = registry.NewSet();
  ASSERT_EQ(set.ReadParameters("shape", out), S_OK);
  int32_t value = 0;
  // The stored child is empty, so the 9 can only come from the default in the inline definition.
  EXPECT_EQ(out.ReadInt32("count", value), S_OK);
  EXPECT_EQ(value, 9);
  ASSERT_EQ(set.ReadParameters("point", out), S_OK);
  EXPECT_EQ(out.GetObjectType(), "Point");
}

TEST_F(NestedParameters, DeclaringChecksOnlyANewType) {
  Parameters point = registry.NewSet();
  point.WriteInt32("x", 1);
  EXPECT_EQ(point.DeclareAsObject("Point"), S_OK);
  // The counter separates a real check from a shortcut: declaring the type the set already has
  // leaves it at 1.
  EXPECT_EQ(registry.checks, 1);
  EXPECT_EQ(point.DeclareAsObject("Point"), S_OK);
  EXPECT_EQ(registry.checks, 1);
  // The set holds "x", which Label does not know. The refused declaration must leave the earlier
  // type in place.
  EXPECT_EQ(point.DeclareAsObject("Label"), E_FAIL);
  EXPECT_EQ(point.GetObjectType(), "Point");
  EXPECT_EQ(registry.logged.size(), 1u);
  // Going back to the untyped state succeeds and adds nothing to the log.
  EXPECT_EQ(point.DeclareAsObject("Parameters"), S_OK);
  EXPECT_EQ(point.GetObjectType(), "Parameters");
  EXPECT_EQ(registry.logged.size(), 1u);
}

TEST_F(NestedParameters, UncheckedReadsSeeOwnValuesOnly) {
  auto defaults = registry.Declare("WithDefault");
  auto& child = defaults->Add("child", PropertyKinds::Basic, "Parameters");
  child.default_ = std::make_unique<Parameters>(registry.NewSet());
  child.default_->WriteParameters("child", registry.NewSet());
  ASSERT_EQ(set.DeclareAsObject("WithDefault"), S_OK);
  Parameters out = registry.NewSet();
  // The set stores no child of its own, so this read succeeds through the default, and the
  // unchecked reads below must fail because they pass defaults by.
  EXPECT_EQ(set.ReadParameters("child", out), S_OK);
  EXPECT_EQ(ParametersImpl::Of(set).ReadParametersUnchecked("child", out), E_FAIL);
  std::vector<std::unique_ptr<Parameters>> list;
  EXPECT_EQ(ParametersImpl::Of(set).ReadParametersArrayUnchecked("child", list), E_FAIL);
}

// A check links the set it checked even when the caller only reads that set; checks on two threads must not race
// with each other nor with reads that follow the link.
TEST_F(NestedParameters, ChecksOfOneSetOnTwoThreadsLinkItSafely) {
  auto& sides = registry.Declare("Shape")->Add("sides", PropertyKinds::Basic, "int32");
  sides.default_ = std::make_unique<Parameters>(registry.NewSet());
  sides.default_->WriteInt32("sides", 4);
  const Parameters child = registry.NewSet();
  // Both threads count into it, so it has to be atomic.
  std::atomic<int> wrongReads = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      ErrorCollector errors;
      registry.CheckParametersConsistency(errors, child, "Shape");
      int32_t value = 0;
      // The child stores no "sides" value, so the 4 is found only by following the link to the
      // definition. A missing or half-made link would be counted as a wrong read.
      if (child.ReadInt32("sides", value) != S_OK || value != 4) ++wrongReads;
      // Sets the link directly in every third round, so that replacing it overlaps with the other
      // thread's checks and reads.
      if (i % 3 == 0) ParametersImpl::Of(child).SetDeclaredDefinition(registry.FindDeclaredTypeDefinition("Shape"));
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(wrongReads, 0);
}

TEST_F(NestedParameters, NestedSetsOfPeersAreBoundedByTheNestingLimit) {
  // A chain of nested sets far deeper than any walk may go, as a peer could send it.
  HX::Binary inner = Bytes().Header().Binary();
  // Wraps from the inside out: each round writes the size of everything built so far and then
  // those bytes, so every length in the chain is true and depth is the only unusual thing about
  // it.
  for (int level = 0; level < 2000; ++level) {
    Bytes wrapped = Bytes().Header().Str("n").U8(24).U64(inner.GetSize()).Add(inner);
    inner = wrapped.Binary();
  }
  Parameters deep = registry.NewSet();
  // Loading succeeds in spite of the depth. The limit shows only when a form has to walk down the
  // chain.
  ASSERT_EQ(deep.FromBinary(inner), S_OK);
  // No JSON reader takes such a depth, so the JSON forms fail rather than give a cut text.
  VELUnicodeString text;
  EXPECT_EQ(deep.Stringify(text), E_FAIL);
  EXPECT_EQ(text.ToUTF8(), "");
  EXPECT_EQ(deep.ToJSONWithType(text), E_FAIL);
  EXPECT_EQ(text.ToUTF8(), "");
  EXPECT_EQ(deep.ExportToString().ToUTF8(), "");
  std::vector<VELUnicodeString> differences;
  EXPECT_FALSE(ParametersHelper::FindDifferences("", deep, deep, differences));
}

}  // namespace
}  // namespace ZEM
