/*
 * Tests the registry behind Types through its implementation object: which names load from JSON
 * files under the roots, what bundles and uploads register, how types are linked, and how
 * Parameters are checked against them. Most tests write files first and then call
 * EnsureTypeLoaded, GetDeclarativeType or GetParametersFile, which load on demand;
 * FindDeclarativeType then shows only what is registered at that moment. Errors travel on two
 * paths: calls that take an ErrorCollector fill it, while the native declare and lookup calls
 * leave their texts in Published(). Several tests therefore assert an empty collector as well,
 * because a refused name and a broken definition must stay distinguishable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/ParametersFileDefinition.h"
#include "tests/definitions/Fixture.h"

namespace ZEM::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Here x is mandatory and y is optional with a default. A value that holds only x therefore passes
// as a Point, and an empty value is reported for x alone.
constexpr const char* kPoint = R"({"grammarVersion": 2, "category": "Geometry", "desc": "a point",
  "definition": [{"label": "x", "basic": "int32"}, {"label": "y", "basic": "int32", "optional": {"default_value": "0"}}]})";

using TypeRegistry = DefinitionsTest;

// The install path is a list separated by colons, and backslashes become slashes before it is
// split and reported: "\x\a\b" is stored as "/x/a/b". The size of 2 shows that the root which does
// not exist still takes its place in the list.
TEST_F(TypeRegistry, RootsAreStoredWithSlashesAndAMissingRootIsReportedButKept) {
  Types types(context_, VELUnicodeString("\\x\\a\\b:" + root_));
  EXPECT_EQ(types.GetImpl().GetInstallPath(), "/x/a/b:" + root_);
  EXPECT_EQ(types.GetImpl().GetRoots().size(), 2u);
  types.GetImpl().FlushErrors(nullptr);
  // ElementsAre demands exactly this one text, so the existing root_ must not be reported beside
  // it.
  EXPECT_THAT(logged_, ElementsAre("Path from VELInstallPath \"/x/a/b\" does not exists"));
}

TEST_F(TypeRegistry, NativeDeclarationsAreUniqueAndBasicNamesAreNeverLoaded) {
  // The unary plus converts each lambda without captures to a plain function pointer, so auto
  // holds a pointer and not a closure type.
  auto serialize = +[](Parameters&, const int&) -> long { return S_OK; };
  auto unserialize = +[](const Parameters&) -> int* { return nullptr; };
  EXPECT_EQ(types_->DeclareType<int>("Tag", serialize, unserialize), S_OK);
  EXPECT_EQ(types_->DeclareType<int>("Tag", serialize, unserialize), E_FAIL);
  // The test never declares "Parameters" itself, so this refusal shows that the registry already
  // holds that name as a native type.
  EXPECT_EQ(types_->DeclareType<int>("Parameters", serialize, unserialize), E_FAIL);
  EXPECT_EQ(Impl().GetSerializeFunction("int32", typeid(int)), nullptr);
  // Three texts for four declare and lookup calls that could fail plus one that succeeds would not
  // match: the list fixes that each refusal publishes once, in call order, and that the first
  // declaration publishes nothing.
  EXPECT_THAT(Published(), ElementsAre("Type::DeclareType(), Parameters Type <Tag> already registered",
                                       "Type::DeclareType(), Parameters Type <Parameters> already registered",
                                       "Type::Serialize(), Parameters Type <int32> not registered"));
}

TEST_F(TypeRegistry, UnserializeComparesTheObjectTypeAfterTheObjectArrayPrefix) {
  Parameters value(*types_);
  // The prefix that is cut has 15 characters, 11 for "objectArray" and 4 for the dots. What
  // remains is "Parameters", which equals the requested type, so a function is returned.
  ParametersImpl::Of(value).SetObjectType("objectArray....Parameters");
  EXPECT_NE(Impl().GetUnserializeFunction(value, "Parameters", typeid(Parameters)), nullptr);
  ParametersImpl::Of(value).SetObjectType("objectArray");  // shorter than the cut: must not throw
  // Only 11 characters are present here, so nothing is left after the cut. The type counts as
  // empty, which is why the text below shows <> as the type of the object.
  EXPECT_EQ(Impl().GetUnserializeFunction(value, "Parameters", typeid(Parameters)), nullptr);
  EXPECT_THAT(Published(),
              ElementsAre("Type::Unserialize() failed, trying to unserialize type <> as type <Parameters>"));
}

TEST_F(TypeRegistry, ArrayNamesAreCutOnlyWhenMatchingIsNotExact) {
  WriteType("Point", kPoint);
  ErrorCollector errors;
  // The exact request comes first, while nothing is loaded: "Point[]" is then a name of its own
  // that has no file. The second call cuts the brackets, finds Point.json and registers it as
  // "Point", which is also why the exact lookup below still returns null.
  EXPECT_FALSE(Impl().EnsureTypeLoaded(errors, "Point[]", true));
  EXPECT_TRUE(Impl().EnsureTypeLoaded(errors, "Point[]", false));
  EXPECT_NE(Impl().FindDeclarativeType("Point[]", false), nullptr);
  EXPECT_EQ(Impl().FindDeclarativeType("Point[]", true), nullptr);
  // For these names false means "not a declarative type" and not "failed to load": the collector
  // has to stay empty for the empty name, for basic names and for the native type, with or without
  // brackets.
  for (const char* name : {"", "int32", "int32[]", "Parameters", "Parameters[]"}) {
    EXPECT_FALSE(Impl().EnsureTypeLoaded(errors, name, false)) << name;
  }
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
}

// Loading A reaches B, and B names A while A is still unfinished. The registry has to accept that
// reference to a type in progress; starting A again would recurse without end, and refusing it
// would make both fail.
TEST_F(TypeRegistry, TypesThatNameEachOtherBothLoad) {
  WriteType("A", R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [{"label": "b", "type": "B"}]})");
  WriteType("B",
            R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [{"label": "a", "typeArray": "A"}]})");
  ErrorCollector errors;
  ASSERT_NE(Impl().GetDeclarativeType(errors, "A", true), nullptr) << errors.Join();
  // B is never requested by the test, so finding it shows that it was registered as a dependency
  // of A.
  EXPECT_NE(Impl().FindDeclarativeType("B", true), nullptr);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
}

TEST_F(TypeRegistry, AFailedLoadRemovesWhatItLoadedAndIsNotReadAgain) {
  // The order of the properties matters: "b" loads B successfully before "bad" makes A fail. B is
  // valid on its own, yet it must disappear with A, so a failed load leaves no half of its work
  // behind.
  WriteType("A", R"({"grammarVersion": 2, "category": "c", "desc": "d",
    "definition": [{"label": "b", "type": "B"}, {"label": "bad", "basic": "nothing"}]})");
  WriteType("B",
            R"({"grammarVersion": 2, "category": "c", "desc": "d", "definition": [{"label": "x", "basic": "int8"}]})");
  ErrorCollector errors;
  EXPECT_FALSE(Impl().EnsureTypeLoaded(errors, "A", true));
  EXPECT_EQ(Impl().FindDeclarativeType("A", true), nullptr);
  EXPECT_EQ(Impl().FindDeclarativeType("B", true), nullptr);
  EXPECT_THAT(errors.Join(), HasSubstr("Unexpected value for property <basic> <nothing>"));
  HX::removePath(root_ + "/resources/ZEMDeployedTypes/A.json");
  ErrorCollector again;
  EXPECT_FALSE(Impl().EnsureTypeLoaded(again, "A", true));
  EXPECT_FALSE(again.HasErrors());
  // A file that is missing is searched again: it may be deployed later.
  EXPECT_FALSE(Impl().EnsureTypeLoaded(again, "Late", true));
  WriteType("Late", kPoint);
  EXPECT_TRUE(Impl().EnsureTypeLoaded(again, "Late", true));
}

TEST_F(TypeRegistry, TheFirstRootThatHoldsTheFileWinsAndNamesFromOutsideStayInTheirFolder) {
  // Both roots hold a Point.json that differs in its category, so "Geometry" against "Second"
  // tells which file was read. The order in the path decides: root_ stands before second.
  const std::string second = root_ + "/second";
  HX::createDirectories(second + "/resources/ZEMDeployedTypes");
  HX::writeFile(second + "/resources/ZEMDeployedTypes/Point.json",
                R"({"grammarVersion": 2, "category": "Second", "desc": "d", "definition": []})");
  HX::writeFile(second + "/resources/ZEMDeployedTypes/Outside.json", kPoint);
  WriteType("Point", kPoint);
  Types types(context_, VELUnicodeString(root_ + ":" + second));
  ErrorCollector errors;
  ASSERT_NE(types.GetImpl().GetDeclarativeType(errors, "Point", true), nullptr);
  EXPECT_EQ(types.GetImpl().FindDeclarativeType("Point", true)->GetCategory(), "Geometry");
  // Names with steps up or with a backslash give a plain false, and the empty collector below
  // shows that no text is added for them.
  for (const char* name : {"../second/resources/ZEMDeployedTypes/Outside", "a\\b"}) {
    EXPECT_FALSE(types.GetImpl().EnsureTypeLoaded(errors, name, true)) << name;
  }
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
}

TEST_F(TypeRegistry, ABundleRegistersItsTypesUntilOneFails) {
  // Entries are handled in order and the first failure stops the rest. First stays registered,
  // Second fails on its unknown reference, and Third is absent although it is valid. Unlike a
  // failed file load, nothing registered earlier is taken back.
  const auto entries = Array(R"([
    {"name": "First", "grammarVersion": 2, "definition": [{"label": "a", "basic": "int32"}]},
    {"name": "Second", "grammarVersion": 2, "definition": [{"label": "b", "type": "Missing"}]},
    {"name": "Third", "grammarVersion": 2, "definition": [{"label": "c", "basic": "int32"}]}])");
  WriteType("Missing", kPoint);  // a file type is not seen while a bundle registers
  ErrorCollector errors;
  Impl().RegisterBundleTypes(errors, entries);
  EXPECT_NE(Impl().FindDeclarativeType("First", true), nullptr);
  EXPECT_EQ(Impl().FindDeclarativeType("Second", true), nullptr);
  EXPECT_EQ(Impl().FindDeclarativeType("Third", true), nullptr);
  // The three leading blanks belong to the text. Contains is used because other texts may stand
  // beside this one.
  EXPECT_THAT(Texts(errors), Contains("   Unexpected value for property <type> <Missing>"));
}

TEST_F(TypeRegistry, ABundleTypeThatNamesAFailingTypeAndItselfEnds) {
  // A meets a failing type first and then its own name while it is still being registered. The
  // test has to end at all: a lookup that began A anew for "self" would never return.
  const auto entries = Array(R"([
    {"name": "A", "grammarVersion": 2, "definition": [{"label": "bad", "type": "Bad"}, {"label": "self", "type": "A"}]},
    {"name": "Bad", "grammarVersion": 2, "definition": [{"label": "x", "basic": "nothing"}]}])");
  ErrorCollector errors;
  Impl().RegisterBundleTypes(errors, entries);
  EXPECT_EQ(Impl().FindDeclarativeType("A", true), nullptr);
  EXPECT_EQ(Impl().FindDeclarativeType("Bad", true), nullptr);
  EXPECT_TRUE(errors.HasErrors());
}

TEST_F(TypeRegistry, AnUploadedTypeReplacesTheOldOneWhichStaysValidAndUnlinked) {
  WriteType("Target", kPoint);
  WriteType("Source", R"({"grammarVersion": 2, "category": "c", "desc": "d", "translatable": "Target",
    "definition": [{"label": "x", "basic": "int32"}]})");
  ErrorCollector errors;
  DeclarativeTypeDefinition* source = Impl().GetDeclarativeType(errors, "Source", true);
  ASSERT_NE(source, nullptr);
  // Linking is a step of its own after loading. It resolves the name in "translatable" and sets
  // the pointer back from the target, and once it has run Target is registered although the test
  // never asked for it.
  ASSERT_EQ(Impl().LinkTranslatableTypes(errors), S_OK) << errors.Join();
  DeclarativeTypeDefinition* target = Impl().FindDeclarativeType("Target", true);
  EXPECT_EQ(target->GetTranslatedFrom(), source);

  auto definition = std::make_shared<ParametersDefinition>(PropertyKinds::DeclaredType);
  // The registry takes ownership of the new definition and puts it in the place of the one with
  // the same name. Callers may still hold the raw pointer to the old one, so that object must live
  // on, but Target must stop pointing to it. The successor is not linked by this call, hence the
  // null below until LinkTranslatableType runs.
  Impl().AddDeclarativeType(
      std::make_unique<DeclarativeTypeDefinition>("Source", "", "", nullptr, "c", "new", "Target", definition, true));
  EXPECT_EQ(source->GetName(), "Source");  // the old definition is still alive
  EXPECT_EQ(target->GetTranslatedFrom(), nullptr);
  DeclarativeTypeDefinition* successor = Impl().FindDeclarativeType("Source", true);
  EXPECT_NE(successor, source);
  EXPECT_EQ(Impl().LinkTranslatableType(errors, *successor), S_OK) << errors.Join();
  EXPECT_EQ(target->GetTranslatedFrom(), successor);
}

TEST_F(TypeRegistry, ConsistencyChecksByDeclaredNativeOrUnknownType) {
  WriteType("Point", kPoint);
  Parameters point(*types_);
  point.WriteInt32("x", 1);
  ErrorCollector errors;
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, point, "Parameters"), S_OK);
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, point, "Point"), S_OK);
  // The brackets are cut for the lookup, so a single value is checked as one Point and not as an
  // array.
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, point, "Point[]"), S_OK);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
  // "Parameters" passes above without a declarative type, but neither a basic name nor
  // "Parameters[]" does. Both fail with a text that repeats the name as it was given.
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, point, "int32"), E_FAIL);
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, point, "Parameters[]"), E_FAIL);
  Parameters empty(*types_);
  EXPECT_EQ(Impl().CheckParametersConsistency(errors, empty, "Point"), E_FAIL);
  EXPECT_THAT(Texts(errors),
              ElementsAre("Cannot check Parameters consistency, no declarative type for type: int32",
                          "Cannot check Parameters consistency, no declarative type for type: Parameters[]",
                          "Missing mandatory property, Name <x> Type <int32>"));
}

TEST_F(TypeRegistry, ParametersFilesAreCachedFoundByBundleKeyAndKeptInsideTheirFolder) {
  Write("resources/ZEMDeployedCommands/Pool/Parameters/p.json",
        R"({"grammarVersion": 2, "definition": [{"label": "a", "basic": "string"}]})");
  ErrorCollector errors;
  ParametersFileDefinition* file = Impl().GetParametersFile(errors, "Pool/Parameters/p.json");
  ASSERT_NE(file, nullptr) << errors.Join();
  EXPECT_EQ(file->GetName(), "Pool/Parameters/p.json");
  // The same pointer comes back, so the second request is served from the cache and does not build
  // another definition.
  EXPECT_EQ(Impl().GetParametersFile(errors, "Pool/Parameters/p.json"), file);

  // No file exists for this key, so the definition can only come from the bundle. The value of
  // "__parameter_name" is the key for the later lookup, and "z" uses the short form of a property,
  // a label mapped to its type.
  Impl().RegisterBundleParametersFiles(errors, Array(R"([{"__parameter_name": "B/Parameters/b.json", "z": "int8"}])"));
  ParametersFileDefinition* bundled = Impl().GetParametersFile(errors, "B/Parameters/b.json");
  ASSERT_NE(bundled, nullptr);
  EXPECT_EQ(bundled->GetName(), "B/Parameters/b.json");
  EXPECT_NE(bundled->GetDefinition()->FindProperty("z"), nullptr);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();

  Write("outside.json", R"({"grammarVersion": 2, "definition": []})");
  // The four steps up lead from P/Parameters through P, ZEMDeployedCommands and resources to the
  // root, where outside.json was just written. In contrast to a refused type name, this adds a
  // text.
  EXPECT_EQ(Impl().GetParametersFile(errors, "P/Parameters/../../../../outside.json"), nullptr);
  EXPECT_THAT(Texts(errors), ElementsAre("Unable to load file <P/Parameters/../../../../outside.json>"));
}

TEST_F(TypeRegistry, AParametersFileThatNamesItselfEndsWithAText) {
  // The property "again" refers to the file that is being read. The inner request has to fail with
  // a text, since following it would read the same file for ever. Only the text is asserted, not
  // what the outer call returns.
  Write("resources/ZEMDeployedCommands/Pool/Parameters/loop.json",
        R"({"grammarVersion": 2, "definition": [{"label": "again", "file": "Pool/Parameters/loop.json"}]})");
  ErrorCollector errors;
  Impl().GetParametersFile(errors, "Pool/Parameters/loop.json");
  EXPECT_THAT(errors.Join(), HasSubstr("Unable to load file <Pool/Parameters/loop.json>"));
}

TEST_F(TypeRegistry, AnOlderParametersFileKeepsEveryPropertyAfterItsGrammarVersion) {
  // In this flat form each key is a label and its value a type, with "grammarVersion" mixed in
  // between. The reader must step over that key and go on, or "z" would be lost.
  Write("resources/ZEMDeployedCommands/Pool/Parameters/old.json",
        R"({"a": "int32", "grammarVersion": 1, "z": "string"})");
  ErrorCollector errors;
  ParametersFileDefinition* file = Impl().GetParametersFile(errors, "Pool/Parameters/old.json");
  ASSERT_NE(file, nullptr);
  EXPECT_NE(file->GetDefinition()->FindProperty("z"), nullptr);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeRegistry, TypesAndParametersFilesReadBackFromTheirWrittenForms) {
  WriteType("Target", kPoint);
  WriteType("Source", R"({"grammarVersion": 2, "category": "Units", "desc": "from", "translatable": "Target",
    "implementation": {"version": 2, "library": "units", "jsModule": "units.js"},
    "definition": [{"label": "x", "basic": "int32", "optional": {"default_value": "3"}}]})");
  ErrorCollector errors;
  DeclarativeTypeDefinition* source = Impl().GetDeclarativeType(errors, "Source", true);
  ASSERT_NE(source, nullptr) << errors.Join();
  // Source is loaded but not linked yet. This first writing is the counterpart to the one after
  // linking, where the target is written and can be read back as "Target".
  JSON::JOStream unlinked;
  ASSERT_EQ(source->ToJSON(unlinked), S_OK);
  EXPECT_FALSE(unlinked.Exist("translatable"));  // a target that was never found is not written
  ASSERT_EQ(Impl().LinkTranslatableTypes(errors), S_OK) << errors.Join();

  JSON::JOStream json;
  ASSERT_EQ(source->ToJSON(json), S_OK);
  auto fromJson = DeclarativeTypeDefinition::ReadGrammar2(errors, *types_, "Copy", "", "", JSON::JIStream(json), false);
  ASSERT_NE(fromJson, nullptr) << errors.Join();
  EXPECT_EQ(fromJson->GetTranslatable(), "Target");
  EXPECT_EQ(fromJson->GetLibrary()->GetVersion(), 2u);
  EXPECT_EQ(fromJson->GetDefinition()->DescribeProperties(), "x : int32");
  JSON::JOStream grammar1;
  // A refused grammar must leave the stream untouched, so that a caller never gets half a
  // definition.
  EXPECT_EQ(source->ToJSONForGrammar(1, grammar1), E_INVALIDARG);
  EXPECT_TRUE(grammar1.Empty());

  Parameters form(*types_);
  ASSERT_EQ(source->ToParameters(*types_, form), S_OK) << ::testing::PrintToString(Published());
  ParametersImpl::Of(form).SetObjectType("ZEMDeclarativeTypeDefinition");
  // The new name makes this a second type with the same target, which sets up the conflict checked
  // below.
  form.WriteString("name", "Uploaded");
  // A refused link does not fail the reading: the definition is returned with its category and
  // library while the collector holds a text. Callers have to look at both.
  auto uploaded = DeclarativeTypeDefinition::FromParameters(*types_, errors, form);
  ASSERT_NE(uploaded, nullptr) << errors.Join();
  EXPECT_EQ(uploaded->GetCategory(), "Units");
  EXPECT_EQ(uploaded->GetLibrary()->GetVersion(), 2u);
  // Target already translates from Source: the upload is refused the link and says why.
  EXPECT_EQ(uploaded->GetTranslatesInto(), nullptr);
  EXPECT_THAT(Texts(errors), Contains("Declarative type <Uploaded> cannot be translated into <Target> because type "
                                      "<Source> already does"));

  // The two properties use the short form and the object form, and both must be described alike.
  // The file names no grammar version, yet it is written back below as version 2.
  Write("resources/ZEMDeployedCommands/Pool/Parameters/p.json", R"({"count": "int32", "name": {"type": "string"}})");
  ParametersFileDefinition* file = Impl().GetParametersFile(errors, "Pool/Parameters/p.json");
  ASSERT_NE(file, nullptr);
  Parameters fileForm(*types_);
  ASSERT_EQ(file->ToParameters(*types_, fileForm), S_OK) << ::testing::PrintToString(Published());
  std::string filename;
  fileForm.ReadString("filename", filename);
  EXPECT_EQ(filename, "Pool/Parameters/p.json");
  auto fromForm = ParametersFileDefinition::FromParameters(*types_, errors, fileForm);
  ASSERT_NE(fromForm, nullptr) << errors.Join();
  EXPECT_EQ(fromForm->GetDefinition()->DescribeProperties(), "count : int32, name : string");
  JSON::JOStream fileJson;
  ASSERT_EQ(file->ToJSON(fileJson), S_OK);
  EXPECT_EQ(JSON::JIStream(fileJson).ReadUint8("grammarVersion"), 2);
  Parameters other(*types_);
  EXPECT_EQ(ParametersFileDefinition::FromParameters(*types_, errors, other), nullptr);
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeRegistry, ACheckAgainstATypeWithoutPropertiesFailsWithAText) {
  WriteType("Bare", R"({"desc": "a grammar-1 type without definition"})");
  ErrorCollector errors;
  DeclarativeTypeDefinition* bare = Impl().GetDeclarativeType(errors, "Bare", true);
  ASSERT_NE(bare, nullptr);
  EXPECT_THAT(errors.Join(), HasSubstr("Declarative type <Bare> without property <definition>"));
  Parameters value(*types_);
  ErrorCollector direct;
  // The definition itself fails without a text. The registry's check on the same type adds one, so
  // callers who need a reason should go through the registry.
  EXPECT_EQ(bare->CheckParameters(direct, value, true), E_FAIL);
  EXPECT_FALSE(direct.HasErrors());
  ErrorCollector checked;
  EXPECT_EQ(Impl().CheckParametersConsistency(checked, value, "Bare"), E_FAIL);
  EXPECT_THAT(checked.GetErrors(), ElementsAre("Declarative type <Bare> has no definition"));
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeRegistry, ChecksGoOnSafelyWhileTheirTypeIsUploadedAgain) {
  WriteType("Point", kPoint);
  ErrorCollector errors;
  DeclarativeTypeDefinition* first = Impl().GetDeclarativeType(errors, "Point", true);
  ASSERT_NE(first, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < 4; ++i) {
    checkers.emplace_back([&] {
      // Each thread has its own value and collector, so what the threads share is the registry and
      // the two atomics.
      Parameters point(*types_);
      point.WriteInt32("x", 1);
      while (!done.load()) {
        ErrorCollector local;
        if (Impl().CheckParametersConsistency(local, point, "Point") != S_OK) ++failures;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    ErrorCollector local;
    // Each upload gets its own copy of the properties. The source of the copy is the first
    // definition, which is already replaced after one round, so reading it also relies on replaced
    // definitions staying alive.
    auto definition = std::make_shared<ParametersDefinition>(*first->GetDefinition());
    Impl().AddDeclarativeType(
        std::make_unique<DeclarativeTypeDefinition>("Point", "", "", nullptr, "c", "d", "", definition, true));
  }
  // The flag has to be set before the joins, because the checkers loop until they see it.
  done = true;
  for (std::thread& thread : checkers) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first->GetName(), "Point");
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeRegistry, ParametersFilesAreListedByPoolAndBundlesSharingAFileAllRegister) {
  Write("resources/ZEMDeployedCommands/A/Parameters/a.json", R"({"x": "int32"})");
  Write("resources/ZEMDeployedCommands/B/Parameters/b.json", R"({"y": "int32"})");
  ErrorCollector errors;
  // The filter is the first part of the path, the pool. An empty list means no filter, so both
  // files are counted.
  EXPECT_EQ(Impl().ListParametersFiles(errors, {VELUnicodeString("A")}).size(), 1u);
  EXPECT_EQ(Impl().ListParametersFiles(errors, {}).size(), 2u);
  Impl().RegisterBundleParametersFiles(errors, Array(R"([{"__parameter_name": "S/Parameters/s.json", "s": "int8"}])"));
  // A key that an earlier bundle registered is neither an error nor a reason to stop: T stands
  // after the repeated S and must still be found.
  Impl().RegisterBundleParametersFiles(errors, Array(R"([{"__parameter_name": "S/Parameters/s.json", "s": "int8"},
    {"__parameter_name": "T/Parameters/t.json", "t": "int8"}])"));
  EXPECT_NE(Impl().GetParametersFile(errors, "T/Parameters/t.json"), nullptr);
  EXPECT_FALSE(errors.HasErrors()) << errors.Join();
}

}  // namespace
}  // namespace ZEM::testing
