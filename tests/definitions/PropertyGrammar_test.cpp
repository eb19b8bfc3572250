/*
 * Checks how two readers turn JSON into a ParametersDefinition: ReadPropertyDefinitions for an
 * array of property objects, and ReadParametersObject for the older form, one object keyed by
 * label. A test hands raw JSON to its fixture's Read, which fills a fresh definition, keeps the
 * return code in result_ and returns the collected texts. Those texts are compared whole and in
 * order, indentation included, so rewording a message breaks these tests. The last test writes a
 * definition out in two forms and checks that its defaults survive the way back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/ParametersDefinition.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PropertyGrammar : public DefinitionsTest {
 protected:
  // Reads one array of property objects; the texts, and the definition for closer looks.
  std::vector<std::string> Read(const std::string& array, PropertyReadOptions options = {}) {
    // A label already present is refused as a duplicate, so reusing one definition across the
    // cases of a table would add texts that the case did not cause.
    definition_ = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ErrorCollector errors;
    // The code is kept apart from the texts because it does not say what was built: several tests
    // below get E_FAIL or a text and still find properties in the definition.
    result_ = ReadPropertyDefinitions(errors, *types_, *definition_, Array(array), options);
    return errors.GetErrors();
  }
  std::shared_ptr<ParametersDefinition> definition_;
  long result_ = S_OK;
};

// Each case has one property at the top, named by the first text; the faults follow, three spaces
// deeper per level. The nested case shows it: p, parameters, q and the fault itself stand at 0, 3,
// 6 and 9 spaces.
TEST_F(PropertyGrammar, EachFaultIsReportedUnderItsProperty) {
  struct Case {
    const char* json;
    std::vector<std::string> texts;
  };
  // Where a limit is involved, the value breaks it: 300 does not fit int8, whose largest value is
  // 127, and "abc" has 3 bytes against a byteLimit of 2. A byteLimit of 0.5 counts as not strictly
  // positive. The buffer default gives two texts, so one fault does not have to end the reading of
  // a property.
  const Case cases[] = {
      {R"([{}])", {"Error(s) in: In property <>", "   Unexpected empty object"}},
      {R"([{"label": "a"}])", {"Error(s) in: In property <a>", "   Unexpected declarative property without content"}},
      {R"([{"label": "a", "basic": "int8", "optional": {"default_value": "300"}}])",
       {"Error(s) in: In property <a>", "   default value (number> of property <a> out of range for type <int8>"}},
      {R"([{"label": "c", "basic": "string", "enum": ["x", "y"], "optional": {"default_value": "z"}}])",
       {"Error(s) in: In property <c>", "   <default_value> 'z' is not within enum <x,y>"}},
      {R"([{"label": "o", "basic": "int32", "optional": {"isOptional": false, "default_value": "1"}}])",
       {"Error(s) in: In property <o>",
        "   Unexpected property <isOptional> with value false and property <default_value> not empty"}},
      {R"([{"label": "s", "basic": "string", "byteLimit": 2, "default_value": "abc"}])",
       {"Error(s) in: In property <s>", "   <default_value> size <3> is greater than byteLimit <2>"}},
      {R"([{"label": "s", "basic": "string", "byteLimit": 0.5}])",
       {"Error(s) in: In property <s>", "   Unexpected non strictly positive value for property <byteLimit>"}},
      {R"([{"label": "n", "basic": "int32", "charLimit": 3}])",
       {"Error(s) in: In property <n>", "   Unexpected charLimit key with a property that is not a string"}},
      {R"([{"label": "b", "basic": "int32[]"}])",
       {"Error(s) in: In property <b>", "   Unexpected value for property <basic> <int32[]>"}},
      {R"([{"label": "t", "type": "Parameters[]"}])",
       {"Error(s) in: In property <t>", "   Unexpected value for property <type> <Parameters[]>"}},
      {R"([{"label": "t", "basic": "int8", "type": "Parameters"}])",
       {"Error(s) in: In property <t>", "   Unexpected property <type>, property type already defined"}},
      {R"([{"label": "e", "enum": ["a"], "type": "Parameters"}])",
       {"Error(s) in: In property <e>", "   Unexpected parameters definition with key <enum> and value as string[]"}},
      {R"([{"label": "i", "isOptional": true, "basic": "int8"}])",
       {"Error(s) in: In property <i>", "   Unexpected parameters definition with key <isOptional> and value as bool"}},
      {R"([{"label": "p", "parameters": [{"label": "q", "basic": "nothing"}]}])",
       {"Error(s) in: In property <p>", "   Error(s) in: In property <parameters>",
        "      Error(s) in: In property <q>", "         Unexpected value for property <basic> <nothing>"}},
      {R"([{"label": "f", "file": "P/Parameters/x.json"}])",
       {"Error(s) in: In property <f>", "   Unallowed property <file> (deprecated), use inline or zem type instead"}},
      {R"([{"label": "d", "basic": "buffer", "optional": {"default_value": "x"}}])",
       {"Error(s) in: In property <d>",
        "   Default value not allowed for property <d> of basic type <buffer>, use isOptional : true instead",
        "   default value (string) incompatible with type <buffer> of property <d>"}},
  };
  for (const Case& c : cases) {
    // The first switch is true so that default_value is read and judged instead of being refused
    // outright. The JSON goes into the message because the loop would not otherwise tell which
    // case failed.
    EXPECT_THAT(Read(c.json, {true, false, false}), ElementsAreArray(c.texts)) << c.json;
    EXPECT_EQ(result_, E_FAIL) << c.json;
  }
}

// An empty JSON array has no element kind: a member that takes a list reads it as its own empty list, and a member
// that takes none still refuses it.
TEST_F(PropertyGrammar, AnEmptyArrayIsTheEmptyListThatItsMemberTakes) {
  EXPECT_THAT(Read(R"([{"label": "p", "parameters": []}, {"label": "l", "parametersArray": []}])"), ElementsAre());
  EXPECT_EQ(result_, S_OK);
  ASSERT_EQ(definition_->GetPropertyCount(), 2u);
  EXPECT_EQ(definition_->FindProperty("p")->GetKind(), PropertyKinds::Inline);
  EXPECT_FALSE(definition_->FindProperty("p")->IsArray());
  EXPECT_EQ(definition_->FindProperty("l")->GetKind(), PropertyKinds::Inline);
  EXPECT_TRUE(definition_->FindProperty("l")->IsArray());

  // Whether enum accepts a list depends on the basic type: for string the empty list is read and
  // reported as empty, for int32 the key itself is refused. The string[] and double[] in the texts
  // cannot come from the elements, as there are none. In the last case basic has already set the
  // type when parameters is met.
  const struct {
    const char* json;
    const char* text;
  } refused[] = {
      {R"([{"label": "e", "basic": "string", "enum": []}])", "   enum for string key <enum> is empty"},
      {R"([{"label": "e", "basic": "int32", "enum": []}])",
       "   Unexpected parameters definition with key <enum> and value as string[]"},
      {R"([{"label": "e", "basic": "int32", "range": []}])",
       "   Unexpected parameters definition with key <range> and value as double[]"},
      {R"([{"label": "e", "basic": "int32", "parameters": []}])",
       "   Unexpected property <parameters>, property type already defined"},
  };
  for (const auto& c : refused) {
    EXPECT_THAT(Read(c.json), ElementsAre("Error(s) in: In property <e>", c.text)) << c.json;
    EXPECT_EQ(result_, E_FAIL) << c.json;
  }
}

// The sixth property repeats the label count. Its refusal is the one fault of the array, and the
// five properties before it stay in the definition, which the rest of the test inspects.
TEST_F(PropertyGrammar, PropertiesAreBuiltWithTheirDefaultsLimitsAndKinds) {
  EXPECT_THAT(
      Read(R"([
      {"label": "count", "basic": "int32", "optional": {"default_value": "7"}},
      {"label": "name", "basic": "string", "charLimit": 4, "byteLimit": 2.7, "enum": ["ab", "cd"], "default_value": "zz"},
      {"label": "any", "typeArray": "Parameters"},
      {"label": "flag", "basic": "bool", "optional": {"isOptional": true}},
      {"label": "inner", "parametersArray": [{"label": "v", "basic": "double"}]},
      {"label": "count", "basic": "int8"}])"),
      ElementsAre("Error(s) in: In property <count>", "   Property count is already defined in the parameters"));
  ASSERT_EQ(definition_->GetPropertyCount(), 5u);
  const PropertyDefinition* count = definition_->FindProperty("count");
  EXPECT_TRUE(count->IsOptional());
  int32_t value = 0;
  // The default is written as the text "7" but reads back as an int32, so the refused int8
  // property did not replace the first count.
  ASSERT_EQ(count->GetDefaultValue()->ReadInt32("count", value), S_OK);
  EXPECT_EQ(value, 7);
  const PropertyDefinition* name = definition_->FindProperty("name");
  // A limit is a whole number: 2.7 is cut down to 2, not rounded to 3.
  EXPECT_EQ(name->GetByteLimit(), 2u);
  EXPECT_EQ(name->GetCharLimit(), 4u);
  EXPECT_EQ(name->GetEnum().size(), 2u);
  EXPECT_EQ(definition_->FindProperty("any")->GetKind(), PropertyKinds::Untyped);
  EXPECT_TRUE(definition_->FindProperty("any")->IsArray());
  EXPECT_EQ(definition_->FindProperty("inner")->GetKind(), PropertyKinds::Inline);
  // The description follows the order of declaration and leaves out enums, limits and defaults.
  // The untyped array carries [], while inner, also an array, prints as its braces alone.
  EXPECT_EQ(definition_->DescribeProperties(),
            "count : int32, name : string, any : Parameters[], flag : bool, inner : {v : double}");
}

// Between the first two calls the JSON stays the same and just the second switch changes: false
// refuses the buffer array, true lets it through, and the capital letter in Cap is reported
// instead.
TEST_F(PropertyGrammar, TheSwitchesGovernLabelsBufferArraysDefaultsAndFiles) {
  EXPECT_THAT(Read(R"([{"label": "Cap", "basicArray": "buffer"}])", {true, false, true}),
              ElementsAre("Error(s) in: In property <Cap>",
                          "   Buffers array are only available for Functions with a grammar >= 3"));
  EXPECT_THAT(Read(R"([{"label": "Cap", "basicArray": "buffer"}])", {true, true, true}),
              ElementsAre("Error(s) in: In property <Cap>",
                          "   Label value <Cap> should respect a light camel case syntax (^[a-z][A-Za-z0-9]*$)"));
  // The label is lower case and 1 fits int8, so it is the first switch, now false, that refuses
  // the default.
  EXPECT_THAT(Read(R"([{"label": "d", "basic": "int8", "default_value": "1"}])", {false, true, true}),
              ElementsAre("Error(s) in: In property <d>", "   <default_value> is not allowed here"));
}

TEST_F(PropertyGrammar, ADuplicateLabelWithAnInlineDefaultIsRefusedSafely) {
  // The second property is destroyed by the refusal: its default must not be written through it.
  EXPECT_THAT(Read(R"([{"label": "p", "basic": "int8"},
                      {"label": "p", "parameters": [{"label": "q", "basic": "int8"}], "default_value": "{\"q\": 1}"}])"),
              ElementsAre("Error(s) in: In property <p>", "   Property p is already defined in the parameters"));
  // The surviving p is the first one, declared without a default. Had the second one's default
  // reached it, it would have become optional.
  EXPECT_FALSE(definition_->FindProperty("p")->IsOptional());
}

TEST_F(PropertyGrammar, AFalseIsOptionalBesideADefaultIsReportedButThePropertyIsStillBuilt) {
  // The flag is seen after every default, in or out of "optional": the text comes once the object is read.
  for (const char* json :
       {R"([{"label": "o", "basic": "int32", "optional": {"isOptional": false, "default_value": "4"}}])",
        R"([{"label": "o", "basic": "int32", "default_value": "4", "optional": {"isOptional": false}}])"}) {
    EXPECT_THAT(Read(json), ElementsAre("Error(s) in: In property <o>",
                                        "   Unexpected property <isOptional> with value false and property "
                                        "<default_value> not empty"))
        << json;
    EXPECT_EQ(result_, E_FAIL);
    const PropertyDefinition* property = definition_->FindProperty("o");
    ASSERT_NE(property, nullptr) << json;
    int32_t value = 0;
    ASSERT_EQ(property->GetDefaultValue()->ReadInt32("o", value), S_OK) << json;
    EXPECT_EQ(value, 4);
  }
}

class ParametersObject : public DefinitionsTest {
 protected:
  // With forInputs false the object describes answers: defaultValue is refused and a plain
  // property becomes optional. acceptName lets the object carry __parameter_name; without it that
  // key is read as a property whose type is the path.
  std::vector<std::string> Read(const std::string& object, bool forInputs = true, bool acceptName = false) {
    definition_ = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ErrorCollector errors;
    result_ = ReadParametersObject(errors, *types_, *definition_, Parse(object), forInputs, acceptName);
    return errors.GetErrors();
  }
  std::shared_ptr<ParametersDefinition> definition_;
  long result_ = S_OK;
};

TEST_F(ParametersObject, TheOlderFormNamesEachFault) {
  struct Case {
    const char* json;
    bool forInputs;
    std::vector<std::string> texts;
  };
  // These texts have no heading or indentation, unlike those of the array form. A default of the
  // wrong shape, an object for int32[] or an array for Parameters, gives two texts: first the
  // brackets to use, then the mismatch of types.
  const Case cases[] = {
      {R"({"a": "nothing"})", true, {"Invalid type <nothing> for property <a>"}},
      {R"({"__parameter_name": "P/Parameters/x.json"})",
       true,
       {"Invalid type <P/Parameters/x.json> for property <__parameter_name>"}},
      {R"({"a": {"type": "int8", "defaultValue": 300}})",
       true,
       {"defaultValue (number) incompatible with type < int8 > of property < a >"}},
      {R"({"a": {"type": "int8", "defaultValue": 3}})",
       false,
       {"\"defaultValue\" is not allowed in \"answers\" parameters, property <a>"}},
      {R"({"a": {"type": "int8", "foo": "bar"}})", true, {"Unknown Property : < foo > in Key : < a > "}},
      {R"({"a": {"type": "int8", "foo": 1}})", true, {"Unknown Property : < foo > in Key : < a > "}},
      {R"({"a": 1})", true, {"Invalid type <number> for property <a>"}},
      {R"({"a": {"type": "int32[]", "defaultValue": {"x": 1}}})",
       true,
       {"Invalid Default Value for <a>, use [] instead of {\"x\":1}",
        "defaultValue (object) incompatible with type < int32[] > of property < a >"}},
      {R"({"a": {"type": "Parameters", "defaultValue": [{}]}})",
       true,
       {"Invalid Default Value for <a>, use {} instead of []",
        "defaultValue (object[]) incompatible with type < Parameters > of property < a >"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Read(c.json, c.forInputs), ElementsAreArray(c.texts)) << c.json;
    EXPECT_EQ(result_, E_FAIL) << c.json;
  }
}

TEST_F(ParametersObject, PropertiesAreMandatoryInputsAndOptionalAnswers) {
  // With acceptName true the path raises no text. The keys range and length pass as well, unlike
  // the unknown foo in the table above. The entry named only has a desc but no type, and yields
  // neither a property nor a text.
  EXPECT_THAT(Read(R"({"__parameter_name": "P/Parameters/x.json", "count": "int32", "list": "int32[]",
                      "sets": "Parameters[]", "d": {"type": "int8", "defaultValue": 7, "desc": "seven", "range": "1-9",
                      "length": 2}, "only": {"desc": "no property"}})",
                   true, true),
              ElementsAre());
  EXPECT_EQ(result_, S_OK);
  EXPECT_FALSE(definition_->FindProperty("count")->IsOptional());
  EXPECT_TRUE(definition_->FindProperty("list")->IsArray());
  EXPECT_EQ(definition_->FindProperty("sets")->GetFullTypeName(), "Parameters[]");
  EXPECT_TRUE(definition_->FindProperty("d")->IsOptional());
  EXPECT_EQ(definition_->FindProperty("d")->GetDesc(), "seven");
  EXPECT_EQ(definition_->FindProperty("only"), nullptr);
  // The same entry read as an answer is now optional without any default. This Read replaces the
  // definition inspected above.
  Read(R"({"count": "int32"})", false);
  EXPECT_TRUE(definition_->FindProperty("count")->IsOptional());
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

// The int64 default is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992,
// so a way back that passes through double shows up as a difference. The defaults are JSON inside
// a JSON string, and the one for style uses single quotes.
TEST_F(PropertyGrammar, DefaultsOfEveryKindReadBackFromBothWrittenForms) {
  ASSERT_THAT(Read(R"([
      {"label": "count", "basic": "int64", "optional": {"default_value": "9007199254740993"}},
      {"label": "size", "basic": "double", "optional": {"default_value": "1.5"}},
      {"label": "tags", "basicArray": "string", "optional": {"default_value": "[\"new\", \"it's\"]"}},
      {"label": "on", "basic": "bool", "optional": {"default_value": "true"}},
      {"label": "style", "parameters": [{"label": "color", "basic": "string"}],
       "optional": {"default_value": "{'color': 'black'}"}}])"),
              ElementsAre());
  const std::shared_ptr<ParametersDefinition> original = definition_;
  // An ASSERT returns from the lambda, not from the test, so a missing property ends this
  // comparison and the test goes on with the next form. The original's default is used without a
  // null check, which relies on each property above declaring one.
  auto sameDefaults = [&](const ParametersDefinition& other) {
    for (const auto& property : *original) {
      const PropertyDefinition* back = other.FindProperty(property->GetLabel());
      ASSERT_NE(back, nullptr) << property->GetLabel();
      ASSERT_NE(back->GetDefaultValue(), nullptr) << property->GetLabel();
      EXPECT_TRUE(*back->GetDefaultValue() == *property->GetDefaultValue()) << property->GetLabel();
    }
  };
  std::vector<JSON::JOStream> objects;
  ASSERT_EQ(original->ToJSON(objects), S_OK);
  std::vector<JSON::JIStream> inputs(objects.begin(), objects.end());
  auto fromJson = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  ErrorCollector errors;
  ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *fromJson, inputs, {}), S_OK) << errors.Join();
  sameDefaults(*fromJson);
  std::vector<Parameters> forms;
  ASSERT_EQ(original->ToParameters(*types_, forms), S_OK) << ::testing::PrintToString(Published());
  auto fromForms = ParametersDefinition::FromParameters(*types_, errors, forms, true);
  ASSERT_NE(fromForms, nullptr) << errors.Join();
  sameDefaults(*fromForms);
}

}  // namespace
}  // namespace ZEM::testing
