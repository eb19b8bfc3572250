/*
 * Checks the order, stability and value access of iterators over a parameter set. The cases fill a
 * set, take an iterator, change the set while it is held, and then test what it names and where it
 * goes next. Together they require an iterator to follow names, not storage positions: a property
 * added ahead is met, one added behind is not, and a stored name keeps its address while its
 * property exists. Further cases cover empty iterators, nested sets, which must be opened before
 * they can be walked, and the text of values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::Bytes;
using testing::TestRegistry;

TEST(ParametersIterator, WalksInByteOrderOfNames) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteInt32("b", 1);
  set.WriteInt32("a", 2);
  // Bytes have to be compared as unsigned: 0xc3 is 195 and orders after 'b', but as a signed char
  // it would be negative and come first.
  set.WriteInt32("\xc3\xa9", 3);  // a byte above 0x7f orders after ASCII
  set.WriteInt32("ab", 4);
  std::vector<std::string> names;
  for (const ParametersIterator& property : set) names.push_back(property.GetNameAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "\xc3\xa9"}));
}

TEST(ParametersIterator, AWalkSurvivesAddingAndOverwritingOtherProperties) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  for (const char* name : {"b", "d", "f"}) set.WriteInt32(name, 1);
  std::vector<std::string> names;
  for (const ParametersIterator& property : set) {
    names.push_back(property.GetNameAsString());
    // Names before and after the current one, enough of them that the set's storage grows.
    if (names.size() == 1) {
      // The walk stands on "b" here. The nine names starting with "a" land behind it and are not
      // visited, while "e" lands ahead and is. Overwriting "f" must not make it appear twice, so
      // the walk gives b, d, e, f.
      for (const char* name : {"a", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}) set.WriteInt32(name, 2);
      set.WriteInt32("e", 3);
      set.WriteInt32("f", 4);
    }
    EXPECT_EQ(property.GetTypeAsString(), "int32");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "e", "f"}));
  ParametersIterator last = set.Begin();
  while (last.GetNameAsString() != "f") ++last;
  // The walk above looked at names and types, so the overwritten value is checked separately: "f"
  // went from 1 to 4.
  VELUnicodeString text;
  EXPECT_EQ(last.GetValueAsString(text), S_OK);
  EXPECT_EQ(text, "4");
  EXPECT_TRUE(++last == set.End());
}

// Enough names, written backwards, that the set changes how it keeps them while a walk is under way.
TEST(ParametersIterator, ALargeSetWrittenOutOfOrderWalksReadsAndRemovesByName) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  constexpr int kCount = 300;
  // Adding 1000 gives all names four digits, k1000 to k1299, so byte order equals number order.
  // Without it "k10" would come before "k9".
  auto name = [](int i) { return "k" + std::to_string(1000 + i); };
  set.WriteInt32(name(kCount - 1).c_str(), kCount - 1);
  ParametersIterator walk = set.Begin();
  // Each name written here orders before k1299, where the walk stands, so one step still leads to
  // the end although 299 properties were added.
  for (int i = kCount - 2; i >= 0; --i) set.WriteInt32(name(i).c_str(), i);
  EXPECT_EQ(walk.GetNameAsString(), name(kCount - 1));
  EXPECT_TRUE(++walk == set.End());
  set.WriteInt32(name(7).c_str(), -7);
  EXPECT_TRUE(set.RemoveProperty(name(8).c_str()));
  std::vector<std::string> names;
  for (const ParametersIterator& property : set) names.push_back(property.GetNameAsString());
  // 300 names less the removed one. Had the overwrite of k1007 added a second entry, the count
  // would be 300.
  ASSERT_EQ(names.size(), static_cast<size_t>(kCount - 1));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), name(8)), 0);
  int32_t value = 0;
  EXPECT_EQ(set.ReadInt32(name(7).c_str(), value), S_OK);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(set.ReadInt32(name(kCount - 1).c_str(), value), S_OK);
  EXPECT_EQ(value, kCount - 1);
  Parameters back = registry.NewSet();
  ASSERT_EQ(back.FromBinary(set.ToBinary()), S_OK);
  EXPECT_TRUE(back == set);
}

TEST(ParametersIterator, EmptyAndPastTheEndIteratorsCompareAsStated) {
  TestRegistry registry;
  Parameters empty = registry.NewSet();
  Parameters other = registry.NewSet();
  int loops = 0;
  // Adds one or two, never zero, so a single pass through the body would show in the count.
  for (const ParametersIterator& property : empty) loops += property.GetTypeAsString().empty() ? 1 : 2;
  EXPECT_EQ(loops, 0);
  EXPECT_TRUE(empty.Begin() == empty.End());
  EXPECT_TRUE(empty.End() == empty.End());
  // End iterators belong to their set: ends of two sets differ even when both are empty, and a
  // default iterator equals another default one but not a set's end.
  EXPECT_FALSE(empty.End() == other.End());
  EXPECT_TRUE(ParametersIterator() == ParametersIterator());
  EXPECT_FALSE(ParametersIterator() == empty.End());
  ParametersIterator none;
  // Stepping an iterator that belongs to no set leaves it as it was; the calls below then fail or
  // answer no, and the output text stays untouched.
  ++none;
  VELUnicodeString text("kept");
  EXPECT_EQ(none.GetValueAsString(text), E_FAIL);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(none.GetTypeAsString(), "");
  EXPECT_FALSE(none.IsObject());
  EXPECT_FALSE(none.CheckType("int32", false));
}

TEST(ParametersIterator, OpensNestedSetsButNotJSONTextOrArrays) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  Parameters child = registry.NewSet();
  child.WriteInt32("x", 1);
  child.WriteInt32("y", 2);
  set.WriteParameters("child", child);
  set.WriteParametersArray("list", "Parameters", std::vector<Parameters>{child});
  ParametersImpl::Of(set).Store("json", Bytes().Envelope(0x5A450002, Bytes().Raw("{}", 2)).Binary());

  ParametersIterator it = set.Begin();
  ASSERT_EQ(it.GetNameAsString(), "child");
  EXPECT_TRUE(it.ObjectBegin() == it.ObjectEnd());  // nothing opened yet: two empty iterators
  // IsObject does more than answer: it opens the nested set that ObjectBegin and ObjectEnd then
  // walk. Call it first, or the inner loop runs zero times.
  ASSERT_TRUE(it.IsObject());
  std::vector<std::string> inner;
  for (ParametersIterator i = it.ObjectBegin(); i != it.ObjectEnd(); ++i) inner.push_back(i.GetNameAsString());
  EXPECT_EQ(inner, (std::vector<std::string>{"x", "y"}));
  ParametersIterator copy(it);
  EXPECT_FALSE(it.ObjectBegin() == copy.ObjectEnd());  // the copy holds its own nested set
  // Equality looks at the position in the outer set, not at the nested sets, which differ here.
  EXPECT_TRUE(copy == it);
  ++it;
  EXPECT_EQ(it.GetNameAsString(), "json");
  EXPECT_FALSE(it.IsObject());
  ++it;
  EXPECT_FALSE(it.IsObject());
  EXPECT_TRUE(it.IsObjectArray());
  // The postfix form returns an iterator still on "list", usable after the original has reached
  // the end.
  ParametersIterator before = it++;
  EXPECT_TRUE(it == set.End());
  EXPECT_EQ(before.GetNameAsString(), "list");
}

TEST(ParametersIterator, SurvivesWritesOfOtherProperties) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteInt32("b", 1);
  ParametersIterator it = set.Begin();
  set.WriteInt32("a", 1);
  set.WriteInt32("c", 1);
  // The iterator reads the value at the time of the call, so it gives 2, not the 1 that was stored
  // when it was taken.
  set.WriteInt32("b", 2);
  EXPECT_EQ(it.GetNameAsString(), "b");
  VELUnicodeString text;
  it.GetValueAsString(text);
  EXPECT_EQ(text, "2");
  ++it;
  EXPECT_EQ(it.GetNameAsString(), "c");
}

// The exported contract: the stored name stays valid while its property exists, whatever the iterator does next.
TEST(ParametersIterator, ANameStaysValidWhileItsPropertyExists) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  for (const char* name : {"a", "b", "c"}) set.WriteInt32(name, 1);
  std::vector<const std::string*> names;
  ParametersIterator it = set.Begin();
  // Keeps addresses, not copies: if the iterator handed out one reused string, all three pointers
  // would show the same name.
  for (; it != set.End(); ++it) names.push_back(&it.GetNameAsString());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(*names[0], "a");
  EXPECT_EQ(*names[1], "b");
  EXPECT_EQ(*names[2], "c");
}

// A stored name, taken before the set changed in any way that leaves its property in place, still reads its name and
// is the one a new walk finds, while the iterator it came from has moved on.
TEST(ParametersIterator, AStoredNameStaysInPlaceThroughChangesToOtherProperties) {
  auto name = [](const char* prefix, int i) { return prefix + std::to_string(1000 + i); };
  const std::vector<std::pair<const char*, std::function<void(Parameters&)>>> changes = {
      {"insertions before it",
       [&](Parameters& set) {
         for (int i = 0; i < 20; ++i) set.WriteInt32(name("a", i).c_str(), i);
       }},
      {"erasures of the others",
       [](Parameters& set) {
         EXPECT_TRUE(set.RemoveProperty("k"));
         EXPECT_TRUE(set.RemoveProperty("z"));
       }},
      {"growth in order past any small size",
       [&](Parameters& set) {
         for (int i = 0; i < 500; ++i) set.WriteInt32(name("n", i).c_str(), i);
       }},
      {"a large set written out of order",
       [&](Parameters& set) {
         // Odd numbers go under "b", before "m", and even ones under "y", after it, so the set
         // grows on both sides in descending order. The next loop removes every third number,
         // thinning both sides again.
         for (int i = 500; i >= 0; --i) set.WriteInt32(name(i % 2 ? "b" : "y", i).c_str(), i);
         for (int i = 0; i < 500; i += 3) EXPECT_TRUE(set.RemoveProperty(name(i % 2 ? "b" : "y", i).c_str()));
       }},
      {"its own value overwritten", [](Parameters& set) { set.WriteString("m", "longer than any small value"); }},
      {"a move of the set and back",
       [](Parameters& set) {
         // Moves the contents out and back in, so the name's string must survive two changes of
         // owner without being copied.
         Parameters moved(std::move(set));
         set = std::move(moved);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    TestRegistry registry;
    Parameters set = registry.NewSet();
    // "m" sits between two neighbours, so changes can happen on either side of it, and both
    // neighbours can be erased.
    for (const char* each : {"k", "m", "z"}) set.WriteInt32(each, 1);
    ParametersIterator walk = set.Begin();
    while (walk.GetNameAsString() != "m") ++walk;
    const std::string* stored = &walk.GetNameAsString();
    // Steps off "m" before the change, so the name can't owe its survival to an iterator still
    // standing on it.
    ++walk;
    change(set);
    EXPECT_EQ(*stored, "m");
    ParametersIterator again = set.Begin();
    while (again != set.End() && again.GetNameAsString() != "m") ++again;
    ASSERT_TRUE(again != set.End());
    // Compares addresses, because a fresh copy of "m" elsewhere would pass a comparison of the
    // text.
    EXPECT_EQ(&again.GetNameAsString(), stored);
  }
}

TEST(ParametersIterator, ValueTextEscapesForTheQuote) {
  TestRegistry registry;
  Parameters set = registry.NewSet();
  set.WriteString("s", "say \"hi\"");
  VELUnicodeString text;
  set.Begin().GetValueAsString(text);
  EXPECT_EQ(text, "say \\\"hi\\\"");
  // The size counts the stored characters, 8 for say "hi", while the escaped text has 10.
  EXPECT_EQ(set.Begin().GetSize(), 8u);
  EXPECT_TRUE(set.Begin().CheckType("string", false));
}

}  // namespace
}  // namespace ZEM
