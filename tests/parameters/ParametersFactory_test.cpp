/*
 * Checks how JSON text becomes a typed parameter set, through a strict reader that rejects and
 * reports and a lenient one that leaves out what it can't use. The strict cases share a fixture: a
 * case builds a definition, passes it with JSON text to Read, then looks at the stored types, the
 * value text or the collected error lines. A null result means the text was refused. Read replaces
 * the collector, so errors have to be checked before the next call. The lenient case runs on its
 * own registry and has no collector at all.
 */
#include <gtest/gtest.h>

#include "HX/JSON.h"
#include "parameters/ParametersFactory.h"
#include "tests/parameters/TestRegistry.h"

namespace ZEM {
namespace {

using testing::TestDefinition;
using testing::TestRegistry;

// GoogleTest builds a new fixture object for each test, so registry contents and errors don't
// carry over between cases.
class StrictJSON : public ::testing::Test {
 protected:
  // Returns a value, so the fatal ASSERT macros can't be used here. A parse failure is recorded
  // with the offending text and the strict reader still runs on the stream.
  std::unique_ptr<Parameters> Read(const DeclaredDefinition& shape, const std::string& text) {
    JSON::JIStream json;
    EXPECT_TRUE(json.Parse(text)) << text;
    // Drops the lines of an earlier call; tests that read several times compare whole error lists
    // and would otherwise see old lines too.
    errors = ErrorCollector();
    return ParametersFactory::FromJSONStrict(errors, registry, shape, json);
  }
  std::string Text(const Parameters& set, const char* key) {
    return ParametersImpl::Of(set).StringifyProperty(key).ToUTF8();
  }
  // Exists leaves a std::string output as it was when the name is absent, so a missing key gives
  // an empty type here instead of a stale one.
  std::string Type(const Parameters& set, const char* key) {
    std::string type;
    set.Exists(key, type);
    return type;
  }

  TestRegistry registry;
  TestDefinition open{true};
  ErrorCollector errors;
};

// Declaring a member doesn't make it required: "needed" is absent from the text, and the result is
// still a non-null set without errors.
TEST_F(StrictJSON, AnEmptyObjectGivesAnEmptySetWhateverIsDeclared) {
  TestDefinition shape;
  shape.Add("needed", PropertyKinds::Basic, "int32");
  auto set = Read(shape, "{}");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->IsEmpty());
  EXPECT_FALSE(errors.HasErrors());
}

// With nothing declared, the prefix tells a buffer from a string: "_base64_YWJj" is stored as a
// buffer, the bare "YWJj" as a string. Numbers become double even when they are whole, as 3 does.
TEST_F(StrictJSON, AnOpenDefinitionInfersTypes) {
  auto set = Read(open, R"({"buf":"_base64_YWJj","text":"YWJj","n":3,"nums":[1,2],"bufs":["_base64_YQ==","_base64_"],)"
                        R"("strs":["_base64_YQ==","plain"],"flag":true,"flags":[true],"child":{"x":1}})");
  ASSERT_TRUE(set) << errors.Join();
  EXPECT_EQ(Type(*set, "buf"), "buffer");
  EXPECT_EQ(Type(*set, "text"), "string");
  EXPECT_EQ(Type(*set, "n"), "double");
  EXPECT_EQ(Type(*set, "nums"), "double[]");
  EXPECT_EQ(Type(*set, "bufs"), "buffer[]");
  // One element without the prefix turns the whole list into strings, and the other element then
  // keeps its prefix as plain text.
  EXPECT_EQ(Type(*set, "strs"), "string[]");
  EXPECT_EQ(Text(*set, "strs"), "[\"_base64_YQ==\",\"plain\"]");
  EXPECT_EQ(Type(*set, "flags"), "bool[]");
  EXPECT_EQ(Type(*set, "child"), "Parameters");
}

TEST_F(StrictJSON, NumbersConvertWithinTheirTypeOrFail) {
  struct Case {
    const char* type;
    const char* number;
    const char* stored;  // null: the "conversion to" text
  };
  // Fractions are cut toward zero for int8, int16 and int64 (-7.9 gives -7), while int32 refuses
  // 1.5. Range ends are exact: 2147483647 fits int32 and one more fails. The form 1e3 is refused
  // for int16 and int64 but reads as 1000 for double, and 1e39 is beyond the largest float, about
  // 3.4e38.
  const Case cases[] = {
      {"int8", "1.5", "1"},
      {"int16", "2.5", "2"},
      {"int64", "-7.9", "-7"},
      {"int32", "1.5", nullptr},
      {"int32", "2147483647", "2147483647"},
      {"int32", "2147483648", nullptr},
      {"uint32", "-1", nullptr},
      {"int8", "300", nullptr},
      {"uint8", "255", "255"},
      {"int16", "1e3", nullptr},
      {"int64", "1e3", nullptr},
      {"uint64", "18446744073709551615", "18446744073709551615"},
      {"uint64", "-0", "0"},
      {"double", "1e3", "1000"},
      {"float", "1e39", nullptr},
  };
  for (const Case& c : cases) {
    TestDefinition shape;
    shape.Add("v", PropertyKinds::Basic, c.type);
    // The number is pasted in as text, so a value such as 18446744073709551615 reaches the parser
    // digit for digit and isn't rounded through a double first.
    auto set = Read(shape, std::string("{\"v\":") + c.number + "}");
    if (c.stored) {
      ASSERT_TRUE(set) << c.type << " " << c.number << ": " << errors.Join();
      EXPECT_EQ(Type(*set, "v"), c.type);
      EXPECT_EQ(Text(*set, "v"), c.stored) << c.type << " " << c.number;
    } else {
      EXPECT_FALSE(set) << c.type << " " << c.number;
      EXPECT_EQ(errors.GetErrors().back(), std::string("   Invalid key <v>: conversion to <") + c.type + "> failed");
    }
  }
}

TEST_F(StrictJSON, NumberListElementsGetTheSameRangeTest) {
  TestDefinition shape;
  shape.Add("bytes", PropertyKinds::Basic, "uint8", true);
  // 2.7 is cut to 2 as for a single number. In the second read, 300 exceeds 255 and fails the
  // whole list, and the error names the list type, not the element.
  auto set = Read(shape, R"({"bytes":[1,255,2.7]})");
  ASSERT_TRUE(set);
  EXPECT_EQ(Text(*set, "bytes"), "[1,255,2]");
  EXPECT_FALSE(Read(shape, R"({"bytes":[1,300]})"));
  EXPECT_EQ(errors.GetErrors().back(), "   Invalid key <bytes>: conversion to <uint8[]> failed");
}

TEST_F(StrictJSON, KindMismatchesAreReportedAndEveryMemberIsVisited) {
  TestDefinition shape;
  shape.Add("s", PropertyKinds::Basic, "string");
  shape.Add("i", PropertyKinds::Basic, "int32");
  shape.Add("b", PropertyKinds::Basic, "bool");
  shape.Add("d", PropertyKinds::Basic, "double");
  shape.Add("nothing", PropertyKinds::Basic, "int32");
  // The null given for "nothing" adds no error, though int32 is declared. The other five keys each
  // add one line, so the first mismatch doesn't end the visit.
  auto set = Read(shape, R"({"b":"no","d":[1],"i":{},"nothing":null,"s":5,"x":1})");
  EXPECT_FALSE(set);
  EXPECT_EQ(errors.GetErrors(), (std::vector<std::string>{
                                    "Error(s) in: ParametersFactory::FromJSONStrict",
                                    "   Invalid key <b>: <bool> was expected but got a <string> instead",
                                    "   Invalid key <d>: <double> was expected but got an array of numeric values "
                                    "instead",
                                    "   Invalid key <i>: <int32> was expected but got an <object> instead",
                                    "   Invalid key <s>: <string> was expected but got a numeric value instead",
                                    "   Unknown key <x>",
                                }));
}

TEST_F(StrictJSON, NestedFaultsAreReportedUnderTheirContext) {
  TestDefinition shape;
  auto child = std::make_shared<TestDefinition>();
  child->Add("y", PropertyKinds::Basic, "int32");
  // Both members share one child definition through the shared pointer, so "y" is the known key in
  // the single object and in the list elements alike.
  shape.Add("child", PropertyKinds::Inline, "Parameters").nested_ = child;
  shape.Add("list", PropertyKinds::Inline, "Parameters", true).nested_ = child;
  EXPECT_FALSE(Read(shape, R"({"child":{"x":1}})"));
  // Each level of context indents by three more spaces, so the unknown key of the child stands at
  // six.
  EXPECT_EQ(errors.GetErrors(),
            (std::vector<std::string>{"Error(s) in: ParametersFactory::FromJSONStrict",
                                      "   Error(s) in: Parsing sub object <child>", "      Unknown key <x>"}));
  EXPECT_FALSE(Read(shape, R"({"list":[{"y":1},{"z":1}]})"));
  EXPECT_EQ(errors.GetErrors()[1], "   Error(s) in: Parsing sub object[] <list>");
  auto set = Read(shape, R"({"child":{"y":1},"list":[{"y":2}]})");
  ASSERT_TRUE(set);
  std::vector<Parameters> list;
  EXPECT_EQ(set->ReadParametersArray("list", "Parameters", list), S_OK);
  EXPECT_EQ(list.size(), 1u);
}

// An empty list has no element to take a type from, so the declared one is used. "Point" is never
// declared in the registry by this test, and its empty list is stored as Point[] all the same.
TEST_F(StrictJSON, EmptyListsTakeTheDeclaredArrayType) {
  TestDefinition shape;
  shape.Add("strings", PropertyKinds::Basic, "string", true);
  shape.Add("bools", PropertyKinds::Basic, "bool", true);
  shape.Add("buffers", PropertyKinds::Basic, "buffer", true);
  shape.Add("points", PropertyKinds::DeclaredType, "Point", true);
  shape.Add("files", PropertyKinds::File, "P/Parameters/x.json", true);
  auto set = Read(shape, R"({"strings":[],"bools":[],"buffers":[],"points":[],"files":[]})");
  ASSERT_TRUE(set) << errors.Join();
  EXPECT_EQ(Type(*set, "strings"), "string[]");
  EXPECT_EQ(Type(*set, "bools"), "bool[]");
  EXPECT_EQ(Type(*set, "buffers"), "buffer[]");
  EXPECT_EQ(Type(*set, "points"), "Point[]");
  EXPECT_EQ(Type(*set, "files"), "Parameters[]");  // as a list of objects stores a parameters file's elements
  TestDefinition scalar;
  scalar.Add("d", PropertyKinds::Basic, "double");
  EXPECT_FALSE(Read(scalar, R"({"d":[]})"));
}

TEST_F(StrictJSON, BuffersAndMixedListsNeverFailSilently) {
  TestDefinition shape;
  shape.Add("buf", PropertyKinds::Basic, "buffer");
  shape.Add("list", PropertyKinds::Basic, "int32", true);
  auto set = Read(shape, R"({"buf":"_base64_YWJj"})");
  ASSERT_TRUE(set);
  EXPECT_EQ(Text(*set, "buf"), "YWJj");
  // The prefix is optional once the member is declared as a buffer; the declaration settles what
  // the open definition has to infer.
  EXPECT_TRUE(Read(shape, R"({"buf":"YWJj"})"));
  EXPECT_FALSE(Read(shape, R"({"buf":"not base64!"})"));
  EXPECT_EQ(errors.GetErrors().back(), "   Invalid key <buf>: conversion to <buffer> failed");
  // A string among numbers is reported as a failed conversion of the whole list, not as a kind
  // mismatch.
  EXPECT_FALSE(Read(shape, R"({"list":[1,"two"]})"));
  EXPECT_EQ(errors.GetErrors().back(), "   Invalid key <list>: conversion to <int32[]> failed");
}

TEST(JSONByDefinition, ReadsDeclaredMembersOnlyAndReportsNothing) {
  TestRegistry registry;
  auto point = registry.Declare("Point");
  point->Add("x", PropertyKinds::Basic, "int32");
  TestDefinition shape;
  shape.Add("a", PropertyKinds::Basic, "int32");
  shape.Add("b", PropertyKinds::Basic, "string");
  shape.Add("points", PropertyKinds::DeclaredType, "Point", true);
  // This type name is not declared in the registry, so the member is left out of the result while
  // the rest is still read.
  shape.Add("unloaded", PropertyKinds::DeclaredType, "Missing");
  shape.Add("data", PropertyKinds::Basic, "buffer");
  JSON::JIStream json;
  ASSERT_TRUE(json.Parse(R"({"a":1,"c":2,"points":[{"x":1},{"x":2}],"unloaded":{},"data":"YQ=="})"));
  auto set = ParametersFactory::FromJSON(registry, shape, json);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->GetObjectType(), "Parameters");
  EXPECT_TRUE(set->HasOwnZEMProperty("a"));
  EXPECT_FALSE(set->HasOwnZEMProperty("b"));
  EXPECT_FALSE(set->HasOwnZEMProperty("c"));
  EXPECT_FALSE(set->HasOwnZEMProperty("unloaded"));
  EXPECT_FALSE(set->HasOwnZEMProperty("data"));  // buffers are not read by definition
  std::vector<Parameters> points;
  ASSERT_EQ(set->ReadParametersArray("points", "Point", points), S_OK);
  EXPECT_EQ(points.size(), 2u);
  shape.Add("any", PropertyKinds::Untyped, "Parameters");
  // A stream that has parsed nothing gives null, not an empty set.
  EXPECT_FALSE(ParametersFactory::FromJSON(registry, shape, JSON::JIStream()));
}

}  // namespace
}  // namespace ZEM
