/*
 * Checks command signatures, which declare the parameters that a command takes or answers. Read
 * builds one from JSON, and a null result with texts means refusal. The tests then pass Parameters
 * sets to CheckParameters, which can change the set it checks by giving it a type or filling in a
 * default. The last test writes a signature as JSON and as a Parameters form and reads both back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/CommandSignatureDefinition.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Differs from kOut in the first and third switches: with kIn a default_value is accepted and a
// file is looked for, with kOut both are refused.
constexpr PropertyReadOptions kIn{true, false, true};
constexpr PropertyReadOptions kOut{false, false, false};

class Signatures : public DefinitionsTest {
 protected:
  // Since y is optional, a set that holds just x is a valid Point, which the test of the five
  // forms relies on.
  void SetUp() override {
    DefinitionsTest::SetUp();
    WriteType("Point", R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [
      {"label": "x", "basic": "int32"}, {"label": "y", "basic": "int32", "optional": {"isOptional": true}}]})");
  }
  // Each call overwrites texts, so a test that reads several signatures sees those of the latest
  // one. The result is null when the JSON is refused.
  std::unique_ptr<CommandSignatureDefinition> Read(const std::string& json, const PropertyReadOptions& options,
                                                   std::vector<std::string>& texts) {
    ErrorCollector errors;
    auto signature = CommandSignatureDefinition::CreateFromJSON(errors, *types_, Parse(json), options);
    texts = errors.GetErrors();
    return signature;
  }
};

TEST_F(Signatures, FaultyObjectsAreRefusedWithTheirTexts) {
  struct Case {
    const char* json;
    PropertyReadOptions options;
    std::vector<std::string> texts;
  };
  // The two file cases share a path: with kIn the load is attempted and fails, with kOut the key
  // itself is refused. A default for the plain type Parameters is refused even with kIn, while the
  // same key on Point fails because of kOut or a false isOptional.
  const Case cases[] = {
      {R"({"type": "Parameters[]"})", kIn, {"Unexpected value for property <type> <Parameters[]>"}},
      {R"({"file": "P/Parameters/x.json", "type": "Point"})",
       kIn,
       {"Error(s) in: In property <file>", "   Unable to load file <P/Parameters/x.json>",
        "   Unable to create signature from a unexpected parameters file definition"}},
      {R"({"file": "P/Parameters/x.json"})",
       kOut,
       {"Error(s) in: In property <file>",
        "   Unallowed property <file> (deprecated), use inline or zem type instead"}},
      {R"({"desc": "d"})", kIn, {"Unexpected signature with no property <type>, <file> or <parameters>"}},
      {R"({"type": "Point", "optional": {"isOptional": false, "default_value": "{}"}})",
       kIn,
       {"Unexpected property <isOptional> with value false and property <default_value> defined"}},
      {R"({"type": "Point", "optional": {"default_value": "{}"}})", kOut, {"<default_value> is not allowed here"}},
      {R"({"type": "Point", "extra": 1})", kIn, {"Unexpected signature with key <extra> and value from type number"}},
      {R"({"type": "Parameters", "optional": {"default_value": "{}"}})", kIn, {"Unexpected to set default value"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    EXPECT_EQ(Read(c.json, c.options, texts), nullptr) << c.json;
    EXPECT_THAT(texts, ElementsAreArray(c.texts)) << c.json;
  }
}

TEST_F(Signatures, TheFiveFormsCheckWhatTheyDeclare) {
  std::vector<std::string> texts;
  // An empty object is a valid signature of no parameters, unlike an object with just a desc,
  // which the table above refuses.
  auto empty = Read("{}", kIn, texts);
  Parameters two(*types_);
  two.WriteInt32("a", 1);
  two.WriteString("b", "x");
  ErrorCollector errors;
  // Both properties are reported, so the check goes on after the first unexpected one.
  EXPECT_EQ(empty->CheckParameters(errors, two), E_FAIL);
  EXPECT_THAT(errors.GetErrors(),
              ElementsAre("Unexpected property, Name <a> Type <int32>", "Unexpected property, Name <b> Type <string>"));
  ErrorCollector none;
  EXPECT_EQ(Read(R"({"type": "Parameters"})", kIn, texts)->CheckParameters(none, two), S_OK);

  auto point = Read(R"({"type": "Point", "desc": "where"})", kIn, texts);
  ASSERT_NE(point, nullptr) << ::testing::PrintToString(texts);
  Parameters value(*types_);
  value.WriteInt32("x", 1);
  EXPECT_EQ(point->CheckParameters(none, value), S_OK);
  // The set was built without a type; the check that accepted it has also declared it as a Point.
  EXPECT_EQ(value.GetObjectType(), "Point");
  EXPECT_FALSE(none.HasErrors());

  // JSON for a signature of no property names what came, so that no caller is left without a text.
  ErrorCollector json;
  EXPECT_EQ(empty->ParametersFromJSON(json, *types_, Parse(R"({"a": 1})")), nullptr);
  EXPECT_TRUE(json.HasErrors());
}

TEST_F(Signatures, EmptyInlineParametersAndAnEmptyTypeDefinitionDeclareNoProperty) {
  WriteType("Nothing", R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": []})");
  Parameters none(*types_);
  Parameters one(*types_);
  one.WriteInt32("a", 1);
  // Two ways to declare nothing must behave alike: the empty set passes, and a set with a single
  // int32 is refused.
  for (const char* json : {R"({"parameters": []})", R"({"type": "Nothing"})"}) {
    std::vector<std::string> texts;
    auto signature = Read(json, kIn, texts);
    ASSERT_NE(signature, nullptr) << json << ::testing::PrintToString(texts);
    EXPECT_THAT(texts, ElementsAre()) << json;
    ErrorCollector errors;
    EXPECT_EQ(signature->CheckParameters(errors, none), S_OK) << json;
    EXPECT_EQ(signature->CheckParameters(errors, one), E_FAIL) << json;
  }
}

TEST_F(Signatures, ADefaultSetFillsAnEmptySetAndBothFormsReadBack) {
  std::vector<std::string> texts;
  auto signature = Read(R"({"parameters": [{"label": "n", "basic": "int32"}], "desc": "count",
                            "optional": {"default_value": "{\"n\": 5}"}})",
                        kIn, texts);
  ASSERT_NE(signature, nullptr) << ::testing::PrintToString(texts);
  EXPECT_TRUE(signature->IsOptional());
  Parameters empty(*types_);
  ErrorCollector errors;
  // The check is not read-only: the set comes in empty and leaves with n = 5, taken from the
  // default.
  EXPECT_EQ(signature->CheckParameters(errors, empty), S_OK);
  int32_t n = 0;
  EXPECT_EQ(empty.ReadInt32("n", n), S_OK);
  EXPECT_EQ(n, 5);

  JSON::JOStream parent;
  ASSERT_EQ(signature->ToJSON("in", parent), S_OK);
  // ToJSON wrote the signature as a member called "in" of parent, so that member is taken out
  // first and then read as a signature of its own.
  auto fromJson = Read(JSON::JIStream(parent).ReadObject("in").ToString(), kIn, texts);
  ASSERT_NE(fromJson, nullptr) << ::testing::PrintToString(texts);
  EXPECT_EQ(fromJson->GetKind(), PropertyKinds::Inline);
  EXPECT_EQ(fromJson->GetDesc(), "count");
  ASSERT_NE(fromJson->GetDefaultParameters(), nullptr);

  Parameters form(*types_);
  ASSERT_EQ(signature->ToParameters(*types_, form), S_OK) << ::testing::PrintToString(Published());
  auto fromForm = CommandSignatureDefinition::FromParameters(*types_, errors, form, true);
  ASSERT_NE(fromForm, nullptr) << errors.Join();
  EXPECT_TRUE(fromForm->IsOptional());
  ASSERT_NE(fromForm->GetDefaultParameters(), nullptr);
  EXPECT_EQ(fromForm->GetDefinition()->DescribeProperties(), "n : int32");
}

}  // namespace
}  // namespace ZEM::testing
