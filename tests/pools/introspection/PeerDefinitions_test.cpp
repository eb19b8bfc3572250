// What a peer may name in the definitions that it uploads or runs: names that follow the naming rules, and libraries
// that the host configured (a bare name, or a path inside HX_LIBRARY_PATH or an installation root).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HX/Result.h"
#include "tests/pools/introspection/IntrospectionFixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kPlugin = std::string(MORVANE_TEST_PLUGIN_DIR) + "/librepository_plugin.so";

struct PeerDefinitions : introspection::Fixture {
  void SetUp() override {
    introspection::Fixture::SetUp();
    setenv("HX_LIBRARY_PATH", MORVANE_TEST_PLUGIN_DIR, 1);
    // The same plug-in in a root, outside every configured folder, and reached from a root through a link.
    root.MakeFolder("lib");
    std::filesystem::copy_file(kPlugin, root.Path() + "/lib/libInRoot.so");
    std::filesystem::copy_file(kPlugin, elsewhere.Path() + "/libevil.so");
    std::filesystem::create_symlink(elsewhere.Path() + "/libevil.so", root.Path() + "/lib/libLinked.so");
  }

  /// calc/add as a peer sends it, under `name` and `pool`, implemented by `library` (release and debug alike): the
  /// plug-in's library_v1 entry point makes an adder for a function named "add".
  ZEM::Parameters Definition(const std::string& name, const std::string& library, const std::string& pool = "Calc") {
    ZEM::Parameters form = UploadForm();
    form.WriteString("name", name);
    form.WriteUint32("version", 7);
    form.WriteString("pool", pool);
    ZEM::Parameters settings = client.CreateParameters();
    settings.WriteString("release", library);
    settings.WriteString("debug", library);
    ZEM::Parameters implementation = client.CreateParameters();
    implementation.WriteString("name", "library");
    implementation.WriteUint32("version", 1);
    implementation.WriteParameters("settings", settings);
    form.WriteParameters("implementation", implementation);
    ZEM::Parameters anyProgress = client.CreateParameters();  // the adder tells its progress
    anyProgress.WriteString("type", "Parameters");
    form.WriteParameters("progress", "ZEMCommandSignatureDefinition", anyProgress);
    return form;
  }

  ZEM::Parameters AddInputs() {
    ZEM::Parameters point = client.CreateParameters();
    point.WriteDouble("x", 0);
    point.WriteDouble("y", 0);
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteInt32("a", 2);
    inputs.WriteInt32("b", 3);
    inputs.WriteParameters("where", "Point", point);
    return inputs;
  }

  introspection::Outcome Upload(const ZEM::Parameters& definition) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", definition);
    return Call("zemUploadFunction", 3, inputs);
  }

  introspection::Outcome RunAnonymously(const ZEM::Parameters& definition) {
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteParameters("definition", "ZEMDeclarativeFunctionDefinitionV3", definition);
    inputs.WriteParameters("inputs", AddInputs());
    return Call("zemExecuteAnonymousFunction", 1, inputs);
  }

  static std::string ErrorText(const introspection::Outcome& outcome) {
    std::string text;
    outcome.set.ReadString("error", text);
    return text;
  }

  test_support::TempFolder elsewhere;
};

TEST_F(PeerDefinitions, HostileNamesAndLibrariesAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::string name;
    std::string pool;
    std::function<std::string()> library;  // the paths exist only once the fixture is set up
    const char* reason;
  };
  const Case cases[] = {
      {"a library outside every configured folder", "add", "Calc", [&] { return elsewhere.Path() + "/libevil.so"; },
       "it lies outside the library folders and the installation roots"},
      {"a link from a root to outside", "add", "Calc", [&] { return root.Path() + "/lib/libLinked.so"; },
       "it lies outside the library folders and the installation roots"},
      {"a path that climbs out of a root", "add", "Calc",
       [&] {
         return root.Path() + "/lib/../../" + elsewhere.Path().substr(elsewhere.Path().rfind('/') + 1) + "/libevil.so";
       },
       "a path with \"..\" may not name a library"},
      {"a relative path that climbs", "add", "Calc", [] { return std::string("../libevil.so"); },
       "a path with \"..\" may not name a library"},
      {"a library with a NUL", "add", "Calc", [] { return std::string("repository_plugin\0/../x", 24); },
       "it holds a NUL byte"},
      {"a name that is a path", "../../etc/passwd", "Calc", [] { return std::string("repository_plugin"); },
       "Function name <../../etc/passwd> does not match naming rules: ^[a-z][A-Za-z0-9]*$"},
      {"a name with a NUL", std::string("add\0x", 5), "Calc", [] { return std::string("repository_plugin"); },
       "Function name <add\\x00x> does not match naming rules"},
      {"a 100 KB name", std::string(100 * 1024, 'a'), "Calc", [] { return std::string("repository_plugin"); },
       "> is longer than 200 characters"},
      {"a pool that is a path", "add", "../Calc", [] { return std::string("repository_plugin"); },
       "Pool name <../Calc> does not match naming rules: ^[A-Z][A-Za-z0-9]*$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZEM::Parameters definition = Definition(c.name, c.library(), c.pool);
    const auto uploaded = Upload(definition);
    ASSERT_EQ(uploaded.kind, "error") << uploaded.text;
    EXPECT_THAT(ErrorText(uploaded), StartsWith("Upload function failed\n"));
    EXPECT_THAT(ErrorText(uploaded), HasSubstr(c.reason));
    const auto run = RunAnonymously(definition);
    ASSERT_EQ(run.kind, "error") << run.text;
    EXPECT_THAT(ErrorText(run), StartsWith("Unable to upload Function: "));
    EXPECT_THAT(ErrorText(run), HasSubstr(c.reason));
    EXPECT_LT(ErrorText(run).size(), 1000u);  // a long name is not echoed whole
  }
  EXPECT_TRUE(UploadedNames().empty());
}

TEST_F(PeerDefinitions, ABareNameAndAPathInsideARootOrALibraryFolderStillLoadAndRun) {
  const std::string libraries[] = {"repository_plugin", root.Path() + "/lib/libInRoot.so",
                                   root.Path() + "/lib/./libInRoot.so", kPlugin};
  int version = 0;
  for (const std::string& library : libraries) {
    SCOPED_TRACE(library);
    const auto run = RunAnonymously(Definition("add", library));
    ASSERT_EQ(run.kind, "success") << run.text;
    int32_t sum = 0;
    run.set.ReadInt32("sum", sum);
    EXPECT_EQ(sum, 5);

    ZEM::Parameters definition = Definition("add", library);
    definition.WriteUint32("version", static_cast<uint32_t>(++version + 10));
    const auto uploaded = Upload(definition);
    ASSERT_EQ(uploaded.kind, "success") << uploaded.text;
    const auto called = Call("add", version + 10, AddInputs());
    ASSERT_EQ(called.kind, "success") << called.text;
    called.set.ReadInt32("sum", sum);
    EXPECT_EQ(sum, 5);
  }
}

TEST_F(PeerDefinitions, AnUploadedTypeIsHeldToTheTypeNamingRuleAndTheConfiguredLibraries) {
  struct Case {
    const char* what;
    std::string name;
    std::string library;
    const char* reason;  // none: accepted
  };
  const Case cases[] = {
      {"a name that is a path", "../../etc/passwd", "", "Type name <../../etc/passwd> does not match naming rules"},
      {"a library outside", "Outsider", elsewhere.Path() + "/libevil.so", "it lies outside the library folders"},
      {"a bare library", "Insider", "repository_plugin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZEM::Parameters property = client.CreateParameters();
    property.WriteString("label", "left");
    property.WriteString("basic", "int32");
    property.DeclareAsObject("ZEMPropertyDefinition");
    ZEM::Parameters type = client.CreateParameters();
    type.WriteString("name", c.name);
    type.WriteString("category", "Test");
    type.WriteString("desc", "uploaded");
    if (!c.library.empty()) type.WriteString("library", c.library);
    type.WriteParametersArray("definition", "ZEMPropertyDefinition", std::vector<ZEM::Parameters>{property});
    ZEM::Parameters inputs = client.CreateParameters();
    inputs.WriteParameters("zemType", "ZEMDeclarativeTypeDefinition", type);
    const auto answers = RunCommand("zemUploadType", 1, inputs);
    if (c.reason == nullptr) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    std::string errors;
    answers[0].ReadString("errors", errors);
    EXPECT_THAT(errors, StartsWith("Upload declarative type failed\n"));
    EXPECT_THAT(errors, HasSubstr(c.reason));
  }
}

}  // namespace
