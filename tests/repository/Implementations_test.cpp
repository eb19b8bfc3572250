// Implementation objects of callables and the kinds this module exports, checked without serving a call.
#include <gtest/gtest.h>

#include "HX/Context.h"
#include "HX/JSON.h"
#include "HX/Library.h"
#include "HX/Result.h"
#include "TempRoot.h"
#include "VEL/UnicodeString.h"
#include "ZEM/CommandInterface.h"
#include "ZEM/ErrorCollector.h"
#include "ZEM/FunctionInterface.h"
#include "ZEM/Parameters.h"
#include "ZEM/Types.h"
#include "repository/DeclarativeRepository.h"

namespace ZEM {
namespace {

class ImplementationsTest : public ::testing::Test {
 protected:
  ImplementationsTest()
      : types_(context_, VELUnicodeString((root_.Path() + ":" + MORVANE_SOURCE_DIR + "/resources").c_str())),
        repository_(types_, true) {}

  JSON::JIStream Parse(const char* text) {
    JSON::JIStream json;
    EXPECT_TRUE(json.Parse(text)) << text;
    return json;
  }

  TempRoot root_;
  HX::Context context_;
  Types types_;
  DeclarativeRepository repository_;
};

TEST_F(ImplementationsTest, CommandImplementationObjectsRefuseWhatCannotGoTogether) {
  struct Case {
    const char* json;
    bool made;
    const char* text;
  };
  const Case cases[] = {
      {R"({"library": "a", "version": 2})", true, ""},
      {R"({"library": "a", "debugLibrary": "b"})", true, ""},
      {R"({"debugLibrary": "b", "library": "a", "version": 2})", false,
       "<debugLibrary> is not compatible with implementation version = 2"},
      {R"({"library": ""})", false, "Invalid value for property <library>: <>"},
      {R"({"javaClassPath": "x"})", false, "Unexpected property <javaClassPath>"},
      {R"({"library": "a", "workflow": {}})", false,
       "Unexpected to define property <workflow> with property <library> or <debugLibrary>"},
      {R"({"version": 1})", false, "Unexpected definition for property <implementation>"},
      {R"({"version": 3, "library": "a"})", false, ""},  // stops without a text of its own
  };
  for (const Case& c : cases) {
    ErrorCollector errors;
    const std::unique_ptr<CommandFactory> factory =
        repository_.ReadCommandImplementation(errors, Parse(c.json), "Pool1", "run", 3);
    EXPECT_EQ(factory != nullptr, c.made) << c.json;
    EXPECT_EQ(errors.Join(), c.text) << c.json;
  }
}

TEST_F(ImplementationsTest, CommandFactoriesWriteTheirImplementationBack) {
  ErrorCollector errors;
  JSON::JOStream first;
  repository_.ReadCommandImplementation(errors, Parse(R"({"library": "r", "debugLibrary": "d"})"), "P", "c", 1)
      ->ToJSON(first);
  EXPECT_EQ(first.ToString(), R"({"library":"r","debugLibrary":"d"})");
  JSON::JOStream second;
  repository_.ReadCommandImplementation(errors, Parse(R"({"library": "r", "version": 2})"), "P", "c", 1)
      ->ToJSON(second);
  EXPECT_EQ(second.ToString(), R"({"library":"r","version":2})");
}

TEST_F(ImplementationsTest, OlderFunctionImplementationsNameTheirKindAndSettings) {
  struct Case {
    const char* json;
    const char* key;
    const char* settings;
  };
  const Case cases[] = {
      {R"({"library": "a", "debugLibrary": "b"})", "library_v1", R"({"debug":"b","release":"a"})"},
      {R"({"debugLibrary": "b"})", "library_v1", R"({"debug":"b"})"},
      {R"({"javaClassPath": "x"})", "java_v1", R"({"javaClassPath":"x"})"},
  };
  for (const Case& c : cases) {
    ErrorCollector errors;
    std::string key;
    JSON::JIStream settings;
    ASSERT_TRUE(repository_.ReadFunctionImplementation(errors, Parse(c.json), key, settings)) << c.json;
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(JSON::JOStream(settings).ToString(), c.settings);
  }
  ErrorCollector errors;
  std::string key;
  JSON::JIStream settings;
  EXPECT_FALSE(repository_.ReadFunctionImplementation(errors, Parse(R"({"library": "a", "javaClassPath": "x"})"), key,
                                                      settings));
  EXPECT_EQ(errors.Join(), "Unexpected to define property <javaClassPath> with property <library> or <debugLibrary>");
}

TEST_F(ImplementationsTest, TheModulesFunctionKindsCheckTheirSettings) {
  const std::unique_ptr<HX::Library> module = HX::Library::CreateLibrary("Morvane");
  ASSERT_NE(module, nullptr);
  struct Case {
    const char* entry;
    const char* key;
    const char* error;
    const char* written;  // the legacy implementation object the factory writes
  };
  const Case cases[] = {
      {"CFFI_library1", "",
       "Unexpected settings for library implementation. Release and debug library aren't specified", nullptr},
      {"CFFI_library1", "debug", "", R"({"debugLibrary":"x"})"},
      {"CFFI_library2", "", "Unexpected settings for library implementation. Library is not specified", nullptr},
      {"CFFI_library2", "library", "", R"({"library":"x"})"},
      {"CFFI_java1", "javaClassPath", "", R"({"javaClassPath":"x"})"},
  };
  for (const Case& c : cases) {
    const auto create = reinterpret_cast<CreateFunctionFactoryEntry>(module->GetSymbolPtr(c.entry));
    const std::string release = std::string("D") + (c.entry + 1);
    const auto destroy = reinterpret_cast<DeleteFunctionFactoryEntry>(module->GetSymbolPtr(release.c_str()));
    ASSERT_NE(create, nullptr) << c.entry;
    ASSERT_NE(destroy, nullptr) << release;
    Parameters settings(types_);
    if (*c.key) settings.WriteString(c.key, "x");
    VELUnicodeString error;
    FunctionFactory* factory = create("Pool", "fn", 1, settings, error);
    EXPECT_EQ(error.ToUTF8(), c.error) << c.entry;
    if (c.written) {
      ASSERT_NE(factory, nullptr) << c.entry;
      JSON::JOStream out;
      EXPECT_EQ(factory->ToJSON(out), S_OK);
      EXPECT_EQ(out.ToString(), c.written);
    } else {
      EXPECT_EQ(factory, nullptr);
    }
    destroy(factory);  // null included
  }
}

TEST_F(ImplementationsTest, CustomImplementationFilesNeedALibraryADescriptionAndSettings) {
  root_.Write("resources/ZEMCustomImplementations/bare_v1.json", R"({"definition": []})");
  root_.Write("resources/ZEMCustomImplementations/empty_v1.json", R"({"library": "l", "desc": "d", "definition": []})");
  root_.Write("resources/ZEMCustomImplementations/broken_v1.json", "{");
  ErrorCollector errors;
  repository_.LoadCustomImplementations(errors);
  const std::string text = errors.Join();
  EXPECT_NE(text.find("Error(s) in: Parsing custom implementation bare\n   Missing library name\n   Missing "
                      "description\n   Missing definition"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Unable to create implementation bare_v1"), std::string::npos) << text;
  EXPECT_NE(text.find("Error(s) in: Parsing custom implementation empty\n   Missing definition"), std::string::npos);
  EXPECT_NE(text.find("Unable to parse invalid json file " + root_.Path() +
                      "/resources/ZEMCustomImplementations/broken_v1.json"),
            std::string::npos);
  EXPECT_EQ(repository_.FindCustomImplementation("empty_v1"), nullptr);
  EXPECT_NE(repository_.FindCustomImplementation("library_v1"), nullptr);
}

TEST_F(ImplementationsTest, SettingsAreCheckedAgainstTheKind) {
  ErrorCollector errors;
  repository_.LoadCustomImplementations(errors);
  CustomImplementation* kind = repository_.FindCustomImplementation("library_v2");
  ASSERT_NE(kind, nullptr);
  EXPECT_NE(kind->ParseSettings(errors, types_, Parse(R"({"library": "x"})")), nullptr) << errors.Join();
  ErrorCollector missing;
  EXPECT_EQ(kind->ParseSettings(missing, types_, Parse(R"({})")), nullptr);
  EXPECT_NE(missing.Join().find("library"), std::string::npos) << missing.Join();
}

}  // namespace
}  // namespace ZEM
