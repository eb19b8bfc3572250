#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/ParametersDefinition.h"
#include "parameters/ValueType.h"
#include "tests/definitions/Fixture.h"
#include "tests/support/Bytes.h"

namespace ZEM::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PropertyCheck : public DefinitionsTest {
 protected:
  void SetUp() override {
    DefinitionsTest::SetUp();
    WriteType("Point", R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [
      {"label": "x", "basic": "int32"}, {"label": "y", "basic": "int32", "optional": {"isOptional": true}}]})");
    WriteType("Other", R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [
      {"label": "z", "basic": "int32", "optional": {"isOptional": true}}]})");
    definition_ = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ErrorCollector errors;
    ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *definition_, Array(R"([
      {"label": "name", "basic": "string", "charLimit": 3},
      {"label": "bytes", "basic": "string", "byteLimit": 4, "optional": {"isOptional": true}},
      {"label": "color", "basic": "string", "enum": ["red", "blue"], "optional": {"isOptional": true}},
      {"label": "code", "basic": "int32", "optional": {"isOptional": true}},
      {"label": "point", "type": "Point", "optional": {"isOptional": true}},
      {"label": "any", "type": "Parameters", "optional": {"isOptional": true}},
      {"label": "data", "typeArray": "Parameters", "optional": {"isOptional": true}},
      {"label": "items", "parametersArray": [{"label": "a", "basic": "int32"}], "optional": {"isOptional": true}}])"),
                                      {}),
              S_OK)
        << errors.Join();
  }
  Parameters Set() {
    Parameters set(*types_);
    set.WriteString("name", "abc");
    return set;
  }
  std::vector<std::string> Check(const Parameters& set, long expected = E_FAIL) {
    ErrorCollector errors;
    EXPECT_EQ(definition_->CheckParameters(errors, set, true), expected);
    return errors.GetErrors();
  }
  std::shared_ptr<ParametersDefinition> definition_;
};

TEST_F(PropertyCheck, ASetThatFitsPassesWithoutATextAndIsLinked) {
  Parameters set = Set();
  Parameters point(*types_);
  point.WriteInt32("x", 1);
  set.WriteParameters("point", point);  // an untyped set is checked against Point
  set.WriteParametersArray("data", "Other", std::vector<Parameters>{Parameters(*types_)});
  EXPECT_THAT(Check(set, S_OK), ElementsAre());
  EXPECT_EQ(ParametersImpl::Of(set).GetDeclaredDefinition(), definition_);
}

TEST_F(PropertyCheck, ABasicValueFitsItsTypeAsItsBlobReads) {
  // Blobs of every tag, and a buffer: a declared basic type, array or not, takes those that name it.
  std::vector<HX::Binary> blobs;
  for (uint8_t tag = 0; tag <= 28; ++tag) blobs.push_back(test_support::Bytes().U8(tag).U64(0).Binary());
  Parameters set(*types_);
  set.WriteBuffer("buffer", "ab", 2);
  blobs.push_back(ParametersImpl::Of(set).FindProperty("buffer")->second);
  for (std::string_view name : ValueTypeNames) {
    for (bool array : {false, true}) {
      const PropertyDefinition property(types_.get(), PropertyKinds::Basic, "v", std::string(name), "", nullptr, array,
                                        false, nullptr);
      for (const HX::Binary& blob : blobs) {
        ErrorCollector errors;
        const bool fits = SUCCEEDED(property.CheckValue(errors, set, blob, true, 1));
        EXPECT_EQ(fits, ValueType::CheckType(blob, property.GetTypeName(), property.IsArray()))
            << name << (array ? " array, tag " : ", tag ") << int(blob.GetData()[0]);
      }
    }
  }
}

TEST_F(PropertyCheck, EachValueFaultHasItsText) {
  struct Case {
    std::function<void(Parameters&)> write;
    std::vector<std::string> texts;
  };
  Parameters other(*types_);
  ASSERT_EQ(other.DeclareAsObject("Other"), S_OK);
  const Case cases[] = {
      {[](Parameters& s) { s.WriteString("name", "abcd"); },
       {"Invalid value for property Name <name> size of <4> character(s) exceeds limit of <3> character(s)"}},
      {[](Parameters& s) { s.WriteString("bytes", "\xC3\xA9\xC3\xA9\xC3\xA9"); },
       {"Invalid value for property Name <bytes> Binary size of <6> byte(s) exceeds limit of <4> byte(s)"}},
      {[](Parameters& s) { s.WriteString("color", "green"); },
       {"Invalid value for property Name <color> Expected value within enum <red,blue>"}},
      {[](Parameters& s) { s.WriteString("code", "7"); },
       {"Invalid type for property Name <code> Type <string> Expected Type <int32>"}},
      {[&](Parameters& s) { s.WriteParameters("point", other); },
       {"Invalid type for property Name <point> Type <Other> Expected Type <Point>"}},
      {[](Parameters& s) { s.WriteString("any", "text"); },
       {"Invalid type for property Name <any> Type <string> Expected Type <Parameters>"}},
      {[&](Parameters& s) { s.WriteParametersArray("any", "Other", std::vector<Parameters>{other}); },
       {"Invalid type for property Name <any> Type <Other[]> Expected Type <Parameters>"}},
      {[](Parameters& s) { s.WriteBufferArray("data", std::vector<HX::Binary>{}); },
       {"Invalid type for property Name <data> Type <buffer[]> Expected Type <Parameters[]>"}},
      {[](Parameters& s) {
         s.RemoveProperty("name");
         s.WriteBool("extra", true);
       },
       {"Unexpected property, Name <extra> Type <bool>", "Missing mandatory property, Name <name> Type <string>"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Parameters set = Set();
    cases[i].write(set);
    EXPECT_THAT(Check(set), ElementsAreArray(cases[i].texts)) << "case " << i;
  }
}

TEST_F(PropertyCheck, NestedArraysReportEachElementUnderItsIndex) {
  Parameters set = Set();
  Parameters good(*types_);
  good.WriteInt32("a", 1);
  Parameters bad(*types_);
  bad.WriteString("a", "x");
  set.WriteParametersArray("items", "Parameters", std::vector<Parameters>{good, bad});
  EXPECT_THAT(Check(set), ElementsAre("Error(s) in: value property <items>, expected array of {a : int32}",
                                      "   Error(s) in: Array index <1>",
                                      "      Invalid type for property Name <a> Type <string> Expected Type <int32>"));
}

TEST_F(PropertyCheck, DeeplyNestedSetsFromAPeerEndAtTheNestingLimit) {
  auto recursive = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  WriteType("Node", R"({"grammarVersion": 2, "category": "c", "desc": "d",
    "definition": [{"label": "next", "type": "Node", "optional": {"isOptional": true}}]})");
  ErrorCollector errors;
  ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *recursive, Array(R"([{"label": "n", "type": "Node"}])"), {}),
            S_OK);
  Parameters chain(*types_);
  for (int i = 0; i < 300; ++i) {
    Parameters outer(*types_);
    outer.WriteParameters("next", chain);
    chain = outer;
  }
  Parameters set(*types_);
  set.WriteParameters("n", chain);
  EXPECT_EQ(recursive->CheckParameters(errors, set, true), E_FAIL);
  EXPECT_TRUE(errors.HasErrors());
}

TEST_F(PropertyCheck, WrittenFormsReadBack) {
  std::vector<Parameters> forms;
  ASSERT_EQ(definition_->ToParameters(*types_, forms), S_OK) << ::testing::PrintToString(Published());
  ErrorCollector errors;
  std::shared_ptr<ParametersDefinition> back = ParametersDefinition::FromParameters(*types_, errors, forms, true);
  ASSERT_NE(back, nullptr) << errors.Join();
  EXPECT_EQ(back->DescribeProperties(), definition_->DescribeProperties());
  EXPECT_EQ(back->FindProperty("color")->GetEnum().size(), 2u);
  EXPECT_EQ(back->FindProperty("name")->GetCharLimit(), 3u);

  std::vector<JSON::JOStream> objects;
  ASSERT_EQ(definition_->ToJSON(objects), S_OK);
  std::vector<JSON::JIStream> inputs;
  for (const JSON::JOStream& object : objects) inputs.emplace_back(object);
  auto again = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *again, inputs, {}), S_OK) << errors.Join();
  EXPECT_EQ(again->DescribeProperties(), definition_->DescribeProperties());
}

TEST_F(PropertyCheck, AStringDefaultWithQuotesAndBackslashesSurvivesRoundTrips) {
  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
  ErrorCollector errors;
  ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *definition,
                                    Array(R"([{"label": "p", "basic": "string", "default_value": "a\\b\"c"}])"), {}),
            S_OK);
  for (int round = 0; round < 3; ++round) {
    std::vector<JSON::JOStream> objects;
    ASSERT_EQ(definition->ToJSON(objects), S_OK);
    std::vector<JSON::JIStream> inputs{JSON::JIStream(objects[0])};
    definition = std::make_shared<ParametersDefinition>(PropertyKinds::Inline);
    ASSERT_EQ(ReadPropertyDefinitions(errors, *types_, *definition, inputs, {}), S_OK) << errors.Join();
  }
  std::string value;
  definition->FindProperty("p")->GetDefaultValue()->ReadString("p", value);
  EXPECT_EQ(value, "a\\b\"c");
}

TEST_F(PropertyCheck, TheParameterSetFormNamesItsFaults) {
  struct Case {
    std::function<void(Parameters&)> write;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {[](Parameters& f) { f.WriteString("label", ""); }, {"Unexpected empty label for property"}},
      {[](Parameters& f) {
         f.WriteString("label", "Cap");
         f.WriteString("basic", "int8");
       },
       {"Label value <Cap> should respect a light camel case syntax (^[a-z][A-Za-z0-9]*$)"}},
      {[](Parameters& f) {
         f.WriteString("label", "a");
         f.WriteString("basic", "int8[]");
       },
       {"Invalid value <int8[]> for property <basic>"}},
      {[](Parameters& f) {
         f.WriteString("label", "a");
         f.WriteString("type", "Missing");
       },
       {"Invalid type <Missing> for property <type>"}},
      {[](Parameters& f) { f.WriteString("label", "a"); }, {"No definition for property"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Parameters form(*types_);
    cases[i].write(form);
    ParametersImpl::Of(form).SetObjectType("ZEMPropertyDefinition");
    ErrorCollector errors;
    EXPECT_EQ(PropertyDefinition::FromParameters(*types_, errors, form, true), nullptr) << "case " << i;
    EXPECT_THAT(errors.GetErrors(), ElementsAreArray(cases[i].texts)) << "case " << i;
  }
}

}  // namespace
}  // namespace ZEM::testing
