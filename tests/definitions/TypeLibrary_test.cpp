/*
 * Checks how declared types are tied to a native library built for these tests. A type's JSON
 * names the library in its implementation object; looking up the type's functions makes the
 * library register its native type, and translating a set calls the library to convert it. The
 * tests write such JSON, use the types and compare the sets and the published texts. The two
 * TypeImplementation tests cover the reading and writing of the implementation object itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "definitions/DeclarativeTypeDefinition.h"
#include "definitions/TypeLibrary.h"
#include "tests/definitions/Fixture.h"
#include "tests/definitions/TypeLibraryPoint.h"

namespace ZEM::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kLibrary = std::string(MORVANE_TEST_PLUGIN_DIR) + "/libdefinitions_type_library.so";

class TypeLibraryTest : public DefinitionsTest {
 protected:
  // The text in extra is pasted in front of the implementation key, so it has to be whole members
  // with a comma after the last one, as in the Celsius test. The three properties are optional,
  // which lets one definition serve Point with x and y as well as Celsius with degrees.
  void WriteLibraryType(const std::string& name, int version, const std::string& extra = "") {
    WriteType(name, R"({"grammarVersion": 2, "category": "Test", "desc": "d", )" + extra +
                        R"("implementation": {"version": )" + std::to_string(version) + R"(, "library": ")" + kLibrary +
                        R"("}, "definition": [{"label": "x", "basic": "int32", "optional": {"isOptional": true}},
                        {"label": "y", "basic": "int32", "optional": {"isOptional": true}},
                        {"label": "degrees", "basic": "double", "optional": {"isOptional": true}}]})");
  }
};

using definitions_test::Point;

TEST_F(TypeLibraryTest, ALibraryDeclaresItsNativeTypeOnTheFirstLookup) {
  WriteLibraryType("Point", 2);
  void* serialize = Impl().GetSerializeFunction("Point", typeid(Point));
  ASSERT_NE(serialize, nullptr) << ::testing::PrintToString(Published());
  Parameters target(*types_);
  const Point point{3, 4};
  // Functions come back as untyped pointers, so the cast has to repeat the signature of the
  // library's SerializePoint exactly; a call through a different function type is undefined
  // behaviour.
  ASSERT_EQ(reinterpret_cast<long (*)(Parameters&, const Point&)>(serialize)(target, point), S_OK);
  EXPECT_EQ(target.GetObjectType(), "Point");
  void* unserialize = Impl().GetUnserializeFunction(target, "Point", typeid(Point));
  ASSERT_NE(unserialize, nullptr);
  // The library creates the Point with new and hands it over, so the unique_ptr has to delete it.
  std::unique_ptr<Point> back(reinterpret_cast<Point* (*)(const Parameters&)>(unserialize)(target));
  EXPECT_EQ(back->y, 4);
  EXPECT_EQ(Impl().GetUnserializeFunction(target, "Point", typeid(int)), nullptr);
  EXPECT_THAT(Published(), ElementsAre(HasSubstr("is different from the type <")));
}

TEST_F(TypeLibraryTest, FaultsOfTheLibraryArePublishedOnce) {
  WriteLibraryType("Broken", 2);
  WriteType("Nowhere", R"({"grammarVersion": 2, "category": "c", "desc": "d",
    "implementation": {"version": 2, "library": "/no/such/library.so"}, "definition": [{"label": "a", "basic": "int8"}]})");
  EXPECT_EQ(Impl().GetSerializeFunction("Broken", typeid(Point)), nullptr);
  EXPECT_EQ(Impl().GetSerializeFunction("Broken", typeid(Point)), nullptr);
  EXPECT_EQ(Impl().GetSerializeFunction("Nowhere", typeid(Point)), nullptr);
  // Two lookups of Broken give three texts: the failed declaration once, then the unregistered
  // type for each lookup. The single lookup of Nowhere gives four, from the failed load to the
  // unregistered type, which makes 7. The size is asserted first because the indexes below would
  // run past a shorter list.
  const std::vector<std::string> texts = Published();
  ASSERT_EQ(texts.size(), 7u) << ::testing::PrintToString(texts);
  EXPECT_THAT(texts[0],
              HasSubstr("Declare Type failed - error returned by exported declareType() function from module: "));
  EXPECT_EQ(texts[1], "Type::Serialize(), Parameters Type <Broken> not registered");
  EXPECT_EQ(texts[2], "Type::Serialize(), Parameters Type <Broken> not registered");
  EXPECT_THAT(texts[3], HasSubstr("Unable to load library /no/such/library.so at path "));
  EXPECT_THAT(texts[4], HasSubstr("module /no/such/library.so referenced in declarative file: "));
  EXPECT_THAT(texts[5], HasSubstr("Declare Type failed - cannot get exported declareType() function from module"));
  EXPECT_EQ(texts[6], "Type::Serialize(), Parameters Type <Nowhere> not registered");
}

// The library turns 100 into 100 * 9 / 5 + 32 = 212, and back with (212 - 32) * 5 / 9 = 100.
TEST_F(TypeLibraryTest, ATranslatableTypeTranslatesNestedSetsBothWays) {
  WriteLibraryType("Celsius", 2, R"("translatable": "Fahrenheit", )");
  WriteType("Fahrenheit", R"({"grammarVersion": 2, "category": "Test", "desc": "d",
    "definition": [{"label": "degrees", "basic": "double"}]})");
  ErrorCollector errors;
  ASSERT_NE(Impl().GetDeclarativeType(errors, "Celsius", true), nullptr) << errors.Join();
  ASSERT_EQ(Impl().LinkTranslatableTypes(errors), S_OK) << errors.Join();

  Parameters celsius(*types_);
  celsius.WriteDouble("degrees", 100);
  ASSERT_EQ(celsius.DeclareAsObject("Celsius"), S_OK);
  Parameters outer(*types_);
  outer.WriteParameters("temperature", celsius);
  outer.WriteString("note", "kept");
  ASSERT_EQ(Impl().TranslateParameters(outer), S_OK);
  // The outer set has no declared type of its own to translate, so it stays a plain Parameters
  // while the set nested in it is replaced.
  EXPECT_EQ(outer.GetObjectType(), "Parameters");
  Parameters nested(*types_);
  ASSERT_EQ(outer.ReadParameters("temperature", nested), S_OK);
  EXPECT_EQ(nested.GetObjectType(), "Fahrenheit");
  double degrees = 0;
  nested.ReadDouble("degrees", degrees);
  EXPECT_DOUBLE_EQ(degrees, 212);

  ASSERT_EQ(Impl().UntranslateParameters(outer), S_OK);
  ASSERT_EQ(outer.ReadParameters("temperature", nested), S_OK);
  EXPECT_EQ(nested.GetObjectType(), "Celsius");
  nested.ReadDouble("degrees", degrees);
  EXPECT_DOUBLE_EQ(degrees, 100);
}

TEST_F(TypeLibraryTest, AVersionOneLibraryWithOnlyOneTranslationTranslatesNeitherWay) {
  WriteLibraryType("Half", 1, R"("translatable": "Other", )");
  WriteType(
      "Other",
      R"({"grammarVersion": 2, "category": "Test", "desc": "d", "definition": [{"label": "x", "basic": "int32"}]})");
  ErrorCollector errors;
  ASSERT_NE(Impl().GetDeclarativeType(errors, "Half", true), nullptr);
  Impl().LinkTranslatableTypes(errors);
  Parameters half(*types_);
  half.WriteInt32("x", 1);
  ASSERT_EQ(half.DeclareAsObject("Half"), S_OK);
  EXPECT_EQ(Impl().TranslateParameters(half), E_FAIL);
  EXPECT_EQ(half.GetObjectType(), "Half");
  // The second attempt fails like the first but publishes nothing new: the text below appears once
  // for two calls.
  EXPECT_EQ(Impl().TranslateParameters(half), E_FAIL);
  EXPECT_THAT(Published(), ElementsAre("HRESULT translateParameters(Types&, const Parameters&, Parameters&); is not "
                                       "defined in module " +
                                       kLibrary));
}

TEST(TypeImplementation, VersionsAreTruncatedAndOnlyOneAndTwoAccepted) {
  struct Case {
    const char* json;
    bool accepted;
    bool library;
    const char* text;
  };
  // The accepted and library columns are separate outcomes. 2.9 is cut to 2 and a missing version
  // is fine, while 0 and 3 are refused and leave no library. An unexpected member, or a member
  // with an unexpected value such as the string "2", makes the visit fail, yet CreateLibrary still
  // returns an object.
  const Case cases[] = {
      {R"({"version": 2.9, "library": ""})", true, true, nullptr},
      {R"({"library": "x"})", true, true, nullptr},
      {R"({"version": 0})", false, false, "type implementation supports only version 1 or 2"},
      {R"({"version": 3})", false, false, "type implementation supports only version 1 or 2"},
      {R"({"jsModule": ""})", false, true, "Unexpected property <jsModule>"},
      {R"({"version": "2"})", false, true, "Unexpected property <version>"},
      {R"({"library": "x", "other": 1})", false, true, "Unexpected property <other>"},
  };
  for (const Case& c : cases) {
    ErrorCollector errors;
    TypeImplementationVisitor visitor(errors, "file.json");
    JSON::JIStream json;
    ASSERT_TRUE(json.Parse(c.json));
    EXPECT_EQ(json.Apply(visitor), c.accepted) << c.json;
    EXPECT_EQ(visitor.CreateLibrary("T") != nullptr, c.library) << c.json;
    if (c.text) {
      EXPECT_THAT(errors.GetErrors(), ElementsAre(c.text)) << c.json;
    }
  }
}

// Version 1 and empty strings are left out: the first object holds just the library, and the
// second, whose library is empty, holds jsModule and version 2.
TEST(TypeImplementation, TheImplementationObjectIsWrittenWithoutDefaults) {
  JSON::JOStream out;
  DeclarativeTypeLibrary(1, "lib", "T", "", "", "").ToJSON(out);
  EXPECT_EQ(out.ToString(), R"({"implementation":{"library":"lib"}})");
  JSON::JOStream two;
  DeclarativeTypeLibrary(2, "", "T", "", "mod.js", "").ToJSON(two);
  EXPECT_EQ(two.ToString(), R"({"implementation":{"jsModule":"mod.js","version":2}})");
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeLibraryTest, ThreadsThatMeetATypeForTheFirstTimeAtOnceAllFindIt) {
  WriteLibraryType("Point", 2);
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread has its own set and collector, so the types and the library behind them are what
    // the threads share. The lambda captures locals by reference, which is why the threads are
    // joined before found is read and before the test ends.
    threads.emplace_back([&] {
      Parameters point(*types_);
      point.WriteInt32("x", 1);
      ErrorCollector errors;
      // A thread counts when it gets both the native function and a passing check, so one that met
      // a half-loaded type would leave the total below 8.
      if (Impl().GetSerializeFunction("Point", typeid(Point)) != nullptr &&
          Impl().CheckParametersConsistency(errors, point, "Point") == S_OK) {
        ++found;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 8);
  EXPECT_TRUE(Published().empty());
}

}  // namespace
}  // namespace ZEM::testing

namespace ZEM::testing {
namespace {

TEST_F(TypeLibraryTest, AnArrayTakesTheTypeOfItsFirstTranslatedElement) {
  WriteLibraryType("Celsius", 2, R"("translatable": "Fahrenheit", )");
  WriteType("Fahrenheit", R"({"grammarVersion": 2, "category": "Test", "desc": "d",
    "definition": [{"label": "degrees", "basic": "double"}]})");
  ErrorCollector errors;
  ASSERT_NE(Impl().GetDeclarativeType(errors, "Celsius", true), nullptr);
  ASSERT_EQ(Impl().LinkTranslatableTypes(errors), S_OK) << errors.Join();
  Parameters untranslatable(*types_);  // no degrees: the library refuses it
  ASSERT_EQ(untranslatable.DeclareAsObject("Celsius"), S_OK);
  Parameters boiling(*types_);
  boiling.WriteDouble("degrees", 100);
  ASSERT_EQ(boiling.DeclareAsObject("Celsius"), S_OK);
  Parameters outer(*types_);
  // With the refused element in front, the new type of the array cannot come from element 0; it
  // comes from the second, the first one that the library translated. The refusal does not fail
  // the translation of the outer set either.
  outer.WriteParametersArray("readings", "Celsius", std::vector<Parameters>{untranslatable, boiling});
  ASSERT_EQ(Impl().TranslateParameters(outer), S_OK);
  std::vector<std::unique_ptr<Parameters>> readings;
  ASSERT_EQ(ParametersImpl::Of(outer).ReadParametersArrayUnchecked("readings", readings), S_OK);
  ASSERT_EQ(readings.size(), 2u);
  double degrees = 0;
  EXPECT_EQ(readings[0]->ReadDouble("degrees", degrees), E_FAIL);  // unchanged
  ASSERT_EQ(readings[1]->ReadDouble("degrees", degrees), S_OK);
  EXPECT_DOUBLE_EQ(degrees, 212);
  std::string type;
  EXPECT_TRUE(outer.Exists("readings", type));
  EXPECT_EQ(type, "Fahrenheit[]");
}

}  // namespace
}  // namespace ZEM::testing
