// Shared by the definition suites: a private installation root per test and a registry on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HX/Context.h"
#include "HX/Files.h"
#include "HX/JSON.h"
#include "HX/System.h"
#include "VEL/UnicodeString.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "definitions/TypesImpl.h"
#include "parameters/ParametersImpl.h"

namespace ZEM::testing {

/// A root of its own under the temporary folder, removed at the end; errors published by the registry are caught.
class DefinitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::string(::testing::TempDir()) + "/definitions-" + HX::generateCUID();
    ASSERT_TRUE(HX::createDirectories(root_ + "/resources/ZEMDeployedTypes"));
    context_.SetErrorSink([this](HX::StringView, HX::StringView text) { logged_.push_back(text.ToString()); });
    // The shipped root comes last, as a host lists it: the system's own types come from there.
    types_ = std::make_unique<Types>(context_, VELUnicodeString(root_ + ":" + MORVANE_SOURCE_DIR + "/resources"));
  }
  void TearDown() override {
    types_.reset();
    HX::removePath(root_);
  }

  /// Writes `text` at `relative` below the root ("resources/ZEMDeployedTypes/A.json").
  void Write(const std::string& relative, const std::string& text) {
    const std::string path = root_ + "/" + relative;
    HX::createDirectories(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(HX::writeFile(path, text)) << path;
  }
  void WriteType(const std::string& name, const std::string& text) {
    Write("resources/ZEMDeployedTypes/" + name + ".json", text);
  }
  static JSON::JIStream Parse(const std::string& text) {
    JSON::JIStream json;
    EXPECT_TRUE(json.Parse(text)) << text;
    return json;
  }
  /// The objects of a JSON array text.
  static std::vector<JSON::JIStream> Array(const std::string& text) {
    return Parse("{\"a\":" + text + "}").ReadObjects("a");
  }
  TypesImpl& Impl() { return types_->GetImpl(); }
  /// The texts published and not yet logged, logged now.
  std::vector<std::string> Published() {
    Impl().FlushErrors(nullptr);
    std::vector<std::string> texts;
    texts.swap(logged_);
    return texts;
  }

  std::string root_;
  HX::Context context_;
  std::unique_ptr<Types> types_;
  std::vector<std::string> logged_;
};

/// The texts of a collector, for comparisons that show every text on failure.
inline std::vector<std::string> Texts(const ErrorCollector& errors) { return errors.GetErrors(); }

}  // namespace ZEM::testing
