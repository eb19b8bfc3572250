#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "tests/pools/introspection/IntrospectionFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

struct OpenAPI : introspection::Fixture {};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(OpenAPI, JSONDocumentDescribesTheFunctionAndTheTypesItReaches) {
  const std::string text = Document("zemGetOpenAPIJSON");
  ASSERT_THAT(text, EndsWith("}\n"));
  EXPECT_THAT(text, Not(EndsWith("\n\n")));
  JSON::JIStream document;
  ASSERT_TRUE(document.Parse(text)) << text;
  EXPECT_LT(text.find("\"paths\""), text.find("\"components\""));
  const JSON::JIStream path = document.ReadObject("paths").ReadObject("/calc/add");
  EXPECT_EQ(path.Keys(), std::vector<std::string>{"post"});  // whatever method the definition declares
  const JSON::JIStream operation = path.ReadObject("post");
  EXPECT_EQ(operation.ReadString("operationId"), "calc_add");
  EXPECT_EQ(operation.ReadString("summary"), "Adds \"two\" numbers:\nthe second defaults to 5");
  const JSON::JIStream ok = operation.ReadObject("responses").ReadObject("200");
  EXPECT_EQ(ok.ReadObject("content").ReadObject("application/json").ReadObject("schema").ReadString("$ref"),
            "#/components/schemas/calc_add_Outputs");
  EXPECT_EQ(operation.ReadObject("responses").Keys(),
            (std::vector<std::string>{"200", "400", "500", "501", "502", "504"}));

  const JSON::JIStream schemas = document.ReadObject("components").ReadObject("schemas");
  EXPECT_EQ(schemas.Keys(), (std::vector<std::string>{"calc_add_Model", "calc_add_Outputs", "calc_add_Point"}));
  const JSON::JIStream model = schemas.ReadObject("calc_add_Model");
  EXPECT_EQ(model.ReadStrings("required"), (std::vector<std::string>{"a", "where"}));
  const JSON::JIStream properties = model.ReadObject("properties");
  // In the order of declaration, the call properties last.
  size_t last = 0;
  for (const char* label : {"\"a\"", "\"b\"", "\"note\"", "\"blob\"", "\"where\"", "\"path\"", "\"poolName\"",
                            "\"functionName\"", "\"functionVersion\""}) {
    const size_t at = text.find(label, last);
    EXPECT_NE(at, std::string::npos) << label;
    last = at;
  }
  EXPECT_EQ(properties.ReadObject("b").ReadInt32("default"), 5);
  EXPECT_EQ(properties.ReadObject("note").ReadString("default"), "say \"hi\"\n");  // escaped once, not twice
  EXPECT_EQ(properties.ReadObject("blob").ReadObject("properties").ReadObject("bufferBase64").ReadString("format"),
            "base64");
  EXPECT_EQ(properties.ReadObject("where").ReadString("$ref"), "#/components/schemas/calc_add_Point");
  EXPECT_EQ(properties.ReadObject("functionVersion").ReadStrings("enum"), std::vector<std::string>{"1"});
  EXPECT_EQ(schemas.ReadObject("calc_add_Point").ReadStrings("required"), (std::vector<std::string>{"x", "y"}));
}

TEST_F(OpenAPI, YAMLDocumentIndentsQuotesAndEscapes) {
  const std::vector<std::string> lines = Lines(Document("zemGetOpenAPIYAML"));
  ASSERT_GT(lines.size(), 20u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              ElementsAre("paths:", "  /calc/add:", "    post:",
                          R"(      summary: "Adds \"two\" numbers:\nthe second defaults to 5")",
                          R"(      description: "Adds \"two\" numbers:\nthe second defaults to 5")",
                          R"(      operationId: "calc_add")"));
  EXPECT_THAT(lines, Contains(R"(              $ref: "#/components/schemas/calc_add_Model")"));
  EXPECT_THAT(lines, Contains("      responses:"));
  EXPECT_THAT(lines, Contains("        200:"));
  EXPECT_THAT(lines, Contains(R"(          description: "OK")"));
  EXPECT_THAT(lines, Contains(R"(                $ref: "#/components/schemas/calc_add_Outputs")"));
  EXPECT_THAT(lines, Contains(R"(          description: "The Server doesn't know which Grid to contact")"));
  EXPECT_THAT(lines, Contains("          default: 5"));
  EXPECT_THAT(lines, Contains(R"(          default: "say \"hi\"\n")"));
  // The call properties come first; a required list stands at the level of its "required" line.
  const auto model = std::find(lines.begin(), lines.end(), "    calc_add_Model:");
  ASSERT_NE(model, lines.end());
  EXPECT_EQ(*(model + 3), "        poolName:");
  const auto required = std::find(model, lines.end(), "      required:");
  ASSERT_NE(required, lines.end());
  EXPECT_EQ(*(required + 1), "      - a");
  EXPECT_EQ(*(required + 2), "      - where");
}

TEST_F(OpenAPI, WholeDocumentErrorsInBothForms) {
  struct Case {
    const char* pool;
    const char* function;
    const char* json;
    const char* yaml;
  };
  const Case cases[] = {
      {"Calc", "missing", R"({"error":"Can't find the requested ZEM Declarative File"})",
       R"(error: "Can't find the requested ZEM Declarative File")"},
      {"..", "Calc", R"({"error":"Can't find the requested ZEM Declarative File"})",
       R"(error: "Can't find the requested ZEM Declarative File")"},
      {"ZEMIntrospection", "zemSLA",
       R"x({"error":"No RESTExposition field found in the Declarative File (grammarVersion must be at least 3 too)"})x",
       R"x(error: "No RESTExposition field found in the Declarative File (grammarVersion must be at least 3 too)")x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Document("zemGetOpenAPIJSON", c.pool, c.function), c.json);
    EXPECT_EQ(Document("zemGetOpenAPIYAML", c.pool, c.function), c.yaml);
  }
}

/// Runs `command`, giving its exit status and what it wrote.
int RunShell(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return pclose(pipe);
}

// Both forms are valid OpenAPI 3 once a version and an info object are added: the generator writes only "paths" and
// "components".
TEST_F(OpenAPI, BothFormsPassTheOutsideValidator) {
  const std::string tools = std::string(MORVANE_BINARY_DIR) + "/node-tools";
  std::string output;
  if (!HX::fileExist(tools + "/node_modules/@apidevtools/swagger-parser/package.json")) {
    HX::createDirectories(tools);
    const int status = RunShell(
        "cd '" + tools + "' && npm install --no-audit --no-fund --silent @apidevtools/swagger-parser@12.1.0", output);
    if (status != 0) {
      for (const char* unreachable :
           {"ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ETIMEDOUT", "ECONNRESET", "ENETUNREACH"}) {
        if (output.find(unreachable) != std::string::npos) GTEST_SKIP() << "npm cannot reach its registry: " << output;
      }
      FAIL() << "npm install failed: " << output;
    }
  }
  root.Write("openapi/calc.json", Document("zemGetOpenAPIJSON"));
  root.Write("openapi/calc.yaml", Document("zemGetOpenAPIYAML"));
  root.Write("openapi/validate.js", R"(
const SwaggerParser = require("@apidevtools/swagger-parser");
const yaml = require("js-yaml");
const fs = require("fs");
(async () => {
  for (const file of process.argv.slice(2)) {
    const text = fs.readFileSync(file, "utf8");
    const document = file.endsWith(".yaml") ? yaml.load(text) : JSON.parse(text);
    document.openapi = "3.0.3";
    document.info = {title: "calc", version: "1"};
    await SwaggerParser.validate(document);
    console.log("valid " + file);
  }
})().catch((error) => { console.error(error.message); process.exit(1); });
)");
  const std::string folder = root.Path() + "/openapi";
  const int status = RunShell("cd '" + tools + "' && NODE_PATH='" + tools + "/node_modules' node '" + folder +
                                  "/validate.js' '" + folder + "/calc.json' '" + folder + "/calc.yaml'",
                              output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, HasSubstr("valid " + folder + "/calc.yaml"));
}

}  // namespace
