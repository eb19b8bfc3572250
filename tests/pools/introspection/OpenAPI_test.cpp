/*
 * Checks the OpenAPI documents that the node generates from function definitions, in JSON and in
 * YAML. Some tests look at the structure and exact lines of the documents for one sample function,
 * others hand them to an npm validator and to real YAML readers. The outside tools are installed
 * once into the build folder under a file lock, and tests that need them are skipped when the npm
 * registry cannot be reached. For the comparisons the JSON form is the reference: the YAML text
 * has to load to the same values.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "HX/Files.h"
#include "HX/JSON.h"
#include "pools/introspection/OpenAPI.h"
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
  // getline drops the line ends, and a final newline adds no empty last line: "a\nb\n" gives two
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(OpenAPI, JSONDocumentDescribesTheFunctionAndTheTypesItReaches) {
  const std::string text = Document("zemGetOpenAPIJSON");
  ASSERT_THAT(text, EndsWith("}\n"));
  EXPECT_THAT(text, Not(EndsWith("\n\n")));
  JSON::JIStream document;
  ASSERT_TRUE(document.Parse(text)) << text;
  // Order is checked on the raw text, by the first place where each key occurs.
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
  // "b" and "note" have defaults, as checked below, and are absent from this list.
  EXPECT_EQ(model.ReadStrings("required"), (std::vector<std::string>{"a", "where"}));
  const JSON::JIStream properties = model.ReadObject("properties");
  // In the order of declaration, the call properties last.
  size_t last = 0;
  for (const char* label : {"\"a\"", "\"b\"", "\"note\"", "\"blob\"", "\"where\"", "\"path\"", "\"poolName\"",
                            "\"functionName\"", "\"functionVersion\""}) {
    // Each search starts at the previous hit, so a label that stands too early in the text is not
    // found and the order is tested along with the presence. The quotes in the labels keep "a"
    // from matching inside a longer name.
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
  // The size check above keeps begin() + 6 inside the vector.
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              ElementsAre("paths:", "  /calc/add:", "    post:",
                          R"(      summary: "Adds \"two\" numbers:\nthe second defaults to 5")",
                          R"(      description: "Adds \"two\" numbers:\nthe second defaults to 5")",
                          R"(      operationId: "calc_add")"));
  EXPECT_THAT(lines, Contains(R"(              $ref: "#/components/schemas/calc_add_Model")"));
  EXPECT_THAT(lines, Contains("      responses:"));
  EXPECT_THAT(lines, Contains(R"(        "200":)"));  // a bare 200 reads as a number
  EXPECT_THAT(lines, Contains(R"(          description: "OK")"));
  EXPECT_THAT(lines, Contains(R"(                $ref: "#/components/schemas/calc_add_Outputs")"));
  EXPECT_THAT(lines, Contains(R"(          description: "The Server doesn't know which Grid to contact")"));
  EXPECT_THAT(lines, Contains("          default: 5"));
  EXPECT_THAT(lines, Contains(R"(          default: "say \"hi\"\n")"));
  // The call properties come first; a required list stands at the level of its "required" line.
  const auto model = std::find(lines.begin(), lines.end(), "    calc_add_Model:");
  ASSERT_NE(model, lines.end());
  // The first property stands three lines below the schema's name. The JSON form lists the same
  // call properties last, so the two forms differ in order but not in content.
  EXPECT_EQ(*(model + 3), "        poolName:");
  // Searching from the schema's own line keeps the list of an earlier schema from being taken for
  // this one.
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
  // The ".." case names a parent folder as the pool and must get the same answer as a function
  // that does not exist. The last two texts need the raw string delimiter x because they contain a
  // parenthesis followed by a quote, which would end a plain raw string.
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
    // The comparison is exact: an error document has no newline at its end, unlike the full JSON
    // document.
    EXPECT_EQ(Document("zemGetOpenAPIJSON", c.pool, c.function), c.json);
    EXPECT_EQ(Document("zemGetOpenAPIYAML", c.pool, c.function), c.yaml);
  }
}

/// Runs `command`, giving its exit status and what it wrote.
int RunShell(const std::string& command, std::string& output) {
  output.clear();
  // The redirection puts error output into the same pipe. In a chain joined with && the shell
  // applies it to the last command only.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  // Appends by count, so zero bytes in the output are kept. The loop ends when fread gives 0, at
  // the end of the output or on a read error.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // This is the wait status and not the bare exit code: a command that exits with 1 gives 256 on
  // Linux. Compare it with 0 only.
  return pclose(pipe);
}

// Unreachable makes a test skip, Failed makes it fail; REQUIRE_NODE_TOOLS maps the two.
enum class Tools { Ready, Unreachable, Failed };

/// Installs the outside validator, which brings the YAML 1.2 reader js-yaml, once per build folder.
Tools InstallNodeTools(std::string& tools, std::string& output) {
  // Set before the first return, so the caller has the folder whatever the result.
  tools = std::string(MORVANE_BINARY_DIR) + "/node-tools";
  const std::string installed = tools + "/node_modules/@apidevtools/swagger-parser/package.json";
  // The quick way out, without the lock. The package.json of the validator serves as the mark of a
  // finished installation.
  if (HX::fileExist(installed)) return Tools::Ready;
  HX::createDirectories(tools);
  // The tests that need the tools run as parallel processes: one installs while the others wait for it.
  const int lock = ::open((tools + "/.install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    output = "cannot lock " + tools;
    if (lock >= 0) ::close(lock);
    return Tools::Failed;
  }
  // Closing the descriptor drops the lock, on every return from here on. O_CLOEXEC above keeps the
  // npm process from inheriting the descriptor, which would hold the lock for as long as that
  // process had it open.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // Looked up again under the lock, since another process may have finished the installation while
  // this one waited.
  if (HX::fileExist(installed)) return Tools::Ready;
  const int status = RunShell(
      "cd '" + tools + "' && npm install --no-audit --no-fund --silent @apidevtools/swagger-parser@12.1.0", output);
  if (status == 0) return Tools::Ready;
  // npm's output is searched for the names of network errors. A failure without any of them counts
  // as a real one, so that a broken installation is not hidden behind a skip.
  for (const char* unreachable : {"ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ETIMEDOUT", "ECONNRESET", "ENETUNREACH"}) {
    if (output.find(unreachable) != std::string::npos) return Tools::Unreachable;
  }
  return Tools::Failed;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_EQ return from the function they stand
// in, and here that has to be the test itself. The path is declared outside the inner block so
// that the test can use it afterwards, while the block keeps the helper variables out of the
// test's scope.
#define REQUIRE_NODE_TOOLS(tools)                                                                        \
  std::string tools;                                                                                     \
  {                                                                                                      \
    std::string installOutput;                                                                           \
    const Tools state = InstallNodeTools(tools, installOutput);                                          \
    if (state == Tools::Unreachable) GTEST_SKIP() << "npm cannot reach its registry: " << installOutput; \
    ASSERT_EQ(state, Tools::Ready) << "npm install failed: " << installOutput;                           \
  }

// Both forms are valid OpenAPI 3 once a version and an info object are added: the generator writes only "paths" and
// "components".
TEST_F(OpenAPI, BothFormsPassTheOutsideValidator) {
  REQUIRE_NODE_TOOLS(tools);
  std::string output;
  root.Write("openapi/calc.json", Document("zemGetOpenAPIJSON"));
  root.Write("openapi/calc.yaml", Document("zemGetOpenAPIYAML"));
  // The script takes the files in order and exits with 1 at the first that fails, after writing
  // the message to the error output.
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
  // NODE_PATH is needed because the script lies in the test's own folder, outside the tree where
  // node would look for the installed modules.
  const int status = RunShell("cd '" + tools + "' && NODE_PATH='" + tools + "/node_modules' node '" + folder +
                                  "/validate.js' '" + folder + "/calc.json' '" + folder + "/calc.yaml'",
                              output);
  EXPECT_EQ(status, 0) << output;
  // The YAML file is passed last, so its line appears only after the JSON file has passed too.
  EXPECT_THAT(output, HasSubstr("valid " + folder + "/calc.yaml"));
}

/// Texts that a YAML reader may refuse, fold, trim or take as something else than text.
const std::vector<std::string> kHostileTexts = {
    "del \x7F",
    "c1 \xC2\x80 \xC2\x9F",
    "nel \xC2\x85 x",
    "blank before \xE2\x80\xA8 line separator",
    "para \xE2\x80\xA9",
    "bom \xEF\xBB\xBF",
    "nonchars \xEF\xBF\xBE \xEF\xBF\xBF",
    "tab\tcr\r\nlf\n",
    "  lead and trail  ",
    "# not a comment",
    "a: b - c",
    "quote \" backslash \\",
    "emoji \xF0\x9F\x98\x80",
    "yes",
    "~",
    "0x_Cafe",
};

/// Plain texts that YAML 1.1 or 1.2 readers take as booleans, null, numbers or dates, and texts that a bare key or
/// item cannot hold.
const std::vector<std::string> kHostileWords = {
    "y",
    "Y",
    "yes",
    "Yes",
    "YES",
    "n",
    "NO",
    "on",
    "On",
    "off",
    "OFF",
    "true",
    "True",
    "FALSE",
    "null",
    "Null",
    "NULL",
    "~",
    "",
    "0x_Cafe",
    "0x1F",
    "0b101",
    "0o17",
    "017",
    "1_0",
    "12",
    "1:20",
    "1:20:30.5",
    "1.5",
    "1.2.3",
    "1e5",
    "1E-3",
    ".inf",
    "-.INF",
    ".NaN",
    "-1",
    "+1",
    "2001-12-14",
    "2001-12-14t21:59:43.10-05:00",
    "<<",
    "=",
    "-",
    "? x",
    "a: b",
    "#c",
    "[a]",
    "{a}",
    "*a",
    "&a",
    "!a",
    "%a",
    "@a",
    "`a",
    "'a'",
    "\"a\"",
    "|",
    ">",
    " a",
    "a ",
    "a #b",
    "tab\t",
    "line\nbreak",
    "nel\xC2\x85",
    "del\x7F",
    std::string(1024, 'k'),
    std::string(1025, 'k'),
    "\"" + std::string(1021, 'q'),
    std::string(1030, 'k'),
    "\"" + std::string(1030, 'q'),
    std::string(700, '\xC3') /* ill-formed */,
};

/// Parses `yaml` with PyYAML (its own reader and libyaml's, YAML 1.1) and js-yaml (YAML 1.2), and expects each to give
/// the values of the JSON document `json`. Shows what the first reader that differs made of it.
void ExpectSameValues(const introspection::TempRoot& root, const std::string& tools, const std::string& json,
                      const std::string& yaml) {
  root.Write("compare/expected.json", json);
  root.Write("compare/document.yaml", yaml);
  // The document is opened as bytes, so PyYAML does the decoding itself. sys.exit with a text
  // writes it to the error output and exits with 1, which RunShell captures as the failure
  // message.
  root.Write("compare/compare.py", R"(
import json, sys, yaml
expected = json.load(open(sys.argv[1], encoding="utf-8"))
text = open(sys.argv[2], "rb").read()
for loader in ("SafeLoader", "CSafeLoader"):
    try:
        loaded = yaml.load(text, Loader=getattr(yaml, loader))
    except yaml.YAMLError as error:
        sys.exit(loader + " refuses the document: " + str(error))
    if loaded != expected:
        sys.exit(loader + " reads " + repr(loaded)[:4000])
print("same")
)");
  // isDeepStrictEqual is stricter than the Python comparison: it tells -0 from 0 and true from 1,
  // where Python takes 1, 1.0 and True as equal. Neither comparison looks at the order of keys, so
  // the differing place of the call properties does not matter.
  root.Write("compare/compare.js", R"(
const yaml = require("js-yaml");
const fs = require("fs");
const util = require("util");
const expected = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
let loaded;
try {
  loaded = yaml.load(fs.readFileSync(process.argv[3], "utf8"));
} catch (error) {
  console.error("js-yaml refuses the document: " + error.message.slice(0, 4000));
  process.exit(1);
}
if (!util.isDeepStrictEqual(loaded, expected)) {
  console.error("js-yaml reads " + JSON.stringify(loaded).slice(0, 4000));
  process.exit(1);
}
console.log("same");
)");
  const std::string folder = root.Path() + "/compare";
  const std::string files = " '" + folder + "/expected.json' '" + folder + "/document.yaml'";
  std::string output;
  // Debian's python3-yaml, which holds both of PyYAML's readers.
  EXPECT_EQ(RunShell("/usr/bin/python3 '" + folder + "/compare.py'" + files, output), 0) << output;
  // Runs even if PyYAML has already differed. RunShell clears `output` first, so the message shows
  // this reader's result alone.
  EXPECT_EQ(RunShell("NODE_PATH='" + tools + "/node_modules' node '" + folder + "/compare.js'" + files, output), 0)
      << output;
}

TEST_F(OpenAPI, YAMLWriterKeysAndItemsReadAsTheirTexts) {
  REQUIRE_NODE_TOOLS(tools);
  // The same tree is built twice, with the YAML writer and as JSON. For the word yes, both hold a
  // key yes whose value has "items", a list with the word twice, and the word again as a key with
  // itself as value.
  ZEM::YAMLWriter writer;
  JSON::JOStream expected;
  writer.OpenKey("words");
  JSON::JOStream words;
  // The long words lie around YAML's limit of 1024 characters for an implicit key. A quote and
  // 1021 letters make 1022 characters, but escaping the quote and adding the outer quotes gives
  // 1025. The 700 ill-formed bytes become 700 characters, below the limit, but 2100 bytes of
  // UTF-8, above it.
  for (const std::string& word : kHostileWords) {
    writer.OpenKey(word);
    // "items" shares a mapping with the word itself, so the list of words must not contain it.
    // Each word may also occur only once, since js-yaml refuses a duplicate key.
    writer.WriteKey("items");
    // Once through Scalar and once through Quote: both have to read back as the same text, hence
    // the two equal entries in the expected list.
    writer.OpenListItem(ZEM::YAMLWriter::Scalar(word));
    writer.CloseKey();
    writer.OpenListItem(ZEM::YAMLWriter::Quote(word));
    writer.CloseKey();
    writer.WriteKeyValue(word, ZEM::YAMLWriter::Quote(word));
    // Closes the word's own key. The two calls above close the list items, and "words" stays open
    // until the text is taken.
    writer.CloseKey();
    JSON::JOStream entry;
    entry.Add("items", std::vector<std::string>{word, word});
    entry.Add(word, word);
    words.Add(word, entry);
  }
  expected.Add("words", words);
  // The JSON writer puts U+FFFD for an ill-formed byte; so does the quoted YAML text.
  ExpectSameValues(root, tools, expected.Stringify().ToUTF8(), writer.GetText());
  // What reads the same stays bare.
  ZEM::YAMLWriter plain;
  // Near misses of the words above: 0x_Cafe has only hexadecimal digits after its prefix and reads
  // as a number in YAML 1.1, 0x_Model does not. Likewise Yess stands against Yes and 1_Model
  // against 1_0.
  for (const char* key : {"0x_Model", "Yess", "$ref", "/calc/add", "1_Model", "application/json"}) plain.WriteKey(key);
  EXPECT_EQ(plain.GetText(), "0x_Model:\nYess:\n$ref:\n/calc/add:\n1_Model:\napplication/json:\n");
}

/// A property object of the definition grammar.
JSON::JOStream Property(const std::string& label, const char* kind, const char* type, const std::string& desc) {
  JSON::JOStream property;
  property.Add("label", label);
  // `kind` is the key that says how the type is given: "basic", "type" or "typeArray". With "type"
  // and "Cafe" the object gets "type": "Cafe".
  property.Add(kind, type);
  property.Add("desc", desc);
  return property;
}

// The documents of functions whose labels, texts, REST path and type names a bare or raw YAML text would misread,
// read by real YAML readers, give the JSON document's values. What the two forms say otherwise by design (two response
// texts, and the quotes around the naming-rule message) is set apart first.
TEST_F(OpenAPI, YAMLDocumentReadsAsTheJSONDocument) {
  REQUIRE_NODE_TOOLS(tools);
  std::vector<JSON::JOStream> inputs;
  // Each word serves as label and as description, so it is tested both as a key and as a value.
  for (const char* label : {"yes", "no", "on", "off", "true", "false", "null", "y", "n", "plain"}) {
    inputs.push_back(Property(label, "basic", "int32", label));
  }
  // Each text goes in as a description and as a default value. Entries 0 and 3 are also picked by
  // index further down, for a path and for the functions' description, so inserting at the front
  // of the list changes those cases.
  for (size_t i = 0; i < kHostileTexts.size(); ++i) {
    JSON::JOStream property = Property("text" + std::to_string(i), "basic", "string", kHostileTexts[i]);
    JSON::JOStream optional;
    optional.Add("default_value", kHostileTexts[i]);
    property.Add("optional", optional);
    inputs.push_back(property);
  }
  // Defaults of numbers: YAML 1.1 takes an exponent without a dot and a sign for text, YAML 1.2 a bare -0 for 0.
  const char* const kNumbers[] = {"1e5", "2.5e3", "-3e-2", "0.5", "-0", "-0e0", "1e22", "12345678901234567890123"};
  // The defaults are handed over as text although the type is double. The last one has 23 digits,
  // beyond a 64-bit integer and beyond what a double holds exactly.
  for (size_t i = 0; i < std::size(kNumbers); ++i) {
    JSON::JOStream property = Property("number" + std::to_string(i), "basic", "double", kNumbers[i]);
    JSON::JOStream optional;
    optional.Add("default_value", kNumbers[i]);
    property.Add("optional", optional);
    inputs.push_back(property);
  }
  // The label has 1 + 1100 + 2 = 1103 characters, past the limit of 1024 for an implicit key.
  inputs.push_back(Property("l" + std::string(1100, 'o') + "ng", "basic", "int32", "a key too long to be implicit"));
  inputs.push_back(Property("cafe", "type", "Cafe", "reached through the schema 0x_Cafe"));
  inputs.push_back(Property("odd", "type", "Odd", "a type whose error line meets a property labelled error"));
  // Builds the text of a whole definition. Only the REST path and the inputs vary; the output is
  // always one property labelled "no", which a YAML 1.1 reader would take for false if it stood
  // bare.
  const auto function = [&](const std::string& path, const std::vector<JSON::JOStream>& in) {
    JSON::JOStream implementation;
    implementation.Add("name", "library");
    implementation.Add("version", 2);
    JSON::JOStream settings;
    settings.Add("library", "Morvane");
    implementation.Add("settings", settings);
    JSON::JOStream exposition;
    exposition.Add("path", path);
    JSON::JOStream signature;
    signature.Add("parameters", in);
    JSON::JOStream out;
    out.Add("parameters", std::vector<JSON::JOStream>{Property("no", "basic", "bool", "an answer")});
    JSON::JOStream onCall;
    onCall.Add("in", signature);
    onCall.Add("out", out);
    JSON::JOStream definition;
    definition.Add("grammarVersion", 3);
    definition.Add("desc", kHostileTexts[3]);
    definition.Add("implementation", implementation);
    definition.Add("RESTExposition", exposition);
    definition.Add("onCall", onCall);
    return definition.Stringify().ToUTF8();
  };
  // The path becomes the prefix of the schema names, so the type Cafe appears as 0x_Cafe. Left
  // bare, YAML 1.1 would read that as the number 51966.
  root.Write("resources/ZEMDeployedCommands/Calc/hostile_v1.json", function("0x", inputs));
  // This path holds a colon with a blank, a control character and 5 + 5 + 1100 = 1110 characters,
  // so as a key it can be neither bare nor implicit.
  root.Write("resources/ZEMDeployedCommands/Calc/far_v1.json",
             function("far: " + kHostileTexts[0] + std::string(1100, 'r'),
                      {Property("on", "type", "Cafe", ""), Property("odd", "type", "Odd", "")}));
  // A referenced type holds an untyped property: the error of the wildcard stands under that schema's name.
  root.Write("resources/ZEMDeployedCommands/Calc/wild_v1.json",
             function("wild", {Property("cafe", "type", "Cafe", ""), Property("wild", "typeArray", "Wild", "")}));
  // The type files are written after the functions that refer to them, which is fine as long as
  // all of them are in place before the first document is requested below.
  root.Write("resources/ZEMDeployedTypes/Wild.json", R"({"grammarVersion": 2, "category": "Test", "desc": "w",
    "definition": [{"label": "any", "type": "Parameters", "desc": "anything"}]})");
  root.Write("resources/ZEMDeployedTypes/Cafe.json", R"({"grammarVersion": 3, "category": "Test", "desc": "c",
    "definition": [{"label": "off", "basic": "double", "desc": "x"}]})");
  // "bad_label" breaks the camel case rule by its underscore and so brings an error line into the
  // schema, next to a property that is itself labelled "error".
  root.Write("resources/ZEMDeployedTypes/Odd.json", R"({"grammarVersion": 2, "category": "Test", "desc": "o",
    "definition": [{"label": "error", "basic": "string", "desc": "e"}, {"label": "bad_label", "basic": "int32", "desc": "b"}]})");

  // The JSON wording comes first, the YAML wording second. The third pair matches the raw JSON
  // text, where the quotes around the message are still escaped with backslashes.
  const std::pair<std::string, std::string> kByDesign[] = {
      {"The Server does not know which Grid to contact", "The Server doesn't know which Grid to contact"},
      {"The requested Grid does not exist", "The Grid does not exist"},
      {R"(\"bad_label is not a camel case label (^[a-z][A-Za-z0-9]*$)\")",
       "bad_label is not a camel case label (^[a-z][A-Za-z0-9]*$)"},
  };
  // Two documents that report the same failure would compare as equal. These texts make sure that
  // the document was really generated and reached the intended spot.
  const struct {
    const char* name;
    const char* mustHold;
    const char* mustNotHold;
  } cases[] = {
      {"hostile", "bad_label is not", "Unable to"},
      {"far", "bad_label is not", "Unable to"},
      {"wild", "Parameters (wildcard) generation is not supported", "Unable to"},
  };
  for (const auto& c : cases) {
    std::string json = Document("zemGetOpenAPIJSON", "Calc", c.name);
    const std::string yaml = Document("zemGetOpenAPIYAML", "Calc", c.name);
    for (const auto& [from, to] : kByDesign) {
      // Each search starts again from the beginning, so the loop ends only because no replacement
      // contains the text it replaces. A new pair has to keep to that.
      for (size_t at; (at = json.find(from)) != std::string::npos;) json.replace(at, from.size(), to);
    }
    SCOPED_TRACE(c.name);
    // A failed assertion here ends the whole test, so the remaining cases do not run; the trace
    // names the case that stopped it.
    ASSERT_THAT(json, Not(HasSubstr(c.mustNotHold)));
    ASSERT_THAT(json, HasSubstr(c.mustHold));
    ExpectSameValues(root, tools, json, yaml);
  }
}

}  // namespace
