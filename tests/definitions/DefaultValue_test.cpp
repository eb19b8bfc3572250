#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/DefaultValue.h"
#include "definitions/ParametersDefinition.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {
namespace {

using ::testing::ElementsAre;

using DefaultValues = DefinitionsTest;

TEST_F(DefaultValues, NumbersGivenAsTextAreConvertedByTheDeclaredType) {
  struct Case {
    const char* text;
    long result;
    int8_t value;
  };
  const Case cases[] = {{"5", S_OK, 5},     {"2.9", S_OK, 2},     {"300", E_INVALIDARG, 0},
                        {"abc", S_OK, 0},   {"12 ", S_OK, 0},     {" 12", S_OK, 12},
                        {"1e2", S_OK, 100}, {"-128", S_OK, -128}, {"nan", E_INVALIDARG, 0}};
  for (const Case& c : cases) {
    DefaultValue holder;
    holder.SetString(c.text);
    Parameters target(*types_);
    ErrorCollector errors;
    EXPECT_EQ(holder.WriteDefaultValue(errors, "n", "int8", false, target), c.result) << c.text;
    EXPECT_EQ(holder.GetKindName(), "number");
    int8_t value = 0;
    if (c.result == S_OK) {
      ASSERT_EQ(target.ReadInt8("n", value), S_OK) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_TRUE(target.IsEmpty()) << c.text;
    }
  }
}

TEST_F(DefaultValues, SixtyFourBitIntegersAreExactToTheirLimits) {
  struct Case {
    const char* type;
    const char* text;
    long result;
  };
  const Case cases[] = {{"int64", "9223372036854775807", S_OK},
                        {"int64", "9223372036854775808", E_INVALIDARG},
                        {"uint64", "18446744073709551615", S_OK},
                        {"uint64", "-1", E_INVALIDARG},
                        {"int64", "9007199254740993", S_OK}};
  for (const Case& c : cases) {
    DefaultValue holder;
    holder.SetString(c.text);
    Parameters target(*types_);
    ErrorCollector errors;
    ASSERT_EQ(holder.WriteDefaultValue(errors, "n", c.type, false, target), c.result) << c.text;
    if (c.result != S_OK) continue;
    if (std::string(c.type) == "int64") {
      int64_t value = 0;
      target.ReadInt64("n", value);
      EXPECT_EQ(std::to_string(value), c.text);
    } else {
      uint64_t value = 0;
      target.ReadUint64("n", value);
      EXPECT_EQ(std::to_string(value), c.text);
    }
  }
}

TEST_F(DefaultValues, BoolsStringsArraysAndBuffersFollowTheirOwnRules) {
  ErrorCollector errors;
  auto write = [&](const char* text, const char* type, bool array, Parameters& target) {
    DefaultValue holder;
    holder.SetString(text);
    return holder.WriteDefaultValue(errors, "v", type, array, target);
  };
  Parameters target(*types_);
  bool flag = true;
  EXPECT_EQ(write("True", "bool", false, target), S_OK);
  target.ReadBool("v", flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(write("", "string", false, target), S_OK);
  EXPECT_EQ(write("", "int32", false, target), E_FAIL);
  EXPECT_EQ(write("[1, 2]", "int32", true, target), S_OK);
  std::vector<int32_t> numbers;
  target.ReadInt32Array("v", numbers);
  EXPECT_THAT(numbers, ElementsAre(1, 2));
  EXPECT_EQ(write("1, 2", "int32", true, target), E_FAIL);
  EXPECT_EQ(write("[1,}x]", "int32", true, target), E_FAIL);
  EXPECT_EQ(write("[]", "buffer", true, target), S_OK);
  EXPECT_EQ(write("[1]", "buffer", true, target), E_FAIL);
  EXPECT_EQ(write("x", "buffer", false, target), E_FAIL);
  EXPECT_THAT(
      errors.GetErrors(),
      ElementsAre("Unexpected empty default value", "Unexpected default value for an array <1, 2>",
                  "Unexpected default value for an array <[1,}x]>", "Unable to write default value for type <buffer>",
                  "Default value not allowed for property <v> of basic type <buffer>, use isOptional : true "
                  "instead"));
}

TEST_F(DefaultValues, ObjectDefaultsAreReadAsJsonFirstAndWithSingleQuotesOnlyWhenThatFails) {
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  ErrorCollector errors;
  ASSERT_EQ(
      ReadPropertyDefinitions(errors, *types_, *definition,
                              Array(R"([{"label": "s", "basic": "string"}, {"label": "n", "basic": "int8"}])"), {}),
      S_OK);
  struct Case {
    const char* text;
    const char* s;
  };
  for (const Case& c : {Case{R"({"s": "it's"})", "it's"}, Case{"{'s': 'x', 'n': 1}", "x"}}) {
    DefaultValue holder;
    holder.SetString(c.text);
    Parameters target(*types_);
    ASSERT_EQ(holder.WriteObjectDefaultValue(errors, *types_, "", "Parameters", definition.get(), false, target), S_OK)
        << c.text << errors.Join();
    std::string s;
    target.ReadString("s", s);
    EXPECT_EQ(s, c.s);
  }
  DefaultValue array;
  array.SetString("[]");
  Parameters target(*types_);
  EXPECT_EQ(array.WriteObjectDefaultValue(errors, *types_, "list", "Parameters", definition.get(), true, target), S_OK);
  array.SetString("[1]");
  EXPECT_EQ(array.WriteObjectDefaultValue(errors, *types_, "list", "Parameters", definition.get(), true, target),
            E_FAIL);
  array.SetString("{'bad': 1}");
  EXPECT_EQ(array.WriteObjectDefaultValue(errors, *types_, "o", "Parameters", definition.get(), false, target), E_FAIL);
  EXPECT_THAT(errors.GetErrors(),
              ElementsAre("Unexpected default value <{\"bad\": 1}> for property <o> with type <Parameters>"));
}

TEST_F(DefaultValues, TheOlderFormGivesEmptyArraysTheKindTheirTypeAsksFor) {
  ErrorCollector errors;
  auto check = [&](const char* type, Parameters& target) {
    DefaultValue holder;
    holder.SetNumberArray({});
    const long result = holder.CheckDefaultValue(errors, *types_, "k", type, target);
    return std::make_pair(result, holder.GetKindName());
  };
  Parameters target(*types_);
  EXPECT_EQ(check("buffer", target), std::make_pair(S_OK, std::string("na")));
  EXPECT_EQ(check("buffer[]", target).first, S_OK);
  EXPECT_EQ(check("string[]", target), std::make_pair(S_OK, std::string("string[]")));
  EXPECT_EQ(check("int32", target).first, E_FAIL);
  DefaultValue boolean;
  boolean.SetBool(true);
  EXPECT_EQ(boolean.CheckDefaultValue(errors, *types_, "b", "int32", target), S_OK);
  bool stored = false;
  EXPECT_EQ(target.ReadBool("b", stored), S_OK);
  DefaultValue object;
  object.SetObject(Parse(R"({"x": 1})"));
  EXPECT_EQ(object.CheckDefaultValue(errors, *types_, "p", "Parameters", target), E_FAIL);
  EXPECT_THAT(errors.GetErrors(),
              ElementsAre("Invalid Default Value for <p> of type <Parameters>, supports only empty default value {}"));
}

}  // namespace
}  // namespace ZEM::testing
