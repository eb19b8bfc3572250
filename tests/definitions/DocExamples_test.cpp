#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "definitions/DeclarativeCommandDefinition.h"
#include "definitions/DeclarativeFunctionDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "tests/definitions/FakeSource.h"

namespace ZEM::testing {
namespace {

// The reference of the file formats shows its examples as blocks "```json file=<path>": each one is deployed into
// a root of its own and read by the reader of its kind, without a single text.
class DocExamples : public DefinitionsTest {
 protected:
  void SetUp() override {
    DefinitionsTest::SetUp();
    std::string text;
    ASSERT_TRUE(HX::readFile(std::string(MORVANE_SOURCE_DIR) + "/docs/definitions.md", text));
    std::istringstream lines(text);
    std::string line;
    std::string path;
    std::string body;
    while (std::getline(lines, line)) {
      if (line.starts_with("```json file=")) {
        path = line.substr(13);
        body.clear();
      } else if (!path.empty() && line == "```") {
        Write(path, body);
        files_.push_back(path);
        path.clear();
      } else if (!path.empty()) {
        body += line + "\n";
      }
    }
    source_ = std::make_unique<FakeSource>(*types_, root_);
  }
  std::vector<std::string> files_;
  std::unique_ptr<FakeSource> source_;
};

std::string Stem(const std::string& path) {
  const std::string file = path.substr(path.rfind('/') + 1);
  return file.substr(0, file.size() - 5);
}

TEST_F(DocExamples, EveryExampleReadsWithoutAText) {
  ASSERT_GE(files_.size(), 10u);
  for (const std::string& path : files_) {
    ErrorCollector errors;
    const std::string stem = Stem(path);
    bool built = false;
    if (path.starts_with("resources/ZEMDeployedTypes/")) {
      built = Impl().GetDeclarativeType(errors, stem, true) != nullptr;
    } else if (path.starts_with("resources/ZEMEvents/")) {
      built = source_->GetEvent(errors, stem) != nullptr;
    } else if (path.find("/Parameters/") != std::string::npos) {
      built = Impl().GetParametersFile(errors, path.substr(std::string("resources/ZEMDeployedCommands/").size())) !=
              nullptr;
    } else {
      JSON::JIStream json;
      ASSERT_TRUE(json.ParseFile(root_ + "/" + path)) << path;
      const std::string name = stem.substr(0, stem.rfind("_v"));
      const uint32_t version = static_cast<uint32_t>(std::stoul(stem.substr(stem.rfind("_v") + 2)));
      if (json.Exist("onCall")) {
        built = DeclarativeFunctionDefinition::ReadFromFile(errors, *source_, "Shop", name, version, "", path, json) !=
                nullptr;
      } else if (json.ReadUint8("grammarVersion") >= 2) {
        built = DeclarativeCommandDefinition::ReadGrammar2(errors, *source_, "Shop", name, version, "", path, json,
                                                           false) != nullptr;
      } else {
        built = DeclarativeCommandDefinition::ReadGrammar1(errors, *source_, "Shop", name, version, "", path, json,
                                                           false) != nullptr;
      }
    }
    EXPECT_TRUE(built) << path;
    EXPECT_FALSE(errors.HasErrors()) << path << "\n" << errors.Join();
  }
}

// A function example that names a shipped implementation kind gives exactly the settings that the kind declares:
// every member is one of its labels, and every label without "optional" is there.
TEST_F(DocExamples, FunctionSettingsMatchTheirShippedKind) {
  size_t checked = 0;
  for (const std::string& path : files_) {
    JSON::JIStream json;
    if (!path.starts_with("resources/ZEMDeployedCommands/") || !json.ParseFile(root_ + "/" + path) ||
        !json.Exist("onCall")) {
      continue;
    }
    const JSON::JIStream implementation = json.ReadObject("implementation");
    if (!implementation.Exist("name")) continue;
    const std::string kindFile = std::string(MORVANE_SHIPPED_ROOT) + "/resources/ZEMCustomImplementations/" +
                                 implementation.ReadString("name") + "_v" +
                                 std::to_string(implementation.ReadInt32("version")) + ".json";
    JSON::JIStream kind;
    ASSERT_TRUE(kind.ParseFile(kindFile)) << path << " names no shipped kind";
    std::vector<std::string> labels;
    std::vector<std::string> required;
    for (const JSON::JIStream& property : kind.ReadObjects("definition")) {
      labels.push_back(property.ReadString("label"));
      if (!property.Exist("optional")) required.push_back(labels.back());
    }
    const std::vector<std::string> given = implementation.ReadObject("settings").Keys();
    for (const std::string& key : given) EXPECT_THAT(labels, ::testing::Contains(key)) << path;
    for (const std::string& label : required) EXPECT_THAT(given, ::testing::Contains(label)) << path;
    ++checked;
  }
  EXPECT_GE(checked, 1u);
}

}  // namespace
}  // namespace ZEM::testing
